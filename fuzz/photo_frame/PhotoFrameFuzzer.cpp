// The frame-bitmap reader on any file content: it either refuses the file or
// gives a picture whose size is in range and whose pixel buffer holds exactly
// that picture, which then scales to a video size without reading outside it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "effects/PhotoFrameFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An in-memory file, opened by path like a file of the frame folder.
  const int fd = memfd_create("frame", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  quor::effects::FrameBitmap frame;
  const bool ok = quor::effects::ReadFrameBitmap("/proc/self/fd/" + std::to_string(fd), &frame);
  close(fd);
  if (!ok) return 0;
  if (frame.width < quor::effects::kMinFrameSide || frame.width > quor::effects::kMaxFrameSide ||
      frame.height < quor::effects::kMinFrameSide || frame.height > quor::effects::kMaxFrameSide ||
      frame.pixels.size() != static_cast<std::size_t>(frame.width) * frame.height * 4 ||
      frame.pixels.size() + 54 > size)
    std::abort();
  const auto fitted = quor::effects::FitFrameToVideo(frame, 64, 48);
  if (fitted.size() != 64u * 48u * 4u) std::abort();
  return 0;
}
