// CMainFrame, capture part: the capture driver's own property pages in the
// Option menu.
#include "mainframe/MainFrm.h"
#include "platform/media/Media.h"

namespace {
constexpr int kOptionFixedItems = 2;  // Settings and Effects stay
constexpr int kOptionExtraItems = 10;
}  // namespace

void CMainFrame::BuildFilterPagesMenu() {
  CMenu* pOption = GetOptionPopup();
  if (!pOption) return;
  // Whatever follows Settings and Effects goes; failures past the end are harmless.
  for (int i = 0; i < kOptionExtraItems; ++i) pOption->DeleteMenu(kOptionFixedItems, MF_BYPOSITION);
  pOption->AppendMenuW(MF_SEPARATOR, 0, CString());
  m_nFilterPageItem = -1;

  if (!m_pVideoCapture) return;
  ISpecifyPropertyPages* pSpecify = nullptr;
  if (FAILED(m_pVideoCapture->QueryInterface(ISpecifyPropertyPages::kIid, reinterpret_cast<void**>(&pSpecify))) ||
      !pSpecify)
    return;
  CAUUID pages{};
  // A camera without controls keeps the entry, which says so.
  if (SUCCEEDED(pSpecify->GetPages(&pages))) {
    pOption->AppendMenuW(MF_STRING, ID_FILTER_PAGES_BASE, "Video Capture Filter...");
    m_nFilterPageItem = 0;
    CoTaskMemFree(pages.pElems);
  }
  pSpecify->Release();
}

void CMainFrame::OnFilterPage(UINT nID) {
  if (static_cast<int>(nID - ID_FILTER_PAGES_BASE) != m_nFilterPageItem || !m_pVideoCapture) return;
  ISpecifyPropertyPages* pSpecify = nullptr;
  if (m_pVideoCapture->QueryInterface(ISpecifyPropertyPages::kIid, reinterpret_cast<void**>(&pSpecify)) != S_OK ||
      !pSpecify)
    return;
  CAUUID pages{};
  if (FAILED(pSpecify->GetPages(&pages))) {
    pSpecify->Release();
    return;
  }
  if (pages.cElems == 0) {
    pSpecify->Release();
    AfxMessageBox(kNoAdjustments, MB_OK, 0);
    return;
  }
  // Modal; the graph keeps running behind it and nothing is re-read afterwards.
  IUnknown* pObject = m_pVideoCapture;
  OleCreatePropertyFrame(GetSafeHwnd(), 30, 30, nullptr, 1, &pObject, pages.cElems, pages.pElems, 0, 0, nullptr);
  CoTaskMemFree(pages.pElems);
  pSpecify->Release();
}
