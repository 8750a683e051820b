#include "app/QuorCamera.h"

#include <cstdlib>

#include "filters/FilterClasses.h"
#include "mainframe/MainFrm.h"
#include "platform/media/Media.h"
#include "resources/BuiltinConfig.h"
#include "resources/UiResources.h"

CQuorCameraApp theApp;

namespace {
// WS_OVERLAPPEDWINDOW with FWS_ADDTOTITLE; the frame's PreCreateWindow replaces it.
constexpr DWORD kDefaultFrameStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE;
static_assert(kDefaultFrameStyle == 0x00CF8000);
}  // namespace

BEGIN_MESSAGE_MAP(CQuorCameraApp, CWinApp)
  ON_COMMAND(ID_APP_EXIT, &CQuorCameraApp::OnAppExit)
END_MESSAGE_MAP()

CQuorCameraApp::CQuorCameraApp() {
  // The built-in data exist from process start, like resources of the image.
  RegisterDefaultConfigResource();
  RegisterUiResources();
}

BOOL CQuorCameraApp::InitInstance() {
  INITCOMMONCONTROLSEX icc{8, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  CWinApp::InitInstance();

  // Program directory, settings, language service, registry key, COM.
  if (!StartShell()) return FALSE;
  AfxInitRichEdit2();
  // The graph objects, devices and effect filters the capture engine creates by class id.
  quor::media::RegisterMediaClasses();
  quor::filters::RegisterQuorFilterClasses();

  auto* pFrame = new CMainFrame;
  m_pMainWnd = pFrame;
  // On failure the frame deletes itself and is no longer the main window.
  if (!pFrame->LoadFrame(IDR_MAINFRAME, kDefaultFrameStyle, nullptr, nullptr)) {
    m_nExitCode = EXIT_FAILURE;
    return FALSE;
  }
  pFrame->ShowWindow(SW_SHOW);
  pFrame->UpdateWindow();
  return TRUE;
}

int CQuorCameraApp::ExitInstance() {
  StopShell();
  return CWinApp::ExitInstance();
}
