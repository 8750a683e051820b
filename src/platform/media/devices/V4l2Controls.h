// Stands in for a camera driver's property sets (video processing amplifier,
// camera controls, current format) over V4L2 controls; the kernel's V4L2 API
// does the work, reached only through the V4l2Device boundary.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/media/Controls.h"
#include "platform/media/devices/V4l2Device.h"

namespace quor::media {

// Result codes of the device layer, with the values the platform gives them.
inline constexpr HRESULT kPropertyUnsupported = MakeHResult(0x80070490u);  // E_PROP_ID_UNSUPPORTED
inline constexpr HRESULT kDeviceNotConnected = MakeHResult(0x8007048Fu);   // the device was unplugged
inline constexpr HRESULT kDeviceBusy = MakeHResult(0x800700AAu);           // another program holds the control

enum class ControlType { Integer, Boolean, Menu, IntegerMenu, Button, Other };

struct ControlMenuItem {
  std::int32_t index = 0;
  std::string text;  // the driver's name, or the value of an integer menu
};

// One control as the driver describes it, with its current value.
struct CameraControl {
  std::uint32_t id = 0;
  std::uint32_t classId = 0;  // V4L2 control class (user, camera, …)
  ControlType type = ControlType::Other;
  std::string name;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t step = 1;
  std::int32_t defaultValue = 0;
  std::uint32_t flags = 0;  // V4L2_CTRL_FLAG_*
  std::int32_t value = 0;
  bool hasValue = false;  // false for buttons, write-only controls and failed reads
  std::vector<ControlMenuItem> menu;

  bool Inactive() const;  // greyed: an automatic mode owns it, or the driver says so
  bool ReadOnly() const;
};

struct ControlClass {
  std::uint32_t id = 0;
  std::string name;  // "User Controls", "Camera Controls", …
};

// The node's current capture format.
struct CaptureFormat {
  int width = 0;
  int height = 0;
  std::uint32_t fourcc = 0;  // V4L2 pixel format, e.g. 'YUYV', 'MJPG'
  std::uint32_t bytesPerLine = 0;
  std::uint32_t sizeImage = 0;
  std::uint32_t fpsNumerator = 0;  // 0 when the driver does not say
  std::uint32_t fpsDenominator = 1;
};

// The controls and format of one V4L2 node. The node is opened on first use
// and kept open, so dragging a slider costs one ioctl per step. Once the node
// reports that the device vanished, every call returns kDeviceNotConnected
// until Reconnect().
//
// Threads: any; calls are serialised (the UI thread drives them; the capture
// filter asks DeviceLost() from streaming threads).
class V4l2Controls {
 public:
  V4l2Controls(std::shared_ptr<V4l2Device> io, std::string nodePath);
  ~V4l2Controls();
  V4l2Controls(const V4l2Controls&) = delete;
  V4l2Controls& operator=(const V4l2Controls&) = delete;

  const std::string& NodePath() const { return m_path; }

  // The video processing amplifier over V4L2 controls. kPropertyUnsupported
  // for a property the camera lacks (or disables), kDeviceNotConnected once
  // the device is gone, E_POINTER for a missing out-parameter.
  //
  // GetRange: caps is Manual, plus Auto when the camera has an automatic mode
  // for the property (its auto control, or the automatic power-line setting).
  HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps);
  // Get: flags is Auto while the camera's automatic mode is on, else Manual.
  HRESULT Get(LONG property, LONG* value, LONG* flags);
  // Set: Auto switches the automatic mode on and leaves the value to the
  // camera (E_INVALIDARG when there is no automatic mode); Manual switches it
  // off and writes the value; Auto|Manual (the capability flags passed back)
  // puts the automatic mode to its default and writes the value when that is
  // manual; 0 writes the value and leaves the mode alone. A value outside the
  // range is E_INVALIDARG; a refused write is E_ACCESSDENIED, kDeviceBusy or
  // E_FAIL as the driver says.
  HRESULT Set(LONG property, LONG value, LONG flags);

  // Every control of the node in the driver's order, and its control classes.
  HRESULT EnumerateControls(std::vector<CameraControl>* controls, std::vector<ControlClass>* classes);
  // One control with its current value.
  HRESULT QueryControl(std::uint32_t id, CameraControl* control);
  HRESULT ReadControl(std::uint32_t id, std::int32_t* value);
  // Writes as given (buttons take any value); errors as for Set.
  HRESULT WriteControl(std::uint32_t id, std::int32_t value);

  // VIDIOC_G_FMT (and G_PARM for the frame rate).
  HRESULT GetFormat(CaptureFormat* format);

  bool DeviceLost() const { return m_lost.load(); }
  // Asks the node (VIDIOC_QUERYCAP) whether the device is still there; false
  // once it vanished. Any thread.
  bool CheckPresent();
  // The device is back (same node): allow the node to be opened again.
  void Reconnect();

 private:
  // ioctl on the (lazily opened) node: 0, or the errno. EINTR is retried.
  int Xioctl(unsigned long request, void* arg);
  int XioctlLocked(unsigned long request, void* arg);
  HRESULT QueryLocked(std::uint32_t id, CameraControl* control, bool withValue);
  HRESULT ErrnoToResult(int err, bool query) const;

  std::shared_ptr<V4l2Device> m_io;
  std::string m_path;
  std::mutex m_mutex;  // one ioctl sequence at a time; the *Locked calls run under it
  int m_fd = -1;
  std::atomic<bool> m_lost{false};
};

}  // namespace quor::media
