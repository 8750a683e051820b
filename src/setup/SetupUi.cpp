// Stands in for AfxWinInit and MessageBoxA; Qt 6 Widgets (QApplication,
// QMessageBox) does the work, a forked probe keeps Qt from aborting us.
#include "setup/SetupUi.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "setup/SetupIcon.h"

namespace quor::setup {
namespace {

// Qt keeps references to argc and argv for the application's lifetime. The
// launcher interprets no command line, so Qt sees the program name alone.
int g_argc = 1;
char g_programName[] = "QuorSetup";
char* g_argv[] = {g_programName, nullptr};

// Long enough for a slow remote X server to answer, short enough that a
// display that never answers does not hang the launcher.
constexpr auto kProbeTimeout = std::chrono::seconds(10);

// Starts Qt's platform in a child and reports whether that child got through.
// A failing platform calls qFatal there (abort), not here.
bool WindowSystemStarts() {
  int done[2];
  if (pipe2(done, O_CLOEXEC) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(done[0]);
    close(done[1]);
    return false;
  }
  if (pid == 0) {
    // Standard output belongs to the launcher's own line; Qt's diagnostics on
    // standard error stay, they say why a display could not be opened.
    close(done[0]);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    int argc = g_argc;
    QGuiApplication probe(argc, g_argv);
    _exit(0);
  }
  close(done[1]);

  // The pipe's write end closes when the child ends, however it ends.
  const auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
  bool ended = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{done[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    ended = r > 0;
    break;
  }
  close(done[0]);
  if (!ended) kill(pid, SIGKILL);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

BOOL AfxWinInit(std::unique_ptr<QApplication>& app) {
  if (!WindowSystemStarts()) return FALSE;
  app = std::make_unique<QApplication>(g_argc, g_argv);
  QApplication::setWindowIcon(QIcon(QPixmap(kSetupIconXpm)));
  return TRUE;
}

int MessageBoxA(const char* text, const char* caption, UINT) {
  if (const char* log = std::getenv(kMessageLogVariable); log && *log) {
    std::ofstream(log, std::ios::app) << caption << '\t' << text << "\tOK\n";
    return IDOK;
  }
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(caption), QString::fromUtf8(text), QMessageBox::Ok);
  box.exec();
  return IDOK;  // OK, Escape and the close button all mean OK here
}

}  // namespace quor::setup
