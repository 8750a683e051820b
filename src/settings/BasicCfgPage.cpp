#include "settings/BasicCfgPage.h"

#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "contracts/QuorUtility.h"
#include "resources/SettingsDialogs.h"
#include "settings/SettingsFrame.h"

BEGIN_MESSAGE_MAP(CBasicCfgPage, CPropertyPage)
  ON_BN_CLICKED(IDC_BROWSE_FOLDER, &CBasicCfgPage::OnBrowseFolder)
  ON_BN_CLICKED(IDC_FLIP_HORIZONTAL, &CBasicCfgPage::OnFlipHorizontal)
  ON_BN_CLICKED(IDC_FLIP_VERTICAL, &CBasicCfgPage::OnFlipVertical)
  ON_BN_CLICKED(IDC_FREQ_50HZ, &CBasicCfgPage::OnFrequency)
  ON_BN_CLICKED(IDC_FREQ_60HZ, &CBasicCfgPage::OnFrequency)
  ON_BN_CLICKED(IDC_ZOOM_1X, &CBasicCfgPage::OnZoom)
  ON_BN_CLICKED(IDC_ZOOM_2X, &CBasicCfgPage::OnZoom)
  ON_BN_CLICKED(IDC_ZOOM_3X, &CBasicCfgPage::OnZoom)
  ON_BN_CLICKED(IDC_ZOOM_4X, &CBasicCfgPage::OnZoom)
END_MESSAGE_MAP()

CBasicCfgPage::CBasicCfgPage()
    : CPropertyPage(IDD_BASIC_CFG),
      m_nDisplaySize(AppSettings.DisplaySize),
      m_nPhotoSize(AppSettings.PhotoSize),
      m_strFoldPath(AppSettings.FoldPath),
      m_nFrequency(AppSettings.Frequency),
      m_nZoomOut(AppSettings.ZoomOut),
      m_bReversalH(AppSettings.ReversalH),
      m_bReversalV(AppSettings.ReversalV) {
  m_strTitle = CQuorLang::GetInstance()->GetLangAttrib(IDD_BASIC_CFG, "Title");
  if (!m_strTitle.empty()) {
    m_psp.dwFlags |= PSP_USETITLE;
    m_psp.pszTitle = m_strTitle.c_str();
  }
}

void CBasicCfgPage::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_CBIndex(pDX, IDC_DISPLAY_SIZE, m_nDisplaySize);
  DDX_CBIndex(pDX, IDC_PHOTO_SIZE, m_nPhotoSize);
  DDX_Text(pDX, IDC_ALBUM_FOLDER, m_strFoldPath);
  DDX_Control(pDX, IDC_FLIP_HORIZONTAL, m_btnFlipH);
  DDX_Control(pDX, IDC_FLIP_VERTICAL, m_btnFlipV);
  DDX_Radio(pDX, IDC_FREQ_50HZ, m_nFrequency);
  DDX_Radio(pDX, IDC_ZOOM_1X, m_nZoomOut);
}

BOOL CBasicCfgPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  CQuorLang::GetInstance()->SetDialogStrings(this, IDD_BASIC_CFG);
  // The check boxes show the stored flips; they are not exchanged.
  m_btnFlipH.SetCheck(AppSettings.ReversalH != 0 ? BST_CHECKED : BST_UNCHECKED);
  m_btnFlipV.SetCheck(AppSettings.ReversalV != 0 ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

void CBasicCfgPage::OnBrowseFolder() {
  CFolderDialog dlg(m_strFoldPath, BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, this);
  if (dlg.DoModal() != IDOK) return;
  const CString path = dlg.GetPathName();
  // The chooser gives folders without the trailing '/' the page keeps, so
  // the folder already shown is recognised with it too.
  if (path == m_strFoldPath || path + '/' == m_strFoldPath) return;
  m_strFoldPath = path;
  if (m_strFoldPath.empty() || m_strFoldPath.back() != '/') m_strFoldPath += '/';
  // Every control is loaded again, so a list choice not yet read goes back
  // to the page's value.
  UpdateData(FALSE);
}

void CBasicCfgPage::OnFlipHorizontal() {
  m_bReversalH = m_btnFlipH.GetCheck() == BST_CHECKED ? 1 : 0;
  if (CMainFrame* pFrame = SettingsMainFrame()) pFrame->ApplyReversal(m_bReversalV, m_bReversalH, AppSettings.MosaicWidth);
}

void CBasicCfgPage::OnFlipVertical() {
  m_bReversalV = m_btnFlipV.GetCheck() == BST_CHECKED ? 1 : 0;
  if (CMainFrame* pFrame = SettingsMainFrame()) pFrame->ApplyReversal(m_bReversalV, m_bReversalH, AppSettings.MosaicWidth);
}

void CBasicCfgPage::OnFrequency() {
  UpdateData(TRUE);
  if (CMainFrame* pFrame = SettingsMainFrame()) pFrame->SetPowerLineFrequency(m_nFrequency);
}

void CBasicCfgPage::OnZoom() {
  UpdateData(TRUE);
  if (CMainFrame* pFrame = SettingsMainFrame()) pFrame->SetZoom(m_nZoomOut);
}

void CBasicCfgPage::OnOK() {
  UpdateData(TRUE);
  AppSettings.Frequency = m_nFrequency;
  AppSettings.ZoomOut = m_nZoomOut;
  AppSettings.ReversalV = m_bReversalV;
  AppSettings.ReversalH = m_bReversalH;

  // The document's results are not examined: AppSettings holds the values anyway.
  CBrelParser& config = theApp.m_config;
  config.ResetPos();
  config.FindFirstElem("Setting");
  config.IntoElem();
  config.SetFirstData("FoldPath", m_strFoldPath);
  config.SetFirstData("PhotoSize", m_nPhotoSize);
  config.SetFirstData("DisplaySize", m_nDisplaySize);
  config.SetFirstData("ReversalH", AppSettings.ReversalH);
  config.SetFirstData("ReversalV", AppSettings.ReversalV);
  config.SetFirstData("Frequency", AppSettings.Frequency);
  config.SetFirstData("ZoomOut", AppSettings.ZoomOut);

  if (m_strFoldPath != AppSettings.FoldPath) AppSettings.FoldPath = m_strFoldPath;
  // Flips, anti-flicker and zoom are live already; only the sizes take effect here.
  CMainFrame* pFrame = SettingsMainFrame();
  if (m_nDisplaySize != AppSettings.DisplaySize) {
    AppSettings.DisplaySize = m_nDisplaySize;
    if (pFrame) pFrame->ResizeToDisplaySize();
  }
  if (m_nPhotoSize != AppSettings.PhotoSize) {
    AppSettings.PhotoSize = m_nPhotoSize;
    if (pFrame) pFrame->UpdatePhotoBuffer();
  }
  CPropertyPage::OnOK();
}

void CBasicCfgPage::OnCancel() {
  // The stored flips with the stored mosaic width, and the stored zoom; the
  // anti-flicker frequency clicked stays on the camera until the next build.
  if (CMainFrame* pFrame = SettingsMainFrame()) {
    pFrame->ApplyReversal(AppSettings.ReversalV, AppSettings.ReversalH, AppSettings.MosaicWidth);
    pFrame->SetZoom(AppSettings.ZoomOut);
  }
  CPropertyPage::OnCancel();
}
