/*
 * Tests the setup program's decisions without real hardware: when the camera check applies, which
 * device paths count as a supported camera, how the program's own directory is found, and in what
 * order SetupMain calls the platform. The first three call free functions with tables or single
 * values. The last runs SetupMain against a host whose answers the test sets beforehand and which
 * logs its calls as text, so comparing one vector covers order, arguments and calls that must not
 * happen.
 */
#include "setup/Launcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quor::setup {
namespace {

struct VersionCase {
  const char* name;
  // When false, the test passes a null pointer instead of a version structure, and the numbers in
  // the row are not looked at.
  bool known;
  DWORD major, minor;
  WORD servicePack;
  BOOL expected;
};

// The check is skipped on Windows 2000 and on XP with Service Pack 1 only.
TEST(NeedsCameraCheck, VersionFacts_ExemptOnlyOn2000AndXpSp1) {
  // The rows surround both exemptions. 5.0 is exempt with service pack 0 and 4 alike, while 5.1 is
  // exempt with 1 but not with 0, 2 or 3. 5.2 with service pack 1 shows that the service pack
  // alone does not exempt.
  const VersionCase cases[] = {
      {"version unknown", false, 0, 0, 0, TRUE},
      {"NT 4.0", true, 4, 0, 6, TRUE},
      {"2000", true, 5, 0, 0, FALSE},
      {"2000 SP4", true, 5, 0, 4, FALSE},
      {"XP", true, 5, 1, 0, TRUE},
      {"XP SP1", true, 5, 1, 1, FALSE},
      {"XP SP2", true, 5, 1, 2, TRUE},
      {"XP SP3", true, 5, 1, 3, TRUE},
      {"Server 2003", true, 5, 2, 0, TRUE},
      {"Server 2003 SP1", true, 5, 2, 1, TRUE},
      {"Vista", true, 6, 0, 0, TRUE},
      {"7 SP1", true, 6, 1, 1, TRUE},
      {"10", true, 10, 0, 0, TRUE},
  };
  for (const auto& c : cases) {
    OSVERSIONINFOEXA v{};
    v.dwOSVersionInfoSize = sizeof(v);
    v.dwMajorVersion = c.major;
    v.dwMinorVersion = c.minor;
    v.wServicePackMajor = c.servicePack;
    EXPECT_EQ(NeedsCameraCheck(c.known ? &v : nullptr), c.expected) << c.name;
  }
}

TEST(NeedsCameraCheck, OnLinux_VersionQueryFailsAndCheckApplies) {
  OSVERSIONINFOEXA v{};
  // The API requires the size to be set before the call, so the FALSE result does not come from an
  // unprepared structure.
  v.dwOSVersionInfoSize = sizeof(v);
  EXPECT_EQ(GetVersionExA(&v), FALSE);
  EXPECT_EQ(NeedsCameraCheck(), TRUE);
}

// Hardware ids are matched as exact substrings, in any listed path, case-sensitively.
TEST(ContainsCameraHardwareId, PathLists_MatchExactLowerCaseSubstrings) {
  struct Case {
    const char* name;
    DevicePathList paths;
    // Kept apart from the list's size so that a row can offer fewer paths than it holds: the last
    // row has two paths and count 1, and the supported id at index 1 must not be found.
    int count;
    BOOL expected;
  };
  const Case cases[] = {
      {"empty", {}, 0, FALSE},
      {"each supported id",
       {"usb#vid_5155&pid_0c10#/a", "usb#vid_5155&pid_0c11#/b", "usb#vid_5155&pid_0c20#/c", "usb#vid_5155&pid_0c21#/d"},
       4, TRUE},
      {"last of several", {"usb#vid_046d&pid_0825#/a", "/devices/platform/x", "usb#vid_5155&pid_0c21#/c"}, 3, TRUE},
      {"upper case", {"usb#VID_5155&PID_0C10#/a", "usb#vid_5155&pid_0C10#/b"}, 2, FALSE},
      {"same vendor, other product", {"usb#vid_5155&pid_0c12#/a"}, 1, FALSE},
      {"beyond count is not searched", {"/devices/x", "usb#vid_5155&pid_0c10#/b"}, 1, FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(ContainsCameraHardwareId(c.paths, c.count), c.expected) << c.name;
}

// An empty directory and no directory are different results. "/QuorSetup" gives an empty prefix
// that still forms "/pro", while a path without a slash gives nullopt.
TEST(ProgramDirectory, ModulePaths_TextBeforeLastSlash) {
  EXPECT_EQ(ProgramDirectory("/media/cdrom/QuorSetup"), "/media/cdrom");
  EXPECT_EQ(ProgramDirectory("/QuorSetup"), "");  // medium root: its own pro folder is /pro
  EXPECT_EQ(ProgramDirectory(""), std::nullopt);
  EXPECT_EQ(ProgramDirectory("QuorSetup"), std::nullopt);
}

// Records every platform call in order, as one line each.
class RecordingHost final : public ISetupHost {
 public:
  // The defaults describe a run in which everything succeeds; a test changes just the answers it
  // is about before calling SetupMain.
  bool m_bInit = true, m_bCheck = true, m_bCamera = true;
  std::string m_strModule = "/media/cdrom/QuorSetup";
  std::vector<std::string> m_calls;
  std::set<std::string> m_failing;  // files ShellExecuteA cannot start

  BOOL AfxWinInit() override { return Log("init", m_bInit); }
  BOOL NeedsCameraCheck() override { return Log("check", m_bCheck); }
  BOOL IsCameraPresent() override { return Log("camera", m_bCamera); }
  int MessageBoxA(const std::string& text, const std::string& caption, UINT type) override {
    m_calls.push_back("box " + caption + ": " + text + " type " + std::to_string(type));
    return IDOK;
  }
  std::string GetModuleFileNameA() override {
    m_calls.push_back("module");
    return m_strModule;
  }
  int ShellExecuteA(const std::string& verb, const std::string& file) override {
    m_calls.push_back(verb + " " + file);
    // ShellExecuteA reports success with values above 32, so 33 is the smallest success and 2 is a
    // failure.
    return m_failing.count(file) ? 2 : 33;
  }
  // Only notes the wait, so the one-second pauses take no time in the test.
  void Sleep(DWORD ms) override { m_calls.push_back("sleep " + std::to_string(ms)); }
  void WriteStdout(const std::string& line) override { m_calls.push_back("stdout " + line); }

 private:
  BOOL Log(const char* what, bool result) {
    m_calls.push_back(std::string(what) + (result ? " yes" : " no"));
    return result ? TRUE : FALSE;
  }
};

using Calls = std::vector<std::string>;

// The main sequence: what is asked, shown and started in each situation.
TEST(SetupMain, Situations_CallPlatformInOrder) {
  // BrelReg is started both before and after pro, with a pause between starts and none after the
  // last. The paths are the module path with its last component replaced by the pro folder.
  const Calls started = {"module",
                         "open /media/cdrom/pro/BrelReg",
                         "sleep 1000",
                         "open /media/cdrom/pro/pro",
                         "sleep 1000",
                         "open /media/cdrom/pro/BrelReg"};
  // Takes the first list by value, so appending changes a copy and the shared start sequence can
  // be reused.
  auto concat = [](Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    bool init, check, camera;
    std::string module;
    Calls expected;
  };
  // A refusal ends the sequence: with init false, nothing but the message on stdout follows. The
  // exempt row has no camera and expects no "camera" line, because the search must not even be
  // asked for.
  const Case cases[] = {
      {"camera present", true, true, true, "/media/cdrom/QuorSetup",
       concat({"init yes", "check yes", "camera yes"}, started)},
      {"check exempt, no camera", true, false, false, "/media/cdrom/QuorSetup",
       concat({"init yes", "check no"}, started)},
      {"no camera", true, true, false, "/media/cdrom/QuorSetup",
       {"init yes", "check yes", "camera no", "box error: Please insert the camera before setup! type 0"}},
      {"no display", false, true, true, "/media/cdrom/QuorSetup",
       {"init no", "stdout Fatal Error: MFC initialization failed"}},
      {"medium root", true, true, true, "/QuorSetup",
       {"init yes", "check yes", "camera yes", "module", "open /pro/BrelReg", "sleep 1000", "open /pro/pro",
        "sleep 1000", "open /pro/BrelReg"}},
      {"own path unknown", true, true, true, "", {"init yes", "check yes", "camera yes", "module"}},
  };
  // Programs that cannot be started: each named once, in one box after the
  // whole sequence, which still runs.
  const std::pair<std::set<std::string>, std::string> failures[] = {
      {{"/media/cdrom/pro/pro"}, "/media/cdrom/pro/pro"},
      {{"/media/cdrom/pro/BrelReg", "/media/cdrom/pro/pro"}, "/media/cdrom/pro/BrelReg\n/media/cdrom/pro/pro"},
  };
  // In the second entry BrelReg fails twice, at the first and the last start, yet is listed once,
  // in the order of first failure.
  for (const auto& [failing, listed] : failures) {
    RecordingHost host;
    host.m_failing = failing;
    EXPECT_EQ(SetupMain(host), 0) << listed;
    EXPECT_EQ(host.m_calls,
              concat(concat({"init yes", "check yes", "camera yes"}, started),
                     {"box error: These setup programs could not be started:\n" + listed + " type 0"}))
        << listed;
  }
  for (const auto& c : cases) {
    RecordingHost host;
    host.m_bInit = c.init;
    host.m_bCheck = c.check;
    host.m_bCamera = c.camera;
    host.m_strModule = c.module;
    // The return value is 0 in each situation, including those where nothing is started.
    EXPECT_EQ(SetupMain(host), 0) << c.name;
    EXPECT_EQ(host.m_calls, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quor::setup
