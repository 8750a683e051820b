// Stands in for kernel-streaming device access; the Linux system calls do the work.
#include "platform/media/devices/V4l2Device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>

namespace quor::media {
namespace {

// Forwards open, close and ioctl to the Linux system calls, and hands out one shared instance of
// that forwarder unless a replacement is set. The getter and the setter both take g_mutex, so the
// replacement can change while other threads ask for it.
class SystemCalls final : public V4l2Device {
 public:
  int Open(const char* path, int flags) override { return ::open(path, flags); }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
};

std::mutex g_mutex;
std::shared_ptr<V4l2Device> g_override;

}  // namespace

std::shared_ptr<V4l2Device> SystemV4l2Device() {
  static const std::shared_ptr<V4l2Device> system = std::make_shared<SystemCalls>();
  std::lock_guard lock(g_mutex);
  return g_override ? g_override : system;
}

void SetV4l2DeviceForTesting(std::shared_ptr<V4l2Device> device) {
  std::lock_guard lock(g_mutex);
  // A null pointer makes the getter fall back to the system calls.
  g_override = std::move(device);
}

}  // namespace quor::media
