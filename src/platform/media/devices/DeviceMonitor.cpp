// Stands in for the system's capture-device list; GstDeviceMonitor with a bus
// sync handler does the work, so no GLib main loop is needed.
#include "platform/media/devices/DeviceMonitor.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "platform/media/CameraPortal.h"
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

// A property that PipeWire sets as a string or as a number.
std::string PropText(const GstStructure* props, const char* name) {
  if (!props) return {};
  const GValue* v = gst_structure_get_value(props, name);
  if (!v) return {};
  if (G_VALUE_HOLDS_STRING(v)) return g_value_get_string(v) ? g_value_get_string(v) : "";
  GValue text = G_VALUE_INIT;
  g_value_init(&text, G_TYPE_STRING);
  std::string s;
  if (g_value_transform(v, &text) && g_value_get_string(&text)) s = g_value_get_string(&text);
  g_value_unset(&text);
  return s;
}

// The node opens for reading and writing, and no other program holds its
// buffers (VIDIOC_REQBUFS of none is refused with EBUSY then, as uvcvideo does).
bool NodeFree(V4l2Device& io, const std::string& node) {
  const int fd = io.Open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_requestbuffers none{};
  none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  none.memory = V4L2_MEMORY_MMAP;
  const bool busy = io.Ioctl(fd, VIDIOC_REQBUFS, &none) != 0 && errno == EBUSY;
  io.Close(fd);
  return !busy;
}

bool IsLibcameraDevice(GstDevice* device) {
  return std::strncmp(G_OBJECT_TYPE_NAME(device), "GstLibcamera", 12) == 0;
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

  CameraReport& report = info->report;
  report.usbIds = PropString(props, "device.vendor.id") + ":" + PropString(props, "device.product.id");
  if (report.usbIds == ":") report.usbIds.clear();
  for (char& c : report.usbIds) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  report.usbPort = UsbPortOfIdPath(PropString(props, "device.bus_path"));
  if (api == "quor-virtual") {
    info->isVirtual = true;
    report.source = CameraSource::Virtual;
    report.otherId = PropString(props, "device.path");
    if (info->kind == DeviceKind::Video) {
      info->v4l2Node = report.otherId;
      info->io = VirtualCameraBoundary();
    }
  } else if (api == "v4l2" && !PropString(props, "device.path").empty()) {
    // PipeWire's nodes of V4L2 cameras say "v4l2" too, with api.v4l2.path.
    report.source = CameraSource::V4l2;
    info->v4l2Node = PropString(props, "device.path");
  } else if (info->kind == DeviceKind::Video && (api == "pipewire" || !PropString(props, "api.v4l2.path").empty())) {
    // A PipeWire camera: its controls are still the V4L2 node's, if it has one.
    report.source = CameraSource::PipeWire;
    info->v4l2Node = PropString(props, "api.v4l2.path");
    report.pipewireSerial = PropText(props, "object.serial");
  } else if (info->kind == DeviceKind::Video && IsLibcameraDevice(device)) {
    // libcamera names no node: a USB camera is known by its ids and port.
    report.source = CameraSource::Libcamera;
    report.libcameraId = ObjectString(device, "name");
    if (!ParseLibcameraUsbId(report.libcameraId, &report.usbIds, &report.usbPort)) report.usbIds.clear();
  }
  if (CameraKey(report).empty()) {
    std::string id = ObjectString(device, "internal-name");  // pulse, alsa
    if (id.empty()) id = PropString(props, "node.name");       // pipewire
    if (id.empty()) id = PropString(props, "object.path");
    if (id.empty()) id = PropString(props, "device.path");
    if (id.empty()) id = info->friendlyName;
    report.otherId = (api.empty() ? std::string("device") : api) + ":" + id;
  }
  report.v4l2Node = info->isVirtual ? std::string() : info->v4l2Node;
  if (!info->v4l2Node.empty() && !info->io) info->io = SystemV4l2Device();
  if (report.source == CameraSource::V4l2) report.nodeFree = NodeFree(*info->io, info->v4l2Node);
  info->key = CameraKey(report);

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
  ApplyProviderRanksFromEnvironment();
  const bool portal = CameraPortalInUse();
  if (portal) {
    // The cameras come from the portal's remote alone, once it is granted:
    // the monitor leaves PipeWire's provider (on PipeWire's own remote) out.
    if (const GstRef<GstDeviceProviderFactory> pw(gst_device_provider_factory_find("pipewiredeviceprovider")); pw)
      gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(pw.Get()), GST_RANK_NONE);
  }
  m_monitor = gst_device_monitor_new();
  // libcamera's and PipeWire's providers hide V4L2's; the cameras they report
  // themselves are merged with V4L2's here instead (CameraIdentity.h).
  gst_device_monitor_set_show_all_devices(m_monitor, TRUE);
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
  if (portal) StartCameraPortal([this](int fd) { AttachPortalRemote(fd); });
}

void DeviceMonitor::AttachPortalRemote(int fd) {
  const GstRef<GstDeviceProvider> provider(gst_device_provider_factory_get_by_name("pipewiredeviceprovider"));  // the factory keeps one too
  if (!provider) {
    close(fd);
    return;
  }
  // The provider and every source it makes connect through a copy of the
  // descriptor (one remote per connection); ours stays open for them.
  g_object_set(provider.Get(), "fd", fd, nullptr);
  GST_OBJECT_FLAG_SET(provider.Get(), GST_OBJECT_FLAG_MAY_BE_LEAKED);
  const GstRef<GstBus> bus(gst_device_provider_get_bus(provider.Get()));
  GST_OBJECT_FLAG_SET(bus.Get(), GST_OBJECT_FLAG_MAY_BE_LEAKED);
  gst_bus_set_sync_handler(bus.Get(), &DeviceMonitor::OnBusMessage, this, nullptr);
  if (gst_device_provider_start(provider.Get())) {
    const GstObjectList devices(gst_device_provider_get_devices(provider.Get()));
    for (GList* l = devices.Get(); l; l = l->next) OnAdded(GST_DEVICE(l->data));
  }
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
  std::vector<std::pair<DevicePtr, bool>> events;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& d : m_reports)
      if (d->device.Get() == device) return;  // seen already
    m_reports.push_back(info);
    ReconcileLocked(info, &events);
  }
  for (const auto& [d, arrived] : events) Dispatch(d, arrived);
}

void DeviceMonitor::OnRemoved(GstDevice* device) {
  std::vector<std::pair<DevicePtr, bool>> events;
  {
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_reports.begin(), m_reports.end(), [&](const DevicePtr& d) { return d->device.Get() == device; });
    if (it == m_reports.end()) return;
    const DevicePtr gone = *it;
    m_reports.erase(it);
    ReconcileLocked(gone, &events);
  }
  for (const auto& [d, arrived] : events) Dispatch(d, arrived);
}

void DeviceMonitor::ReconcileLocked(const DevicePtr& changed, std::vector<std::pair<DevicePtr, bool>>* events) {
  // Reports of one camera need not all know each other (libcamera's and
  // PipeWire's share nothing but the V4L2 report): the group is what the
  // changed report's camera links, and it is shown once.
  const auto sameCamera = [&](const DevicePtr& d) {
    return d->kind == changed->kind && (d == changed || SameCamera(d->report, changed->report));
  };
  // The preferred report left; the earliest of equals, so that a camera's
  // entry does not change while nothing better arrives.
  DevicePtr best;
  for (const auto& d : m_reports)
    if (sameCamera(d) && (!best || Preference(d->report) < Preference(best->report))) best = d;
  auto shown = std::find_if(m_devices.begin(), m_devices.end(), sameCamera);
  if (shown == m_devices.end()) {
    if (best) {
      m_devices.push_back(best);
      events->push_back({best, true});
    }
    return;
  }
  // The first entry of the group takes the preferred report, in its place; the others go.
  const std::size_t at = std::size_t(shown - m_devices.begin());
  if (*shown != best) {
    events->push_back({*shown, false});
    if (best) {
      *shown = best;
      events->push_back({best, true});
    } else {
      m_devices.erase(shown);
      return;
    }
  }
  for (std::size_t i = at + 1; i < m_devices.size();) {
    if (sameCamera(m_devices[i])) {
      events->push_back({m_devices[i], false});
      m_devices.erase(m_devices.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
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

std::vector<std::string> DeviceMonitor::Providers() {
  EnsureStarted();
  std::vector<std::string> names;
  const GOwned<gchar*> list(gst_device_monitor_get_providers(m_monitor));
  for (gchar** n = list.Get(); n && *n; ++n) names.push_back(*n);
  return names;
}

void ApplyProviderRanksFromEnvironment() {
  const char* env = g_getenv("GST_PLUGIN_FEATURE_RANK");
  if (!env) return;
  std::istringstream list(env);
  for (std::string item; std::getline(list, item, ',');) {
    const auto colon = item.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = item.substr(0, colon), rank = item.substr(colon + 1);
    const GstRef factory(gst_device_provider_factory_find(name.c_str()));
    if (!factory) continue;  // an element's (GStreamer's own business) or nobody's
    static const std::pair<const char*, guint> kNamed[] = {
        {"none", GST_RANK_NONE}, {"marginal", GST_RANK_MARGINAL}, {"secondary", GST_RANK_SECONDARY},
        {"primary", GST_RANK_PRIMARY}, {"max", G_MAXINT}};
    guint value = 0;
    bool known = false;
    for (const auto& [text, r] : kNamed)
      if (g_ascii_strcasecmp(rank.c_str(), text) == 0) value = r, known = true;
    if (!known && !rank.empty() && std::all_of(rank.begin(), rank.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      value = guint(std::stoul(rank)), known = true;
    if (known) gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory.Get()), value);
  }
}

void DeviceMonitor::RefreshVirtualDevices() {
  {
    std::lock_guard lock(m_startMutex);
    if (!m_started) return;  // the first use reads the switch anyway
  }
  SyncVirtualDevices();
}

}  // namespace quor::media
