// The video adjustment page (dialog 311): seven of the camera's image
// controls as trackbars with value boxes, written to the camera as they
// move, and "Default". The page stores nothing: the camera holds the values.
#pragma once

#include "platform/media/Controls.h"
#include "platform/ui/AfxDlgs.h"

class COtherCfgPage : public CPropertyPage {
 public:
  COtherCfgPage();

  static constexpr int kRows = 7;
  // The property of each row, top to bottom (colour enable and white balance are skipped).
  static constexpr LONG kProcAmpProps[kRows] = {
      VideoProcAmp_Brightness, VideoProcAmp_Contrast,  VideoProcAmp_Hue,
      VideoProcAmp_Saturation, VideoProcAmp_Sharpness, VideoProcAmp_Gamma,
      VideoProcAmp_BacklightCompensation,
  };

  CSliderCtrl m_sliders[kRows];  // bound to 1017 + row

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  // Every notification of a trackbar writes its position to the camera.
  void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  void OnDefault();
  // Range, page size and current value of one row from the camera; a
  // property the camera lacks disables the row.
  void InitProcAmpSlider(LONG property, CSliderCtrl& slider);
  // The camera's default back into the camera and onto the row.
  void ResetProcAmpSlider(LONG property, CSliderCtrl& slider);
  DECLARE_MESSAGE_MAP()
};
