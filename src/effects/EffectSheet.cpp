// The effects sheet and its page.
#include "effects/EffectSheet.h"

#include <cstring>

#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "contracts/QuorUtility.h"
#include "effects/PhotoFrameFile.h"
#include "mainframe/MainFrm.h"

namespace {

// The page's live calls go to the main frame; without one they are skipped.
CMainFrame* MainFrame() { return dynamic_cast<CMainFrame*>(AfxGetMainWnd()); }

static_assert(kMaxCaptionLength == kRichEditTextLimit, "a stored caption is what the caption box holds");

// One page step moves the slider by 4 of its 0 to 24 range, for instance from 8 to 12.
constexpr int kMosaicMax = 24;
constexpr int kMosaicPage = 4;

}  // namespace

BEGIN_MESSAGE_MAP(CBasicEftPage, CPropertyPage)
  ON_CBN_SELCHANGE(IDC_FRAME_TYPE, &CBasicEftPage::OnSelchangeFrame)
  ON_BN_CLICKED(IDC_SET_FONT, &CBasicEftPage::OnSetFont)
  ON_BN_CLICKED(IDC_APPLY_EFFECT, &CBasicEftPage::OnApplyEffects)
  ON_WM_VSCROLL()
END_MESSAGE_MAP()

CBasicEftPage::CBasicEftPage() : CPropertyPage(IDD_BASIC_EFFECT) {
  // The members are working copies: handlers change only these and the running video, and
  // AppSettings stays as it was until OnOK, which is what lets OnCancel go back.
  m_nMosaic = AppSettings.MosaicWidth;
  m_strFrame = AppSettings.PhotoFrame;
  m_strText = AppSettings.TextContent;
  m_cf = AppSettings.CharFormat;
  m_strTitle = CQuorLang::GetInstance()->GetLangAttrib(IDD_BASIC_EFFECT, "Title");
  if (!m_strTitle.empty()) {
    m_psp.dwFlags |= PSP_USETITLE;
    // pszTitle is a bare pointer, so the text has to live in a member that lasts as long as the
    // page; a local string would leave it dangling.
    m_psp.pszTitle = m_strTitle.c_str();
  }
}

CBasicEftPage::~CBasicEftPage() = default;

void CBasicEftPage::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_FRAME_TYPE, m_cbFrame);
  DDX_Control(pDX, IDC_CAPTION_TEXT, m_reText);
  // Only the caption text travels through UpdateData; the frame, mosaic width and format are kept
  // current by their own handlers.
  DDX_Text(pDX, IDC_CAPTION_TEXT, m_strText);
  DDX_Control(pDX, IDC_MOSAIC, m_slMosaic);
}

BOOL CBasicEftPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  CQuorLang* lang = CQuorLang::GetInstance();
  lang->SetDialogStrings(this, IDD_BASIC_EFFECT);
  const CString noFrame = lang->GetLangString("ID_" + std::to_string(IDD_BASIC_EFFECT), "NoPhotoFrame");
  if (!noFrame.empty()) {
    // Must run before FillFrameList, which appends the frames behind item 0; a later reset would
    // wipe them.
    m_cbFrame.ResetContent();
    m_cbFrame.AddString(noFrame);
  }
  FillFrameList();
  if (m_cf.szFaceName[0] != 0) {
    m_reText.SetDefaultCharFormat(m_cf);
  } else {
    // Without a stored face name the box's own format is adopted, because ApplyOverlayText draws
    // no caption for a format that has none.
    m_reText.GetDefaultCharFormat(m_cf);
  }
  m_slMosaic.SetRange(0, kMosaicMax, TRUE);
  m_slMosaic.SetPageSize(kMosaicPage);
  m_slMosaic.SetPos(m_nMosaic);
  UpdateData(FALSE);
  return TRUE;
}

// Matching is by exact case. With items none, Lake, Sea and m_strFrame "Sea", item 2 is selected;
// if Sea is no longer in the folder, item 0 is selected and m_strFrame emptied, so OK then stores
// no frame.
void CBasicEftPage::FillFrameList() {
  const CString folder = theApp.m_strModuleDir + "Effects/";
  for (const std::string& file : quor::effects::ListFrameFiles(folder)) {
    std::string name;
    if (quor::effects::FrameNameOf(file, &name)) m_cbFrame.AddString(name);
  }
  int selected = -1;
  for (int i = 0; i < m_cbFrame.GetCount(); ++i) {
    CString item;
    m_cbFrame.GetLBText(i, item);
    if (item == m_strFrame) {
      selected = i;
      break;
    }
  }
  if (selected < 0) {
    selected = 0;
    m_strFrame.clear();
  }
  m_cbFrame.SetCurSel(selected);
}

void CBasicEftPage::OnSelchangeFrame() {
  const int index = m_cbFrame.GetCurSel();
  // Item 0 is a label, not a frame name, and -1 means no selection; both become the empty name,
  // which removes the frame from the video.
  if (index <= 0) {
    m_strFrame.clear();
  } else {
    m_cbFrame.GetLBText(index, m_strFrame);
  }
  if (CMainFrame* frame = MainFrame()) frame->ApplyPhotoFrame(m_strFrame);
}

void CBasicEftPage::OnSetFont() {
  CHARFORMATW cf{};
  m_reText.GetDefaultCharFormat(cf);
  CFontDialog dlg(cf, CF_SCREENFONTS, nullptr, nullptr);
  if (dlg.DoModal() != IDOK) return;
  CHARFORMATW chosen{};
  dlg.GetCharFormat(chosen);
  // Both structures start zeroed, so the byte comparison is not upset by fields nobody filled. A
  // new font reaches the video only with Apply or OK.
  if (std::memcmp(&chosen, &cf, sizeof(CHARFORMATW)) != 0) {
    m_reText.SetDefaultCharFormat(chosen);
    m_cf = chosen;
  }
}

void CBasicEftPage::OnApplyEffects() {
  UpdateData(TRUE);
  if (CMainFrame* frame = MainFrame()) frame->ApplyOverlayText(m_strText, &m_cf);
}

void CBasicEftPage::OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  if (pScrollBar != nullptr && pScrollBar->m_hWnd == m_slMosaic.m_hWnd) {
    const int pos = static_cast<int>(m_slMosaic.SendMessage(TBM_GETPOS));
    // A scroll message that leaves the position unchanged causes no new ApplyReversal call.
    if (pos != m_nMosaic) {
      m_nMosaic = pos;
      if (CMainFrame* frame = MainFrame()) frame->ApplyReversal(AppSettings.ReversalV, AppSettings.ReversalH, m_nMosaic);
    }
  }
  CPropertyPage::OnVScroll(nSBCode, nPos, pScrollBar);
}

void CBasicEftPage::OnOK() {
  UpdateData(TRUE);
  AppSettings.MosaicWidth = m_nMosaic;
  AppSettings.TextContent = m_strText;
  AppSettings.PhotoFrame = m_strFrame;
  AppSettings.CharFormat = m_cf;
  CBrelParser& doc = theApp.m_config;
  // The parser keeps a current position, so it is rewound before Setting is looked up and entered.
  doc.ResetPos();
  doc.FindFirstElem("Setting");
  doc.IntoElem();
  doc.SetFirstData("CharFormat", CharFormatToText(AppSettings.CharFormat));
  doc.SetFirstData("TextContent", AppSettings.TextContent);
  doc.SetFirstData("PhotoFrame", AppSettings.PhotoFrame);
  doc.SetFirstData("MosaicWidth", AppSettings.MosaicWidth);
  // Typed text is not previewed, so the caption is sent here; frame and mosaic are already
  // showing.
  if (CMainFrame* frame = MainFrame()) frame->ApplyOverlayText(m_strText, &m_cf);
  CPropertyPage::OnOK();
}

void CBasicEftPage::OnCancel() {
  if (CMainFrame* frame = MainFrame()) {
    frame->ApplyReversal(AppSettings.ReversalV, AppSettings.ReversalH, AppSettings.MosaicWidth);
    frame->ApplyPhotoFrame(AppSettings.PhotoFrame);
    frame->ApplyOverlayText(AppSettings.TextContent, &AppSettings.CharFormat);
  }
  CPropertyPage::OnCancel();
}

CEffectSheet::CEffectSheet(const CString& caption) : CPropertySheet(caption, nullptr, 0) {
  AddPage(&m_pageBasicEft);
  m_psh.dwFlags &= ~PSH_HASHELP;
  m_psh.dwFlags |= PSH_NOAPPLYNOW;
}
