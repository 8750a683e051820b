// CQuorLang's dialog texts: the one language call that needs windows.
#include <string>

#include "platform/ui/AfxWin.h"
#include "quorutility/QuorLang.h"

void CQuorLang::SetDialogStrings(CWnd* pDialog, UINT dialogId) const {
  if (pDialog == nullptr || pDialog->m_hWnd == nullptr) return;
  const auto section = m_texts.find("ID_" + std::to_string(dialogId));
  if (section == m_texts.end()) return;
  for (const auto& [key, text] : section->second) {
    if (text.empty() || key.empty() || key.size() > 5 || key.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (CWnd* control = pDialog->GetDlgItem(std::stoi(key))) control->SetWindowText(text);
  }
}
