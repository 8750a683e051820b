// QuorSetup's own logic: whether the camera check applies, the camera search
// and the main sequence. Plain C++; the platform calls go through ISetupHost
// and SetupPlatform.h so the sequence can run against a fake.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "setup/SetupPlatform.h"
#include "setup/SetupTypes.h"

namespace quor::setup {

// The camera chips the software supports: one vendor, four products, tried in
// this order. Lower case, as the search is case-sensitive and the kernel writes
// USB ids in lower case.
inline constexpr std::array<std::string_view, 4> kCameraHardwareIds = {
    "vid_5155&pid_0c10",
    "vid_5155&pid_0c11",
    "vid_5155&pid_0c20",
    "vid_5155&pid_0c21",
};

inline constexpr const char* kFatalInitText = "Fatal Error: MFC initialization failed";
inline constexpr const char* kInsertCameraText = "Please insert the camera before setup!";
inline constexpr const char* kInsertCameraCaption = "error";
// Shown once after the start sequence, followed by each program that could
// not be started (one a line), under kInsertCameraCaption.
inline constexpr const char* kCannotStartText = "These setup programs could not be started:";

// Where the two installer programs lie, relative to the launcher's folder.
inline constexpr const char* kBrelRegSubPath = "/pro/BrelReg";
inline constexpr const char* kInstallerSubPath = "/pro/pro";
inline constexpr DWORD kStartPauseMs = 1000;

// The rule alone. version is null when the version could not be read; the
// check then applies, as it does on every system that is not one of the two
// exempt ones (Windows 2000, Windows XP with Service Pack 1).
BOOL NeedsCameraCheck(const OSVERSIONINFOEXA* version);
// Reads the version through GetVersionExA and applies the rule.
BOOL NeedsCameraCheck();

// TRUE when one of paths[0..count) contains one of kCameraHardwareIds
// (exact, case-sensitive substring search, paths in order, ids in order).
BOOL ContainsCameraHardwareId(const DevicePathList& paths, int count);
// Lists the present capture interfaces and searches them.
BOOL IsCameraPresent();

// The text of an absolute module path before its last '/': "" for a launcher
// in the file-system root. nullopt when the path is not absolute (unknown).
std::optional<std::string> ProgramDirectory(const std::string& modulePath);

// What the main sequence needs from the platform. The real host calls the
// Linux stand-ins; tests pass a fake. All calls come from the main thread.
class ISetupHost {
 public:
  virtual ~ISetupHost() = default;
  // Starts the window system; FALSE when no display can be opened.
  virtual BOOL AfxWinInit() = 0;
  virtual BOOL NeedsCameraCheck() = 0;
  virtual BOOL IsCameraPresent() = 0;
  // Modal box with no owner; returns the button pressed (IDOK).
  virtual int MessageBoxA(const std::string& text, const std::string& caption, UINT type) = 0;
  // The launcher's own absolute path; empty when it cannot be read.
  virtual std::string GetModuleFileNameA() = 0;
  // Starts a program and does not wait for it. Above 32 when it was
  // started, else an error code.
  virtual int ShellExecuteA(const std::string& verb, const std::string& file) = 0;
  virtual void Sleep(DWORD milliseconds) = 0;
  // One line on standard output.
  virtual void WriteStdout(const std::string& line) = 0;
};

// The program's entry sequence; returns the exit code (0 in every case).
int SetupMain(ISetupHost& host);

}  // namespace quor::setup
