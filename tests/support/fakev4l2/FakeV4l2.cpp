// V4L2 capture devices in user space; see FakeV4l2.h for what it offers.
// Everything is kept under one mutex: a camera's calls are few and short,
// and the frame threads only fill a buffer and signal its eventfd.
#include "FakeV4l2.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/epoll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fv = quor::fakev4l2;
using Clock = std::chrono::steady_clock;

// The next definition of a wrapped call, looked up on first use. Constant-
// initialised, so no static guard: with a guard, a thread looking the call up
// (dlsym waits for the loader's lock) and a thread inside dlopen calling the
// same wrapper (a library's constructor, under that lock) wait for each
// other for ever. Two first calls at once both look it up; either answer is right.
template <class F>
class RealFn {
 public:
  // The name is kept as a pointer and not copied, so it must outlive the object; REAL passes the
  // string literal made from the function's own name. The constructor has to stay constexpr, since
  // REAL declares its objects constinit.
  constexpr explicit RealFn(const char* name) : m_name(name) {}
  template <class... A>
  auto operator()(A... args) {
    // The acquire load pairs with the release store below: a thread that sees the pointer can call
    // through it at once, and a thread that still sees null does the lookup itself.
    void* fn = m_fn.load(std::memory_order_acquire);
    if (!fn) {
      // RTLD_NEXT searches the libraries that come after this one, which finds the C library's
      // function. A default lookup could find the wrapper in this file, which would then call
      // itself without end.
      fn = dlsym(RTLD_NEXT, m_name);
      m_fn.store(fn, std::memory_order_release);
    }
    return reinterpret_cast<F>(fn)(args...);
  }

 private:
  const char* m_name;
  std::atomic<void*> m_fn{nullptr};
};
// glibc's nonnull attributes on the call's type do not carry into a template
// argument, and need not.
#define REAL(name)                                                    \
  _Pragma("GCC diagnostic push")                                      \
  _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"")          \
  static constinit RealFn<decltype(&::name)> real_##name(#name);      \
  _Pragma("GCC diagnostic pop")

// ---------------------------------------------------------------- the world

struct FormatSpec {
  // One picture size of one pixel format with the frame rates it offers. ParseWorld leaves no
  // entry without a rate, so rates.front() can be used without a check.
  std::uint32_t fourcc = 0;
  int width = 0, height = 0;
  std::vector<int> rates;
};

// One row of the fixed control table that all cameras share. min and max are inclusive limits for
// a write, def is the value a camera starts with, and the current values are kept per camera in
// Camera::values.
struct ControlDef {
  std::uint32_t id;
  std::uint32_t type;
  const char* name;
  std::int32_t min, max, step, def;
  std::uint32_t autoId;  // the auto control that makes this one inactive while on (non-zero value)
  std::int32_t manualValue;  // for a menu auto control: its manual setting
};

// A typical USB camera's controls, in id order within each class.
const ControlDef kControls[] = {
    {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, 0, 0},
    {V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 64, 1, 32, 0, 0},
    {V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Saturation", 0, 128, 1, 64, 0, 0},
    {V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -40, 40, 1, 0, V4L2_CID_HUE_AUTO, 0},
    {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1, 0, 0},
    {V4L2_CID_GAMMA, V4L2_CTRL_TYPE_INTEGER, "Gamma", 72, 500, 1, 100, 0, 0},
    {V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 100, 1, 0, V4L2_CID_AUTOGAIN, 0},
    {V4L2_CID_AUTOGAIN, V4L2_CTRL_TYPE_BOOLEAN, "Gain, Automatic", 0, 1, 1, 0, 0, 0},
    {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1, 0, 0},
    {V4L2_CID_HUE_AUTO, V4L2_CTRL_TYPE_BOOLEAN, "Hue, Automatic", 0, 1, 1, 0, 0, 0},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800, 6500, 10, 4600,
     V4L2_CID_AUTO_WHITE_BALANCE, 0},
    {V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, "Sharpness", 0, 7, 1, 3, 0, 0},
    {V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CTRL_TYPE_INTEGER, "Backlight Compensation", 0, 2, 1, 1, 0, 0},
    {V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 1, 3, 1, 3, 0, V4L2_EXPOSURE_MANUAL},
    {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 1, 250,
     V4L2_CID_EXPOSURE_AUTO, 0},
    {V4L2_CID_EXPOSURE_AUTO_PRIORITY, V4L2_CTRL_TYPE_BOOLEAN, "Exposure, Dynamic Framerate", 0, 1, 1, 0, 0, 0},
};

// Returns null for an index that has no entry, which the callers turn into EINVAL. The exposure
// menu has a gap: its range is 1 to 3, but just manual (1) and aperture priority (3) have a text,
// so 2 is refused although it lies within the range.
const char* MenuItem(std::uint32_t id, std::int32_t index) {
  if (id == V4L2_CID_POWER_LINE_FREQUENCY) {
    static const char* const items[] = {"Disabled", "50 Hz", "60 Hz"};
    return index >= 0 && index <= 2 ? items[index] : nullptr;
  }
  if (id == V4L2_CID_EXPOSURE_AUTO) {
    if (index == V4L2_EXPOSURE_MANUAL) return "Manual Mode";
    if (index == V4L2_EXPOSURE_APERTURE_PRIORITY) return "Aperture Priority Mode";
  }
  return nullptr;
}

// The most buffers VIDIOC_REQBUFS grants, as the kernel's videobuf2 queue.
constexpr std::uint32_t kMaxBuffers = 32;

// What one "camera" line of the control text asks for. ParseWorld fills it, Camera keeps a copy,
// and later edits of the text change just the switches in that copy, not the name, the ids or the
// formats.
struct CameraSpec {
  int node = 0;
  std::string name = "Quor Test Camera";
  std::string vid = "1d6b", pid = "0102";
  std::vector<FormatSpec> formats;
  bool busy = false;
  // Frame numbers from which the fault happens; -1 turns it off, as both are tested with >= 0
  // first.
  long eioAt = -1, goneAt = -1;
  std::string badControl;
  std::uint32_t maxBuffers = kMaxBuffers;
};

struct OpenFile;

// A capture buffer and where it is in its cycle: Dequeued is in the program's hands, Queued waits
// for the frame thread, Done is filled and waits for VIDIOC_DQBUF. The flags in info repeat the
// state for the caller, so both have to change together.
struct Buffer {
  v4l2_buffer info{};
  int memfd = -1;  // its memory: mapped through the node's offset, or exported (VIDIOC_EXPBUF)
  enum { Dequeued, Queued, Done } state = Dequeued;
};

// Atomic because the count is read without the world's mutex, and because a camera may be
// destroyed after that mutex has been released.
std::atomic<int> g_liveCameras{0};

// The device behind a node, guarded by the world's mutex. The list of plugged-in cameras, each
// open file and a running frame thread hold it through shared_ptr, so it outlives being pulled out
// for as long as one of them still uses it.
struct Camera {
  Camera() { ++g_liveCameras; }
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;
  // The last reference goes with the last open file (or the frame thread's
  // own, once that file has joined it).
  ~Camera() {
    // Destroying a joinable std::thread would end the program. Joining is no option here, because
    // the frame thread holds a reference too and could be the one that runs this destructor.
    if (pump.joinable()) pump.detach();
    for (const Buffer& b : buffers) ::close(b.memfd);
    if (jpeg) tjDestroy(jpeg);
    --g_liveCameras;
  }
  CameraSpec spec;
  // Goes from true to false once and does not return. Plugging in the same number again makes a
  // new Camera, so files opened on the old one keep failing with ENODEV.
  bool present = true;
  bool eioDone = false;  // in this stream
  // Current value of each control by id, filled for the whole table by ResetControls. As an
  // ordered map it also gives the published control file a stable line order.
  std::map<std::uint32_t, std::int32_t> values;
  // Current format and rate.
  std::uint32_t fourcc = 0;
  int width = 0, height = 0, rate = 30;
  // The buffer queue: one owner at a time, as in the kernel.
  OpenFile* owner = nullptr;
  // The order of this vector is the queue itself, not the buffer index. Queueing moves a buffer to
  // the end and filling moves it to the end again, so the first Queued one is the oldest queued
  // and the first Done one the oldest filled. With A and B queued, filling A gives B, A; filling B
  // gives A, B, and A is dequeued first.
  std::vector<Buffer> buffers;
  // Larger than or equal to info.length. The mmap wrapper accepts lengths up to this value, since
  // programs may map whole pages.
  std::size_t bufferSize = 0;  // page-aligned stride between the buffers' offsets
  bool streaming = false;
  // Number of the next frame slot. It restarts at 0 with VIDIOC_STREAMON and also advances for
  // lost frames, so the reader can see a loss as a gap.
  std::uint32_t sequence = 0;
  fv::FrameCounts counts;  // since it was plugged in
  // Set back to 0 by a filled frame or when a finished buffer is waiting, so it measures one
  // unbroken period without buffers.
  std::uint32_t starvedRun = 0;  // starved slots in a row while the reader held every buffer
  std::thread pump;
  // Shared by two kinds of waiters, the frame thread between frames and a blocking VIDIOC_DQBUF.
  // Waking has to use notify_all, since notify_one might reach the wrong one.
  std::condition_variable wake;
  std::vector<OpenFile*> files;
  tjhandle jpeg = nullptr;
  std::vector<std::uint8_t> y, u, v;  // planes for the current frame (4:2:2 chroma)
};

// One open(2) of a node; dup(2) shares it, as with a real open file.
struct OpenFile {
  // The frame thread signals through this number, so it must belong to a descriptor that is still
  // open; close() moves it to a duplicate when this one goes first.
  int fd = -1;  // the eventfd (a duplicate shares its counter)
  int fdCount = 1;
  std::shared_ptr<Camera> cam;
  bool nonblock = false;
};

// The state of the whole fake: cameras, control file and what was last read from it. Its mutex
// guards the cameras and their open files as well.
struct World {
  std::mutex mutex;
  // The cameras plugged in; one pulled out lives on only in its open files.
  std::vector<std::shared_ptr<Camera>> cameras;
  // One bit for each node, which is why node numbers end at 63. Bits are set when a camera is
  // plugged in and are not cleared, so the path of a pulled-out camera gives ENOENT instead of
  // reaching a real device of that name.
  std::uint64_t nodesSeen = 0;  // bit N: /dev/videoN was ever a camera (its path stays ours)
  std::string file;
  std::string lastText;
  bool loaded = false;
};

// Allocated on first use and not destroyed, so the detached watcher thread and calls made while
// the program exits still find it valid.
World& W() {
  static World* w = new World;
  return *w;
}

// Descriptors below 65536 are covered. The table is indexed by descriptor and read without a lock,
// because each wrapped call has to ask it first, including those on ordinary files.
constexpr int kMaxFd = 1 << 16;
std::atomic<OpenFile*>* Fds() {
  static auto* fds = new std::atomic<OpenFile*>[kMaxFd]();
  return fds;
}
// Null means the descriptor is no camera's, also for negative numbers and those past the table;
// the wrappers then pass the call on to the real function.
OpenFile* FileOf(int fd) { return fd >= 0 && fd < kMaxFd ? Fds()[fd].load(std::memory_order_acquire) : nullptr; }

// Returns 0 for an unknown name. ParseWorld relies on that to tell a format word such as
// "yuyv:640x480" from a word it must complain about.
std::uint32_t ParseFourcc(const std::string& s) {
  if (s == "yuyv") return V4L2_PIX_FMT_YUYV;
  if (s == "uyvy") return V4L2_PIX_FMT_UYVY;
  if (s == "mjpg") return V4L2_PIX_FMT_MJPEG;
  if (s == "nv12") return V4L2_PIX_FMT_NV12;
  if (s == "yu12") return V4L2_PIX_FMT_YUV420;
  if (s == "yv12") return V4L2_PIX_FMT_YVU420;
  if (s == "grey") return V4L2_PIX_FMT_GREY;
  if (s == "rgb3") return V4L2_PIX_FMT_RGB24;
  return 0;
}

const char* FourccName(std::uint32_t f) {
  switch (f) {
    case V4L2_PIX_FMT_YUYV: return "YUYV 4:2:2";
    case V4L2_PIX_FMT_UYVY: return "UYVY 4:2:2";
    case V4L2_PIX_FMT_MJPEG: return "Motion-JPEG";
    case V4L2_PIX_FMT_NV12: return "Y/UV 4:2:0";
    case V4L2_PIX_FMT_YUV420: return "Planar YUV 4:2:0";
    case V4L2_PIX_FMT_YVU420: return "Planar YVU 4:2:0";
    case V4L2_PIX_FMT_GREY: return "8-bit Greyscale";
    case V4L2_PIX_FMT_RGB24: return "24-bit RGB 8-8-8";
    default: return "?";
  }
}

void Complain(const std::string& what) { std::fprintf(stderr, "quor_fake_v4l2: %s\n", what.c_str()); }

// Turns the control text into camera settings, one camera per line or per part between semicolons.
// For example "camera 2 name=Desk_Cam mjpg:1280x720@30/15; camera 3 busy" gives node 2 with one
// format at two rates, and node 3 with the default formats. A bad word is reported and skipped
// while the rest of its line still counts; a bad first word or number drops the line.
std::vector<CameraSpec> ParseWorld(const std::string& text) {
  std::vector<CameraSpec> out;
  std::string all = text;
  std::replace(all.begin(), all.end(), ';', '\n');
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    // Semicolons have become line ends before this point, so a ';' within a comment ends the
    // comment and what follows is parsed as a new line.
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word != "camera") {
      Complain("unknown line: " + line);
      continue;
    }
    CameraSpec c;
    // The upper limit matches the 64 bits of World::nodesSeen; a larger number would shift past
    // the end of it.
    if (!(words >> c.node) || c.node < 0 || c.node > 63) {
      Complain("bad camera number: " + line);
      continue;
    }
    while (words >> word) {
      // A separator that is absent gives npos, the largest value, so min picks the one that comes
      // first. "usb=1d6b:0102" has both and gets the key "usb", "yuyv:640x480" gets "yuyv", and a
      // word with neither is its own key.
      const auto eq = word.find('='), colon = word.find(':');
      const std::string key = word.substr(0, std::min(eq, colon));
      if (word == "busy") {
        c.busy = true;
      } else if (eq != std::string::npos && key == "name") {
        c.name = word.substr(eq + 1);
        std::replace(c.name.begin(), c.name.end(), '_', ' ');
      } else if (eq != std::string::npos && key == "usb" && word.size() == eq + 10 && word[eq + 5] == ':') {
        // The length test has made sure that exactly nine characters follow the '=': four, a
        // colon, four. In "usb=1d6b:0102" the '=' is at 3, the size is 13 and the colon at 8, so
        // neither substr can run short.
        c.vid = word.substr(eq + 1, 4);
        c.pid = word.substr(eq + 6, 4);
      } else if (eq != std::string::npos && key == "eio-at") {
        c.eioAt = std::atol(word.c_str() + eq + 1);
      } else if (eq != std::string::npos && key == "gone-at") {
        c.goneAt = std::atol(word.c_str() + eq + 1);
      } else if (eq != std::string::npos && key == "max-buffers") {
        const long n = std::atol(word.c_str() + eq + 1);
        // The lower limit is 2 because VIDIOC_REQBUFS clamps the requested count between 2 and
        // this value, and std::clamp needs its lower bound to be no greater than the upper one.
        if (n < 2 || n > long(kMaxBuffers)) {
          Complain("bad buffer count: " + word);
          continue;
        }
        c.maxBuffers = std::uint32_t(n);
      } else if (eq != std::string::npos && key == "bad-control") {
        c.badControl = word.substr(eq + 1);
      } else if (colon != std::string::npos && ParseFourcc(key)) {
        FormatSpec f;
        f.fourcc = ParseFourcc(key);
        const std::string rest = word.substr(colon + 1);
        // %n stores how many characters were read and is not counted in sscanf's result, hence the
        // comparison with 2. For "1280x720@30/15" it is 8, which leaves "@30/15" for the rates.
        int consumed = 0;
        // The width must be even because each chroma sample covers two pixels across, and at most
        // 4096 because RenderPlanes builds a line in a fixed array of that size.
        if (std::sscanf(rest.c_str(), "%dx%d%n", &f.width, &f.height, &consumed) != 2 || f.width < 16 ||
            f.height < 16 || f.width > 4096 || f.height > 4096 || f.width % 2) {
          Complain("bad size: " + word);
          continue;
        }
        std::string rates = rest.substr(static_cast<std::size_t>(consumed));
        if (rates.empty() || rates[0] != '@') rates = "@30";
        std::istringstream rs(rates.substr(1));
        // Rates outside 1 to 240 are left out, and so is text that is no number, since atoi makes
        // it 0. If none remains, the format gets 30.
        for (std::string r; std::getline(rs, r, '/');)
          if (const int fps = std::atoi(r.c_str()); fps > 0 && fps <= 240) f.rates.push_back(fps);
        if (f.rates.empty()) f.rates.push_back(30);
        c.formats.push_back(f);
      } else {
        Complain("unknown word: " + word);
      }
    }
    // This guarantees at least one format per camera. ApplyWorldLocked, PickFormat and
    // CurrentFormat take formats.front() without testing for an empty list.
    if (c.formats.empty()) {
      c.formats.push_back({V4L2_PIX_FMT_YUYV, 640, 480, {30}});
      c.formats.push_back({V4L2_PIX_FMT_MJPEG, 1280, 720, {30}});
    }
    out.push_back(c);
  }
  return out;
}

std::string NodePath(int node) { return "/dev/video" + std::to_string(node); }
// The node number picks the USB port, one higher because ports start at 1: node 2 is at "1-3" and
// its path ends in "/1-3/1-3:1.0/video4linux/video2". The udev functions find cameras by comparing
// with exactly this text, and cut its leading "/sys" to get the device path.
std::string SysPath(const CameraSpec& c) {
  const std::string port = std::to_string(c.node + 1);
  return "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + port + "/1-" + port + ":1.0/video4linux/video" +
         std::to_string(c.node);
}

// ---------------------------------------------------------------- udev side (defined below)

void UdevAnnounce(const CameraSpec& spec, bool added);

// ---------------------------------------------------------------- cameras

void StopPumpLocked(Camera& cam, std::unique_lock<std::mutex>& lock);

// The descriptors' own counters, by system call: a sanitizer's interceptors
// would see a signal race a close that this library has already ordered
// (its close takes the file out of the camera's list, under the world's
// lock, before the descriptor goes).
bool SignalFd(int fd) {
  // Adds one to the eventfd's counter, which makes the descriptor readable for poll and epoll. One
  // is added for each filled buffer, and one more when the camera is pulled out.
  const eventfd_t one = 1;
  return ::syscall(SYS_write, fd, &one, sizeof one) == sizeof one;
}
// Takes one signal off without blocking and returns false when there is none. The descriptors are
// created with EFD_SEMAPHORE, so one read removes 1 and not the whole count, and the descriptor
// stays readable while more filled buffers wait.
bool TakeFd(int fd) {
  eventfd_t v;
  return ::syscall(SYS_read, fd, &v, sizeof v) == sizeof v;
}

// Signals left from an ended stream would make the descriptor readable with no buffer to fetch, so
// the counter is emptied when a stream stops and when buffers are requested anew.
void DrainEventfd(int fd) {
  while (TakeFd(fd)) {
  }
}

void ResetControls(Camera& cam) {
  cam.values.clear();
  for (const auto& c : kControls) cam.values[c.id] = c.def;
}

// The rate is kept if the new format offers it, else the format's first rate applies. At 30 fps, a
// change to a format with 15 and 10 gives 15.
void ApplyFormatLocked(Camera& cam, const FormatSpec& f) {
  cam.fourcc = f.fourcc;
  cam.width = f.width;
  cam.height = f.height;
  if (std::find(f.rates.begin(), f.rates.end(), cam.rate) == f.rates.end()) cam.rate = f.rates.front();
}

// Pulls the camera out: everything open on it fails from now on, waiters wake.
void GoneLocked(Camera& cam) {
  // Makes a second call harmless: no further signal is added to the files' counters.
  if (!cam.present) return;
  cam.present = false;
  // The signal makes a poll or epoll wait return; the wrappers of those calls then add the error
  // flag. The notify below ends a blocking VIDIOC_DQBUF and the frame thread, which both test
  // present after waking.
  for (OpenFile* f : cam.files) SignalFd(f->fd);
  cam.wake.notify_all();
}

// Cameras pulled out leave the world; their open files keep them alive.
void ForgetGoneLocked(World& w) {
  // Dropping the shared_ptr here destroys a camera that nobody has open. A caller that goes on
  // using the camera must hold a reference of its own, as the frame thread does.
  w.cameras.erase(std::remove_if(w.cameras.begin(), w.cameras.end(), [](const auto& c) { return !c->present; }),
                  w.cameras.end());
}

// Brings the plugged-in cameras in line with the text, matching them by node number. Changes are
// collected in `announce` rather than sent, because the callers send them after releasing the
// world's mutex, which keeps it from being held together with the udev mutex.
void ApplyWorldLocked(World& w, const std::string& text, std::vector<std::pair<CameraSpec, bool>>* announce) {
  const std::vector<CameraSpec> specs = ParseWorld(text);
  for (auto& cam : w.cameras) {
    if (!cam->present) continue;
    auto it = std::find_if(specs.begin(), specs.end(), [&](const CameraSpec& s) { return s.node == cam->spec.node; });
    if (it == specs.end()) {
      // A missing line counts as pulling the camera out. To replace a camera by one with other
      // formats, the text has to lose the line once and then get the new one.
      GoneLocked(*cam);
      announce->push_back({cam->spec, false});
    } else {
      // Switches change on the fly; formats stay what they were while plugged in.
      cam->spec.busy = it->busy;
      cam->spec.eioAt = it->eioAt;
      cam->spec.goneAt = it->goneAt;
      cam->spec.badControl = it->badControl;
      cam->spec.maxBuffers = it->maxBuffers;
    }
  }
  ForgetGoneLocked(w);
  for (const auto& s : specs) {
    // Cameras that are already there were updated above. The test also covers two lines with the
    // same number: the first has just been added when the second is looked at, so the second is
    // ignored.
    const bool there = std::any_of(w.cameras.begin(), w.cameras.end(),
                                   [&](const auto& c) { return c->present && c->spec.node == s.node; });
    if (there) continue;
    auto cam = std::make_shared<Camera>();
    cam->spec = s;
    ResetControls(*cam);
    // The first format listed is the one in force until a program sets another.
    ApplyFormatLocked(*cam, s.formats.front());
    w.cameras.push_back(cam);
    // Set before the mutex is released, so that the path is known as ours as soon as another
    // thread can see the camera.
    w.nodesSeen |= std::uint64_t(1) << s.node;
    announce->push_back({s, true});
  }
}

// A file that is missing or cannot be read gives an empty text, which ParseWorld turns into no
// cameras. Deleting the control file therefore unplugs everything.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Must be called without the world's mutex; sending takes the udev mutex.
void Announce(const std::vector<std::pair<CameraSpec, bool>>& list) {
  for (const auto& [spec, added] : list) UdevAnnounce(spec, added);
}

// Re-reads the control file when it changed. Called at open and by the watcher.
void ReloadFile() {
  World& w = W();
  std::vector<std::pair<CameraSpec, bool>> announce;
  {
    std::lock_guard lock(w.mutex);
    // Empty when the cameras come from the QUOR_FAKE_V4L2 variable or the default, and before
    // Loaded() has run. There is nothing to read again in these cases.
    if (w.file.empty()) return;
    const std::string text = ReadText(w.file);
    // Comparing the text makes the call cheap to repeat, and it keeps an open() and the watcher
    // thread from both applying and announcing the same change: whoever comes second finds the
    // text already stored.
    if (text == w.lastText) return;
    w.lastText = text;
    ApplyWorldLocked(w, text, &announce);
  }
  Announce(announce);
}

void WatchFile(std::string path) {
  // The folder is watched and not the file itself. A test may replace the file by renaming a new
  // one over it, and a watch on the old file would not see the new one.
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_CREATE) < 0) {
    Complain("cannot watch " + path);
    return;
  }
  std::thread([fd, name] {
    // Signals belong to the program's threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      // One read can return several events, for example creation and closing of the same file, and
      // the folder may hold other files. All events are looked at first, and the text is read
      // again at most once.
      bool ours = false;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if (ev->len && name == ev->name) ours = true;
        // Event records vary in length: the name follows the fixed part and ev->len is the room it
        // takes, so the next record starts after both.
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
      if (ours) ReloadFile();
    }
  }).detach();
}

// Sets up the world on first use. The entry points call this rather than W(), so that the
// environment is read once, at the first call that concerns a camera, and not when the library is
// loaded.
World& Loaded() {
  World& w = W();
  bool watch = false;
  std::vector<std::pair<CameraSpec, bool>> announce;
  {
    std::lock_guard lock(w.mutex);
    if (w.loaded) return w;
    w.loaded = true;
    // The control file takes precedence over the text variable, and with neither set there is one
    // camera at node 0 with the default formats. A text variable that is set but empty gives no
    // cameras.
    std::string text = "camera 0";
    if (const char* f = std::getenv("QUOR_FAKE_V4L2_FILE"); f && *f) {
      w.file = f;
      text = w.lastText = ReadText(w.file);
      watch = true;
    } else if (const char* t = std::getenv("QUOR_FAKE_V4L2")) {
      text = t;
    }
    // The changes collected here are not sent to monitors: cameras present from the start are
    // found by enumeration, and events report later changes.
    ApplyWorldLocked(w, text, &announce);
  }
  // Started after the mutex is released. The watcher ends up in ReloadFile, which takes the same
  // mutex, and opening its descriptors passes through wrappers in this library.
  if (watch) WatchFile(w.file);
  return w;
}

// The present camera behind a /dev/videoN path; null for other paths.
std::shared_ptr<Camera> CameraAt(const char* path, bool* isVideoNode) {
  *isVideoNode = false;
  // Paths without the prefix return before Loaded() and before the lock, so calls on ordinary
  // files neither set up the world nor wait for a camera's work.
  if (!path || std::strncmp(path, "/dev/video", 10) != 0) return nullptr;
  const char* digits = path + 10;
  if (!*digits) return nullptr;
  // The rest must be digits alone, so a path like "/dev/video0x" is left to the real call.
  for (const char* p = digits; *p; ++p)
    if (*p < '0' || *p > '9') return nullptr;
  const int node = std::atoi(digits);
  // Checked before the shift below, which is limited to the 64 bits of nodesSeen.
  if (node > 63) return nullptr;
  World& w = Loaded();
  std::lock_guard lock(w.mutex);
  *isVideoNode = (w.nodesSeen >> node) & 1;  // ours, present or not
  for (auto& cam : w.cameras)
    if (cam->spec.node == node && cam->present) return cam;
  return nullptr;
}

// ---------------------------------------------------------------- pictures

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Fills the planes (luma full size, chroma 4:2:2) of frame `seq`.
void RenderPlanes(Camera& cam, std::uint32_t seq) {
  const int w = cam.width, h = cam.height;
  // Chroma has half the width and the full height. At 640x480 that is 307200 luma bytes and 153600
  // for each of U and V. The sizes follow the current format, so the vectors adapt when it
  // changes.
  cam.y.resize(std::size_t(w) * h);
  cam.u.resize(std::size_t(w / 2) * h);
  cam.v.resize(std::size_t(w / 2) * h);
  // The controls are read anew for each frame, so a write shows in the next frame rendered.
  const int brightness = cam.values[V4L2_CID_BRIGHTNESS], contrast = cam.values[V4L2_CID_CONTRAST];
  const int saturation = cam.values[V4L2_CID_SATURATION];
  // With automatic hue on, the manual setting is ignored, which agrees with the inactive flag that
  // ControlInactive reports. The control is in degrees and the functions below need radians.
  const double hue = (cam.values[V4L2_CID_HUE_AUTO] ? 0 : cam.values[V4L2_CID_HUE]) * M_PI / 180.0;
  std::uint8_t lumaRow[4096];
  // The pattern's luma depends on the column alone, so one line is computed and copied to all rows
  // below the number. Contrast 32 and brightness 0 leave it unchanged; with contrast 64, a luma of
  // 200 becomes 72 * 64 / 32 + 128 = 272 and is cut to 255.
  for (int x = 0; x < w; ++x)
    lumaRow[x] = static_cast<std::uint8_t>(Clamp((fv::PatternLuma(x, w) - 128) * contrast / 32 + 128 + brightness, 0, 255));
  const int cell = w / fv::kNumberBits;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* yr = &cam.y[std::size_t(y) * w];
    std::uint8_t* ur = &cam.u[std::size_t(y) * (w / 2)];
    std::uint8_t* vr = &cam.v[std::size_t(y) * (w / 2)];
    // The top rows carry the frame number, one cell per bit with the highest bit on the left, so a
    // reader can recover it from the picture. The controls do not touch these rows, and neutral
    // chroma keeps them grey.
    if (y < fv::kNumberRows) {
      for (int x = 0; x < w; ++x) {
        const int bit = x / cell;
        // Columns right of the last cell, left over when the width is no multiple of the bit
        // count, are dark. The bit test comes before the shift, whose count would otherwise turn
        // negative.
        yr[x] = bit < fv::kNumberBits && ((seq >> (fv::kNumberBits - 1 - bit)) & 1) ? 235 : 16;
      }
      std::memset(ur, 128, std::size_t(w / 2));
      std::memset(vr, 128, std::size_t(w / 2));
      continue;
    }
    std::memcpy(yr, lumaRow, std::size_t(w));
    // V is neutral before the hue turns the colour.
    const double du = fv::PatternU(y, h) - 128;
    // Saturation 64 is the neutral factor. With hue 0, a U of 160 is 32 above grey; saturation 128
    // doubles that to 64 and gives 192, while V stays at 128.
    const double ru = du * std::cos(hue) * saturation / 64.0;
    const double rv = du * std::sin(hue) * saturation / 64.0;
    std::memset(ur, Clamp(int(std::lround(128 + ru)), 0, 255), std::size_t(w / 2));
    std::memset(vr, Clamp(int(std::lround(128 + rv)), 0, 255), std::size_t(w / 2));
  }
}

// For the planar formats this is the length of a luma line, and for JPEG it is 0, since compressed
// data has no lines.
std::uint32_t BytesPerLine(std::uint32_t fourcc, int w) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY: return std::uint32_t(w) * 2;
    case V4L2_PIX_FMT_RGB24: return std::uint32_t(w) * 3;
    case V4L2_PIX_FMT_MJPEG: return 0;
    default: return std::uint32_t(w);
  }
}

// The buffer length follows from this, so it must be at least what RenderFrame writes. At 640x480,
// NV12 needs 460800 bytes and YUYV 614400. For JPEG it is just the room available; the used size
// varies from frame to frame.
std::uint32_t SizeImage(std::uint32_t fourcc, int w, int h) {
  switch (fourcc) {
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420: return std::uint32_t(w) * h * 3 / 2;
    case V4L2_PIX_FMT_GREY: return std::uint32_t(w) * h;
    case V4L2_PIX_FMT_RGB24: return std::uint32_t(w) * h * 3;
    default: return std::uint32_t(w) * h * 2;  // packed 4:2:2, and the JPEG's room
  }
}

// Writes frame `seq` in the current format; returns the bytes used (0: failed).
std::size_t RenderFrame(Camera& cam, std::uint32_t seq, std::uint8_t* out, std::size_t room) {
  RenderPlanes(cam, seq);
  const int w = cam.width, h = cam.height, cw = w / 2;
  const std::uint8_t *Y = cam.y.data(), *U = cam.u.data(), *V = cam.v.data();
  switch (cam.fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY: {
      const bool yuyv = cam.fourcc == V4L2_PIX_FMT_YUYV;
      for (int y = 0; y < h; ++y) {
        // Four bytes hold two neighbouring pixels, which share one U and one V. That matches the
        // 4:2:2 planes directly, with no chroma scaling.
        std::uint8_t* o = out + std::size_t(y) * w * 2;
        for (int x = 0; x < cw; ++x) {
          const std::uint8_t y0 = Y[y * w + 2 * x], y1 = Y[y * w + 2 * x + 1], u = U[y * cw + x], v = V[y * cw + x];
          if (yuyv) {
            o[4 * x] = y0, o[4 * x + 1] = u, o[4 * x + 2] = y1, o[4 * x + 3] = v;
          } else {
            o[4 * x] = u, o[4 * x + 1] = y0, o[4 * x + 2] = v, o[4 * x + 3] = y1;
          }
        }
      }
      return std::size_t(w) * h * 2;
    }
    case V4L2_PIX_FMT_GREY: std::memcpy(out, Y, std::size_t(w) * h); return std::size_t(w) * h;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420: {
      std::memcpy(out, Y, std::size_t(w) * h);
      std::uint8_t* c = out + std::size_t(w) * h;
      // These formats have half the chroma rows of the rendered planes. Each second row is taken
      // and the others dropped, without averaging.
      const int ch = h / 2;
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          const std::uint8_t u = U[2 * y * cw + x], v = V[2 * y * cw + x];
          if (cam.fourcc == V4L2_PIX_FMT_NV12) {
            // NV12 interleaves U and V, so a chroma row is as long as a luma row. The other two
            // formats store one whole plane after the other, each cw * ch bytes, and differ in
            // which comes first.
            c[y * w + 2 * x] = u, c[y * w + 2 * x + 1] = v;
          } else {
            std::uint8_t* first = c + y * cw + x;
            std::uint8_t* second = c + cw * ch + y * cw + x;
            *first = cam.fourcc == V4L2_PIX_FMT_YUV420 ? u : v;
            *second = cam.fourcc == V4L2_PIX_FMT_YUV420 ? v : u;
          }
        }
      return std::size_t(w) * h * 3 / 2;
    }
    case V4L2_PIX_FMT_RGB24:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Integer conversion from limited-range YUV with 8 fraction bits; the added 128 rounds.
          // White with luma 235 and neutral chroma gives (298 * 219 + 128) >> 8 = 255, and luma 16
          // gives 0. Colours outside the range are cut by Clamp.
          const int c = Y[y * w + x] - 16, d = U[y * cw + x / 2] - 128, e = V[y * cw + x / 2] - 128;
          std::uint8_t* o = out + (std::size_t(y) * w + x) * 3;
          o[0] = std::uint8_t(Clamp((298 * c + 409 * e + 128) >> 8, 0, 255));
          o[1] = std::uint8_t(Clamp((298 * c - 100 * d - 208 * e + 128) >> 8, 0, 255));
          o[2] = std::uint8_t(Clamp((298 * c + 516 * d + 128) >> 8, 0, 255));
        }
      return std::size_t(w) * h * 3;
    case V4L2_PIX_FMT_MJPEG: {
      // The compressor is created at the first JPEG frame and kept for later ones; the camera's
      // destructor frees it.
      if (!cam.jpeg) cam.jpeg = tjInitCompress();
      if (!cam.jpeg) return 0;
      const unsigned char* planes[3] = {Y, U, V};
      const int strides[3] = {w, cw, cw};
      // A null pointer lets TurboJPEG allocate the output, so tjFree has to follow on the error
      // path as well as after the copy.
      unsigned char* jpeg = nullptr;
      unsigned long size = 0;
      if (tjCompressFromYUVPlanes(cam.jpeg, planes, w, strides, h, TJSAMP_422, &jpeg, &size, 90, TJFLAG_FASTDCT) != 0) {
        tjFree(jpeg);
        return 0;
      }
      // A picture larger than the buffer counts as failed. The caller then delivers the buffer
      // with no bytes and the error flag, rather than a truncated JPEG.
      const std::size_t used = size <= room ? size : 0;
      if (used) std::memcpy(out, jpeg, used);
      tjFree(jpeg);
      return used;
    }
    default: return 0;
  }
}

// The frame thread of a streaming camera: at each frame time, fills the
// oldest queued buffer, or drops the frame when none is queued.
void Pump(std::shared_ptr<Camera> cam) {
  // Signals are blocked so that handlers of the program do not run on this thread, which holds the
  // world's mutex while it draws.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  World& w = W();
  // Held for the whole loop except while waiting and while announcing a removal. The buffers and
  // the format therefore cannot change under a frame being drawn.
  std::unique_lock lock(w.mutex);
  // Computed once, which is why VIDIOC_S_PARM refuses a new rate while streaming. At 30 fps it is
  // 33333333 ns, and the first frame comes one period after the start.
  const auto period = std::chrono::nanoseconds(1000000000LL / std::max(cam->rate, 1));
  auto next = Clock::now() + period;
  while (cam->streaming && cam->present) {
    // Any return other than a timeout is a notification or a spurious wake, so the loop condition
    // is tested again and the wait goes on to the same point in time.
    if (cam->wake.wait_until(lock, next) != std::cv_status::timeout) continue;
    if (!cam->streaming || !cam->present) break;
    // Like a sensor, the camera keeps its own beat: slots the thread slept
    // through are frames lost, and each frame carries its slot's time.
    const auto now = Clock::now();
    // With a period of 33 ms, a slot due at 100 and a wake at 170, the slots at 100 and 133 are
    // counted as late and the frame gets the time 166. Adding periods to the old time, and not to
    // the current one, keeps delays from shifting later frames.
    while (now >= next + period) {
      next += period;
      ++cam->sequence;
      ++cam->counts.late;
    }
    const auto slot = next;
    next += period;
    // The number is used up whether or not a buffer is free, so a starved frame leaves a gap in
    // the sequence as well.
    const std::uint32_t seq = cam->sequence++;
    // Compared with >= because the exact number may have been one of the late slots skipped above.
    if (cam->spec.goneAt >= 0 && long(seq) >= cam->spec.goneAt) {
      const CameraSpec spec = cam->spec;
      GoneLocked(*cam);
      ForgetGoneLocked(w);
      // Announcing takes the udev mutex, so the world's mutex is released first. The settings were
      // copied before, because they may not be read without the lock.
      lock.unlock();
      UdevAnnounce(spec, false);
      lock.lock();
      break;
    }
    auto it = std::find_if(cam->buffers.begin(), cam->buffers.end(), [](const Buffer& b) { return b.state == Buffer::Queued; });
    if (it == cam->buffers.end()) {
      ++cam->counts.starved;  // nobody gave a buffer back: the frame is lost
      // A filled buffer not yet dequeued: the reader is slow, not holding.
      const bool held = std::none_of(cam->buffers.begin(), cam->buffers.end(),
                                     [](const Buffer& b) { return b.state == Buffer::Done; });
      cam->starvedRun = held ? cam->starvedRun + 1 : 0;
      // Tested for equality, so one long period without buffers counts as a single stall however
      // long it lasts.
      if (cam->starvedRun == fv::kStallSlots) ++cam->counts.stalls;
      continue;
    }
    // This call goes through the mmap wrapper below while the world's mutex is held. It cannot
    // block on itself, because the wrapper takes the mutex for camera descriptors alone, and a
    // memfd is not in the table.
    auto* mem = static_cast<std::uint8_t*>(
        mmap(nullptr, it->info.length, PROT_READ | PROT_WRITE, MAP_SHARED, it->memfd, 0));
    if (mem == MAP_FAILED) continue;
    const std::size_t used = RenderFrame(*cam, seq, mem, it->info.length);
    munmap(mem, it->info.length);
    // steady_clock is CLOCK_MONOTONIC, the clock the buffers are flagged with.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(slot.time_since_epoch()).count();
    // A frame that could not be drawn is delivered all the same, with 0 bytes and the error flag
    // set below, so the reader gets its buffer back.
    it->info.bytesused = std::uint32_t(used);
    it->info.sequence = seq;
    it->info.timestamp.tv_sec = us / 1000000;
    it->info.timestamp.tv_usec = us % 1000000;
    it->info.flags = (it->info.flags & ~V4L2_BUF_FLAG_QUEUED) | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
                     (used ? 0 : V4L2_BUF_FLAG_ERROR);
    it->info.field = V4L2_FIELD_NONE;
    it->state = Buffer::Done;
    ++cam->counts.filled;
    cam->starvedRun = 0;
    // Buffers are dequeued in the order they were filled.
    std::rotate(it, it + 1, cam->buffers.end());
    // One signal for each filled buffer; VIDIOC_DQBUF takes one off per buffer, so the descriptor
    // is readable as long as a finished buffer waits.
    if (cam->owner) SignalFd(cam->owner->fd);
    cam->wake.notify_all();
  }
}

// Ends the frame thread and returns with the lock held again. It is released in between, so
// callers must not rely on anything they read from the camera before the call.
void StopPumpLocked(Camera& cam, std::unique_lock<std::mutex>& lock) {
  cam.streaming = false;
  cam.wake.notify_all();
  if (cam.pump.joinable()) {
    // Moved out while still locked, so that nobody who gets the mutex during the join can find the
    // thread and join it a second time.
    std::thread t = std::move(cam.pump);
    // The frame thread needs the mutex to leave its wait and see that streaming has ended; joining
    // with the mutex held would block for ever.
    lock.unlock();
    if (t.get_id() != std::this_thread::get_id()) t.join(); else t.detach();
    lock.lock();
  }
}

void FreeBuffersLocked(Camera& cam) {
  // No stream may be running here, since the frame thread maps these descriptors. Closing them
  // does not disturb a program that still has the memory mapped: the mapping keeps the memory
  // until it is removed.
  for (const Buffer& b : cam.buffers) ::close(b.memfd);
  cam.buffers.clear();
  cam.owner = nullptr;
}

// The buffer of the given index in a sorted-by-fill-order vector.
Buffer* FindBuffer(Camera& cam, std::uint32_t index) {
  // The result points into the vector and is invalid as soon as buffers are added, erased or
  // moved.
  for (auto& b : cam.buffers)
    if (b.info.index == index) return &b;
  return nullptr;
}

const ControlDef* FindControl(std::uint32_t id) {
  for (const auto& c : kControls)
    if (c.id == id) return &c;
  return nullptr;
}

// Tells whether an automatic mode currently overrides the control. Exposure time belongs to a
// menu: its default 3 differs from the manual setting 1, so the time is inactive. Gain belongs to
// a switch that starts at 0, so gain is active. The result is reported to callers; it does not
// make a write fail.
bool ControlInactive(Camera& cam, const ControlDef& c) {
  if (!c.autoId) return false;
  const ControlDef* a = FindControl(c.autoId);
  if (!a) return false;
  const std::int32_t mode = cam.values[c.autoId];
  return a->type == V4L2_CTRL_TYPE_MENU ? mode != a->manualValue : mode != 0;
}

// Compares letters and digits alone, ignoring case, because a word of the control text cannot
// contain spaces. "white_balance_automatic" and "White Balance, Automatic" both become
// "whitebalanceautomatic".
bool ControlNameIs(const ControlDef& c, const std::string& name) {
  std::string n;
  for (const char* p = c.name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) n += char(std::tolower(static_cast<unsigned char>(*p)));
  std::string want;
  for (char ch : name)
    if (std::isalnum(static_cast<unsigned char>(ch))) want += char(std::tolower(static_cast<unsigned char>(ch)));
  return n == want;
}

// The control after `id` in id order (the V4L2 "next" rule); class controls are not listed.
const ControlDef* NextControl(std::uint32_t id) {
  // Looks through the whole table for the smallest id above the given one, so the walk does not
  // depend on the order of the rows. Starting from 0 it reaches each control once, and null after
  // the last.
  const ControlDef* best = nullptr;
  for (const auto& c : kControls)
    if (c.id > id && (!best || c.id < best->id)) best = &c;
  return best;
}

int QueryCtrl(Camera& cam, v4l2_queryctrl* q) {
  // With the "next" flag the id is a starting point, else it must match exactly. EINVAL after the
  // last control is what ends a program's walk through the list.
  const bool next = q->id & V4L2_CTRL_FLAG_NEXT_CTRL;
  const std::uint32_t id = q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
  const ControlDef* c = next ? NextControl(id) : FindControl(id);
  if (!c) return EINVAL;
  // The struct is input and output at once, so it may be cleared only after the id has been read
  // from it.
  std::memset(q, 0, sizeof *q);
  q->id = c->id;
  q->type = c->type;
  std::snprintf(reinterpret_cast<char*>(q->name), sizeof q->name, "%s", c->name);
  q->minimum = c->min;
  q->maximum = c->max;
  q->step = c->step;
  q->default_value = c->def;
  if (ControlInactive(cam, *c)) q->flags |= V4L2_CTRL_FLAG_INACTIVE;
  // These are the automatic controls named in the table's autoId column; the flag tells a program
  // that writing them changes the state of other controls, so it should query those again.
  if (c->id == V4L2_CID_AUTO_WHITE_BALANCE || c->id == V4L2_CID_EXPOSURE_AUTO || c->id == V4L2_CID_AUTOGAIN ||
      c->id == V4L2_CID_HUE_AUTO)
    q->flags |= V4L2_CTRL_FLAG_UPDATE;
  return 0;
}

// The control named by bad-control fails on reading with EIO but can still be written, since
// writes go through CheckWrite.
int ReadCtrl(Camera& cam, std::uint32_t id, std::int32_t* value) {
  const ControlDef* c = FindControl(id);
  if (!c) return EINVAL;
  if (!cam.spec.badControl.empty() && ControlNameIs(*c, cam.spec.badControl)) return EIO;
  *value = cam.values[id];
  return 0;
}

// Checks a write without doing it. For the exposure menu, 5 gives ERANGE, while 2 is within the
// range but has no entry and gives EINVAL.
int CheckWrite(std::uint32_t id, std::int32_t value) {
  const ControlDef* c = FindControl(id);
  if (!c) return EINVAL;
  if (value < c->min || value > c->max) return ERANGE;
  if (c->type == V4L2_CTRL_TYPE_MENU && !MenuItem(id, value)) return EINVAL;
  return 0;
}

enum class ControlAccess { Get, Try, Set };

// Every control call, plain or extended, on a list of controls (a plain call
// is a list of one). All or nothing, like the kernel: each control is checked
// before any is read or written. A failure sets *errorIdx to the failing
// control, or for a set to `count` (the kernel's "none was written").
void PublishControlsLocked(const Camera& cam);

int AccessControls(Camera& cam, ControlAccess how, v4l2_ext_control* list, std::uint32_t count,
                   std::uint32_t* errorIdx) {
  // The first pass only checks, so an error in the last control leaves the earlier ones as they
  // were.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int32_t value = 0;
    const int err =
        how == ControlAccess::Get ? ReadCtrl(cam, list[i].id, &value) : CheckWrite(list[i].id, list[i].value);
    if (err) {
      *errorIdx = how == ControlAccess::Set ? count : i;
      return err;
    }
  }
  // Nothing can fail in this pass: the mutex has been held since the checks. For a get the list
  // receives the values read; for a try or a set each entry gets back the value it came with.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int32_t value = list[i].value;  // the struct is packed: no pointer into it
    if (how == ControlAccess::Get) ReadCtrl(cam, list[i].id, &value);
    if (how == ControlAccess::Set) cam.values[list[i].id] = value;
    list[i].value = value;
  }
  // Written once for the list and not once per control, so a reader of the file does not see half
  // of a combined write.
  if (how == ControlAccess::Set) PublishControlsLocked(cam);
  return 0;
}

// QUOR_FAKE_V4L2_CONTROLS names a file that holds, after every write, the
// controls of the camera written ("video<N> <control id> <value>" lines,
// replaced whole), so that a test outside the process reads them back.
void PublishControlsLocked(const Camera& cam) {
  // The variable is read at the first write and remembered for the life of the process.
  static const char* const path = std::getenv("QUOR_FAKE_V4L2_CONTROLS");
  if (!path || !*path) return;
  std::ostringstream text;
  for (const auto& [id, value] : cam.values) text << "video" << cam.spec.node << " " << id << " " << value << "\n";
  // The text goes to a second file that is then renamed over the first, so another process reads
  // either the old list or the new one, complete.
  const std::string tmp = std::string(path) + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text.str();
  }
  std::rename(tmp.c_str(), path);
}

// The control requests, plain and extended, by what they do.
struct ControlCall {
  std::uint32_t request;
  ControlAccess how;
  bool list;  // a v4l2_ext_controls list; else one v4l2_control
};
// Requests that are not in this table and have no case in Handle end in ENOTTY.
constexpr ControlCall kControlCalls[] = {
    {VIDIOC_G_CTRL, ControlAccess::Get, false},     {VIDIOC_S_CTRL, ControlAccess::Set, false},
    {VIDIOC_G_EXT_CTRLS, ControlAccess::Get, true}, {VIDIOC_S_EXT_CTRLS, ControlAccess::Set, true},
    {VIDIOC_TRY_EXT_CTRLS, ControlAccess::Try, true},
};

const ControlCall* FindControlCall(std::uint32_t request) {
  for (const auto& c : kControlCalls)
    if (c.request == request) return &c;
  return nullptr;
}

int ControlRequest(Camera& cam, const ControlCall& call, void* arg) {
  if (call.list) {
    auto* e = static_cast<v4l2_ext_controls*>(arg);
    // Limits the list and refuses a null pointer for a list that claims entries. An empty list is
    // accepted and succeeds.
    if (e->count > 64 || (e->count && !e->controls)) return EINVAL;
    return AccessControls(cam, call.how, e->controls, e->count, &e->error_idx);
  }
  auto* c = static_cast<v4l2_control*>(arg);
  // The plain call becomes a list of one, so both forms share the same checks. Its value is copied
  // back on success alone, which leaves the caller's struct untouched by an error.
  v4l2_ext_control one{};
  one.id = c->id;
  one.value = c->value;
  std::uint32_t errorIdx = 0;
  const int err = AccessControls(cam, call.how, &one, 1, &errorIdx);
  if (!err) c->value = one.value;
  return err;
}

// Finds the format nearest to a request. Among yuyv 640x480 and 1280x720, asking for 800x600 costs
// 160 + 120 = 280 and 480 + 120 = 600, so 640x480 wins; on a tie the one listed first stays. An
// unknown pixel format is replaced by that of the first entry, so the result is not null.
const FormatSpec* PickFormat(const Camera& cam, std::uint32_t fourcc, int w, int h) {
  const FormatSpec* best = nullptr;
  long bestCost = 0;
  bool fourccKnown = false;
  for (const auto& f : cam.spec.formats) fourccKnown |= f.fourcc == fourcc;
  const std::uint32_t want = fourccKnown ? fourcc : cam.spec.formats.front().fourcc;
  for (const auto& f : cam.spec.formats) {
    if (f.fourcc != want) continue;
    const long cost = std::labs(long(f.width) - w) + std::labs(long(f.height) - h);
    if (!best || cost < bestCost) best = &f, bestCost = cost;
  }
  return best;
}

const FormatSpec* CurrentFormat(const Camera& cam) {
  for (const auto& f : cam.spec.formats)
    if (f.fourcc == cam.fourcc && f.width == cam.width && f.height == cam.height) return &f;
  return &cam.spec.formats.front();
}

void FillPix(v4l2_pix_format* p, std::uint32_t fourcc, int w, int h) {
  std::memset(p, 0, sizeof *p);
  p->width = std::uint32_t(w);
  p->height = std::uint32_t(h);
  p->pixelformat = fourcc;
  p->field = V4L2_FIELD_NONE;
  p->bytesperline = BytesPerLine(fourcc, w);
  p->sizeimage = SizeImage(fourcc, w, h);
  p->colorspace = fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
}

// One V4L2 request on an open file; 0 or an errno. The world's mutex is held.
int Handle(OpenFile& file, std::uint32_t request, void* arg, std::unique_lock<std::mutex>& lock) {
  // The lock is passed in because two requests let go of it: a blocking VIDIOC_DQBUF while it
  // waits and VIDIOC_STREAMOFF while it joins the frame thread. The others run from start to end
  // under it.
  Camera& cam = *file.cam;
  // One test covers all requests of a pulled-out camera, VIDIOC_STREAMOFF included; its buffers
  // are then freed when the file is closed.
  if (!cam.present) return ENODEV;
  if (!arg && request != VIDIOC_LOG_STATUS) return EFAULT;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* c = static_cast<v4l2_capability*>(arg);
      std::memset(c, 0, sizeof *c);
      std::snprintf(reinterpret_cast<char*>(c->driver), sizeof c->driver, "quor_fake_v4l2");
      std::snprintf(reinterpret_cast<char*>(c->card), sizeof c->card, "%s", cam.spec.name.c_str());
      std::snprintf(reinterpret_cast<char*>(c->bus_info), sizeof c->bus_info, "usb-0000:00:14.0-%d", cam.spec.node + 1);
      c->version = (6u << 16) | (1u << 8);
      c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
      // Both fields are filled, and the extra flag tells the program that device_caps is valid.
      c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      // The camera lists sizes, but this request counts pixel formats, so repeats are dropped.
      // With yuyv 640x480, yuyv 320x240 and mjpg 1280x720, index 0 is YUYV, 1 is Motion-JPEG and 2
      // ends the list with EINVAL.
      std::vector<std::uint32_t> seen;
      for (const auto& s : cam.spec.formats)
        if (std::find(seen.begin(), seen.end(), s.fourcc) == seen.end()) seen.push_back(s.fourcc);
      if (f->index >= seen.size()) return EINVAL;
      const std::uint32_t index = f->index, fourcc = seen[index];
      std::memset(f, 0, sizeof *f);
      f->index = index;
      f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      f->pixelformat = fourcc;
      f->flags = fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
      std::snprintf(reinterpret_cast<char*>(f->description), sizeof f->description, "%s", FourccName(fourcc));
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      std::uint32_t n = 0;
      for (const auto& f : cam.spec.formats) {
        if (f.fourcc != s->pixel_format) continue;
        // n counts just the sizes of the requested pixel format, so the caller's index runs from 0
        // for each format.
        if (n++ != s->index) continue;
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = std::uint32_t(f.width);
        s->discrete.height = std::uint32_t(f.height);
        return 0;
      }
      return EINVAL;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* i = static_cast<v4l2_frmivalenum*>(arg);
      for (const auto& f : cam.spec.formats) {
        if (f.fourcc != i->pixel_format || std::uint32_t(f.width) != i->width || std::uint32_t(f.height) != i->height)
          continue;
        // The size matched, so an index past its rates ends the enumeration for this size.
        if (i->index >= f.rates.size()) return EINVAL;
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        i->discrete.numerator = 1;
        i->discrete.denominator = std::uint32_t(f.rates[i->index]);
        return 0;
      }
      return EINVAL;
    }
    case VIDIOC_G_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      FillPix(&f->fmt.pix, cam.fourcc, cam.width, cam.height);
      return 0;
    }
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      // An unsupported size is not an error: the nearest one is chosen and written back, and the
      // program has to read what it got. VIDIOC_TRY_FMT gives the same answer without changing
      // anything, also on a busy camera.
      const FormatSpec* pick = PickFormat(cam, f->fmt.pix.pixelformat, int(f->fmt.pix.width), int(f->fmt.pix.height));
      if (request == VIDIOC_S_FMT) {
        if (cam.spec.busy) return EBUSY;
        // Existing buffers were sized for the current format, so it stays fixed until they are
        // freed, even for the file that owns them.
        if (cam.owner && (cam.owner != &file || !cam.buffers.empty())) return EBUSY;
        ApplyFormatLocked(cam, *pick);
      }
      FillPix(&f->fmt.pix, pick->fourcc, pick->width, pick->height);
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (request == VIDIOC_S_PARM) {
        if (cam.streaming) return EBUSY;
        const auto& tpf = p->parm.capture.timeperframe;
        // The request is an interval and the table holds rates, so it is inverted: 1001/30000 s
        // becomes 29.97 and selects 30. A numerator of 0 gives 0, which leaves the rate unchanged.
        const double want = tpf.numerator ? double(tpf.denominator) / tpf.numerator : 0;
        const FormatSpec* f = CurrentFormat(cam);
        int best = f->rates.front();
        for (int r : f->rates)
          if (std::fabs(r - want) < std::fabs(best - want)) best = r;
        if (want > 0) cam.rate = best;
      }
      // The rate in force is reported back after a set too, since it can differ from the one
      // requested.
      std::memset(&p->parm, 0, sizeof p->parm);
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe.numerator = 1;
      p->parm.capture.timeperframe.denominator = std::uint32_t(cam.rate);
      p->parm.capture.readbuffers = 0;
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto* in = static_cast<v4l2_input*>(arg);
      if (in->index != 0) return EINVAL;
      std::memset(in, 0, sizeof *in);
      std::snprintf(reinterpret_cast<char*>(in->name), sizeof in->name, "Camera 1");
      in->type = V4L2_INPUT_TYPE_CAMERA;
      return 0;
    }
    case VIDIOC_G_INPUT: *static_cast<int*>(arg) = 0; return 0;
    case VIDIOC_S_INPUT: return *static_cast<int*>(arg) == 0 ? 0 : EINVAL;
    case VIDIOC_QUERYCTRL: return QueryCtrl(cam, static_cast<v4l2_queryctrl*>(arg));
    case VIDIOC_QUERY_EXT_CTRL: {
      auto* e = static_cast<v4l2_query_ext_ctrl*>(arg);
      v4l2_queryctrl q{};
      q.id = e->id;
      // Reuses the plain query, "next" flag included, and widens its result, so both requests
      // describe a control in the same way.
      if (const int err = QueryCtrl(cam, &q)) return err;
      std::memset(e, 0, sizeof *e);
      e->id = q.id;
      e->type = q.type;
      std::memcpy(e->name, q.name, sizeof q.name);
      e->minimum = q.minimum;
      e->maximum = q.maximum;
      e->step = std::uint64_t(q.step);
      e->default_value = q.default_value;
      e->flags = q.flags;
      e->elem_size = 4;
      e->elems = 1;
      e->nr_of_dims = 0;
      return 0;
    }
    case VIDIOC_QUERYMENU: {
      auto* m = static_cast<v4l2_querymenu*>(arg);
      const ControlDef* c = FindControl(m->id);
      // The index is unsigned in the struct; a huge one turns negative in the cast and is caught
      // by the lower limit.
      if (!c || c->type != V4L2_CTRL_TYPE_MENU || std::int32_t(m->index) < c->min || std::int32_t(m->index) > c->max)
        return EINVAL;
      const char* text = MenuItem(m->id, std::int32_t(m->index));
      if (!text) return EINVAL;
      std::snprintf(reinterpret_cast<char*>(m->name), sizeof m->name, "%s", text);
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (r->memory != V4L2_MEMORY_MMAP) return EINVAL;
      if (cam.spec.busy || (cam.owner && cam.owner != &file)) return EBUSY;
      if (cam.streaming) return EBUSY;
      // The old buffers go before the new count is looked at, so a count of 0 is the way to free
      // them and give up the queue.
      FreeBuffersLocked(cam);
      DrainEventfd(file.fd);
      r->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;  // and VIDIOC_EXPBUF, as any MMAP queue
      std::memset(r->reserved, 0, sizeof r->reserved);
      if (r->count == 0) return 0;
      // What was asked, at least 2, at most the driver's limit (uvcvideo's rule).
      r->count = std::clamp<std::uint32_t>(r->count, 2, cam.spec.maxBuffers);
      const long page = sysconf(_SC_PAGESIZE);
      const std::size_t size = SizeImage(cam.fourcc, cam.width, cam.height);
      // Rounded up to whole pages: 1280x720 in NV12 takes 1382400 bytes, which is 337.5 pages of
      // 4096, so the stride is 338 pages or 1384448 bytes.
      cam.bufferSize = (size + std::size_t(page) - 1) / std::size_t(page) * std::size_t(page);
      // From here on other open files get EBUSY, until this one frees its buffers or is closed.
      cam.owner = &file;
      for (std::uint32_t i = 0; i < r->count; ++i) {
        Buffer b;
        // One memfd a buffer, so that an exported buffer is that buffer alone.
        b.memfd = memfd_create("quor_fake_v4l2", MFD_CLOEXEC);
        if (b.memfd < 0 || ftruncate(b.memfd, off_t(cam.bufferSize)) != 0) {
          if (b.memfd >= 0) ::close(b.memfd);
          // Frees the buffers made so far and gives up the ownership taken above, so a failed
          // request leaves no half-built queue.
          FreeBuffersLocked(cam);
          return ENOMEM;
        }
        b.info.index = i;
        b.info.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.info.memory = V4L2_MEMORY_MMAP;
        b.info.length = std::uint32_t(size);
        // Just a key that tells the buffers apart: the mmap wrapper looks it up and maps the
        // buffer's own memfd from its start.
        b.info.m.offset = std::uint32_t(i * cam.bufferSize);
        b.info.field = V4L2_FIELD_NONE;
        b.info.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        cam.buffers.push_back(b);
      }
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      // Without an owner no buffers exist, which is a wrong call (EINVAL); with another owner the
      // queue is in use (EBUSY).
      if (cam.owner != &file) return cam.owner ? EBUSY : EINVAL;
      if (request == VIDIOC_DQBUF) {
        // The wait below releases the mutex, so after each wake the camera may be gone or the
        // stream stopped. Everything is tested again before a buffer is taken.
        for (;;) {
          if (!cam.present) return ENODEV;
          if (!cam.streaming) return EINVAL;
          auto it = std::find_if(cam.buffers.begin(), cam.buffers.end(), [](const Buffer& x) { return x.state == Buffer::Done; });
          if (it != cam.buffers.end()) {
            // Taken for the failing frame as well, so that signals and finished buffers stay equal
            // in number.
            TakeFd(file.fd);
            // Happens once per stream, as VIDIOC_STREAMON clears the mark. The comparison uses >=
            // because the exact frame may have been lost before it reached a buffer.
            if (cam.spec.eioAt >= 0 && !cam.eioDone && long(it->info.sequence) >= cam.spec.eioAt) {
              // A transfer error: this frame is lost, its buffer goes back in line.
              cam.eioDone = true;
              it->state = Buffer::Queued;
              it->info.flags = (it->info.flags & ~V4L2_BUF_FLAG_DONE) | V4L2_BUF_FLAG_QUEUED;
              return EIO;
            }
            it->state = Buffer::Dequeued;
            it->info.flags &= ~(V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_QUEUED);
            // Copying the whole struct would overwrite this field of the caller's, so it is saved
            // and put back.
            const std::uint32_t reserved2 = b->reserved2;
            *b = it->info;
            b->reserved2 = reserved2;
            return 0;
          }
          if (file.nonblock) return EAGAIN;
          // Wakes when a frame is finished, the stream stops or the camera is pulled out.
          cam.wake.wait(lock);
        }
      }
      Buffer* buf = FindBuffer(cam, b->index);
      if (!buf || b->memory != V4L2_MEMORY_MMAP) return EINVAL;
      if (request == VIDIOC_QBUF) {
        // Queueing a buffer twice, or one that is filled but not yet dequeued, is refused;
        // otherwise the camera could write into it while the program reads.
        if (buf->state != Buffer::Dequeued) return EINVAL;
        buf->state = Buffer::Queued;
        buf->info.flags = (buf->info.flags & ~(V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_ERROR)) | V4L2_BUF_FLAG_QUEUED;
        buf->info.bytesused = 0;
        // Queued buffers are filled in the order they were queued.
        const Buffer copy = *buf;
        // Erasing shifts the elements and leaves buf pointing at another buffer or past the end,
        // so the copy was taken first and is the one used from here on.
        cam.buffers.erase(cam.buffers.begin() + (buf - cam.buffers.data()));
        cam.buffers.push_back(copy);
        *b = copy.info;
        return 0;
      }
      *b = buf->info;
      return 0;
    }
    case VIDIOC_EXPBUF: {
      // A descriptor of the buffer's own memory: another process maps it and
      // sees each frame the camera writes there.
      auto* e = static_cast<v4l2_exportbuffer*>(arg);
      if (e->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || e->plane != 0 || (e->flags & ~(O_CLOEXEC | O_ACCMODE)))
        return EINVAL;
      if (cam.owner != &file) return cam.owner ? EBUSY : EINVAL;
      const Buffer* buf = FindBuffer(cam, e->index);
      if (!buf) return EINVAL;
      // The duplicate refers to the same memory and keeps it alive by itself, so an importer can
      // still use it after the queue has been freed.
      const int fd = ::fcntl(buf->memfd, (e->flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
      if (fd < 0) return errno;
      e->fd = fd;
      return 0;
    }
    case VIDIOC_STREAMON: {
      if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (cam.spec.busy) return EBUSY;
      if (cam.owner != &file || cam.buffers.empty()) return cam.owner ? EBUSY : EINVAL;
      // Starting a running stream again succeeds and changes nothing; in particular no second
      // frame thread is started.
      if (cam.streaming) return 0;
      cam.streaming = true;
      cam.sequence = 0;
      cam.eioDone = false;
      // The thread gets its own reference to the camera and waits for the mutex until this request
      // returns. Assigning over a joinable thread would end the program; that cannot happen here,
      // because StopPumpLocked empties the member, and a thread that ended by unplugging is shut
      // off by the ENODEV test above.
      cam.pump = std::thread(Pump, file.cam);
      return 0;
    }
    case VIDIOC_STREAMOFF: {
      if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      if (cam.owner != &file) return cam.owner ? EBUSY : 0;
      // The frame thread must have ended before the buffer states are reset, or it could fill one
      // more buffer afterwards.
      StopPumpLocked(cam, lock);
      // Queued and finished buffers alike go back to the program, and unread frames are lost. All
      // of them have to be queued again before the next start delivers anything.
      for (auto& b : cam.buffers) {
        b.state = Buffer::Dequeued;
        b.info.flags &= ~(V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_QUEUED);
      }
      DrainEventfd(file.fd);
      return 0;
    }
    case VIDIOC_LOG_STATUS: return 0;
    default: {
      const ControlCall* call = FindControlCall(request);
      return call ? ControlRequest(cam, *call, arg) : ENOTTY;
    }
  }
}

int OpenCamera(const char* path, int flags) {
  ReloadFile();
  bool ours = false;
  std::shared_ptr<Camera> cam = CameraAt(path, &ours);
  if (!cam) {
    errno = ENOENT;
    return -1;
  }
  World& w = W();
  std::lock_guard lock(w.mutex);
  // The mutex was free between the lookup and this point, so the camera may have been pulled out
  // meanwhile.
  if (!cam->present) {
    errno = ENOENT;
    return -1;
  }
  // The eventfd itself is non-blocking in each case, because the library reads it until it is
  // empty. The O_NONBLOCK of the caller is kept in OpenFile and decides whether VIDIOC_DQBUF
  // waits.
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_SEMAPHORE | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
  if (fd < 0) return -1;
  // The table could not hold this descriptor, and without an entry later calls on it would go to
  // the real functions, which would see a bare eventfd.
  if (fd >= kMaxFd) {
    ::close(fd);
    errno = EMFILE;
    return -1;
  }
  auto* file = new OpenFile;
  file->fd = fd;
  file->cam = cam;
  file->nonblock = flags & O_NONBLOCK;
  cam->files.push_back(file);
  // Stored last, when the object is complete: from here on wrapped calls find it without a lock.
  Fds()[fd].store(file, std::memory_order_release);
  return fd;
}

// Frees an open file; the real close of its eventfd is the caller's.
void ForgetFile(OpenFile* file) {
  // Called when the last descriptor is closed, after its table entry has been cleared. Closing the
  // owner ends the stream and frees the queue, as if the program had done it itself.
  World& w = W();
  std::unique_lock lock(w.mutex);
  Camera& cam = *file->cam;
  if (cam.owner == file) {
    StopPumpLocked(cam, lock);
    FreeBuffersLocked(cam);
  }
  // After this GoneLocked no longer signals the file, so its descriptor number can be closed and
  // reused.
  cam.files.erase(std::remove(cam.files.begin(), cam.files.end(), file), cam.files.end());
  lock.unlock();
  // Done without the mutex, since this may drop the last reference to a pulled-out camera and run
  // its destructor.
  delete file;
}

// The return value tells whether the path is ours; *result and errno carry what stat should
// return. On false nothing has been written and the real call follows.
bool FakeStat(const char* path, struct stat* st, int* result) {
  bool ours = false;
  std::shared_ptr<Camera> cam = CameraAt(path, &ours);
  if (!ours) return false;
  if (!cam) {
    errno = ENOENT;
    *result = -1;
    return true;
  }
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  // The same device number as in the udev properties MAJOR and MINOR, so
  // udev_device_new_from_devnum finds the camera from a stat result.
  st->st_rdev = makedev(81, unsigned(cam->spec.node));
  st->st_nlink = 1;
  st->st_blksize = 4096;
  *result = 0;
  return true;
}

// The open(2) family: a node of ours opens a fake camera, anything else the real file.
mode_t ModeArg(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0; }

// The real call comes in as a function object, so the four open variants share this decision and
// differ just in what they fall back to.
template <class Real>
int OpenOrReal(const char* path, int flags, Real real) {
  bool ours = false;
  if (path && std::strncmp(path, "/dev/video", 10) == 0) {
    ReloadFile();  // a camera the file has just plugged in is ours already
    CameraAt(path, &ours);
    if (ours) return OpenCamera(path, flags);
  }
  return real();
}

// Access checks (PipeWire's V4L2 monitor asks before it opens a node): a
// camera of ours may be read and written, a pulled-out one is gone.
bool FakeAccess(const char* path, int* result) {
  bool ours = false;
  if (!path || std::strncmp(path, "/dev/video", 10) != 0) return false;
  ReloadFile();  // as open(2): a camera the file has just plugged in or pulled out is so already
  const std::shared_ptr<Camera> cam = CameraAt(path, &ours);
  if (!ours) return false;
  if (!cam) errno = ENOENT;
  *result = cam ? 0 : -1;
  return true;
}

// epoll: the kernel's queue reports EPOLLERR once its device is gone, which
// an eventfd cannot; the waits add it to the events of a pulled-out camera's
// descriptors, known by the data each epoll set registered them with.
struct EpollWatch {
  int fd;
  std::uint64_t data;
};
// Has a mutex of its own. EpollMarkVanished takes the world's mutex while holding it, so code that
// holds the world's mutex must not ask for this one.
struct EpollSets {
  std::mutex mutex;
  std::map<int, std::vector<EpollWatch>> watches;  // by epoll descriptor
  // Lets waits and closes on descriptors that have nothing to do with cameras pass without taking
  // the mutex.
  std::atomic<bool> watching[kMaxFd] = {};  // an epoll descriptor watches a camera
};
EpollSets& Epolls() {
  static auto* e = new EpollSets;
  return *e;
}

// Follows a successful epoll_ctl. The old entry is removed in any case and added again unless the
// operation was a delete, so adding, modifying and deleting need no separate handling and a
// descriptor is not listed twice.
void EpollRegister(int epfd, int op, int fd, const epoll_event* ev) {
  if (epfd < 0 || epfd >= kMaxFd || !FileOf(fd)) return;
  EpollSets& e = Epolls();
  std::lock_guard lock(e.mutex);
  auto& list = e.watches[epfd];
  list.erase(std::remove_if(list.begin(), list.end(), [&](const EpollWatch& w) { return w.fd == fd; }), list.end());
  if (op != EPOLL_CTL_DEL && ev) list.push_back({fd, ev->data.u64});
  e.watching[epfd].store(!list.empty());
}

// A descriptor closed: as an epoll set it watches nothing, as a camera's it leaves every set.
void EpollForget(int fd) {
  if (fd < 0 || fd >= kMaxFd) return;
  EpollSets& e = Epolls();
  // Needs the table entry, so close() has to call this before it clears the entry; otherwise the
  // descriptor would stay in the epoll lists and be matched after its number is reused.
  const bool camera = FileOf(fd) != nullptr;
  if (!camera && !e.watching[fd].load()) return;
  std::lock_guard lock(e.mutex);
  e.watches.erase(fd);
  e.watching[fd].store(false);
  if (!camera) return;
  for (auto& [epfd, list] : e.watches) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const EpollWatch& w) { return w.fd == fd; }), list.end());
    e.watching[epfd].store(!list.empty());
  }
}

int EpollMarkVanished(int epfd, epoll_event* events, int ready) {
  // A timeout or an error is passed through as it is, with errno untouched.
  if (ready <= 0 || epfd < 0 || epfd >= kMaxFd) return ready;
  EpollSets& e = Epolls();
  if (!e.watching[epfd].load()) return ready;
  std::lock_guard lock(e.mutex);
  const auto it = e.watches.find(epfd);
  if (it == e.watches.end()) return ready;
  for (int i = 0; i < ready; ++i)
    for (const EpollWatch& w : it->second) {
      // An epoll event carries just the caller's data, not the descriptor, so the two are matched
      // by that value. The event is there to be marked because GoneLocked has made the descriptor
      // readable.
      OpenFile* f = w.data == events[i].data.u64 ? FileOf(w.fd) : nullptr;
      if (!f) continue;
      std::lock_guard world(W().mutex);
      if (!f->cam->present) events[i].events |= EPOLLERR;
    }
  return ready;
}

}  // namespace

// ---------------------------------------------------------------- system calls

extern "C" {

// The mode argument exists just when the flags ask for it, so ModeArg reads it conditionally and
// gives 0 otherwise; the real open ignores it in that case.
int open(const char* path, int flags, ...) {
  REAL(open);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenOrReal(path, flags, [&] { return real_open(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenOrReal(path, flags, [&] { return real_open64(path, flags, mode); });
}

// Camera paths are absolute, so the folder descriptor plays no part in recognising them.
int openat(int dirfd, const char* path, int flags, ...) {
  REAL(openat);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenOrReal(path, flags, [&] { return real_openat(dirfd, path, flags, mode); });
}

int openat64(int dirfd, const char* path, int flags, ...) {
  REAL(openat64);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenOrReal(path, flags, [&] { return real_openat64(dirfd, path, flags, mode); });
}

// glibc's fortified headers turn an open without a mode into a call of these two names. Without
// them such programs would get past the wrappers.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int access(const char* path, int mode) noexcept {
  REAL(access);
  int r = 0;
  if (FakeAccess(path, &r)) return r;
  return real_access(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
  REAL(faccessat);
  int r = 0;
  if (FakeAccess(path, &r)) return r;
  return real_faccessat(dirfd, path, mode, flags);
}

int euidaccess(const char* path, int mode) noexcept {
  REAL(euidaccess);
  int r = 0;
  if (FakeAccess(path, &r)) return r;
  return real_euidaccess(path, mode);
}
int eaccess(const char* path, int mode) noexcept { return euidaccess(path, mode); }

int close(int fd) {
  REAL(close);
  // Comes first, as it looks the descriptor up in the table to see whether it is a camera's.
  EpollForget(fd);
  if (OpenFile* f = FileOf(fd)) {
    // Cleared before the real close: once that has run, another thread can get the same number for
    // an ordinary file, and a stale entry would treat that file as a camera.
    Fds()[fd].store(nullptr, std::memory_order_release);
    bool last = false;
    {
      std::lock_guard lock(W().mutex);
      // Duplicates share one OpenFile. The stream and the buffers survive until the last
      // descriptor is closed.
      last = --f->fdCount == 0;
      if (!last && f->fd == fd) {
        // Keep signalling through a descriptor that stays open.
        for (int other = 0; other < kMaxFd; ++other)
          if (FileOf(other) == f) {
            // Duplicates share the eventfd's counter, so a signal through any of them reaches a
            // poll on all. The search cannot hit the descriptor being closed, whose entry is
            // already gone.
            f->fd = other;
            break;
          }
      }
    }
    // Outside the locked block, because ForgetFile takes the mutex itself and waits for the frame
    // thread.
    if (last) ForgetFile(f);
  }
  return real_close(fd);
}

// Records the duplicate of a camera's descriptor. A failed dup, or one of an ordinary file, passes
// through unchanged together with its errno.
static int Duplicated(int from, int to) {
  OpenFile* f = FileOf(from);
  if (to < 0 || !f) return to;
  if (to >= kMaxFd) {
    ::close(to);
    errno = EMFILE;
    return -1;
  }
  std::lock_guard lock(W().mutex);
  ++f->fdCount;
  Fds()[to].store(f, std::memory_order_release);
  return to;
}

int dup(int fd) {
  REAL(dup);
  return Duplicated(fd, real_dup(fd));
}

int dup3(int fd, int to, int flags) {
  REAL(dup3);
  // dup3 closes the target inside the kernel, where the close wrapper is not called; closing a
  // camera's descriptor here first keeps its count right. Equal numbers are left to the real call,
  // which reports the error.
  if (FileOf(to) && to != fd) close(to);
  return Duplicated(fd, real_dup3(fd, to, flags));
}

int dup2(int fd, int to) {
  REAL(dup2);
  // Nothing is duplicated in this case, so the file's count must not grow.
  if (fd == to) return real_dup2(fd, to);
  if (FileOf(to)) close(to);
  return Duplicated(fd, real_dup2(fd, to));
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  REAL(ioctl);
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  OpenFile* f = FileOf(fd);
  if (!f) return real_ioctl(fd, request, arg);
  // The kernel takes the request as 32 bits: a caller passing an int has it
  // sign-extended (VIDIOC_QUERYCAP becomes 0xffffffff80685600), and that is
  // the same request.
  const auto request32 = static_cast<std::uint32_t>(request);
  // Taken as a unique_lock, since Handle may have to release it while it waits.
  std::unique_lock lock(W().mutex);
  const int err = Handle(*f, request32, arg, lock);
  static const bool trace = std::getenv("QUOR_FAKE_V4L2_TRACE") != nullptr;
  if (trace) std::fprintf(stderr, "quor_fake_v4l2: fd %d ioctl nr %lu -> %s\n", fd, request & 0xff, err ? std::strerror(err) : "ok");
  if (err) {
    errno = err;
    return -1;
  }
  return 0;
}

// The descriptor of a camera is an eventfd and cannot be mapped, so the offset from
// VIDIOC_QUERYBUF selects a buffer and its memfd is mapped in place of it, from offset 0.
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) noexcept {
  REAL(mmap);
  OpenFile* f = FileOf(fd);
  if (!f) return real_mmap(addr, length, prot, flags, fd, offset);
  std::lock_guard lock(W().mutex);
  Camera& cam = *f->cam;
  if (!cam.present) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  for (const auto& b : cam.buffers) {
    if (off_t(b.info.m.offset) == offset && length <= cam.bufferSize && cam.owner == f)
      return real_mmap(addr, length, prot, flags, b.memfd, 0);
  }
  errno = EINVAL;
  return MAP_FAILED;
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) noexcept {
  return mmap(addr, length, prot, flags, fd, offset);
}

// Refuses read() on a camera. The library takes its own signals off the eventfd by direct system
// call (TakeFd), which does not pass through here.
ssize_t read(int fd, void* buf, size_t count) {
  REAL(read);
  if (OpenFile* f = FileOf(fd)) {
    std::lock_guard lock(W().mutex);
    errno = f->cam->present ? EINVAL : ENODEV;  // streaming I/O only
    return -1;
  }
  return real_read(fd, buf, count);
}

// A vanished camera reports POLLERR, as the kernel's queue does.
static int MarkVanished(struct pollfd* fds, nfds_t n, int ready) {
  if (ready < 0) return ready;
  for (nfds_t i = 0; i < n; ++i) {
    OpenFile* f = FileOf(fds[i].fd);
    if (!f) continue;
    std::lock_guard lock(W().mutex);
    if (!f->cam->present) {
      // poll returns the number of entries with events. An entry that had none and now gets
      // POLLERR adds one, so a wait that timed out with 0 returns 1; an entry that was already
      // counted is not counted twice.
      if (!fds[i].revents) ++ready;
      fds[i].revents |= POLLERR;
    }
  }
  return ready;
}

int poll(struct pollfd* fds, nfds_t n, int timeout) {
  REAL(poll);
  return MarkVanished(fds, n, real_poll(fds, n, timeout));
}

int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* sigmask) {
  REAL(ppoll);
  return MarkVanished(fds, n, real_ppoll(fds, n, timeout, sigmask));
}

int epoll_ctl(int epfd, int op, int fd, struct epoll_event* ev) noexcept {
  REAL(epoll_ctl);
  const int r = real_epoll_ctl(epfd, op, fd, ev);
  // Recorded only when the kernel accepted the change, so the list agrees with the real epoll set.
  if (r == 0) EpollRegister(epfd, op, fd, ev);
  return r;
}

int epoll_wait(int epfd, struct epoll_event* events, int max, int timeout) {
  REAL(epoll_wait);
  return EpollMarkVanished(epfd, events, real_epoll_wait(epfd, events, max, timeout));
}

int epoll_pwait(int epfd, struct epoll_event* events, int max, int timeout, const sigset_t* sigmask) {
  REAL(epoll_pwait);
  return EpollMarkVanished(epfd, events, real_epoll_pwait(epfd, events, max, timeout, sigmask));
}

int epoll_pwait2(int epfd, struct epoll_event* events, int max, const struct timespec* timeout,
                 const sigset_t* sigmask) {
  REAL(epoll_pwait2);
  return EpollMarkVanished(epfd, events, real_epoll_pwait2(epfd, events, max, timeout, sigmask));
}

int stat(const char* path, struct stat* st) noexcept {
  REAL(stat);
  int r = 0;
  if (FakeStat(path, st, &r)) return r;
  return real_stat(path, st);
}

int stat64(const char* path, struct stat64* st) noexcept {
  REAL(stat64);
  int r = 0;
  // The cast relies on both structs having the same layout, as they have in glibc on 64-bit Linux.
  if (FakeStat(path, reinterpret_cast<struct stat*>(st), &r)) return r;
  return real_stat64(path, st);
}

int lstat(const char* path, struct stat* st) noexcept {
  REAL(lstat);
  int r = 0;
  if (FakeStat(path, st, &r)) return r;
  return real_lstat(path, st);
}

int lstat64(const char* path, struct stat64* st) noexcept {
  REAL(lstat64);
  int r = 0;
  if (FakeStat(path, reinterpret_cast<struct stat*>(st), &r)) return r;
  return real_lstat64(path, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
  REAL(fstatat);
  int r = 0;
  if (FakeStat(path, st, &r)) return r;
  return real_fstatat(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
  REAL(fstatat64);
  int r = 0;
  if (FakeStat(path, reinterpret_cast<struct stat*>(st), &r)) return r;
  return real_fstatat64(dirfd, path, st, flags);
}

int fstat(int fd, struct stat* st) noexcept {
  REAL(fstat);
  // Also answers for a pulled-out camera, since its descriptor is still open. No lock is needed:
  // the node number is not changed after the camera is created.
  if (OpenFile* f = FileOf(fd)) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(81, unsigned(f->cam->spec.node));
    st->st_nlink = 1;
    return 0;
  }
  return real_fstat(fd, st);
}

int fstat64(int fd, struct stat64* st) noexcept {
  REAL(fstat64);
  if (FileOf(fd)) return fstat(fd, reinterpret_cast<struct stat*>(st));
  return real_fstat64(fd, st);
}

// glibc's old entry points, which its headers no longer declare: the
// ThreadSanitizer runtime's fstat calls __fxstat, not the fstat above.
int __fxstat(int ver, int fd, struct stat* st) noexcept;
int __fxstat(int ver, int fd, struct stat* st) noexcept {
  // The type is spelled out because REAL takes it from the header's declaration, which is absent
  // for these functions.
  static constinit RealFn<int (*)(int, int, struct stat*)> real("__fxstat");
  if (FileOf(fd)) return fstat(fd, st);
  return real(ver, fd, st);
}

int __fxstat64(int ver, int fd, struct stat64* st) noexcept;
int __fxstat64(int ver, int fd, struct stat64* st) noexcept {
  static constinit RealFn<int (*)(int, int, struct stat64*)> real("__fxstat64");
  if (FileOf(fd)) return fstat(fd, reinterpret_cast<struct stat*>(st));
  return real(ver, fd, st);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* stx) noexcept {
  REAL(statx);
  bool ours = false;
  // A null or empty path means the call is about the descriptor, so it goes to the real function.
  if (path && *path) {
    std::shared_ptr<Camera> cam = CameraAt(path, &ours);
    if (ours) {
      if (!cam) {
        errno = ENOENT;
        return -1;
      }
      std::memset(stx, 0, sizeof *stx);
      // Announces just the fields that are filled in; the others stay 0 and the mask tells the
      // caller not to rely on them.
      stx->stx_mask = STATX_TYPE | STATX_MODE | STATX_NLINK;
      stx->stx_mode = S_IFCHR | 0660;
      stx->stx_nlink = 1;
      stx->stx_rdev_major = 81;
      stx->stx_rdev_minor = unsigned(cam->spec.node);
      return 0;
    }
  }
  return real_statx(dirfd, path, flags, mask, stx);
}

// Camera objects alive, plugged in or held by open files (FakeV4l2.h).
int quor_fake_v4l2_live_cameras() { return g_liveCameras.load(); }

// The frame counts of camera `node` since it was plugged in (FakeV4l2.h);
// false when no camera is plugged in there.
bool quor_fake_v4l2_frame_counts(int node, quor::fakev4l2::FrameCounts* out) {
  World& w = Loaded();
  std::lock_guard lock(w.mutex);
  for (const auto& cam : w.cameras)
    if (cam->present && cam->spec.node == node) {
      *out = cam->counts;
      return true;
    }
  return false;
}

}  // extern "C"

// ---------------------------------------------------------------- libudev

namespace {

struct ListEntry {
  std::string name, value;
  ListEntry* next = nullptr;
};

// A list owned by its object: entries live as long as the vector.
struct List {
  std::vector<std::unique_ptr<ListEntry>> entries;
  // Replaces the list and returns its head, null when it is empty. Entries handed out by an
  // earlier call are destroyed here. Each is allocated separately, so growing the vector does not
  // move it and the next pointers stay valid.
  ListEntry* Build(const std::vector<std::pair<std::string, std::string>>& items) {
    entries.clear();
    for (const auto& [n, v] : items) {
      entries.push_back(std::make_unique<ListEntry>());
      entries.back()->name = n;
      entries.back()->value = v;
    }
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) entries[i]->next = entries[i + 1].get();
    return entries.empty() ? nullptr : entries.front().get();
  }
};

// Guards reference counts, monitors and their events. It is not held together with the world's
// mutex: functions that need both finish with the cameras before they take this one.
std::mutex& UdevMutex() {
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

struct udev_list_entry;  // opaque: our ListEntry

struct udev {
  int refs = 1;
};

// A snapshot of a camera, taken when the object is made. It stays readable after the camera is
// gone, which a "remove" event depends on.
struct udev_device {
  int refs = 1;
  udev* ctx = nullptr;
  CameraSpec spec;
  std::string action, syspath, sysname, devnode;
  unsigned long long seqnum = 0;
  std::vector<std::pair<std::string, std::string>> props;
  List propList;
};

struct udev_enumerate {
  int refs = 1;
  udev* ctx = nullptr;
  std::vector<std::string> subsystems;
  bool scanned = false;
  List list;
};

// A listener for plug events. Its eventfd is what the program polls, and the queued devices belong
// to the monitor until they are received.
struct udev_monitor {
  int refs = 1;
  udev* ctx = nullptr;
  int fd = -1;
  bool receiving = false;
  std::vector<std::string> subsystems;
  std::deque<udev_device*> events;
};

namespace {

std::vector<udev_monitor*>& Monitors() {
  static auto* m = new std::vector<udev_monitor*>;
  return *m;
}

std::atomic<unsigned long long> g_seqnum{1};

// The action is null for a device that was looked up and "add" or "remove" for one from an event;
// only the latter has an ACTION property. The caller receives the single reference.
udev_device* NewDevice(udev* ctx, const CameraSpec& spec, const char* action) {
  auto* d = new udev_device;
  d->ctx = ctx;
  d->spec = spec;
  d->action = action ? action : "";
  d->syspath = SysPath(spec);
  d->sysname = "video" + std::to_string(spec.node);
  d->devnode = NodePath(spec.node);
  d->seqnum = g_seqnum++;
  // The same port as in SysPath, one above the node number, so that the path and the serial
  // properties fit the device path.
  const std::string port = std::to_string(spec.node + 1);
  std::string model = spec.name;
  for (char& c : model)
    if (c == ' ') c = '_';
  d->props = {
      {"DEVPATH", d->syspath.substr(4)},
      {"DEVNAME", d->devnode},
      {"SUBSYSTEM", "video4linux"},
      {"MAJOR", "81"},
      {"MINOR", std::to_string(spec.node)},
      {"ID_V4L_VERSION", "2"},
      {"ID_V4L_PRODUCT", spec.name},
      {"ID_V4L_CAPABILITIES", ":capture:"},
      {"ID_BUS", "usb"},
      {"ID_VENDOR_ID", spec.vid},
      {"ID_MODEL_ID", spec.pid},
      {"ID_MODEL", model},
      {"ID_SERIAL", "Quor_" + model + "_" + port},
      {"ID_PATH", "pci-0000:00:14.0-usb-0:" + port + ":1.0"},
      {"ID_USB_DRIVER", "uvcvideo"},
  };
  if (action) d->props.push_back({"ACTION", action});
  return d;
}

// Returns copies sorted by node, because the world keeps cameras in the order they were plugged
// in. The caller can use the list without a lock, though it may be out of date by then.
std::vector<CameraSpec> PresentCameras() {
  World& w = Loaded();
  std::vector<CameraSpec> out;
  std::lock_guard lock(w.mutex);
  for (const auto& c : w.cameras)
    if (c->present) out.push_back(c->spec);
  std::sort(out.begin(), out.end(), [](const CameraSpec& a, const CameraSpec& b) { return a.node < b.node; });
  return out;
}

// No filter means everything is wanted, as for a monitor or enumeration to which no subsystem was
// added.
bool WantsVideo(const std::vector<std::string>& subsystems) {
  return subsystems.empty() || std::find(subsystems.begin(), subsystems.end(), "video4linux") != subsystems.end();
}

// Every object of the library counts its references under the one lock and
// is freed at zero; a monitor leaves the list of monitors first.
void Free(udev_monitor* m) {
  // Runs under the udev mutex, which Unref holds, so UdevAnnounce cannot be walking the list.
  // Devices that were queued but not received have no other owner and are deleted here.
  auto& all = Monitors();
  all.erase(std::remove(all.begin(), all.end(), m), all.end());
  for (udev_device* d : m->events) delete d;
  ::close(m->fd);
  delete m;
}
// The overload for monitors is preferred where it fits; this one serves the objects that need no
// clean-up beyond their destructor.
template <class T>
void Free(T* o) {
  delete o;
}

template <class T>
T* Ref(T* o) {
  if (o) {
    std::lock_guard lock(UdevMutex());
    ++o->refs;
  }
  return o;
}
// Returns null in each case, so that callers can write p = unref(p) and be left without a stale
// pointer.
template <class T>
T* Unref(T* o) {
  if (!o) return nullptr;
  std::lock_guard lock(UdevMutex());
  if (--o->refs == 0) Free(o);
  return nullptr;
}

}  // namespace

namespace {
void UdevAnnounce(const CameraSpec& spec, bool added) {
  std::lock_guard lock(UdevMutex());
  for (udev_monitor* m : Monitors()) {
    // A monitor that does not receive yet gets nothing queued, so earlier events are lost to it;
    // programs enable receiving first and enumerate afterwards to miss no camera.
    if (!m->receiving || !WantsVideo(m->subsystems)) continue;
    // Each monitor gets a device object of its own, since the receiver frees it.
    m->events.push_back(NewDevice(m->ctx, spec, added ? "add" : "remove"));
    eventfd_write(m->fd, 1);
  }
}
}  // namespace

extern "C" {

udev* udev_new(void) {
  // Sets up the cameras and the watcher even if the program has not touched a camera path yet.
  Loaded();
  return new udev;
}
udev* udev_ref(udev* u) { return Ref(u); }
udev* udev_unref(udev* u) { return Unref(u); }

// Devices
udev_device* udev_device_ref(udev_device* d) { return Ref(d); }
udev_device* udev_device_unref(udev_device* d) { return Unref(d); }
udev* udev_device_get_udev(udev_device* d) { return d ? d->ctx : nullptr; }

udev_device* udev_device_new_from_syspath(udev* ctx, const char* syspath) {
  if (syspath)
    for (const auto& c : PresentCameras())
      if (SysPath(c) == syspath) return NewDevice(ctx, c, nullptr);
  errno = ENODEV;
  return nullptr;
}
udev_device* udev_device_new_from_subsystem_sysname(udev* ctx, const char* subsystem, const char* sysname) {
  if (subsystem && sysname && std::strcmp(subsystem, "video4linux") == 0)
    for (const auto& c : PresentCameras())
      if ("video" + std::to_string(c.node) == sysname) return NewDevice(ctx, c, nullptr);
  errno = ENODEV;
  return nullptr;
}
udev_device* udev_device_new_from_devnum(udev* ctx, char type, dev_t devnum) {
  if (type == 'c' && major(devnum) == 81)
    for (const auto& c : PresentCameras())
      if (unsigned(c.node) == minor(devnum)) return NewDevice(ctx, c, nullptr);
  errno = ENODEV;
  return nullptr;
}
// The fake tree consists of the video nodes alone. USB ids are therefore found in the device's own
// properties, not on a parent device.
udev_device* udev_device_get_parent(udev_device*) {
  errno = ENOENT;
  return nullptr;
}
udev_device* udev_device_get_parent_with_subsystem_devtype(udev_device*, const char*, const char*) {
  errno = ENOENT;
  return nullptr;
}
const char* udev_device_get_action(udev_device* d) { return d && !d->action.empty() ? d->action.c_str() : nullptr; }
const char* udev_device_get_devnode(udev_device* d) { return d ? d->devnode.c_str() : nullptr; }
dev_t udev_device_get_devnum(udev_device* d) { return d ? makedev(81, unsigned(d->spec.node)) : makedev(0, 0); }
const char* udev_device_get_devtype(udev_device*) { return nullptr; }
const char* udev_device_get_driver(udev_device*) { return nullptr; }
int udev_device_get_is_initialized(udev_device* d) { return d ? 1 : 0; }
const char* udev_device_get_subsystem(udev_device* d) { return d ? "video4linux" : nullptr; }
const char* udev_device_get_sysname(udev_device* d) { return d ? d->sysname.c_str() : nullptr; }
// Skips the 5 letters of "video": "video12" gives "12".
const char* udev_device_get_sysnum(udev_device* d) { return d ? d->sysname.c_str() + 5 : nullptr; }
const char* udev_device_get_syspath(udev_device* d) { return d ? d->syspath.c_str() : nullptr; }
// Skips the 4 characters of "/sys", the same cut as for the DEVPATH property.
const char* udev_device_get_devpath(udev_device* d) { return d ? d->syspath.c_str() + 4 : nullptr; }
unsigned long long udev_device_get_seqnum(udev_device* d) { return d ? d->seqnum : 0; }
unsigned long long udev_device_get_usec_since_initialized(udev_device* d) { return d ? 1000000 : 0; }
const char* udev_device_get_property_value(udev_device* d, const char* key) {
  if (!d || !key) return nullptr;
  for (const auto& [k, v] : d->props)
    if (k == key) return v.c_str();
  return nullptr;
}
udev_list_entry* udev_device_get_properties_list_entry(udev_device* d) {
  if (!d) return nullptr;
  std::lock_guard lock(UdevMutex());
  // Built again at each call, so entries from an earlier call on the same device are no longer
  // valid.
  return reinterpret_cast<udev_list_entry*>(d->propList.Build(d->props));
}
const char* udev_device_get_sysattr_value(udev_device*, const char*) { return nullptr; }
int udev_device_set_sysattr_value(udev_device*, const char*, const char*) { return -ENOENT; }
udev_list_entry* udev_device_get_sysattr_list_entry(udev_device*) { return nullptr; }
udev_list_entry* udev_device_get_tags_list_entry(udev_device*) { return nullptr; }
udev_list_entry* udev_device_get_devlinks_list_entry(udev_device*) { return nullptr; }
int udev_device_has_tag(udev_device*, const char*) { return 0; }

// Lists
udev_list_entry* udev_list_entry_get_next(udev_list_entry* e) {
  return e ? reinterpret_cast<udev_list_entry*>(reinterpret_cast<ListEntry*>(e)->next) : nullptr;
}
const char* udev_list_entry_get_name(udev_list_entry* e) {
  return e ? reinterpret_cast<ListEntry*>(e)->name.c_str() : nullptr;
}
const char* udev_list_entry_get_value(udev_list_entry* e) {
  return e ? reinterpret_cast<ListEntry*>(e)->value.c_str() : nullptr;
}
udev_list_entry* udev_list_entry_get_by_name(udev_list_entry* e, const char* name) {
  for (auto* l = reinterpret_cast<ListEntry*>(e); l && name; l = l->next)
    if (l->name == name) return reinterpret_cast<udev_list_entry*>(l);
  return nullptr;
}

// Enumeration
udev_enumerate* udev_enumerate_new(udev* ctx) {
  auto* e = new udev_enumerate;
  e->ctx = ctx;
  return e;
}
udev_enumerate* udev_enumerate_ref(udev_enumerate* e) { return Ref(e); }
udev_enumerate* udev_enumerate_unref(udev_enumerate* e) { return Unref(e); }
udev* udev_enumerate_get_udev(udev_enumerate* e) { return e ? e->ctx : nullptr; }
int udev_enumerate_add_match_subsystem(udev_enumerate* e, const char* subsystem) {
  if (!e || !subsystem) return -EINVAL;
  e->subsystems.push_back(subsystem);
  return 0;
}
// Only the subsystem filter narrows a scan. The match calls from here on report success and have
// no influence on the result.
int udev_enumerate_add_nomatch_subsystem(udev_enumerate*, const char*) { return 0; }
int udev_enumerate_add_match_sysattr(udev_enumerate*, const char*, const char*) { return 0; }
int udev_enumerate_add_nomatch_sysattr(udev_enumerate*, const char*, const char*) { return 0; }
int udev_enumerate_add_match_property(udev_enumerate*, const char*, const char*) { return 0; }
int udev_enumerate_add_match_sysname(udev_enumerate*, const char*) { return 0; }
int udev_enumerate_add_match_tag(udev_enumerate*, const char*) { return 0; }
int udev_enumerate_add_match_is_initialized(udev_enumerate*) { return 0; }
int udev_enumerate_add_syspath(udev_enumerate*, const char*) { return 0; }
int udev_enumerate_scan_devices(udev_enumerate* e) {
  if (!e) return -EINVAL;
  std::vector<std::pair<std::string, std::string>> items;
  // The cameras are fetched before the udev mutex is taken, so that the two locks are not nested.
  // As in libudev, the entry's name is the syspath.
  if (WantsVideo(e->subsystems))
    for (const auto& c : PresentCameras()) items.push_back({SysPath(c), ""});
  std::lock_guard lock(UdevMutex());
  e->list.Build(items);
  e->scanned = true;
  return 0;
}
int udev_enumerate_scan_subsystems(udev_enumerate* e) {
  if (!e) return -EINVAL;
  std::lock_guard lock(UdevMutex());
  e->list.Build({});
  return 0;
}
udev_list_entry* udev_enumerate_get_list_entry(udev_enumerate* e) {
  if (!e || e->list.entries.empty()) return nullptr;
  return reinterpret_cast<udev_list_entry*>(e->list.entries.front().get());
}

// Monitor
udev_monitor* udev_monitor_new_from_netlink(udev* ctx, const char*) {
  Loaded();
  auto* m = new udev_monitor;
  m->ctx = ctx;
  // Counts the waiting events. It is non-blocking like the library's other eventfds, and
  // close-on-exec, so a child process does not inherit it.
  m->fd = eventfd(0, EFD_NONBLOCK | EFD_SEMAPHORE | EFD_CLOEXEC);
  if (m->fd < 0) {
    delete m;
    return nullptr;
  }
  std::lock_guard lock(UdevMutex());
  Monitors().push_back(m);
  return m;
}
udev_monitor* udev_monitor_ref(udev_monitor* m) { return Ref(m); }
udev_monitor* udev_monitor_unref(udev_monitor* m) { return Unref(m); }
udev* udev_monitor_get_udev(udev_monitor* m) { return m ? m->ctx : nullptr; }
int udev_monitor_filter_add_match_subsystem_devtype(udev_monitor* m, const char* subsystem, const char*) {
  if (!m || !subsystem) return -EINVAL;
  std::lock_guard lock(UdevMutex());
  m->subsystems.push_back(subsystem);
  return 0;
}
int udev_monitor_filter_add_match_tag(udev_monitor*, const char*) { return 0; }
int udev_monitor_filter_update(udev_monitor*) { return 0; }
int udev_monitor_filter_remove(udev_monitor*) { return 0; }
int udev_monitor_enable_receiving(udev_monitor* m) {
  if (!m) return -EINVAL;
  std::lock_guard lock(UdevMutex());
  m->receiving = true;
  return 0;
}
int udev_monitor_set_receive_buffer_size(udev_monitor*, int) { return 0; }
int udev_monitor_get_fd(udev_monitor* m) { return m ? m->fd : -EINVAL; }
udev_device* udev_monitor_receive_device(udev_monitor* m) {
  if (!m) return nullptr;
  std::lock_guard lock(UdevMutex());
  // An empty queue returns at once with EAGAIN; waiting is done by polling the descriptor.
  if (m->events.empty()) {
    errno = EAGAIN;
    return nullptr;
  }
  udev_device* d = m->events.front();
  m->events.pop_front();
  eventfd_t v;
  // Takes off one event's signal, so the descriptor stays readable while more events wait. The
  // device returned now belongs to the caller, who frees it with udev_device_unref.
  eventfd_read(m->fd, &v);
  return d;
}

}  // extern "C"
