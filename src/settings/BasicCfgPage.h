// The basic settings page (dialog 310): display and photo size, album
// folder, flips, anti-flicker and zoom. Flips, anti-flicker and zoom act on
// the live picture when clicked; OK stores all seven values in AppSettings
// and the settings document; Cancel puts the stored flips and zoom back.
#pragma once

#include "platform/ui/AfxDlgs.h"

class CBasicCfgPage : public CPropertyPage {
 public:
  // UI thread. The members start from AppSettings; the tab title comes from
  // the language service ("Title" of 310) when it has one.
  CBasicCfgPage();

  // Members, in declaration order.
  int m_nDisplaySize;    // index in the display-size list (-1: none)
  int m_nPhotoSize;      // index in the photo-size list (-1: none)
  CString m_strFoldPath;  // album folder, ends in '/'
  int m_nFrequency;      // 0 = 50 Hz, 1 = 60 Hz, -1 = none checked
  int m_nZoomOut;        // 0..3 = 1x..4x, -1 = none checked
  int m_bReversalH;      // 0/1
  int m_bReversalV;      // 0/1
  CString m_strTitle;    // the tab title; m_psp points into it
  CButton m_btnFlipH;    // 1032
  CButton m_btnFlipV;    // 1033

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  void OnBrowseFolder();
  void OnFlipHorizontal();
  void OnFlipVertical();
  void OnFrequency();
  void OnZoom();
  DECLARE_MESSAGE_MAP()
};
