// Starting a program: this test binary starts itself and, as the child,
// reports what it was given before any test runs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "setup/SetupPlatform.h"

namespace quor::setup {
namespace {

namespace fs = std::filesystem;

// Its presence turns a start of this binary into the child role, and its value is the path the
// child writes its report to.
constexpr const char* kReportVariable = "QUOR_SETUP_TEST_CHILD_REPORT";
constexpr const char* kLeakedFdVariable = "QUOR_SETUP_TEST_LEAKED_FD";

// A file that cannot be opened gives an empty string, so a report that never arrives shows up as a
// failed comparison.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The child's side: its command line, whether SIGCHLD is ignored, and where
// the parent's inheritable descriptor points, if it arrived at all.
const bool g_isChild = [] {
  const char* report = std::getenv(kReportVariable);
  if (!report) return false;
  std::string cmdline = ReadAll("/proc/self/cmdline");
  std::string sigIgn;
  std::istringstream status(ReadAll("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigIgn:", 0) == 0) sigIgn = line.substr(7);
  // The text after "SigIgn:" is a hexadecimal mask; strtoull skips the whitespace before it.
  const unsigned long long ignored = std::strtoull(sigIgn.c_str(), nullptr, 16);
  const char* leakedFd = std::getenv(kLeakedFdVariable);
  std::error_code ec;
  // An error here means the descriptor is not open in the child. Without the variable, "none"
  // names no entry and ends in the same error.
  const fs::path leaked = fs::read_symlink(fs::path("/proc/self/fd") / (leakedFd ? leakedFd : "none"), ec);
  {
    std::ofstream out(std::string(report) + ".tmp");
    // Each argument in cmdline ends with a NUL, so the count includes the program name and 1 means
    // no further arguments. In the mask, signal n is bit n - 1: if SIGCHLD is 17, bit 16 is
    // tested.
    out << "args " << std::count(cmdline.begin(), cmdline.end(), '\0') << "\n"
        << "sigchld " << (((ignored >> (SIGCHLD - 1)) & 1) ? "ignored" : "default") << "\n"
        << "leaked " << (ec ? std::string("closed") : leaked.string()) << "\n";
  }
  // The parent waits for the final name to exist, so the report is completed and closed under
  // another name first; otherwise it could be read half written.
  fs::rename(std::string(report) + ".tmp", report, ec);
  // Ends the child before main, so it does not run the tests and start itself again.
  std::_Exit(0);
}();

fs::path TestTmp() {
  const char* tmp = std::getenv("QUOR_TEST_TMP");
  return tmp ? fs::path(tmp) : fs::path();
}

TEST(ShellExecuteA, StartedProgram_GetsNoArgumentsDefaultSigchldAndNoExtraDescriptors) {
  ASSERT_FALSE(g_isChild);
  const fs::path tmp = TestTmp();
  ASSERT_FALSE(tmp.empty());
  const fs::path report = tmp / "child-report";
  // A report left by an earlier run would end the wait below at once.
  fs::remove(report);
  const fs::path leakedFile = tmp / "leaked";
  const int fd = open(leakedFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);  // inheritable on purpose
  // Numbers 0 to 2 are the standard streams, which the child may rightly have open.
  ASSERT_GE(fd, 3);
  setenv(kReportVariable, report.c_str(), 1);
  setenv(kLeakedFdVariable, std::to_string(fd).c_str(), 1);

  const std::string self = GetModuleFileNameA();
  ASSERT_FALSE(self.empty());
  EXPECT_GT(ShellExecuteA("open", self.c_str(), SW_SHOW), 32);
  // Programs started later from this process must not take themselves for the reporting child.
  unsetenv(kReportVariable);
  unsetenv(kLeakedFdVariable);
  close(fd);

  // A successful return does not mean the child has reported yet, so the test polls for up to 20
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadAll(report), "args 1\nsigchld default\nleaked closed\n");
}

TEST(ShellExecuteA, ProgramThatCannotStart_ReportsNotStarted) {
  const fs::path tmp = TestTmp();
  ASSERT_FALSE(tmp.empty());
  const fs::path notExecutable = tmp / "not-executable";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ShellExecuteA("open", (tmp / "missing").c_str(), SW_SHOW), 2);
  EXPECT_EQ(ShellExecuteA("open", notExecutable.c_str(), SW_SHOW), 2);
  // The same binary starts with "open" in the test above, so the refusal here comes from the verb.
  EXPECT_EQ(ShellExecuteA("edit", GetModuleFileNameA().c_str(), SW_SHOW), 2);
}

}  // namespace
}  // namespace quor::setup
