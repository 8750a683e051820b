// Stands in for the class library's application object, its start-up and
// message loop, and installs the window-system hooks; Qt 6 (QApplication).
#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <unicode/uloc.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "platform/os/Kernel.h"
#include "platform/ui/AfxImpl_p.h"

namespace {
CWinApp* g_pApp = nullptr;
bool g_bInRun = false;  // the application's message loop is running

// Logout, shutdown, `kill` and Ctrl+C end the program the way the close box
// does: the signal handler only writes its number into a pipe; the UI thread
// reads it and sends WM_CLOSE to the main window, so settings are saved and
// a recording is finalized. A write to a closed pipe or socket must fail
// with EPIPE rather than kill the program.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  if (g_signalPipe[1] >= 0) (void)!::write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

// A modal dialog runs a loop of its own inside one of the main window's
// handlers: it is cancelled first, and the window closed once it has gone.
void CloseMainWindowSoon() {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->close();
    QTimer::singleShot(50, [] { CloseMainWindowSoon(); });
    return;
  }
  if (CWnd* main = AfxGetMainWnd()) main->PostMessage(WM_CLOSE);
}

// Returns the notifier reading the pipe (owned by the caller), or null when
// no pipe could be made (the signals then keep their default action).
QSocketNotifier* InstallTerminationSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    unsigned char byte = 0;
    bool any = false;
    while (::read(g_signalPipe[0], &byte, 1) == 1) any = true;
    if (any) CloseMainWindowSoon();
  });
  struct sigaction sa {};
  sa.sa_handler = &OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  return notifier;
}

void RestoreTerminationSignals(QSocketNotifier* notifier) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) std::signal(sig, SIG_DFL);
  delete notifier;
}
}  // namespace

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

bool AfxSetQtLanguage(WORD langId) {
  static QTranslator* installed = nullptr;
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  if (QCoreApplication::instance() == nullptr || langId == 0 || langId == LANG_ID_ENGLISH_US) return false;
  // ICU knows the locale of every language id ("zh_Hans_CN" for 2052).
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  uloc_getLocaleForLCID(langId, name, sizeof name, &err);
  if (U_FAILURE(err) || name[0] == '\0') return false;
  const QLocale locale(QString::fromLatin1(name));
  if (locale.language() == QLocale::C || locale.language() == QLocale::English) return false;
  // qtbase holds the dialogs' texts; QTranslator falls back from
  // "pt_BR" to "pt" by itself.
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return false;
  installed = translator.release();
  QCoreApplication::installTranslator(installed);
  return true;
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
    AfxSetQtLanguage(GetSystemDefaultLangID());
    QSocketNotifier* signalNotifier = InstallTerminationSignals();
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
    RestoreTerminationSignals(signalNotifier);
    SetWindowSystemHooks({});
  }
  return code;
}
