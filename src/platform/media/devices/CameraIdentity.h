// Which physical camera a device provider's report stands for. GStreamer's
// providers (V4L2 through udev, libcamera, PipeWire) may each report the same
// camera, and libcamera's and PipeWire's hide V4L2's; the monitor lists every
// report and shows each camera once, through the report preferred here.
#pragma once

#include <string>

namespace quor::media {

enum class CameraSource { V4l2, PipeWire, Libcamera, Virtual, Other };

// What a report says about the camera behind it.
struct CameraReport {
  CameraSource source = CameraSource::Other;
  std::string v4l2Node;        // the node behind it, when the provider knows it
  std::string usbIds;          // "046d:0825" (lower case), when known
  std::string usbPort;         // "5:1.0": hub ports and interface, when known
  std::string libcameraId;     // libcamera's camera id
  std::string pipewireSerial;  // PipeWire's object.serial
  std::string otherId;         // "api:id" of a report none of the above describes
  // A V4L2 report: its node opened for reading and writing and no other
  // program held its buffers when it arrived.
  bool nodeFree = true;
};

// The key a camera is listed and remembered under: "v4l2:<node>" for every
// report with a node (whichever provider made it), "libcamera:<id>" for a
// libcamera camera without one, "pipewire:<object.serial>" for a camera
// PipeWire alone knows, otherwise the report's own id.
std::string CameraKey(const CameraReport& report);

// Reports of one camera: the same node; or a libcamera report of a USB
// camera and a report with a node of the same USB ids at the same port.
bool SameCamera(const CameraReport& a, const CameraReport& b);

// Which of one camera's reports is shown; lower wins. Direct V4L2 while its
// node is free (capture and controls through the node), then PipeWire (it
// may hold the node, or the program may not open it), then a V4L2 node that
// was busy or closed to us, then libcamera (no controls), then the rest.
int Preference(const CameraReport& report);

// The ports-and-interface part of udev's ID_PATH: "pci-0000:00:14.0-usb-0:5:1.0"
// gives "5:1.0"; empty for a path that is not a USB one.
std::string UsbPortOfIdPath(const std::string& idPath);

// The "vid:pid" that ends libcamera's id of a USB camera
// ("\_SB_.PCI0.XHC_.RHUB.HS05-5:1.0-0c45:6366" gives "0c45:6366"), and the
// port before it ("5:1.0"); false for other ids (a sensor's).
bool ParseLibcameraUsbId(const std::string& id, std::string* usbIds, std::string* usbPort);

}  // namespace quor::media
