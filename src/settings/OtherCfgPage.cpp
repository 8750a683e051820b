#include "settings/OtherCfgPage.h"

#include <cstdio>
#include <string>

#include "resources/SettingsDialogs.h"
#include "settings/SettingsFrame.h"

namespace {

// The camera's image controls, asked for at the moment of use; null when
// there is no capture filter or it has none. The caller releases it.
IAMVideoProcAmp* QueryProcAmp() {
  CMainFrame* pFrame = SettingsMainFrame();
  if (pFrame == nullptr || pFrame->m_pVideoCapture == nullptr) return nullptr;
  IAMVideoProcAmp* pProcAmp = nullptr;
  if (FAILED(pFrame->m_pVideoCapture->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(&pProcAmp))))
    return nullptr;
  return pProcAmp;
}

void ShowValue(CSliderCtrl& slider, LONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  if (CWnd* pBuddy = slider.GetBuddy(FALSE)) pBuddy->SetWindowText(text);
}

}  // namespace

BEGIN_MESSAGE_MAP(COtherCfgPage, CPropertyPage)
  ON_WM_HSCROLL()
  ON_BN_CLICKED(IDC_DEFAULT, &COtherCfgPage::OnDefault)
END_MESSAGE_MAP()

COtherCfgPage::COtherCfgPage() : CPropertyPage(IDD_VIDEO_SETTING) {}

void COtherCfgPage::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  // Relies on consecutive ids in row order: row 2 binds 1017 + 2 = 1019, the hue trackbar.
  for (int i = 0; i < kRows; ++i) DDX_Control(pDX, static_cast<int>(IDC_BRIGHTNESS) + i, m_sliders[i]);
}

BOOL COtherCfgPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  for (int i = 0; i < kRows; ++i) {
    CWnd* pBox = GetDlgItem(static_cast<int>(IDC_BRIGHTNESS_VALUE) + i);
    m_sliders[i].SendMessage(TBM_SETBUDDY, FALSE, reinterpret_cast<LPARAM>(pBox != nullptr ? pBox->m_hWnd : nullptr));
  }
  CMainFrame* pFrame = SettingsMainFrame();
  IAMVideoProcAmp* pProcAmp = QueryProcAmp();
  if (pProcAmp == nullptr && pFrame != nullptr && pFrame->m_pVideoCapture != nullptr) {
    // A camera reached without its V4L2 node (libcamera, PipeWire): no
    // slider may look as if it did something.
    for (auto& slider : m_sliders) {
      slider.EnableWindow(FALSE);
      if (CWnd* pBuddy = slider.GetBuddy(FALSE)) pBuddy->EnableWindow(FALSE);
    }
    if (CWnd* pDefault = GetDlgItem(IDC_DEFAULT)) pDefault->EnableWindow(FALSE);
    if (CWnd* pNotice = GetDlgItem(IDC_NO_ADJUSTMENTS)) pNotice->SetWindowText(CMainFrame::kNoAdjustments);
    return TRUE;
  }
  if (pProcAmp) pProcAmp->Release();
  for (int i = 0; i < kRows; ++i) InitProcAmpSlider(kProcAmpProps[i], m_sliders[i]);
  return TRUE;
}

void COtherCfgPage::InitProcAmpSlider(LONG property, CSliderCtrl& slider) {
  IAMVideoProcAmp* pProcAmp = QueryProcAmp();
  if (pProcAmp == nullptr) return;
  LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
  // Only an exact S_OK counts, so any other success code also disables the row.
  if (pProcAmp->GetRange(property, &min, &max, &step, &def, &caps) != S_OK) {
    slider.EnableWindow(FALSE);
    if (CWnd* pBuddy = slider.GetBuddy(FALSE)) pBuddy->EnableWindow(FALSE);
    pProcAmp->Release();
    return;
  }
  slider.SetRange(static_cast<int>(min), static_cast<int>(max), TRUE);
  slider.SendMessage(TBM_SETPAGESIZE, 0, step);
  // A value the camera cannot give starts at the default.
  LONG value = def, flags = 0;
  pProcAmp->Get(property, &value, &flags);
  slider.SendMessage(TBM_SETPOS, TRUE, value);
  ShowValue(slider, value);
  pProcAmp->Release();
}

void COtherCfgPage::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  // The sender is matched by window handle; with no match row stays -1 and only the base handler
  // runs.
  int row = -1;
  for (int i = 0; i < kRows && pScrollBar != nullptr; ++i) {
    if (m_sliders[i].m_hWnd != nullptr && m_sliders[i].m_hWnd == pScrollBar->m_hWnd) row = i;
  }
  if (row >= 0) {
    if (IAMVideoProcAmp* pProcAmp = QueryProcAmp()) {
      // The position is asked from the trackbar because nPos carries it only for thumb-drag codes,
      // not for keys or page clicks.
      const LONG pos = static_cast<LONG>(m_sliders[row].SendMessage(TBM_GETPOS));
      ShowValue(m_sliders[row], pos);
      // Written with the flags the camera reports now, so a control in
      // automatic mode stays automatic.
      LONG current = 0, flags = 0;
      pProcAmp->Get(kProcAmpProps[row], &current, &flags);
      pProcAmp->Set(kProcAmpProps[row], pos, flags);
      pProcAmp->Release();
    }
  }
  CPropertyPage::OnHScroll(nSBCode, nPos, pScrollBar);
}

void COtherCfgPage::OnDefault() {
  // Takes effect immediately, and this class has no cancel handler that restores the earlier
  // values.
  for (int i = 0; i < kRows; ++i) ResetProcAmpSlider(kProcAmpProps[i], m_sliders[i]);
}

void COtherCfgPage::ResetProcAmpSlider(LONG property, CSliderCtrl& slider) {
  IAMVideoProcAmp* pProcAmp = QueryProcAmp();
  if (pProcAmp == nullptr) return;
  LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
  // The result is not examined: a property the camera lacks gets (property, 0, 0).
  pProcAmp->GetRange(property, &min, &max, &step, &def, &caps);
  pProcAmp->Set(property, def, caps);
  slider.SendMessage(TBM_SETPOS, TRUE, def);
  ShowValue(slider, def);
  pProcAmp->Release();
}
