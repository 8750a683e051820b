// Stands in for the system's capture-device list; GstDeviceMonitor with a bus
// sync handler does the work, so no GLib main loop is needed.
#include "platform/media/devices/DeviceMonitor.h"

#include <cstring>

#include "platform/media/devices/VirtualDeviceProvider.h"
#include "platform/media/devices/VirtualCamera.h"
#include "platform/media/internal/Filter.h"

namespace quor::media {
namespace {

std::string PropString(const GstStructure* props, const char* name) {
  if (!props) return {};
  const char* v = gst_structure_get_string(props, name);
  return v ? std::string(v) : std::string();
}

std::string ObjectString(GstDevice* device, const char* property) {
  GParamSpec* pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(device), property);
  if (!pspec || pspec->value_type != G_TYPE_STRING) return {};
  GOwned<gchar> v;
  g_object_get(device, property, v.Out(), nullptr);
  return v ? v.Get() : "";
}

}  // namespace

DevicePtr DescribeDevice(GstDevice* device) {
  if (!device) return nullptr;
  auto info = std::make_shared<DeviceInfo>();
  if (gst_device_has_classes(device, "Video/Source"))
    info->kind = DeviceKind::Video;
  else if (gst_device_has_classes(device, "Audio/Source"))
    info->kind = DeviceKind::Audio;
  else
    return nullptr;

  const GOwned<GstStructure> owned(gst_device_get_properties(device));
  const GstStructure* props = owned.Get();
  const std::string api = PropString(props, "device.api");
  // A sound server's monitor of its outputs is not a microphone.
  if (PropString(props, "device.class") == "monitor") return nullptr;

  const GOwned<gchar> name(gst_device_get_display_name(device));
  info->friendlyName = name ? name.Get() : "";
  gboolean unnamed = FALSE;
  if (props) gst_structure_get_boolean(props, "quor.unnamed", &unnamed);
  info->hasName = !unnamed && !info->friendlyName.empty();
  if (!info->hasName) info->friendlyName.clear();

  if (api == "quor-virtual") {
    info->isVirtual = true;
    info->key = PropString(props, "device.path");
    if (info->kind == DeviceKind::Video) {
      info->v4l2Node = info->key;
      info->io = VirtualCameraBoundary();
    }
  } else if (api == "v4l2") {
    info->v4l2Node = PropString(props, "device.path");
    info->key = "v4l2:" + info->v4l2Node;
  } else if (!PropString(props, "api.v4l2.path").empty()) {
    // A PipeWire camera: its controls are still the V4L2 node's.
    info->v4l2Node = PropString(props, "api.v4l2.path");
    info->key = "pipewire:" + info->v4l2Node;
  } else {
    std::string id = ObjectString(device, "internal-name");  // pulse, alsa
    if (id.empty()) id = PropString(props, "node.name");       // pipewire
    if (id.empty()) id = PropString(props, "object.path");
    if (id.empty()) id = PropString(props, "device.path");
    if (id.empty()) id = info->friendlyName;
    info->key = (api.empty() ? std::string("device") : api) + ":" + id;
  }
  if (!info->v4l2Node.empty() && !info->io) info->io = SystemV4l2Device();

  // USB cameras carry their ids the way the system's device paths do.
  const std::string vid = PropString(props, "device.vendor.id"), pid = PropString(props, "device.product.id");
  if (!vid.empty() && !pid.empty()) {
    std::string where = PropString(props, "device.serial");
    if (where.empty()) where = PropString(props, "device.bus_path");
    info->devicePath = "usb#vid_" + vid + "&pid_" + pid + "#" + where + "#" + info->v4l2Node;
    for (char& c : info->devicePath) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else {
    info->devicePath = info->key;
  }
  info->device = GstRef(kBorrow, device);
  return info;
}

DeviceMonitor& DeviceMonitor::Instance() {
  // Never destroyed: provider threads may still report while the process exits.
  static DeviceMonitor* monitor = new DeviceMonitor;
  return *monitor;
}

DeviceMonitor::DeviceMonitor() = default;

void DeviceMonitor::EnsureStarted() {
  std::lock_guard lock(m_startMutex);
  if (m_started) return;
  EnsureGstInitialized();
  RegisterVirtualDeviceProvider();
  m_monitor = gst_device_monitor_new();
  // Raw and MJPEG cameras; the builder decodes MJPEG. Cameras that only send
  // other compressed formats cannot be shown and are not listed.
  gst_device_monitor_add_filter(m_monitor, "Video/Source", GstRef(gst_caps_from_string("video/x-raw; image/jpeg")).Get());
  gst_device_monitor_add_filter(m_monitor, "Audio/Source", GstRef(gst_caps_from_string("audio/x-raw")).Get());
  gst_bus_set_sync_handler(GstRef(gst_device_monitor_get_bus(m_monitor)).Get(), &DeviceMonitor::OnBusMessage, this,
                           nullptr);
  // Providers that cannot start (no sound server) are left out; ours always starts.
  gst_device_monitor_start(m_monitor);
  // Devices present at start arrived as messages already; this catches any
  // provider that only probes.
  const GstObjectList devices(gst_device_monitor_get_devices(m_monitor));
  for (GList* l = devices.Get(); l; l = l->next) OnAdded(GST_DEVICE(l->data));
  MarkProcessWide();
  m_started = true;
}

// The monitor lives as long as the process: its bus and the providers' buses
// are flagged so that leak checks (GStreamer's leaks tracer) pass them over.
void DeviceMonitor::MarkProcessWide() {
  GST_OBJECT_FLAG_SET(m_monitor, GST_OBJECT_FLAG_MAY_BE_LEAKED);
  GST_OBJECT_FLAG_SET(GstRef(gst_device_monitor_get_bus(m_monitor)).Get(), GST_OBJECT_FLAG_MAY_BE_LEAKED);
  const GOwned<gchar*> names(gst_device_monitor_get_providers(m_monitor));
  for (gchar** n = names.Get(); n && *n; ++n) {
    const GstRef provider(gst_device_provider_factory_get_by_name(*n));
    if (!provider) continue;
    GST_OBJECT_FLAG_SET(provider.Get(), GST_OBJECT_FLAG_MAY_BE_LEAKED);
    GST_OBJECT_FLAG_SET(GstRef(gst_device_provider_get_bus(provider.Get())).Get(), GST_OBJECT_FLAG_MAY_BE_LEAKED);
  }
}

GstBusSyncReply DeviceMonitor::OnBusMessage(GstBus*, GstMessage* message, gpointer self) {
  // Nobody pops this bus: everything is handled here, and a dropped message
  // is the handler's to free (it holds the device).
  const GstRef<GstMessage> owned(message);
  auto* monitor = static_cast<DeviceMonitor*>(self);
  GstRef<GstDevice> device;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_DEVICE_ADDED:
      gst_message_parse_device_added(message, device.Out());
      monitor->OnAdded(device.Get());
      break;
    case GST_MESSAGE_DEVICE_REMOVED:
      gst_message_parse_device_removed(message, device.Out());
      monitor->OnRemoved(device.Get());
      break;
    case GST_MESSAGE_DEVICE_CHANGED: {
      GstRef<GstDevice> old;
      gst_message_parse_device_changed(message, device.Out(), old.Out());
      if (old) monitor->OnRemoved(old.Get());
      monitor->OnAdded(device.Get());
      break;
    }
    default:
      break;
  }
  return GST_BUS_DROP;
}

void DeviceMonitor::OnAdded(GstDevice* device) {
  DevicePtr info = DescribeDevice(device);
  if (!info) return;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& d : m_devices)
      if (d->device.Get() == device || d->key == info->key) return;  // seen already, or shown by two providers
    m_devices.push_back(info);
  }
  Dispatch(info, true);
}

void DeviceMonitor::OnRemoved(GstDevice* device) {
  DevicePtr gone;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
      if ((*it)->device.Get() == device) {
        gone = *it;
        m_devices.erase(it);
        break;
      }
    }
  }
  if (gone) Dispatch(gone, false);
}

void DeviceMonitor::Dispatch(const DevicePtr& device, bool arrived) {
  std::lock_guard dispatch(m_dispatchMutex);
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(m_listenersMutex);
    for (auto& [id, l] : m_listeners) listeners.push_back(l);
  }
  for (auto& l : listeners) l(device, arrived);
}

std::vector<DevicePtr> DeviceMonitor::Devices(DeviceKind kind) {
  EnsureStarted();
  std::vector<DevicePtr> result;
  std::lock_guard lock(m_mutex);
  for (const auto& d : m_devices)
    if (d->kind == kind) result.push_back(d);
  return result;
}

DevicePtr DeviceMonitor::Find(const std::string& key) {
  EnsureStarted();
  std::lock_guard lock(m_mutex);
  for (const auto& d : m_devices)
    if (d->key == key) return d;
  return nullptr;
}

int DeviceMonitor::AddListener(Listener listener) {
  EnsureStarted();
  std::lock_guard lock(m_listenersMutex);
  const int id = m_nextListener++;
  m_listeners[id] = std::move(listener);
  return id;
}

void DeviceMonitor::RemoveListener(int id) {
  std::lock_guard dispatch(m_dispatchMutex);
  std::lock_guard lock(m_listenersMutex);
  m_listeners.erase(id);
}

void DeviceMonitor::RefreshVirtualDevices() {
  {
    std::lock_guard lock(m_startMutex);
    if (!m_started) return;  // the first use reads the switch anyway
  }
  SyncVirtualDevices();
}

}  // namespace quor::media
