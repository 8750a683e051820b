// CMainFrame: the Settings command (Option menu), the settings sheet.
#include "app/QuorCamera.h"
#include "mainframe/MainFrm.h"
#include "settings/ConfigSheet.h"

void CMainFrame::OnSettings() {
  std::string caption = CQuorLang::GetInstance()->GetLangString("MainMenu", ID_SETTINGS);
  if (caption.empty()) caption = "Config";
  CConfigSheet sheet(caption);
  if (sheet.DoModal() == IDOK) theApp.SaveSettings();
}
