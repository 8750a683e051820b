// Stands in for the system's capture-device list and its plug-and-play
// notifications; GstDeviceMonitor does the work (V4L2 through udev, libcamera,
// PipeWire, PulseAudio, ALSA and our virtual devices). Every provider's
// devices are seen, hidden ones too, and a camera several providers report
// is listed once (CameraIdentity.h).
#pragma once

#include <gst/gst.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/devices/CameraIdentity.h"
#include "platform/media/devices/V4l2Device.h"
#include "platform/media/internal/GstRef.h"

namespace quor::media {

enum class DeviceKind { Video, Audio };

// One capture device as the monitor saw it; immutable, shared.
struct DeviceInfo {
  DeviceInfo() = default;
  DeviceInfo(const DeviceInfo&) = delete;
  DeviceInfo& operator=(const DeviceInfo&) = delete;

  DeviceKind kind = DeviceKind::Video;
  // Stable identity across enumerations and re-plugging: "v4l2:/dev/video0"
  // (whichever provider reports the camera), "libcamera:<id>",
  // "pipewire:<object.serial>", "pulse:alsa_input.usb-…", "quor-virtual:camera1".
  std::string key;
  CameraReport report;  // a camera's: which provider, and what tells it apart
  std::string friendlyName;
  bool hasName = false;     // false: the name cannot be read
  std::string devicePath;   // "usb#vid_046d&pid_0825#…#/dev/video0", else the key
  // The V4L2 node behind a camera (empty when there is none) and the boundary
  // that reaches it (the system calls, or the virtual cameras' nodes).
  std::string v4l2Node;
  std::shared_ptr<V4l2Device> io;
  bool isVirtual = false;
  GstRef<GstDevice> device;
};
using DevicePtr = std::shared_ptr<const DeviceInfo>;

// The process-wide device list. It starts monitoring on first use and keeps
// running. Threads: any; listeners are called on the thread that noticed the
// change (a provider's thread), never under the list's lock.
class DeviceMonitor {
 public:
  static DeviceMonitor& Instance();

  // The devices present now, in the order they arrived.
  std::vector<DevicePtr> Devices(DeviceKind kind);
  // The present device with this key, or null.
  DevicePtr Find(const std::string& key);

  using Listener = std::function<void(const DevicePtr& device, bool arrived)>;
  // Called for every arrival and removal from now on.
  int AddListener(Listener listener);
  // After it returns the listener runs no more (a call in flight is waited for).
  void RemoveListener(int id);

  // The names of the device providers the monitor uses.
  std::vector<std::string> Providers();

  // The virtual devices were switched on or off: re-read what they list.
  void RefreshVirtualDevices();

 private:
  DeviceMonitor();
  void EnsureStarted();
  void MarkProcessWide();
  // The portal's remote: PipeWire's provider lists its cameras from now on.
  void AttachPortalRemote(int fd);
  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  void OnAdded(GstDevice* device);
  void OnRemoved(GstDevice* device);
  // After a report of `changed`'s camera came or went: the report shown for
  // that camera becomes the preferred one left; what changed is appended.
  void ReconcileLocked(const DevicePtr& changed, std::vector<std::pair<DevicePtr, bool>>* events);
  void Dispatch(const DevicePtr& device, bool arrived);

  std::mutex m_startMutex;
  bool m_started = false;
  GstDeviceMonitor* m_monitor = nullptr;

  std::mutex m_mutex;
  std::vector<DevicePtr> m_reports;  // every provider's, in arrival order
  std::vector<DevicePtr> m_devices;  // shown: one report per camera

  std::recursive_mutex m_dispatchMutex;  // held while listeners run
  std::mutex m_listenersMutex;
  std::map<int, Listener> m_listeners;
  int m_nextListener = 1;
};

// What the monitor makes of one GstDevice (null for devices it does not list,
// such as the monitor sources of a sound server). Exposed for tests.
DevicePtr DescribeDevice(GstDevice* device);

// The camera portal (CameraPortal.cpp): asked on a thread of its own, which
// calls `remoteOpened` with the remote's descriptor (the callee's to keep).
void StartCameraPortal(std::function<void(int fd)> remoteOpened);
// WM_DEVICECHANGE with DBT_DEVNODES_CHANGED to every device-notification
// window (DeviceNotify.cpp): the portal's notice changed.
void PostDeviceNodesChanged();

// GST_PLUGIN_FEATURE_RANK ("name:rank,…") for the device providers: GStreamer
// 1.22 applies it to elements only, so "libcameraprovider:none" would not
// keep libcamera's provider (and its hiding of V4L2's) out of the monitor.
void ApplyProviderRanksFromEnvironment();

}  // namespace quor::media
