// The camera portal's conversation, on a thread with its own GLib context:
// IsCameraPresent, AccessCamera (answered by a Response signal on the
// request's object), OpenPipeWireRemote (a descriptor); PipeWire's device
// provider then lists the remote's cameras, and their sources stream from it.
#include "platform/media/CameraPortal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/media/devices/DeviceMonitor.h"
#include "platform/media/internal/GstRef.h"

namespace quor::media {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kCameraInterface[] = "org.freedesktop.portal.Camera";
// A portal that does not answer a call at all is as good as none.
constexpr int kCallTimeoutMs = 10000;
// The user's answer to the access question may take a while; the window is
// usable meanwhile.
constexpr guint kAnswerTimeoutS = 300;

std::atomic<bool> g_enabled{false};
std::mutex g_noticeMutex;
std::string g_notice;

void SetNotice(const std::string& text) {
  {
    std::lock_guard lock(g_noticeMutex);
    g_notice = text;
  }
  PostDeviceNodesChanged();
}

struct Answer {
  GMainLoop* loop = nullptr;
  bool answered = false;
  guint32 response = 2;
};

void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  g_variant_get(parameters, "(u@a{sv})", &answer->response, nullptr);
  answer->answered = true;
  g_main_loop_quit(answer->loop);
}

// The portal's error, for the notice: the remote error's name stripped.
std::string Describe(GError* error) {
  if (!error) return {};
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// Asks for access and a remote; the remote's descriptor, or -1 with the notice set.
int OpenRemote() {
  GOwned<GError> error;
  const GstRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.Out()));
  if (!bus) {
    SetNotice("No camera: the camera portal cannot be reached (" + Describe(error.Get()) + ").");
    return -1;
  }
  const GOwned<GVariant> present(g_dbus_connection_call_sync(
      bus.Get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kCameraInterface, "IsCameraPresent"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, error.Out()));
  if (!present) {
    SetNotice("No camera: the camera portal is not available (" + Describe(error.Get()) + ").");
    return -1;
  }
  GOwned<GVariant> value;
  g_variant_get(present.Get(), "(v)", value.Out());
  const bool any = g_variant_is_of_type(value.Get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.Get());
  // A camera plugged in later still comes through the remote: ask anyway.
  if (!any) SetNotice("The camera portal reports no camera.");

  // The request's object path is known before the call (the token is ours),
  // so its answer cannot come before we listen.
  std::string sender = g_dbus_connection_get_unique_name(bus.Get()) + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string token = "quor" + std::to_string(getpid());
  const std::string request = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  GMainContext* context = g_main_context_get_thread_default();
  const GOwned<GMainLoop> loop(g_main_loop_new(context, FALSE));
  Answer answer;
  answer.loop = loop.Get();
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus.Get(), kPortalName, "org.freedesktop.portal.Request", "Response", request.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &OnResponse, &answer, nullptr);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  const GOwned<GVariant> handle(g_dbus_connection_call_sync(
      bus.Get(), kPortalName, kPortalPath, kCameraInterface, "AccessCamera", g_variant_new("(a{sv})", &options),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.Out()));
  int fd = -1;
  if (!handle) {
    SetNotice("No camera: the camera portal refused the request (" + Describe(error.Get()) + ").");
  } else {
    const GOwned<GSource> timeout(g_timeout_source_new_seconds(kAnswerTimeoutS));
    g_source_set_callback(
        timeout.Get(), [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
        loop.Get(), nullptr);
    g_source_attach(timeout.Get(), context);
    g_main_loop_run(loop.Get());
    if (!answer.answered) {
      SetNotice("No camera: the camera portal did not answer.");
    } else if (answer.response != 0) {
      SetNotice("No camera: access to the camera was refused.");
    } else {
      GstRef<GUnixFDList> fds;
      const GOwned<GVariant> reply(g_dbus_connection_call_with_unix_fd_list_sync(
          bus.Get(), kPortalName, kPortalPath, kCameraInterface, "OpenPipeWireRemote",
          g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), G_VARIANT_TYPE("(h)"),
          G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, fds.Out(), nullptr, error.Out()));
      if (!reply) {
        SetNotice("No camera: the camera portal gave no stream (" + Describe(error.Get()) + ").");
      } else {
        gint32 index = -1;
        g_variant_get(reply.Get(), "(h)", &index);
        // The descriptor is close-on-exec: nothing the program starts holds it.
        fd = fds ? g_unix_fd_list_get(fds.Get(), index, error.Out()) : -1;
        if (fd < 0) SetNotice("No camera: the camera portal's stream could not be opened.");
      }
    }
  }
  g_dbus_connection_signal_unsubscribe(bus.Get(), subscription);
  return fd;
}

}  // namespace

void EnableCameraPortal(bool on) { g_enabled = on; }

bool CameraPortalInUse() { return g_enabled || access("/.flatpak-info", F_OK) == 0; }

std::string CameraPortalNotice() {
  std::lock_guard lock(g_noticeMutex);
  return g_notice;
}

void StartCameraPortal(std::function<void(int fd)> remoteOpened) {
  std::thread([opened = std::move(remoteOpened)] {
    const GOwned<GMainContext> context(g_main_context_new());
    g_main_context_push_thread_default(context.Get());
    const int fd = OpenRemote();
    g_main_context_pop_thread_default(context.Get());
    if (fd < 0) return;
    {
      std::lock_guard lock(g_noticeMutex);
      g_notice.clear();
    }
    opened(fd);
    PostDeviceNodesChanged();
  }).detach();
}

}  // namespace quor::media
