// libquor_fake_v4l2.so: V4L2 capture devices in user space, for tests on
// machines without a camera. Loaded with LD_PRELOAD, it answers the system
// calls made on /dev/video0, /dev/video1, … (open, openat, close, ioctl,
// mmap, dup, read, stat, access and friends; poll, ppoll and the epoll waits
// report POLLERR/EPOLLERR once a device is gone) and passes every other path
// and descriptor through. Each open device is an eventfd that is readable
// while a filled buffer waits, so poll, ppoll, select and epoll wake at the
// camera's frame rate. Requests are compared on their low 32 bits, as the
// kernel does (a caller passing an int sign-extends it). Buffers are mmap
// (no read(2) I/O), each its own memfd; VIDIOC_EXPBUF hands out a descriptor
// of that memfd, so a process the descriptor is passed to sees the frames.
// One open file owns the queue, as in the kernel.
//
// Discovery: the library also stands in for libudev in the process. Its
// enumeration lists the fake cameras as the "video4linux" subsystem (with
// the ID_V4L_* and USB properties a camera has), its monitor descriptor
// becomes readable with an "add" or "remove" event when a camera is plugged
// in or pulled out, and every other subsystem is empty. GStreamer's V4L2
// device provider (through GUdev) therefore lists the fake cameras exactly
// as it lists real ones; real cameras and other udev devices are hidden.
//
// The cameras: QUOR_FAKE_V4L2_FILE names a text file that is watched (each
// rewrite plugs, unplugs and reconfigures cameras while the process runs);
// else QUOR_FAKE_V4L2 holds the text; else one default camera:
//
//   camera 0 yuyv:640x480@30 mjpg:1280x720@30
//
// One camera a line (or separated by ';'), '#' starts a comment:
//
//   camera <N> [name=<text, '_' for a blank>] [usb=<vid>:<pid>] [<format>:<W>x<H>@<fps>[/<fps>…]]…
//          [busy] [eio-at=<frame>] [gone-at=<frame>] [bad-control=<control name>] [max-buffers=<n>]
//
// N is the node number (/dev/videoN). Formats: yuyv, uyvy, mjpg, nv12, yu12,
// yv12, grey, rgb3; a format may be named again for more sizes. Switches:
//   busy           another program streams from the camera: as with
//                  uvcvideo, open(2), queries, controls and VIDIOC_TRY_FMT
//                  work, VIDIOC_S_FMT, VIDIOC_REQBUFS and VIDIOC_STREAMON
//                  fail with EBUSY (the file is re-read at each open)
//   eio-at=F       the VIDIOC_DQBUF that would give frame F fails with EIO
//                  (once a stream; the frame is lost)
//   gone-at=F      at frame F the camera is pulled out: every later call on
//                  its descriptors fails with ENODEV, poll reports POLLERR,
//                  the node disappears and udev reports its removal
//   bad-control=C  reading control C (e.g. brightness) fails with EIO
//   max-buffers=N  VIDIOC_REQBUFS grants at most N buffers (2…32), as a driver
//                  short of memory does; max-buffers=2 is the least a driver gives
// F is a frame's sequence number: frames of a stream count from 0 at
// VIDIOC_STREAMON, dropped ones (no buffer queued) included. A camera left
// out of a rewritten file is pulled out; one that comes back is plugged in
// again with its controls at their defaults. Switches of a camera that
// stays change at once; its formats stay those it was plugged in with.
// QUOR_FAKE_V4L2_TRACE=1 prints every ioctl on a fake node and its result.
// QUOR_FAKE_V4L2_CONTROLS=<file>: after each control write, the file holds
// that camera's controls, "video<N> <control id, decimal> <value>" a line.
//
// Buffers: VIDIOC_REQBUFS grants what was asked, at least 2 and at most 32,
// as uvcvideo does, so a reader that holds every buffer starves the camera:
// a frame that finds no buffer queued is lost (the kernel's drop), and its
// number is skipped. A camera pulled out is forgotten once its last open file
// is closed.
//
// Controls (a USB camera's): brightness −64…64, contrast 0…64 (32),
// saturation 0…128 (64), hue −40…40 with its automatic mode, white balance
// automatic (on) with the temperature 2800…6500 in steps of 10 (inactive
// while automatic), gamma 72…500 (100), gain 0…100 with its automatic mode,
// power line frequency (Disabled, 50 Hz, 60 Hz; 50 Hz), sharpness 0…7 (3),
// backlight compensation 0…2 (1), auto exposure (manual or aperture
// priority) with the absolute exposure 3…2047, dynamic frame rate.
//
// The picture (also what tests decode): rows 0–15 carry the frame's
// sequence number (as VIDIOC_DQBUF reports it) in 16 cells of W/16 pixels,
// most significant bit first, white (Y 235) for 1 and black (Y 16) for 0.
// Below, luma rises with x (16 + 219·x/(W−1)) and U with y
// (16 + 224·y/(H−1)), V is 128; brightness, contrast, saturation and hue
// change this part only, so the numbers stay readable under any setting.
#pragma once

#include <dlfcn.h>

#include <cstdint>

namespace quor::fakev4l2 {

inline constexpr int kNumberRows = 16;
inline constexpr int kNumberBits = 16;

// Luma and chroma of the unadjusted picture.
inline int PatternLuma(int x, int width) { return 16 + 219 * x / (width > 1 ? width - 1 : 1); }
inline int PatternU(int y, int height) { return 16 + 224 * y / (height > 1 ? height - 1 : 1); }

// Reads the sequence number back; `luma(x, y)` gives a picture's luma (or
// any channel of a grey band) at a top-down position.
template <class Luma>
std::uint32_t DecodeSequence(Luma luma, int width) {
  const int cell = width / kNumberBits;
  std::uint32_t n = 0;
  for (int i = 0; i < kNumberBits; ++i) n = (n << 1) | (luma(i * cell + cell / 2, kNumberRows / 2) > 128 ? 1u : 0u);
  return n;
}

// Slots in a row without a buffer, the reader holding every one, that make
// a stall: a reader that holds the buffers while it waits for something else
// (a multiplexer waiting for sound: half a second) stalls the camera. One
// merely slow to take the next frame (a sanitizer's build, a chain slower
// than the camera) leaves a filled buffer waiting: its slots are starved, not
// a stall; a busy machine's short pause starves it a slot or two at a time.
inline constexpr std::uint32_t kStallSlots = 4;

// What a camera's frame slots became since it was plugged in, counted by
// the camera itself (streams add up; take differences): `filled`
// went into a buffer, `starved` found none queued (the reader held them, or had not yet taken the
// filled ones),
// `late` were slots the frame thread slept through (a busy machine). Frame
// numbers count all three. `stalls` counts the runs of kStallSlots or more
// starved slots in a row while the reader held every buffer.
struct FrameCounts {
  std::uint32_t filled = 0, starved = 0, late = 0, stalls = 0;
  std::uint32_t Slots() const { return filled + starved + late; }
  FrameCounts operator-(const FrameCounts& earlier) const {
    return {filled - earlier.filled, starved - earlier.starved, late - earlier.late, stalls - earlier.stalls};
  }
};

// The counts of the camera at /dev/videoN, from the preloaded library;
// false without it or without a camera there.
inline bool ReadFrameCounts(int node, FrameCounts* out) {
  using Fn = bool (*)(int, FrameCounts*);
  const auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "quor_fake_v4l2_frame_counts"));
  return fn && fn(node, out);
}

// Cameras the library keeps (plugged in, or pulled out with a file still
// open); -1 without the library.
inline int LiveCameras() {
  using Fn = int (*)();
  const auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "quor_fake_v4l2_live_cameras"));
  return fn ? fn() : -1;
}

}  // namespace quor::fakev4l2
