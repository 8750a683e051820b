/*
 * Turns a report into a key, decides whether two reports mean one camera, and ranks them.
 * SameCamera falls back on CameraKey, yet can match reports whose keys differ, a libcamera one and
 * one with a node. The two parsers cut the USB port out of different id formats in one form,
 * "5:1.0", and SameCamera compares ports as plain text.
 */
#include "platform/media/devices/CameraIdentity.h"

#include <cctype>

namespace quor::media {
namespace {

bool IsHex4(const std::string& s, std::size_t at) {
  if (at + 4 > s.size()) return false;
  for (std::size_t i = at; i < at + 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string CameraKey(const CameraReport& report) {
  // Tested before the node, so a virtual camera keeps its own id even if a node is filled in.
  if (report.source == CameraSource::Virtual) return report.otherId;
  if (!report.v4l2Node.empty()) return "v4l2:" + report.v4l2Node;
  if (report.source == CameraSource::Libcamera && !report.libcameraId.empty()) return "libcamera:" + report.libcameraId;
  if (report.source == CameraSource::PipeWire && !report.pipewireSerial.empty())
    return "pipewire:" + report.pipewireSerial;
  return report.otherId;
}

bool SameCamera(const CameraReport& a, const CameraReport& b) {
  if (a.source == CameraSource::Virtual || b.source == CameraSource::Virtual) return CameraKey(a) == CameraKey(b);
  if (!a.v4l2Node.empty() && a.v4l2Node == b.v4l2Node) return true;
  // libcamera does not name the node: the USB ids and the port tell.
  const CameraReport* lc = a.source == CameraSource::Libcamera ? &a : b.source == CameraSource::Libcamera ? &b : nullptr;
  const CameraReport* other = lc == &a ? &b : &a;
  // With both sides known this answer is final: two webcams of one model share the ids and differ
  // only in port.
  if (lc && other->source != CameraSource::Libcamera && !other->v4l2Node.empty() && !lc->usbIds.empty() &&
      !lc->usbPort.empty())
    return lc->usbIds == other->usbIds && lc->usbPort == other->usbPort;
  return CameraKey(a) == CameraKey(b);
}

int Preference(const CameraReport& report) {
  switch (report.source) {
    case CameraSource::V4l2: return report.nodeFree ? 0 : 2;
    case CameraSource::Virtual: return 0;
    case CameraSource::PipeWire: return 1;
    case CameraSource::Libcamera: return 3;
    case CameraSource::Other: break;
  }
  return 4;
}

std::string UsbPortOfIdPath(const std::string& idPath) {
  // Searching for the colon from here skips those of the PCI address in front.
  const auto usb = idPath.rfind("-usb-");
  if (usb == std::string::npos) return {};
  // "usb-<bus id>:<ports>:<config>.<interface>": drop the bus id.
  const auto colon = idPath.find(':', usb);
  return colon == std::string::npos ? std::string() : idPath.substr(colon + 1);
}

bool ParseLibcameraUsbId(const std::string& id, std::string* usbIds, std::string* usbPort) {
  // "...-<ports>:<config>.<interface>-<vid>:<pid>"
  if (id.size() < 11) return false;
  // At least 11 characters put ids at 2 or more, so ids - 2 cannot wrap.
  const std::size_t ids = id.size() - 9;
  if (id[ids - 1] != '-' || id[ids + 4] != ':' || !IsHex4(id, ids) || !IsHex4(id, ids + 5)) return false;
  // Starts before the dash that precedes the ids: "HS05-5:1.0-0c45:6366" has ids 11 and dash 4,
  // leaving the five characters "5:1.0".
  const auto dash = id.rfind('-', ids - 2);
  if (dash == std::string::npos) return false;
  *usbIds = Lower(id.substr(ids));
  *usbPort = id.substr(dash + 1, ids - 2 - dash);
  // "--0c45:6366" has an empty port: false, with both outputs already written.
  return !usbPort->empty();
}

}  // namespace quor::media
