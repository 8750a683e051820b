// The camera portal of sandboxed desktops (org.freedesktop.portal.Camera on
// the session bus). With it, the cameras are those of the PipeWire remote the
// portal opens for the program once the user lets it use a camera; PipeWire's
// own remote is not used. It is asked from a thread of its own when the
// device list first starts, so the window never waits for it.
#pragma once

#include <string>

namespace quor::media {

// Before the first device enumeration: use the portal (--camera-portal). A
// sandbox (/.flatpak-info exists) uses it whatever this says.
void EnableCameraPortal(bool on);
bool CameraPortalInUse();

// Why the portal gives no camera ("Access to the camera was refused." …);
// empty while it is being asked and once it has given its remote. A change is
// announced to the device-notification windows as WM_DEVICECHANGE with
// DBT_DEVNODES_CHANGED.
std::string CameraPortalNotice();

}  // namespace quor::media
