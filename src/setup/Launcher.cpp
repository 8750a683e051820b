#include "setup/Launcher.h"

#include <algorithm>
#include <vector>

namespace quor::setup {

BOOL NeedsCameraCheck(const OSVERSIONINFOEXA* version) {
  if (!version) return TRUE;
  if (version->dwMajorVersion != 5) return TRUE;
  switch (version->dwMinorVersion) {
    case 0:  // Windows 2000
      return FALSE;
    case 1:  // Windows XP: only Service Pack 1 is exempt
      return version->wServicePackMajor == 1 ? FALSE : TRUE;
    default:
      return TRUE;
  }
}

BOOL NeedsCameraCheck() {
  OSVERSIONINFOEXA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  return NeedsCameraCheck(GetVersionExA(&version) ? &version : nullptr);
}

BOOL ContainsCameraHardwareId(const DevicePathList& paths, int count) {
  const int n = count < static_cast<int>(paths.size()) ? count : static_cast<int>(paths.size());
  for (int i = 0; i < n; ++i)
    for (std::string_view id : kCameraHardwareIds)
      if (paths[static_cast<std::size_t>(i)].find(id) != std::string::npos) return TRUE;
  return FALSE;
}

BOOL IsCameraPresent() {
  DevicePathList paths;
  const int count = EnumCaptureInterfaces(KSCATEGORY_CAPTURE, paths);
  return ContainsCameraHardwareId(paths, count);
}

std::optional<std::string> ProgramDirectory(const std::string& modulePath) {
  if (modulePath.empty() || modulePath.front() != '/') return std::nullopt;
  return modulePath.substr(0, modulePath.rfind('/'));
}

int SetupMain(ISetupHost& host) {
  if (!host.AfxWinInit()) {
    host.WriteStdout(kFatalInitText);
    return 0;
  }
  if (host.NeedsCameraCheck() && !host.IsCameraPresent()) {
    host.MessageBoxA(kInsertCameraText, kInsertCameraCaption, MB_OK);
    return 0;
  }
  // Without its own location the launcher cannot tell which programs are its
  // own, so it starts nothing rather than guess a folder.
  const std::optional<std::string> dir = ProgramDirectory(host.GetModuleFileNameA());
  if (!dir) return 0;
  const std::string brelReg = *dir + kBrelRegSubPath;
  const std::string installer = *dir + kInstallerSubPath;

  // A medium that lost the execute bits (some file systems do) would
  // otherwise start nothing and say nothing; the exit code stays 0.
  std::vector<std::string> failed;
  auto start = [&](const std::string& file) {
    if (host.ShellExecuteA("open", file) > 32) return;
    if (std::find(failed.begin(), failed.end(), file) == failed.end()) failed.push_back(file);
  };
  start(brelReg);
  host.Sleep(kStartPauseMs);
  start(installer);
  host.Sleep(kStartPauseMs);
  start(brelReg);
  if (!failed.empty()) {
    std::string text = kCannotStartText;
    for (const std::string& file : failed) text += "\n" + file;
    host.MessageBoxA(text, kInsertCameraCaption, MB_OK);
  }
  return 0;
}

}  // namespace quor::setup
