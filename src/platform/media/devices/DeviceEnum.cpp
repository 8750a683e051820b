// Stands in for the system device enumerator, device monikers and their
// property bags; the device monitor's list does the work.
#include <cstring>
#include <string>

#include "platform/media/Devices.h"
#include "platform/media/devices/CaptureFilters.h"
#include "platform/media/devices/DeviceMonitor.h"
#include "platform/media/internal/Enumerators.h"
#include "platform/media/internal/Filter.h"

namespace quor::media {
namespace {

// Publishes the device monitor's list as COM monikers. The enumerator turns one category's present
// devices into monikers; each hands out a property bag over the record it was made with, or a
// capture filter for the device found again by key. The key is thus the lasting identity:
// equality, binding and display names rest on it, and the parser turns a display name back into a
// moniker. RegisterDeviceClasses hooks up the enumerator and the parser.
constexpr const char* kDevicePrefix = "@device:pnp:";

// Lets one device moniker recognise another.
struct IDeviceMonikerKey : IUnknown {
  static constexpr IID kIid = MakeGuid("{5B1E8C40-7D2A-4F63-A9E5-0C4B3D2E1F7E}");
  virtual const std::string& Key() const = 0;
};

// Copies the text with its terminating zero, so "cam" takes 4 bytes. The caller owns the block and
// frees it with CoTaskMemFree; null means the allocation failed.
char* TaskString(const std::string& s) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// The device's properties as the monitor saw them at enumeration.
class DevicePropertyBag final : public com::ComObject<IPropertyBag> {
 public:
  explicit DevicePropertyBag(DevicePtr device) : m_device(std::move(device)) {}

  STDMETHOD(Read)(const char* name, VARIANT* var, IErrorLog*) override {
    if (!name || !var) return E_POINTER;
    const std::string* value = nullptr;
    if (std::strcmp(name, "FriendlyName") == 0) {
      if (!m_device->hasName) return E_FAIL;  // the device has no readable name
      value = &m_device->friendlyName;
    } else if (std::strcmp(name, "DevicePath") == 0) {
      value = &m_device->devicePath;
    } else {
      return E_INVALIDARG;
    }
    // The caller must set vt before the call. Every failure returns before var is written, so its
    // old content stays.
    if (var->vt != VT_EMPTY && var->vt != VT_BSTR) return E_INVALIDARG;  // only texts here
    BSTR text = SysAllocString(value->c_str());
    if (!text) return E_OUTOFMEMORY;
    var->vt = VT_BSTR;
    var->bstrVal = text;
    return S_OK;
  }
  STDMETHOD(Write)(const char*, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  DevicePtr m_device;
};

class DeviceMoniker final : public com::ComObject<IMoniker, IDeviceMonikerKey> {
 public:
  explicit DeviceMoniker(DevicePtr device) : m_device(std::move(device)) {}

  // The device as it is now: after a re-plug the same key has a new GstDevice.
  STDMETHOD(BindToObject)(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Tested before the lookup, so a wrong interface gives E_NOINTERFACE even for an unplugged
    // device, and no filter is built for it.
    if (riid != IBaseFilter::kIid && riid != IID_IUnknown) return E_NOINTERFACE;
    DevicePtr now = DeviceMonitor::Instance().Find(m_device->key);
    if (!now) return MK_E_NOOBJECT;  // unplugged
    return CreateCaptureFilter(now, riid, ppv);
  }
  STDMETHOD(BindToStorage)(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IPropertyBag::kIid) return E_NOINTERFACE;
    *ppv = static_cast<IPropertyBag*>(new DevicePropertyBag(m_device));
    return S_OK;
  }
  STDMETHOD(IsEqual)(IMoniker* other) override {
    if (!other) return S_FALSE;
    IDeviceMonikerKey* k = nullptr;
    // Monikers of other kinds do not answer this interface, so they compare as different instead
    // of failing the call.
    if (FAILED(other->QueryInterface(IDeviceMonikerKey::kIid, reinterpret_cast<void**>(&k))) || !k) return S_FALSE;
    // Comparing keys rather than device pointers keeps monikers equal across a re-plug. Key()
    // returns a reference into the other moniker, so it is read before the Release.
    const bool same = k->Key() == m_device->key;
    k->Release();
    return same ? S_OK : S_FALSE;
  }
  STDMETHOD(GetDisplayName)(IBindCtx*, IMoniker*, char** displayName) override {
    if (!displayName) return E_POINTER;
    *displayName = TaskString(kDevicePrefix + m_device->key);
    return *displayName ? S_OK : E_OUTOFMEMORY;
  }
  const std::string& Key() const override { return m_device->key; }

 private:
  DevicePtr m_device;
};

class SystemDeviceEnum final : public com::ComObject<ICreateDevEnum> {
 public:
  STDMETHOD(CreateClassEnumerator)(REFCLSID category, IEnumMoniker** enumerator, DWORD) override {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    std::vector<DevicePtr> devices;
    if (category == CLSID_VideoInputDeviceCategory)
      devices = DeviceMonitor::Instance().Devices(DeviceKind::Video);
    else if (category == CLSID_AudioInputDeviceCategory)
      devices = DeviceMonitor::Instance().Devices(DeviceKind::Audio);
    // S_FALSE passes SUCCEEDED while the enumerator stays null, so callers must test for S_OK or
    // the pointer.
    if (devices.empty()) return S_FALSE;  // an empty (or unknown) category
    std::vector<ComPtr<IMoniker>> monikers;
    // Attach takes over the reference a new object starts with, without adding one.
    for (auto& d : devices) monikers.push_back(ComPtr<IMoniker>::Attach(new DeviceMoniker(std::move(d))));
    *enumerator = new Enumerator<IEnumMoniker, IMoniker>(std::move(monikers));
    return S_OK;
  }
};

HRESULT CreateSystemDeviceEnum(REFIID riid, void** ppv) {
  auto* e = new SystemDeviceEnum;
  const HRESULT hr = e->QueryInterface(riid, ppv);
  // Drops the creation reference: after a successful query the caller's reference keeps the object
  // alive, after a failed one this deletes it.
  e->Release();
  return hr;
}

// "@device:pnp:<key>" of a device that is present now.
HRESULT ParseDeviceDisplayName(const char* displayName, IMoniker** moniker) {
  // The prefix is 12 characters, so "@device:pnp:cam0" looks up "cam0". On failure the output
  // pointer is left untouched.
  const std::size_t n = std::strlen(kDevicePrefix);
  if (std::strncmp(displayName, kDevicePrefix, n) != 0) return MK_E_NOOBJECT;
  DevicePtr device = DeviceMonitor::Instance().Find(displayName + n);
  if (!device) return MK_E_NOOBJECT;
  *moniker = new DeviceMoniker(std::move(device));
  return S_OK;
}

}  // namespace

void RegisterDeviceClasses() {
  EnsureGstInitialized();
  CoRegisterClass(CLSID_SystemDeviceEnum, &CreateSystemDeviceEnum);
  SetDeviceMonikerParser(&ParseDeviceDisplayName);
}

}  // namespace quor::media
