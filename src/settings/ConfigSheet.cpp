/*
 * Holds both pages as members, so they live as long as the sheet, and drops the Apply and Help
 * buttons.
 */
#include "settings/ConfigSheet.h"

BEGIN_MESSAGE_MAP(CConfigSheet, CPropertySheet)
END_MESSAGE_MAP()

CConfigSheet::CConfigSheet(const std::string& pszCaption) : CPropertySheet(pszCaption, nullptr, 0) {
  AddPage(&m_pageBasic);
  AddPage(&m_pageVideo);
  m_psh.dwFlags |= PSH_NOAPPLYNOW;
  m_psh.dwFlags &= ~PSH_HASHELP;
}

BOOL CConfigSheet::OnInitDialog() { return CPropertySheet::OnInitDialog(); }
