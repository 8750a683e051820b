// Stands in for the shell's "open" request; xdg-open started with
// posix_spawnp and an argument vector.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os/Shell.h"

extern char** environ;

namespace {

std::function<bool(const std::string&)>& TestOpener() {
  static std::function<bool(const std::string&)> opener;
  return opener;
}

HINSTANCE Result(std::intptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

bool StartXdgOpen(const std::string& path) {
  // A relative name that starts with '-' would read as an option.
  std::string arg = !path.empty() && path[0] == '-' ? "./" + path : path;
  std::string program = "xdg-open";
  char* argv[] = {program.data(), arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener gets standard input, output and error, none of our other files.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // No signal blocked, and none that could be ignored here ignored in the
  // opener: ignored dispositions would survive the exec.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Not waited for: a thread of its own collects the exit status whenever it
  // comes, so no zombie is left and the window's thread never blocks.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is reaped when the program ends.
  }
  return true;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND /*owner*/, const char* verb, const std::string& file, const char* parameters,
                        const char* /*directory*/, int /*showCmd*/) {
  if (!verb || std::strcmp(verb, "open") != 0 || (parameters && *parameters)) return Result(SE_ERR_NOASSOC);
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return Result(SE_ERR_FILE_NOT_FOUND);
  const auto& opener = TestOpener();
  const bool started = opener ? opener(file) : StartXdgOpen(file);
  return Result(started ? SHELL_OPEN_STARTED : SE_ERR_NOASSOC);
}

namespace quor::os {

void SetShellOpenerForTesting(std::function<bool(const std::string& path)> opener) {
  TestOpener() = std::move(opener);
}

}  // namespace quor::os
