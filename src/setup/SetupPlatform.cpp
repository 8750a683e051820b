// Stands in for GetVersionExA, the SetupAPI interface list, GetModuleFileNameA,
// ShellExecuteA and Sleep; sysfs, /proc/self/exe and posix_spawn do the work.
#include "setup/SetupPlatform.h"

#include <signal.h>
#include <spawn.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace quor::setup {
namespace {

namespace fs = std::filesystem;

fs::path SysfsRoot() {
  const char* root = std::getenv(kSysfsRootVariable);
  return fs::path(root && *root ? root : "/sys");
}

// "video12" -> 12; anything else (radio*, vbi*, v4l-subdev*, ...) is not a
// capture interface.
std::optional<unsigned> VideoNodeNumber(const std::string& name) {
  constexpr std::string_view kPrefix = "video";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  unsigned n = 0;
  const char* first = name.data() + kPrefix.size();
  const char* last = name.data() + name.size();
  auto [end, err] = std::from_chars(first, last, n);
  if (err != std::errc() || end != last) return std::nullopt;
  return n;
}

// A USB id attribute holds four hex digits and a newline. Taken as written so
// the path shows what the device reports; anything else counts as no id.
std::optional<std::string> ReadUsbId(const fs::path& file) {
  std::ifstream in(file);
  char buf[16] = {};
  in.read(buf, sizeof(buf) - 1);
  std::string text(buf, static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  if (text.size() != 4) return std::nullopt;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return text;
}

bool IsWithin(const fs::path& dir, const fs::path& root) {
  const fs::path rel = dir.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// Walks up from the node to the first folder carrying both USB id attributes:
// the USB device the capture interface belongs to. Stops at the sysfs root.
std::optional<std::string> UsbHardwareId(const fs::path& node, const fs::path& root) {
  for (fs::path dir = node.parent_path(); dir != root && IsWithin(dir, root); dir = dir.parent_path()) {
    std::error_code ec;
    if (!fs::is_regular_file(dir / "idVendor", ec) || !fs::is_regular_file(dir / "idProduct", ec)) continue;
    const auto vendor = ReadUsbId(dir / "idVendor");
    const auto product = ReadUsbId(dir / "idProduct");
    if (!vendor || !product) return std::nullopt;
    return "vid_" + *vendor + "&pid_" + *product;
  }
  return std::nullopt;
}

std::string SysfsLocation(const fs::path& node, const fs::path& root) {
  if (!IsWithin(node, root)) return node.string();
  return "/" + node.lexically_relative(root).string();
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOEXA*) { return FALSE; }

int EnumCaptureInterfaces(const GUID& classGuid, DevicePathList& paths) {
  paths.clear();
  if (classGuid != KSCATEGORY_CAPTURE) return 0;

  std::error_code ec;
  const fs::path root = fs::canonical(SysfsRoot(), ec);
  if (ec) return 0;
  const fs::path classDir = root / "class" / "video4linux";

  std::vector<std::pair<unsigned, fs::path>> nodes;
  fs::directory_iterator it(classDir, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto n = VideoNodeNumber(it->path().filename().string())) nodes.emplace_back(*n, it->path());
  }
  std::sort(nodes.begin(), nodes.end());

  for (const auto& [number, entry] : nodes) {
    if (paths.size() == kDevicePathSlots) break;
    // A node that vanished since the listing is no longer present; the ones
    // after it still are.
    const fs::path node = fs::canonical(entry, ec);
    if (ec) continue;
    std::string path = SysfsLocation(node, root);
    if (auto id = UsbHardwareId(node, root)) path = "usb#" + *id + "#" + path;
    if (path.size() > kDevicePathMaxChars) path.resize(kDevicePathMaxChars);
    paths.push_back(std::move(path));
  }
  return static_cast<int>(paths.size());
}

std::string GetModuleFileNameA() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !self.is_absolute()) return {};
  return self.string();
}

int ShellExecuteA(const char* verb, const char* file, int) {
  constexpr int kStarted = 33;
  constexpr int kNotStarted = 2;
  if (!verb || std::strcmp(verb, "open") != 0 || !file || !*file) return kNotStarted;

  // The launcher never waits for what it starts: with SIGCHLD ignored the
  // kernel reaps the programs that end before it does.
  static const bool childExitsIgnored = [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sa.sa_flags = SA_NOCLDWAIT;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGCHLD, &sa, nullptr) == 0;
  }();
  (void)childExitsIgnored;

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);  // an ignored disposition would survive exec
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  // The programs get standard input, output and error, nothing else of ours.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::string program(file);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? kStarted : kNotStarted;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace quor::setup
