// Stands in for the virtual devices' bus: a GstDeviceProvider subclass with
// GstDevice subclasses, and an inotify watcher thread for the control file.
#include "platform/media/devices/VirtualDeviceProvider.h"

#include <gst/gst.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/VirtualDevices.h"
#include "platform/media/devices/DeviceMonitor.h"
#include "platform/media/devices/VirtualCamera.h"
#include "platform/media/devices/VirtualDeviceConfig.h"
#include "platform/media/internal/Filter.h"

// ---------------------------------------------------------------------------
// QuorVirtualDevice: one plugged-in virtual camera or microphone.

G_BEGIN_DECLS
#define QUOR_TYPE_VIRTUAL_DEVICE (quor_virtual_device_get_type())
G_DECLARE_FINAL_TYPE(QuorVirtualDevice, quor_virtual_device, QUOR, VIRTUAL_DEVICE, GstDevice)
#define QUOR_TYPE_VIRTUAL_DEVICE_PROVIDER (quor_virtual_device_provider_get_type())
G_DECLARE_FINAL_TYPE(QuorVirtualDeviceProvider, quor_virtual_device_provider, QUOR, VIRTUAL_DEVICE_PROVIDER,
                     GstDeviceProvider)
G_END_DECLS

namespace {

// Both pointers are null until MakeDevice fills the one that matches info.kind. They share
// ownership with the registry, so the node or microphone outlives its unplugging for as long as
// this device exists.
struct DevicePrivate {
  quor::media::VirtualDeviceInfo info;
  std::shared_ptr<quor::media::VirtualCameraNode> camera;
  std::shared_ptr<quor::media::VirtualMicrophone> microphone;
};

}  // namespace

struct _QuorVirtualDevice {
  GstDevice parent;
  DevicePrivate* priv;  // C++ state lives outside the zeroed GObject memory
};

G_DEFINE_TYPE(QuorVirtualDevice, quor_virtual_device, GST_TYPE_DEVICE)

static GstElement* quor_virtual_device_create_element(GstDevice* device, const gchar* name) {
  auto* self = QUOR_VIRTUAL_DEVICE(device);
  if (self->priv->camera) return quor::media::MakeVirtualCameraSource(self->priv->camera, name);
  if (self->priv->microphone) return quor::media::MakeVirtualMicrophoneSource(self->priv->microphone, name);
  return nullptr;
}

// The C++ state is deleted first, since the parent's finalize ends the object's life and self may
// not be touched after it.
static void quor_virtual_device_finalize(GObject* object) {
  delete QUOR_VIRTUAL_DEVICE(object)->priv;
  G_OBJECT_CLASS(quor_virtual_device_parent_class)->finalize(object);
}

static void quor_virtual_device_class_init(QuorVirtualDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = quor_virtual_device_create_element;
  G_OBJECT_CLASS(klass)->finalize = quor_virtual_device_finalize;
}

// GObject hands out zeroed memory and runs no C++ constructors, so the shared pointers need a
// separately allocated struct.
static void quor_virtual_device_init(QuorVirtualDevice* self) { self->priv = new DevicePrivate; }

// ---------------------------------------------------------------------------
// QuorVirtualDeviceProvider

namespace {

struct Plugged {
  quor::media::VirtualDeviceInfo info;
  quor::media::GstRef<GstDevice> device;  // ours; the provider holds its own while listed
};

// The mutex guards plugged and started, which Sync uses from the watcher thread as well as from
// callers. watcher and stopFd are touched by start and stop only.
struct ProviderPrivate {
  std::mutex mutex;  // one sync at a time
  std::vector<Plugged> plugged;
  bool started = false;
  std::thread watcher;
  int stopFd = -1;
};

quor::media::GstRef<GstDevice> MakeDevice(const quor::media::VirtualDeviceInfo& info) {
  using quor::media::GOwned;
  using quor::media::GstRef;
  using quor::media::VirtualKind;
  GstRef<GstCaps> caps;
  if (info.kind == VirtualKind::Camera) {
    caps.Reset(info.mjpeg ? gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, info.width, "height", G_TYPE_INT,
                                            info.height, "framerate", GST_TYPE_FRACTION, info.fps, 1, nullptr)
                      : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width", G_TYPE_INT,
                                            info.width, "height", G_TYPE_INT, info.height, "framerate",
                                            GST_TYPE_FRACTION, info.fps, 1, nullptr));
  } else {
    caps.Reset(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 44100,
                                   "channels", G_TYPE_INT, 2, "layout", G_TYPE_STRING, "interleaved", nullptr));
  }
  const std::string key = info.Key();
  const GOwned<GstStructure> props(gst_structure_new("quor-virtual-device", "device.api", G_TYPE_STRING,
                                                     "quor-virtual", "device.path", G_TYPE_STRING, key.c_str(),
                                                     "quor.unnamed", G_TYPE_BOOLEAN, info.named ? FALSE : TRUE,
                                                     nullptr));
  const std::string name = info.named ? info.FriendlyName() : std::string();
  GstRef device(static_cast<QuorVirtualDevice*>(
      g_object_new(QUOR_TYPE_VIRTUAL_DEVICE, "display-name", name.c_str(), "caps", caps.Get(), "device-class",
                   info.kind == VirtualKind::Camera ? "Video/Source" : "Audio/Source", "properties", props.Get(),
                   nullptr)));
  device->priv->info = info;
  if (info.kind == VirtualKind::Camera) {
    // The same camera plugged in as before keeps its node (a monitor restart is no re-plug).
    auto node = quor::media::FindVirtualCamera(key);
    device->priv->camera = node && node->Info() == info ? node : quor::media::PlugVirtualCamera(info);
  } else {
    auto mic = quor::media::FindVirtualMicrophone(key);
    device->priv->microphone = mic && mic->info == info ? mic : quor::media::PlugVirtualMicrophone(info);
  }
  return GstRef(GST_DEVICE(device.Release()));
}

void Unplug(const quor::media::VirtualDeviceInfo& info) {
  if (info.kind == quor::media::VirtualKind::Camera)
    quor::media::UnplugVirtualCamera(info.Key());
  else
    quor::media::UnplugVirtualMicrophone(info.Key());
}

std::vector<quor::media::VirtualDeviceInfo> Wanted() {
  if (!quor::media::VirtualDevicesEnabled()) return {};
  return quor::media::CurrentVirtualDevices();
}

}  // namespace

struct _QuorVirtualDeviceProvider {
  GstDeviceProvider parent;
  ProviderPrivate* priv;
};

G_DEFINE_TYPE(QuorVirtualDeviceProvider, quor_virtual_device_provider, GST_TYPE_DEVICE_PROVIDER)

static void Sync(QuorVirtualDeviceProvider* self) {
  ProviderPrivate* p = self->priv;
  std::lock_guard lock(p->mutex);
  if (!p->started) return;
  const auto wanted = Wanted();
  auto isWanted = [&](const quor::media::VirtualDeviceInfo& s) {
    for (const auto& w : wanted)
      if (w == s) return true;
    return false;
  };
  // Removals first, the way a device that is re-plugged with another mode leaves before it arrives.
  for (auto it = p->plugged.begin(); it != p->plugged.end();) {
    if (isWanted(it->info)) {
      ++it;
      continue;
    }
    // The node goes before the removal is announced: anything that asks the
    // device while the removal travels finds it gone, as with a real unplug.
    Unplug(it->info);
    gst_device_provider_device_remove(GST_DEVICE_PROVIDER(self), it->device.Get());
    it = p->plugged.erase(it);
  }
  for (const auto& w : wanted) {
    bool present = false;
    for (const auto& pl : p->plugged) present |= pl.info == w;
    if (present) continue;
    p->plugged.push_back({w, MakeDevice(w)});
    // The provider takes a reference of its own beside ours.
    gst_device_provider_device_add(GST_DEVICE_PROVIDER(self), p->plugged.back().device.Get());
  }
}

// Watches the control file's folder (editors replace files by renaming) and
// re-reads the file when a writer closes it or it is renamed, created or
// deleted. A slow poll catches what inotify cannot see (a folder created
// later, network file systems); it acts only on content that stayed the same
// for two reads, so a file read halfway through a write never unplugs anything.
static void WatchControlFile(QuorVirtualDeviceProvider* self, std::string path, int stopFd) {
  const auto slash = path.rfind('/');
  // "/etc/cams.txt" gives folder "/etc" and name "cams.txt"; "/cams.txt" gives "/", and a bare
  // "cams.txt" gives ".".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Non-blocking, so the read loop below ends once the queue is drained instead of hanging. If
  // inotify is unavailable, the thread works by polling alone.
  const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  int watch = -1;
  auto addWatch = [&] {
    if (in >= 0 && watch < 0)
      watch = inotify_add_watch(in, dir.c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                    IN_DELETE_SELF | IN_MOVE_SELF);
  };
  addWatch();
  auto readFile = [&] {
    std::ifstream f(path, std::ios::binary);
    // The marker keeps a missing file distinct from an empty one, so that deleting or creating an
    // empty file still counts as a change.
    if (!f) return std::string("\x01missing");
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  // Read before Sync: if the file changes between the two, applied holds the older text and a
  // later pass notices the difference.
  std::string applied = readFile();
  Sync(self);  // the file may have changed since start() read it
  std::string pending;
  bool pendingValid = false;
  for (;;) {
    // Built anew on each pass, so revents is zero when poll is interrupted by a signal and the
    // pass acts like a timeout.
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {in, POLLIN, 0}};
    // 250 ms: the fallback's delay; inotify answers at once.
    const int n = poll(fds, in >= 0 ? 2 : 1, 250);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    bool changed = false;
    if (in >= 0 && (fds[1].revents & POLLIN)) {
      alignas(inotify_event) char buf[4096];
      ssize_t len;
      while ((len = read(in, buf, sizeof buf)) > 0) {
        for (char* q = buf; q < buf + len;) {
          auto* ev = reinterpret_cast<inotify_event*>(q);
          // The folder was deleted or moved, or the kernel dropped the watch. Setting -1 makes
          // addWatch try the path again on a later pass.
          if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) watch = -1;
          if (ev->len && base == ev->name) changed = true;
          // Events vary in size: len counts the name with its padding, and is 0 for events about
          // the folder itself.
          q += sizeof(inotify_event) + ev->len;
        }
      }
    }
    if (changed) {
      // Updating applied here stops the slow poll from reporting the same change again.
      applied = readFile();
      pendingValid = false;
      Sync(self);
      continue;
    }
    addWatch();
    const std::string now = readFile();
    if (now == applied) {
      pendingValid = false;
    } else if (pendingValid && now == pending) {
      applied = now;
      pendingValid = false;
      Sync(self);
    } else {
      pending = now;
      pendingValid = true;
    }
  }
  if (in >= 0) close(in);
}

static gboolean quor_virtual_device_provider_start(GstDeviceProvider* provider) {
  auto* self = QUOR_VIRTUAL_DEVICE_PROVIDER(provider);
  ProviderPrivate* p = self->priv;
  {
    // Released before Sync, which locks the same non-recursive mutex. started must be set by then,
    // or Sync would return at once.
    std::lock_guard lock(p->mutex);
    p->started = true;
  }
  Sync(self);
  const std::string path = quor::media::VirtualDevicesFile();
  // Without a control file there is nothing to watch, and changes come only through
  // SyncVirtualDevices.
  if (!path.empty()) {
    p->stopFd = eventfd(0, EFD_CLOEXEC);
    if (p->stopFd >= 0) p->watcher = std::thread(WatchControlFile, self, path, p->stopFd);
  }
  return TRUE;
}

static void quor_virtual_device_provider_stop(GstDeviceProvider* provider) {
  auto* self = QUOR_VIRTUAL_DEVICE_PROVIDER(provider);
  ProviderPrivate* p = self->priv;
  if (p->watcher.joinable()) {
    const std::uint64_t one = 1;
    if (write(p->stopFd, &one, sizeof one) < 0) {
      // An eventfd write only fails on overflow; the thread wakes anyway.
    }
    p->watcher.join();
  }
  if (p->stopFd >= 0) close(p->stopFd);
  p->stopFd = -1;
  std::lock_guard lock(p->mutex);
  p->started = false;
  p->plugged.clear();  // the base class drops its own list after this
}

static GList* quor_virtual_device_provider_probe(GstDeviceProvider*) {
  GList* devices = nullptr;
  // The list hands each device's reference to the caller.
  for (const auto& info : Wanted()) devices = g_list_append(devices, MakeDevice(info).Release());
  return devices;
}

static void quor_virtual_device_provider_finalize(GObject* object) {
  delete QUOR_VIRTUAL_DEVICE_PROVIDER(object)->priv;
  G_OBJECT_CLASS(quor_virtual_device_provider_parent_class)->finalize(object);
}

static void quor_virtual_device_provider_class_init(QuorVirtualDeviceProviderClass* klass) {
  GstDeviceProviderClass* dp = GST_DEVICE_PROVIDER_CLASS(klass);
  dp->probe = quor_virtual_device_provider_probe;
  dp->start = quor_virtual_device_provider_start;
  dp->stop = quor_virtual_device_provider_stop;
  G_OBJECT_CLASS(klass)->finalize = quor_virtual_device_provider_finalize;
  gst_device_provider_class_set_static_metadata(dp, "Quor virtual devices", "Video/Audio/Source",
                                                "A virtual camera and microphone, plugged in by a control file",
                                                "QuorCamera");
}

static void quor_virtual_device_provider_init(QuorVirtualDeviceProvider* self) { self->priv = new ProviderPrivate; }

// ---------------------------------------------------------------------------

namespace quor::media {

namespace {
constexpr const char* kProviderName = "quorvirtualdeviceprovider";
}

void RegisterVirtualDeviceProvider() {
  static std::once_flag once;
  // GStreamer must be initialised before the type is registered. The null plugin makes this an
  // in-process registration with no plugin file.
  std::call_once(once, [] {
    EnsureGstInitialized();
    gst_device_provider_register(nullptr, kProviderName, GST_RANK_PRIMARY, QUOR_TYPE_VIRTUAL_DEVICE_PROVIDER);
  });
}

void SyncVirtualDevices() {
  const quor::media::GstRef provider(gst_device_provider_factory_get_by_name(kProviderName));
  if (!provider) return;
  Sync(QUOR_VIRTUAL_DEVICE_PROVIDER(provider.Get()));
}

void EnableVirtualDevices(bool enable) {
  // The flag is set before the refresh, because Wanted() reads it when the devices are compared.
  SetVirtualDevicesEnabledFlag(enable);
  DeviceMonitor::Instance().RefreshVirtualDevices();
}

}  // namespace quor::media
