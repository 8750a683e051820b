// Stands in for the class library's application object, its start-up and
// message loop, and installs the window-system hooks; Qt 6 (QApplication).
#include <QApplication>
#include <QFont>

#include "platform/ui/AfxImpl_p.h"

namespace {
CWinApp* g_pApp = nullptr;
bool g_bInRun = false;  // the application's message loop is running
}

// Ends the application's message loop, when one runs (Wnd.cpp calls this when
// the main window is destroyed). Outside the loop there is nothing to end.
void AfxEndMessageLoop(int code) {
  if (g_bInRun) QCoreApplication::exit(code);
}

BOOL CWinThread::InitInstance() { return FALSE; }
int CWinThread::ExitInstance() { return 0; }
int CWinThread::Run() { return ExitInstance(); }

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
  ON_COMMAND(ID_APP_EXIT, &CWinApp::OnAppExit)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* lpszAppName) {
  if (lpszAppName != nullptr) m_pszAppName = lpszAppName;
  g_pApp = this;
}

CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return m_nExitCode; }

int CWinApp::Run() {
  // Without a main window there is nothing to wait for.
  if (m_pMainWnd != nullptr && QCoreApplication::instance() != nullptr) {
    g_bInRun = true;
    m_nExitCode = QCoreApplication::exec();
    g_bInRun = false;
  }
  return ExitInstance();
}

void CWinApp::SetRegistryKey(const std::string& lpszRegistryKey) { m_pszRegistryKey = lpszRegistryKey; }

void CWinApp::OnAppExit() {
  if (m_pMainWnd != nullptr) m_pMainWnd->SendMessage(WM_CLOSE);
}

CWinApp* AfxGetApp() { return g_pApp; }
CWinThread* AfxGetThread() { return g_pApp; }
CWnd* AfxGetMainWnd() { return g_pApp != nullptr ? g_pApp->m_pMainWnd : nullptr; }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) { return picce != nullptr ? TRUE : FALSE; }
BOOL AfxInitRichEdit2() { return TRUE; }

void AfxInitWindowSystem() {
  static bool done = false;
  if (done) return;
  done = true;
  // Dialog templates ask for "宋体" (and the program's captions are Chinese):
  // map it to the CJK faces a Linux desktop has.
  const QStringList cjk = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
                           QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Droid Sans Fallback")};
  for (const char* face : {"宋体", "新宋体", "SimSun", "NSimSun"}) QFont::insertSubstitutions(QString::fromUtf8(face), cjk);

  WindowSystemHooks hooks;
  hooks.post = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return afx_impl::PostToWindow(hwnd, msg, wParam, lParam);
  };
  hooks.send = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    return wnd != nullptr ? wnd->SendMessage(msg, wParam, lParam) : 0;
  };
  hooks.createVideoSurface = [](HWND owner) { return AfxCreateVideoSurface(owner); };
  hooks.runPropertyFrame = [](const PropertyFrameRequest& request) { return AfxRunPropertyFrame(request); };
  SetWindowSystemHooks(std::move(hooks));
}

int AfxWinMain(int argc, char** argv) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  int code = 0;
  {
    QApplication qapp(argc, argv);
    // The loop ends when the main window is destroyed, not when the last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    AfxInitWindowSystem();
    if (app->m_pszAppName.empty()) app->m_pszAppName = AfxLoadString(AFX_IDS_APP_TITLE);
    if (!app->m_pszAppName.empty()) QApplication::setApplicationName(QString::fromStdString(app->m_pszAppName));

    if (!app->InitInstance()) {
      if (app->m_pMainWnd != nullptr) app->m_pMainWnd->DestroyWindow();
      code = app->ExitInstance();
    } else {
      code = app->Run();
    }
    // Widgets of destroyed windows go before the application object does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetWindowSystemHooks({});
  }
  return code;
}
