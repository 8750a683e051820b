// Stands in for the system device enumerator, monikers, property bags and
// device-change notifications of the capture framework; GstDeviceMonitor
// (V4L2, PipeWire, PulseAudio, ALSA and our virtual devices) does the work.
#pragma once

#include "platform/com/ComRuntime.h"
#include "platform/winsys/WinMsg.h"
#include "platform/media/Graph.h"

inline constexpr CLSID CLSID_SystemDeviceEnum = MakeGuid("{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}");
inline constexpr CLSID CLSID_VideoInputDeviceCategory = MakeGuid("{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
inline constexpr CLSID CLSID_AudioInputDeviceCategory = MakeGuid("{33D9A762-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr CLSID CLSID_VideoCompressorCategory = MakeGuid("{33D9A760-90C8-11D0-BD43-00A0C911CE86}");

// Kernel-streaming capture interface class (device notifications).
inline constexpr GUID KSCATEGORY_CAPTURE = MakeGuid("{65E8773D-8F56-11D0-A3B9-00A0C9223196}");

struct IBindCtx;   // never dereferenced: pass null
struct IErrorLog;  // never dereferenced: pass null

struct IPropertyBag : IUnknown {
  static constexpr IID kIid = MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");
  // "FriendlyName" (VT_BSTR: SysFreeString it), "DevicePath" (VT_BSTR).
  // The caller sets var->vt to the type it wants (VT_BSTR) or VT_EMPTY.
  // E_INVALIDARG for an unknown property; E_FAIL when the device has no
  // readable name.
  STDMETHOD(Read)(const char* propName, VARIANT* var, IErrorLog* errorLog) = 0;
  STDMETHOD(Write)(const char* propName, VARIANT* var) = 0;
};

// A device (or codec) by name. Each enumeration returns new moniker objects.
struct IMoniker : IUnknown {
  static constexpr IID kIid = MakeGuid("{0000000F-0000-0000-C000-000000000046}");
  // IID_IBaseFilter: a new capture filter (or codec filter) for the device,
  // not yet in any graph. MK_E_NOOBJECT / VFW_E_NOT_FOUND when the device or
  // codec is gone.
  STDMETHOD(BindToObject)(IBindCtx* ctx, IMoniker* left, REFIID riid, void** ppv) = 0;
  // IID_IPropertyBag: the device's properties.
  STDMETHOD(BindToStorage)(IBindCtx* ctx, IMoniker* left, REFIID riid, void** ppv) = 0;
  // S_OK when `other` names the same device, S_FALSE otherwise.
  STDMETHOD(IsEqual)(IMoniker* other) = 0;
  // Task memory (CoTaskMemFree): e.g. "@device:cm:{33D9A760-…}\mp42".
  STDMETHOD(GetDisplayName)(IBindCtx* ctx, IMoniker* left, char** displayName) = 0;
};

struct IEnumMoniker : IUnknown {
  static constexpr IID kIid = MakeGuid("{00000102-0000-0000-C000-000000000046}");
  // S_OK when `count` monikers were returned, S_FALSE when fewer.
  STDMETHOD(Next)(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  STDMETHOD(Skip)(ULONG count) = 0;
  STDMETHOD(Reset)() = 0;
};

// CLSID_SystemDeviceEnum.
struct ICreateDevEnum : IUnknown {
  static constexpr IID kIid = MakeGuid("{29840822-5B84-11D0-BD3B-00A0C911CE86}");
  // S_OK with an enumerator; S_FALSE and a null enumerator for an empty
  // category; the devices present at the call (a snapshot).
  STDMETHOD(CreateClassEnumerator)(REFCLSID category, IEnumMoniker** enumerator, DWORD flags) = 0;
};

// Parses a moniker display name: "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\mp42"
// (the video compressors) and the device display names that GetDisplayName
// gives. MK_E_NOOBJECT / E_INVALIDARG for names that name nothing known.
HRESULT MkParseDisplayName(IBindCtx* ctx, const char* displayName, ULONG* eaten, IMoniker** moniker);

// ---------------------------------------------------------------------------
// Device-change notifications

using HDEVNOTIFY = void*;
using HANDLE = void*;

inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;  // lParam 0
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};

struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  char16_t dbcc_name[1];
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);

// `filter` points at a DEV_BROADCAST_DEVICEINTERFACE_W (type 5, a class
// GUID). Arrival and removal of devices of that class post WM_DEVICECHANGE to
// `recipient` (an HWND) with wParam DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE
// and lParam a DEV_BROADCAST_DEVICEINTERFACE_W* of that class that stays valid
// for the rest of the run (messages are posted, not sent). Null on failure.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, void* filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

