// The effects sheet (Option menu, "特效") and its one page on dialog 313:
// photo frame, caption text and font, mosaic width. Changes show on the
// running video at once; OK stores them, Cancel shows the stored ones again.
#pragma once

#include "platform/ui/AfxDlgs.h"
#include "platform/ui/AfxRichEdit.h"
#include "platform/ui/CharFormat.h"
#include "resources/EffectDialog.h"


class CBasicEftPage : public CPropertyPage {
 public:
  // Copies MosaicWidth, PhotoFrame, TextContent and CharFormat; the tab
  // title is the language's "Title" of dialog 313 when it has one.
  CBasicEftPage();
  ~CBasicEftPage() override;

  CComboBox m_cbFrame;      // 1005
  CRichEditCtrl m_reText;   // 1034
  CSliderCtrl m_slMosaic;   // 1037
  CString m_strText;        // caption being edited
  CString m_strFrame;       // frame being chosen; "" for none
  int m_nMosaic = 0;        // 0 … 24
  CHARFORMATW m_cf{};       // caption format being edited
  CString m_strTitle;       // tab title from the language service

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // Item 0 (no frame), then the frames of Effects/; selects m_strFrame or item 0.
  void FillFrameList();
  void OnSelchangeFrame();
  void OnSetFont();
  void OnApplyEffects();
  void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
  DECLARE_MESSAGE_MAP()
};

class CEffectSheet : public CPropertySheet {
 public:
  // No parent, page 0 first, OK and Cancel only.
  explicit CEffectSheet(const CString& caption);
  CBasicEftPage m_pageBasicEft;
};
