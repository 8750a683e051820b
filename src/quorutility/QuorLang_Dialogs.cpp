// The language service's dialog texts: control captions from section
// "ID_<dialog id>", set through the class library's windows.
#include <charconv>

#include "platform/ui/AfxWin.h"
#include "quorutility/QuorLang.h"

BOOL CQuorLang::SetDialogStrings(CWnd* pDialog, UINT dialogId) const {
  if (pDialog == nullptr || pDialog->m_hWnd == nullptr) return FALSE;
  const auto section = m_texts.find("ID_" + std::to_string(dialogId));
  if (section == m_texts.end()) return TRUE;
  for (const auto& [key, text] : section->second) {
    int id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (ec != std::errc() || end != key.data() + key.size() || id <= 0) continue;
    if (CWnd* control = pDialog->GetDlgItem(id)) control->SetWindowText(text);
  }
  return TRUE;
}
