// Stands in for the list of plugged-in devices of the virtual bus: the
// control file's grammar and the environment; plain C++.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::media {

enum class VirtualKind { Camera, Microphone };

struct VirtualDeviceInfo {
  VirtualKind kind = VirtualKind::Camera;
  int index = 1;
  int width = 640;
  int height = 480;
  int fps = 30;
  bool mjpeg = false;  // the camera delivers JPEG frames, like most USB cameras at large sizes
  bool named = true;   // false: the friendly name cannot be read

  // Stable identity: "quor-virtual:camera1".
  std::string Key() const;
  // "Quor Virtual Camera", "Quor Virtual Camera 2", "Quor Virtual Microphone".
  std::string FriendlyName() const;
  friend bool operator==(const VirtualDeviceInfo&, const VirtualDeviceInfo&) = default;
};

// "1280x720" or "1280x720@30"; false (outputs untouched) for anything else
// or sizes and rates no camera has.
bool ParseCameraMode(std::string_view text, int* width, int* height, int* fps);

// Parses the control file (grammar in platform/media/VirtualDevices.h).
// Unknown words and lines are skipped; a second line for the same kind and
// number is ignored. `cameraDefault` supplies size, rate and format where a
// line gives none.
std::vector<VirtualDeviceInfo> ParseVirtualDevices(std::string_view text, const VirtualDeviceInfo& cameraDefault);

// The camera defaults from QUOR_VIRTUAL_CAMERA_SIZE (640x480@30 without it).
VirtualDeviceInfo DefaultVirtualCamera();

// What is plugged in now: the control file's list when QUOR_VIRTUAL_DEVICES_FILE
// is set (nothing when the file is missing or unreadable), else one camera
// and one microphone.
std::vector<VirtualDeviceInfo> CurrentVirtualDevices();
// The control file's path; empty when the variable is not set.
std::string VirtualDevicesFile();

// --virtual-devices or QUOR_VIRTUAL_DEVICES.
bool VirtualDevicesEnabled();
bool VirtualDevicesRequestedByEnvironment();
// The program's switch (EnableVirtualDevices sets it, then refreshes the devices).
void SetVirtualDevicesEnabledFlag(bool enable);

}  // namespace quor::media
