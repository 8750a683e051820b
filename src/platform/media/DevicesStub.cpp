// Placeholder for the device code (enumerator, notifications, property
// frame) until it lands in devices/; that code deletes this file.
#include "platform/media/Controls.h"
#include "platform/media/Devices.h"
#include "platform/media/internal/Filter.h"

namespace quor::media {
void RegisterDeviceClasses() {}
}  // namespace quor::media

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE, void*, DWORD) { return nullptr; }
BOOL UnregisterDeviceNotification(HDEVNOTIFY) { return FALSE; }
HRESULT OleCreatePropertyFrame(HWND, UINT, UINT, const char*, ULONG, IUnknown**, ULONG, GUID*, LCID, DWORD, void*) {
  return E_NOTIMPL;
}
