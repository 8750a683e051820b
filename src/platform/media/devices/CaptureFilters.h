// Stands in for the capture framework's video and audio capture filters of a
// device (the kernel-streaming proxy); GStreamer sources made by the device
// monitor's GstDevice (v4l2src, pipewiresrc, pulsesrc, alsasrc, the virtual
// devices) and V4L2 controls do the work.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/Controls.h"
#include "platform/media/devices/DeviceMonitor.h"
#include "platform/media/devices/V4l2Controls.h"

namespace quor::media {

inline constexpr CLSID CLSID_QuorVideoCapture = MakeGuid("{5B1E8C40-7D2A-4F63-A9E5-0C4B3D2E1F70}");
inline constexpr CLSID CLSID_QuorAudioCapture = MakeGuid("{5B1E8C40-7D2A-4F63-A9E5-0C4B3D2E1F71}");

// The camera's controls behind a video capture filter, for the driver's
// property frame. Answered by our video capture filters only.
struct ICameraControlAccess : IUnknown {
  static constexpr IID kIid = MakeGuid("{5B1E8C40-7D2A-4F63-A9E5-0C4B3D2E1F7F}");
  // Null when the camera has no V4L2 controls.
  virtual std::shared_ptr<V4l2Controls> CameraControls() = 0;
  // The camera's friendly name (the frame's caption).
  virtual std::string DeviceName() = 0;
};

// One property page per V4L2 control class: the page's id carries the class.
GUID PropertyPageForControlClass(std::uint32_t controlClass);
// False for ids that are not one of our pages.
bool ControlClassOfPropertyPage(const GUID& page, std::uint32_t* controlClass);

// A new capture filter for `device` (not in any graph), as the moniker's
// BindToObject gives it. E_FAIL when the device's source cannot be made.
HRESULT CreateCaptureFilter(const DevicePtr& device, REFIID riid, void** ppv);

}  // namespace quor::media
