// Stands in for plug-and-play device notifications to windows
// (RegisterDeviceNotificationW); the device monitor's arrivals and removals,
// posted through the window hooks, do the work.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/Devices.h"
#include "platform/media/devices/DeviceMonitor.h"

namespace quor::media {
namespace {

// The header of a DEV_BROADCAST_DEVICEINTERFACE_W up to and including the class GUID.
constexpr DWORD kFilterMinimumSize = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
// Broadcast records are kept for the whole run (see Record()); a process that
// sees more distinct devices than this shares one nameless record per class.
constexpr std::size_t kMaxRecords = 4096;

struct Registration {
  HWND window;
  GUID classGuid;
};

std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 0x6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 0xE) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c >> 3) == 0x1E) {
      cp = c & 0x07;
      n = 4;
    } else {
      cp = 0xFFFD;
      n = 1;
    }
    if (i + n > s.size()) {
      cp = 0xFFFD;
      n = 1;
    } else {
      for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

class Notifier {
 public:
  static Notifier& Instance() {
    static Notifier* n = new Notifier;  // records must outlive every posted message
    return *n;
  }

  HDEVNOTIFY Register(HWND window, const GUID& classGuid) {
    // Devices present when the monitor starts are not arrivals: the listener
    // is added after the start, and the window after the listener.
    EnsureListening();
    std::lock_guard lock(m_mutex);
    auto reg = std::make_unique<Registration>(Registration{window, classGuid});
    auto* handle = reinterpret_cast<HDEVNOTIFY>(reg.get());
    m_registrations[handle] = std::move(reg);
    return handle;
  }

  // A notice already posted may still be read by the window, as any posted
  // message; none is posted once this has returned (posting holds m_postMutex).
  BOOL Unregister(HDEVNOTIFY handle) {
    std::lock_guard posting(m_postMutex);
    std::lock_guard lock(m_mutex);
    return m_registrations.erase(handle) ? TRUE : FALSE;
  }

  // Not about one device: no record goes with it.
  void OnNodesChanged() {
    std::vector<HWND> windows;
    std::lock_guard posting(m_postMutex);
    {
      std::lock_guard lock(m_mutex);
      for (const auto& [handle, reg] : m_registrations)
        if (reg->classGuid == KSCATEGORY_CAPTURE) windows.push_back(reg->window);
    }
    for (HWND window : windows) PostMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  }

 private:
  void EnsureListening() {
    std::lock_guard start(m_startMutex);
    {
      std::lock_guard lock(m_mutex);
      if (m_listener > 0) return;
    }
    const int id = DeviceMonitor::Instance().AddListener(
        [this](const DevicePtr& device, bool arrived) { OnDevice(device, arrived); });
    std::lock_guard lock(m_mutex);
    m_listener = id;
  }

  // A record that stays valid for the rest of the run: the message is posted,
  // so the window reads lParam after this call has returned, and nothing tells
  // us when it is done. One record per device and class, reused on re-plugging;
  // nobody frees them.
  const DEV_BROADCAST_DEVICEINTERFACE_W* Record(const std::string& path, const GUID& classGuid) {
    const std::string key = GuidToString(classGuid) + path;
    auto it = m_records.find(key);
    if (it != m_records.end()) return reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(it->second.get());
    const std::u16string name = m_records.size() < kMaxRecords ? ToUtf16(path) : std::u16string();
    const std::string shared = GuidToString(classGuid);
    if (name.empty() && m_records.count(shared))
      return reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(m_records[shared].get());
    const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(char16_t);
    auto bytes = std::make_unique<unsigned char[]>(size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)
                                                       ? sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)
                                                       : size);
    auto* r = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.get());
    r->dbcc_size = static_cast<DWORD>(size);
    r->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    r->dbcc_reserved = 0;
    r->dbcc_classguid = classGuid;
    std::memcpy(r->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    auto& slot = m_records[name.empty() ? shared : key];
    slot = std::move(bytes);
    return r;
  }

  void OnDevice(const DevicePtr& device, bool arrived) {
    // Cameras and microphones are both capture-class interfaces.
    std::vector<std::pair<HWND, const DEV_BROADCAST_DEVICEINTERFACE_W*>> posts;
    std::lock_guard posting(m_postMutex);
    {
      std::lock_guard lock(m_mutex);
      for (const auto& [handle, reg] : m_registrations)
        if (reg->classGuid == KSCATEGORY_CAPTURE)
          posts.emplace_back(reg->window, Record(device->devicePath, KSCATEGORY_CAPTURE));
    }
    for (const auto& [window, record] : posts)
      PostMessageW(window, WM_DEVICECHANGE, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                   reinterpret_cast<LPARAM>(record));
  }

  std::mutex m_startMutex;
  std::mutex m_postMutex;  // held from reading the registrations to the last post
  std::mutex m_mutex;
  int m_listener = 0;
  std::map<HDEVNOTIFY, std::unique_ptr<Registration>> m_registrations;
  std::map<std::string, std::unique_ptr<unsigned char[]>> m_records;
};

}  // namespace

void PostDeviceNodesChanged() { Notifier::Instance().OnNodesChanged(); }

}  // namespace quor::media

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, void* filter, DWORD flags) {
  if (!recipient || !filter || flags != DEVICE_NOTIFY_WINDOW_HANDLE) return nullptr;
  const auto* hdr = static_cast<const DEV_BROADCAST_HDR*>(filter);
  if (hdr->dbch_size < quor::media::kFilterMinimumSize || hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
    return nullptr;
  GUID classGuid;
  std::memcpy(&classGuid, &static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter)->dbcc_classguid,
              sizeof classGuid);
  return quor::media::Notifier::Instance().Register(static_cast<HWND>(recipient), classGuid);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  if (!handle) return FALSE;
  return quor::media::Notifier::Instance().Unregister(handle);
}
