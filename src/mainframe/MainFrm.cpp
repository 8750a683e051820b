// CMainFrame, window part: creation, closing, focus, command routing, sizing,
// and the frame's message and command table.
#include "mainframe/MainFrm.h"

namespace {
// WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX: no sizing border,
// and no FWS_ADDTOTITLE, so the framework never rewrites the caption.
constexpr DWORD kFrameStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
static_assert(kFrameStyle == 0x00CB0000);

constexpr UINT kIndicators[] = {IDS_STATUS_PANE};
}  // namespace

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
  ON_WM_CREATE()
  ON_WM_SETFOCUS()
  ON_WM_CLOSE()
  ON_WM_DEVICECHANGE()
  ON_MESSAGE(WM_GRAPH_EVENT, &CMainFrame::OnGraphEvent)
  ON_MESSAGE(WM_SNAPSHOT_READY, &CMainFrame::OnSnapshotReady)
  ON_COMMAND_RANGE(ID_VIDEO_DEVICE_BASE, ID_VIDEO_DEVICE_BASE + 9, &CMainFrame::OnVideoDevice)
  ON_COMMAND_RANGE(ID_AUDIO_DEVICE_BASE, ID_AUDIO_DEVICE_BASE + 9, &CMainFrame::OnAudioDevice)
  ON_UPDATE_COMMAND_UI_RANGE(ID_VIDEO_DEVICE_BASE, ID_VIDEO_DEVICE_BASE + 9, &CMainFrame::OnUpdateDevice)
  ON_UPDATE_COMMAND_UI_RANGE(ID_AUDIO_DEVICE_BASE, ID_AUDIO_DEVICE_BASE + 9, &CMainFrame::OnUpdateDevice)
  ON_WM_SIZE()
  ON_WM_SETTINGCHANGE()
  ON_COMMAND(ID_TAKE_PHOTO, &CMainFrame::OnTakePhoto)
  ON_COMMAND(ID_START_CAPTURE, &CMainFrame::OnStartCapture)
  ON_COMMAND(ID_STOP_CAPTURE, &CMainFrame::OnStopCapture)
  ON_COMMAND(ID_SETTINGS, &CMainFrame::OnSettings)
  ON_COMMAND(ID_EFFECTS, &CMainFrame::OnEffects)
  ON_UPDATE_COMMAND_UI(ID_TAKE_PHOTO, &CMainFrame::OnUpdatePreviewCommand)
  ON_UPDATE_COMMAND_UI(ID_SETTINGS, &CMainFrame::OnUpdateEffectCommand)
  ON_UPDATE_COMMAND_UI(ID_EFFECTS, &CMainFrame::OnUpdateEffectCommand)
  ON_UPDATE_COMMAND_UI(ID_START_CAPTURE, &CMainFrame::OnUpdatePreviewCommand)
  ON_UPDATE_COMMAND_UI(ID_STOP_CAPTURE, &CMainFrame::OnUpdateStopCapture)
  ON_COMMAND_RANGE(ID_FILTER_PAGES_BASE, ID_FILTER_PAGES_BASE + 9, &CMainFrame::OnFilterPage)
  ON_UPDATE_COMMAND_UI_RANGE(ID_FILTER_PAGES_BASE, ID_FILTER_PAGES_BASE + 9, &CMainFrame::OnUpdatePreviewCommand)
  ON_WM_TIMER()
END_MESSAGE_MAP()

// Every member gets its start value; nothing else happens here.
CMainFrame::CMainFrame() : m_hIcon(LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_MAINFRAME))) {}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
  cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
  cs.style = static_cast<LONG>(kFrameStyle);
  cs.cx = 640;
  cs.cy = 480;
  cs.lpszClass = AfxRegisterWndClass(0, nullptr, nullptr, nullptr);
  return TRUE;
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;

  if (!m_wndView.Create(std::string(), std::string(), AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), this,
                        AFX_IDW_PANE_FIRST, nullptr)) {
    return -1;
  }
  // The view must not paint over the video window it will hold.
  m_wndView.ModifyStyle(0, WS_CLIPCHILDREN);

  if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR)) return -1;
  m_wndStatusBar.SetIndicators(kIndicators, 1);

  SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  SetWindowText("BrelCamera");

  LocalizeMainMenu();
  // The Help drop-down goes, with its items; four entries stay.
  if (CMenu* menu = GetMenu()) menu->DeleteMenu(4, MF_BYPOSITION);

  // The camera starts here; its failures never stop the window from opening.
  BuildDeviceMenu();
  ChooseStartupDevices();
  RegisterDeviceNotify();
  RepairUnfinishedRecording();
  return 0;
}

void CMainFrame::OnClose() {
  // The camera stops and lets go of everything before the window goes.
  CloseDeviceNotify();
  StopGraph();
  TearDownGraph();
  ReleaseGraph();
  // Destroys the window; the frame object is deleted and the loop ends.
  CFrameWnd::OnClose();
}

void CMainFrame::OnSetFocus(CWnd*) { m_wndView.SetFocus(); }

BOOL CMainFrame::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  if (m_wndView.OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CMainFrame::OnSize(UINT nType, int cx, int cy) {
  CFrameWnd::OnSize(nType, cx, cy);
  CRect rc;
  m_wndView.GetClientRect(&rc);
  MoveVideoWindow(rc);
}

void CMainFrame::OnSettingChange(UINT uFlags, const char*) {
  // The caption and borders took another size (the window manager decorated
  // the window after it was placed): fit the whole frame to the work area
  // again, with the decorations it really has.
  if (uFlags == SPI_SETNONCLIENTMETRICS && !IsZoomed()) ResizeToDisplaySize();
}
