// Stands in for the kernel-streaming device access of a camera driver: the
// narrow boundary where V4L2 device nodes are touched (open/ioctl/close).
#pragma once

#include <memory>

namespace quor::media {

// Everything the media layer does to a V4L2 node goes through this interface,
// so tests can put a stateful fake in its place and the virtual camera can
// answer the same requests in-process. Calls follow the system calls'
// contract exactly: -1 with errno set on failure.
//
// Threads: any; implementations are thread-safe. Ownership: the caller owns
// the descriptors it opens and closes each exactly once.
class V4l2Device {
 public:
  virtual ~V4l2Device() = default;
  // open(2): flags as for open(2). ENOENT/ENODEV when the node is gone.
  virtual int Open(const char* path, int flags) = 0;
  virtual int Close(int fd) = 0;
  // ioctl(2) with the VIDIOC_* request codes. ENODEV once the device vanished.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
};

// The process-wide boundary for real device nodes (/dev/video*): the system
// calls, unless a test replaced them.
std::shared_ptr<V4l2Device> SystemV4l2Device();

// Replaces what SystemV4l2Device() returns (nullptr restores the system
// calls). For tests only; objects that already hold the old boundary keep it.
void SetV4l2DeviceForTesting(std::shared_ptr<V4l2Device> device);

}  // namespace quor::media
