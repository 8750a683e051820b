// Stands in for the virtual bus's device list; plain C++ over the control file.
#include "platform/media/devices/VirtualDeviceConfig.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quor::media {
namespace {

// Larger than any USB camera mode, small enough that a typo cannot ask for gigabytes a frame.
constexpr int kMaxWidth = 7680;
constexpr int kMaxHeight = 4320;
constexpr int kMaxFps = 240;
// A control file larger than this is not a list of devices.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::atomic<bool> g_enabledByProgram{false};

// The whole text must be one decimal int: "30" passes, while "30fps", an empty string or a value
// too large for int returns false and leaves *out as it was. A minus sign parses, so callers check
// the range themselves.
bool ParseInt(std::string_view s, int* out) {
  if (s.empty()) return false;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  *out = v;
  return true;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  // tolower is undefined for negative values other than EOF, so a char above 127 is made unsigned
  // first.
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

// The registries and the device.path property use this string as identity, so it depends on kind
// and index alone: two configurations of camera 1 share "quor-virtual:camera1".
std::string VirtualDeviceInfo::Key() const {
  return std::string("quor-virtual:") + (kind == VirtualKind::Camera ? "camera" : "microphone") +
         std::to_string(index);
}

std::string VirtualDeviceInfo::FriendlyName() const {
  std::string name = kind == VirtualKind::Camera ? "Quor Virtual Camera" : "Quor Virtual Microphone";
  if (index != 1) name += " " + std::to_string(index);
  return name;
}

// Works on local copies and writes the outputs only after every check has passed. For
// "1280x720@30", x is 4 and at is 8, so the height is the 3 characters from position 5. Without
// "@" the caller's *fps is kept, and must therefore hold a valid rate on entry, because it is
// range-checked too.
bool ParseCameraMode(std::string_view text, int* width, int* height, int* fps) {
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return false;
  const auto at = text.find('@', x);
  int w = 0, h = 0, f = *fps;
  if (!ParseInt(text.substr(0, x), &w)) return false;
  if (!ParseInt(text.substr(x + 1, at == std::string_view::npos ? std::string_view::npos : at - x - 1), &h))
    return false;
  if (at != std::string_view::npos && !ParseInt(text.substr(at + 1), &f)) return false;
  // Even sizes only: packed 4:2:2 frames pair their pixels.
  if (w < 16 || h < 16 || w > kMaxWidth || h > kMaxHeight || (w % 2) != 0 || f < 1 || f > kMaxFps) return false;
  *width = w;
  *height = h;
  *fps = f;
  return true;
}

std::vector<VirtualDeviceInfo> ParseVirtualDevices(std::string_view text, const VirtualDeviceInfo& cameraDefault) {
  std::vector<VirtualDeviceInfo> devices;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    VirtualDeviceInfo info;
    const std::string kind = Lower(word);
    if (kind == "camera") {
      // A camera line inherits size, rate and format from the default, but not its identity: kind,
      // number and name start fresh. A microphone line keeps the plain struct defaults.
      info = cameraDefault;
      info.kind = VirtualKind::Camera;
      info.index = 1;
      info.named = true;
    } else if (kind == "microphone") {
      info.kind = VirtualKind::Microphone;
    } else {
      continue;
    }
    while (words >> word) {
      const std::string w = Lower(word);
      int n = 0;
      // A bare number is the device number; "1280x720" is no whole int and falls through to the
      // mode branch. Numbers outside 1 to 99 are dropped, so "camera 100" stays camera 1.
      if (ParseInt(w, &n)) {
        if (n >= 1 && n <= 99) info.index = n;
      } else if (w == "noname") {
        info.named = false;
      } else if (info.kind == VirtualKind::Camera && w == "mjpg") {
        info.mjpeg = true;
      } else if (info.kind == VirtualKind::Camera && w == "yuy2") {
        info.mjpeg = false;
      } else if (info.kind == VirtualKind::Camera) {
        // The result can be ignored: a word that is no valid mode leaves all three fields
        // unchanged.
        ParseCameraMode(w, &info.width, &info.height, &info.fps);
      }
    }
    bool duplicate = false;
    // The first line wins. "camera" and "camera 1" count as the same device, which keeps every
    // Key() in the list unique.
    for (const auto& d : devices) duplicate |= d.kind == info.kind && d.index == info.index;
    if (!duplicate) devices.push_back(info);
  }
  return devices;
}

VirtualDeviceInfo DefaultVirtualCamera() {
  VirtualDeviceInfo info;
  if (const char* mode = std::getenv("QUOR_VIRTUAL_CAMERA_SIZE"))
    ParseCameraMode(mode, &info.width, &info.height, &info.fps);
  return info;
}

std::string VirtualDevicesFile() {
  const char* path = std::getenv("QUOR_VIRTUAL_DEVICES_FILE");
  // A variable set to an empty string gives the same result as an unset one, so callers test only
  // for empty.
  return path ? std::string(path) : std::string();
}

std::vector<VirtualDeviceInfo> CurrentVirtualDevices() {
  const VirtualDeviceInfo camera = DefaultVirtualCamera();
  const std::string path = VirtualDevicesFile();
  if (path.empty()) {
    VirtualDeviceInfo mic;
    mic.kind = VirtualKind::Microphone;
    return {camera, mic};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxFileBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount() is what was really read; trimming to it removes the zero padding. At most the first
  // kMaxFileBytes are parsed.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return ParseVirtualDevices(text, camera);
}

bool VirtualDevicesRequestedByEnvironment() {
  const char* v = std::getenv("QUOR_VIRTUAL_DEVICES");
  if (!v) return false;
  const std::string s = Lower(v);
  // Any other value switches the devices on, so "1" and "yes" do, and "OFF" does not because of
  // the lower-casing.
  return !(s.empty() || s == "0" || s == "false" || s == "no" || s == "off");
}

// Either switch is enough: clearing the program's flag does not turn the devices off while the
// environment asks for them.
bool VirtualDevicesEnabled() { return g_enabledByProgram.load() || VirtualDevicesRequestedByEnvironment(); }

// Declared in platform/media/VirtualDevices.h; the provider side is in VirtualDeviceProvider.cpp.
void SetVirtualDevicesEnabledFlag(bool enable) { g_enabledByProgram = enable; }

}  // namespace quor::media
