// CMainFrame, menu localisation: the captions of the four top-level entries
// and of four items from the language service's section "MainMenu".
#include "contracts/QuorUtility.h"
#include "mainframe/MainFrm.h"

void CMainFrame::LocalizeMainMenu() {
  CQuorLang* lang = CQuorLang::GetInstance();
  CMenu* menu = GetMenu();
  if (menu == nullptr) return;
  const std::string section = "MainMenu";

  // An empty text leaves the resource caption as it is.
  auto top = [menu](UINT pos, const std::string& text) {
    if (!text.empty()) menu->ModifyMenuW(pos, MF_BYPOSITION | MF_STRING, pos, text);
  };
  auto item = [](CMenu* dropDown, UINT id, const std::string& text) {
    if (dropDown != nullptr && !text.empty()) dropDown->ModifyMenuW(id, MF_BYCOMMAND | MF_STRING, id, text);
  };

  // Each drop-down's handle is taken before its entry's caption changes.
  CMenu* file = menu->GetSubMenu(0);
  top(0, lang->GetLangString(section, "File"));
  item(file, ID_APP_EXIT, lang->GetLangString(section, ID_APP_EXIT));
  top(1, lang->GetLangString(section, "Device"));
  CMenu* capture = menu->GetSubMenu(2);
  top(2, lang->GetLangString(section, "Capture"));
  item(capture, ID_TAKE_PHOTO, lang->GetLangString(section, ID_TAKE_PHOTO));
  CMenu* option = menu->GetSubMenu(3);
  top(3, lang->GetLangString(section, "Option"));
  item(option, ID_SETTINGS, lang->GetLangString(section, ID_SETTINGS));
  item(option, ID_EFFECTS, lang->GetLangString(section, ID_EFFECTS));
}
