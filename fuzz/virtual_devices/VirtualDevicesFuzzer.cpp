// The virtual devices' control file on any text: every device parsed is one
// a camera can be (sizes, rates and numbers in range, no kind and number
// twice), and writing the list back out parses to the same list.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "platform/media/devices/VirtualDeviceConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quor::media;
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  VirtualDeviceInfo def;
  const auto devices = ParseVirtualDevices(text, def);
  std::set<std::pair<int, int>> seen;
  std::string out;
  for (const auto& d : devices) {
    if (d.index < 1 || d.index > 99) std::abort();
    if (!seen.insert({int(d.kind), d.index}).second) std::abort();
    if (d.kind == VirtualKind::Camera) {
      if (d.width < 16 || d.width > 7680 || d.height < 16 || d.height > 4320 || d.width % 2 || d.fps < 1 ||
          d.fps > 240)
        std::abort();
      out += "camera " + std::to_string(d.index) + " " + std::to_string(d.width) + "x" + std::to_string(d.height) +
             "@" + std::to_string(d.fps) + (d.mjpeg ? " mjpg" : " yuy2");
    } else {
      if (d.mjpeg || d.width != def.width) std::abort();  // camera words do not apply to microphones
      out += "microphone " + std::to_string(d.index);
    }
    out += d.named ? "\n" : " noname\n";
  }
  if (ParseVirtualDevices(out, def) != devices) std::abort();
  return 0;
}
