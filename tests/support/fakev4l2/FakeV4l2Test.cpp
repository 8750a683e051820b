// The user-space cameras themselves, through the plain system and libudev
// calls a driver's users make (the library is preloaded by the test's
// environment): what the media tests rely on, checked where it is made.
#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <future>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/fakev4l2/FakeV4l2.h"

namespace {

// Both the start of the run and the replug test write this text, and the tests' expected modes are
// worked out from it. Camera 0 names no modes and so gets the default pair. Camera 2 has uyvy in
// two sizes, the larger at two rates, so that a nearest size and a nearest rate can each be picked
// wrongly. Change a mode here and the cases below must change with it.
constexpr const char* kWorld =
    "camera 0\n"
    "camera 2 name=Two usb=abcd:0042 uyvy:320x240@30/15 uyvy:160x120@30 nv12:320x240@10\n";

std::string WorldFile() { return std::string(std::getenv("QUOR_TEST_TMP")) + "/world.txt"; }
std::string ControlsFile() { return std::string(std::getenv("QUOR_TEST_TMP")) + "/controls.txt"; }
void SetWorld(const std::string& text) {
  {
    std::ofstream out(WorldFile() + ".new", std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(WorldFile() + ".new", WorldFile());
}

class World : public ::testing::Environment {
 public:
  void SetUp() override {
    std::filesystem::create_directories(std::getenv("QUOR_TEST_TMP"));
    SetWorld(kWorld);
    setenv("QUOR_FAKE_V4L2_FILE", WorldFile().c_str(), 1);
    setenv("QUOR_FAKE_V4L2_CONTROLS", ControlsFile().c_str(), 1);
  }
};
// Registered during static initialisation, before the tests start. Googletest owns the object and
// deletes it; the variable is there only so that the call can run at namespace scope.
const auto* const g_world = ::testing::AddGlobalTestEnvironment(new World);

// Folds ioctl's result and errno into one value, so a test can compare success and a particular
// failure in the same expression. errno is read at once, before another call can change it.
int Xioctl(int fd, unsigned long request, void* arg) {
  const int r = ::ioctl(fd, request, arg);
  return r == 0 ? 0 : errno;
}

// A node opened for the test, closed at the end.
struct Node {
  explicit Node(const char* path, int flags = O_RDWR) : fd(::open(path, flags)) {}
  ~Node() {
    // A failed open leaves −1 here, and a test that closes the descriptor itself sets −1, so
    // nothing is closed twice.
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// Buffers requested, mapped and queued, then streaming.
struct Stream {
  // Borrows the descriptor, so the Node must outlive the Stream; declaring it first does that. The
  // checks are EXPECT because ASSERT returns from the function and does not compile in a
  // constructor.
  explicit Stream(int fd, std::uint32_t count = 4) : fd(fd) {
    v4l2_requestbuffers req{};
    req.count = count;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The call writes back how many buffers were granted, which is why the loop runs to req.count
    // and not to count.
    EXPECT_EQ(Xioctl(fd, VIDIOC_REQBUFS, &req), 0);
    for (std::uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.index = i;
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      // Fills in the length and the offset that mmap needs to pick out this buffer.
      EXPECT_EQ(Xioctl(fd, VIDIOC_QUERYBUF, &b), 0);
      void* p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
      EXPECT_NE(p, MAP_FAILED);
      // Pushed even when the mapping failed, so that maps[i] stays buffer i and a dequeued b.index
      // finds its memory.
      maps.push_back({static_cast<std::uint8_t*>(p), b.length});
      EXPECT_EQ(Xioctl(fd, VIDIOC_QBUF, &b), 0);
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(Xioctl(fd, VIDIOC_STREAMON, &type), 0);
  }
  // Stops the stream, unmaps, then frees, in that order. The ioctl results are ignored because the
  // camera may have been pulled out by now, when they fail with ENODEV.
  ~Stream() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ::ioctl(fd, VIDIOC_STREAMOFF, &type);
    for (auto& [p, n] : maps)
      if (p != MAP_FAILED) ::munmap(p, n);
    // A count of 0 frees the buffers and gives up the queue; until then a change of format is
    // refused with EBUSY.
    v4l2_requestbuffers none{};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    ::ioctl(fd, VIDIOC_REQBUFS, &none);
  }
  // Waits (poll) for the next filled buffer and dequeues it: 0 or the errno.
  int Next(v4l2_buffer* b) {
    pollfd p{fd, POLLIN, 0};
    // Anything but 1 is reported as a timeout, a failed poll included. A lost camera still counts
    // as 1 through POLLERR, so the dequeue below runs and returns the real ENODEV.
    if (::poll(&p, 1, 10000) != 1) return ETIMEDOUT;
    *b = {};
    // The struct was just cleared, index included, so a caller must queue the previous buffer
    // again before it passes the same struct in here.
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = V4L2_MEMORY_MMAP;
    return Xioctl(fd, VIDIOC_DQBUF, b);
  }
  int fd;
  std::vector<std::pair<std::uint8_t*, std::size_t>> maps;
};

TEST(FakeV4l2, DefaultCamera_DescribesItsFormatsSizesAndRates) {
  Node n("/dev/video0");
  ASSERT_GE(n.fd, 0);
  v4l2_capability cap{};
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_QUERYCAP, &cap), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(cap.card), "Quor Test Camera");
  EXPECT_EQ(cap.device_caps, std::uint32_t(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT));

  std::vector<std::string> modes;
  for (std::uint32_t i = 0;; ++i) {
    v4l2_fmtdesc f{};
    f.index = i;
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Any error ends the list; the index past the last entry is what normally does.
    if (Xioctl(n.fd, VIDIOC_ENUM_FMT, &f)) break;
    for (std::uint32_t j = 0;; ++j) {
      v4l2_frmsizeenum s{};
      s.index = j;
      s.pixel_format = f.pixelformat;
      if (Xioctl(n.fd, VIDIOC_ENUM_FRAMESIZES, &s)) break;
      // The index stays 0, so only the first rate of a mode is listed. That is enough here, as
      // each mode of camera 0 has one.
      v4l2_frmivalenum iv{};
      iv.pixel_format = f.pixelformat;
      iv.width = s.discrete.width;
      iv.height = s.discrete.height;
      ASSERT_EQ(Xioctl(n.fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv), 0);
      // A fourcc keeps its first character in the lowest byte, so on a little-endian machine its
      // memory reads as text. It has no terminator, hence the explicit length of 4.
      modes.push_back(std::string(reinterpret_cast<char*>(&f.pixelformat), 4) + " " + std::to_string(s.discrete.width) +
                      "x" + std::to_string(s.discrete.height) + " 1/" + std::to_string(iv.discrete.denominator) +
                      ((f.flags & V4L2_FMT_FLAG_COMPRESSED) ? " compressed" : ""));
    }
  }
  EXPECT_EQ(modes, (std::vector<std::string>{"YUYV 640x480 1/30", "MJPG 1280x720 1/30 compressed"}));
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_G_FMT, &fmt), 0);
  EXPECT_EQ(fmt.fmt.pix.pixelformat, std::uint32_t(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(fmt.fmt.pix.bytesperline, 1280u);
  EXPECT_EQ(fmt.fmt.pix.sizeimage, 640u * 480 * 2);
}

// A capture format request for S_FMT or TRY_FMT.
v4l2_format Asked(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) {
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = fourcc;
  f.fmt.pix.width = width;
  f.fmt.pix.height = height;
  return f;
}

struct FormatRequest {
  std::uint32_t fourcc, width, height;
  std::uint32_t gotFourcc, gotWidth, gotHeight, sizeImage;
};

// S_FMT takes the nearest offered size of the format asked for (or the
// first format); TRY_FMT answers the same and changes nothing.
TEST(FakeV4l2, SetFormat_NearestOfferedMode_TryLeavesItAlone) {
  Node n("/dev/video2");
  ASSERT_GE(n.fd, 0);
  const FormatRequest cases[] = {
      {V4L2_PIX_FMT_UYVY, 300, 200, V4L2_PIX_FMT_UYVY, 320, 240, 320 * 240 * 2},
      {V4L2_PIX_FMT_UYVY, 100, 100, V4L2_PIX_FMT_UYVY, 160, 120, 160 * 120 * 2},
      {V4L2_PIX_FMT_NV12, 640, 480, V4L2_PIX_FMT_NV12, 320, 240, 320 * 240 * 3 / 2},
      {V4L2_PIX_FMT_MJPEG, 160, 120, V4L2_PIX_FMT_UYVY, 160, 120, 160 * 120 * 2},
  };
  for (const auto& c : cases) {
    for (unsigned long request : {VIDIOC_TRY_FMT, VIDIOC_S_FMT}) {
      v4l2_format f = Asked(c.fourcc, c.width, c.height);
      ASSERT_EQ(Xioctl(n.fd, request, &f), 0);
      EXPECT_EQ(f.fmt.pix.pixelformat, c.gotFourcc);
      EXPECT_EQ(f.fmt.pix.width, c.gotWidth);
      EXPECT_EQ(f.fmt.pix.height, c.gotHeight);
      EXPECT_EQ(f.fmt.pix.sizeimage, c.sizeImage);
    }
  }
  // TRY after S: the current format stays the last one set.
  v4l2_format t{};
  t.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  t.fmt.pix.pixelformat = V4L2_PIX_FMT_NV12;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_TRY_FMT, &t), 0);
  v4l2_format g{};
  g.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_G_FMT, &g), 0);
  EXPECT_EQ(g.fmt.pix.width, 160u);

  // The rate: the nearest one the mode offers.
  v4l2_format s{};
  s.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  s.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
  s.fmt.pix.width = 320;
  s.fmt.pix.height = 240;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_S_FMT, &s), 0);
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  p.parm.capture.timeperframe = {1, 12};
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_S_PARM, &p), 0);
  EXPECT_EQ(p.parm.capture.timeperframe.denominator, 15u);
  EXPECT_EQ(p.parm.capture.capability, std::uint32_t(V4L2_CAP_TIMEPERFRAME));
}

// Rows as uvcvideo states them: planar formats' bytesperline is the width
// (chroma rows of half of it follow unpadded), the others' width x bytes
// per pixel; sizeimage is the tight frame, and so is each buffer.
TEST(FakeV4l2, OddWidths_TightRowsAsTheKernelStatesThem) {
  SetWorld(std::string(kWorld) +
           "camera 3 name=Odd nv12:1366x768@30 yu12:1366x768@30 grey:1366x768@30 rgb3:642x480@30 yuyv:642x480@30\n");
  const auto present = [](bool want) {
    for (int i = 0; i < 10000; ++i) {
      struct stat st{};
      if ((::stat("/dev/video3", &st) == 0) == want) return true;
      ::usleep(1000);
    }
    return false;
  };
  ASSERT_TRUE(present(true));
  struct Unplug {
    std::function<bool(bool)> present;
    ~Unplug() {
      SetWorld(kWorld);
      EXPECT_TRUE(present(false));
    }
  } unplug{present};
  Node n("/dev/video3");
  ASSERT_GE(n.fd, 0);
  struct Case {
    std::uint32_t fourcc, width, height, bytesPerLine, sizeImage;
  };
  const Case cases[] = {
      {V4L2_PIX_FMT_NV12, 1366, 768, 1366, 1366 * 768 * 3 / 2},
      {V4L2_PIX_FMT_YUV420, 1366, 768, 1366, 1366 * 768 + 2 * 683 * 384},
      {V4L2_PIX_FMT_GREY, 1366, 768, 1366, 1366 * 768},
      {V4L2_PIX_FMT_RGB24, 642, 480, 642 * 3, 642 * 480 * 3},
      {V4L2_PIX_FMT_YUYV, 642, 480, 642 * 2, 642 * 480 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    v4l2_format f = Asked(c.fourcc, c.width, c.height);
    ASSERT_EQ(Xioctl(n.fd, VIDIOC_S_FMT, &f), 0);
    EXPECT_EQ(f.fmt.pix.width, c.width);
    EXPECT_EQ(f.fmt.pix.bytesperline, c.bytesPerLine);
    EXPECT_EQ(f.fmt.pix.sizeimage, c.sizeImage);
    Stream s(n.fd, 2);
    ASSERT_FALSE(s.maps.empty());
    EXPECT_EQ(s.maps[0].second, c.sizeImage);
    v4l2_buffer b;
    ASSERT_EQ(s.Next(&b), 0);
    EXPECT_EQ(b.bytesused, c.sizeImage);
  }
}

// Frames come in sequence with the number painted in, queued buffers are
// filled in order, and poll wakes for each.
TEST(FakeV4l2, Streaming_YuyvFramesCarryTheirSequenceNumbers) {
  Node n("/dev/video0");
  ASSERT_GE(n.fd, 0);
  Stream s(n.fd);
  std::uint32_t last = 0;
  // Eight frames out of four buffers: the loop gets past the fourth only because each buffer is
  // queued again.
  for (int i = 0; i < 8; ++i) {
    v4l2_buffer b{};
    ASSERT_EQ(s.Next(&b), 0);
    EXPECT_EQ(b.bytesused, 640u * 480 * 2);
    EXPECT_EQ(b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK, std::uint32_t(V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC));
    // Numbers may skip when frames are dropped, so they need only rise. The first frame is left
    // out because it may be number 0, which is not greater than the initial 0.
    if (i) {
      EXPECT_GT(b.sequence, last);
    }
    last = b.sequence;
    const std::uint8_t* px = s.maps[b.index].first;
    // YUYV stores two bytes a pixel with luma in the even ones; the byte after an even pixel's
    // luma is U. At width 640 a number cell is 40 pixels, so the first bit is sampled at x 20, row
    // 8.
    const auto luma = [&](int x, int y) { return int(px[(std::size_t(y) * 640 + x) * 2]); };
    EXPECT_EQ(quor::fakev4l2::DecodeSequence(luma, 640), b.sequence);
    EXPECT_EQ(luma(639, 100), quor::fakev4l2::PatternLuma(639, 640));
    EXPECT_EQ(px[(std::size_t(479) * 640) * 2 + 1], quor::fakev4l2::PatternU(479, 480));
    // Queued only after the last read of the pixels, since the camera may then fill the buffer
    // again.
    ASSERT_EQ(Xioctl(n.fd, VIDIOC_QBUF, &b), 0);
  }
}

TEST(FakeV4l2, Streaming_MjpegFramesDecodeAtTheirSize) {
  Node n("/dev/video0");
  ASSERT_GE(n.fd, 0);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_S_FMT, &f), 0);
  ASSERT_EQ(f.fmt.pix.width, 1280u);
  {
    Stream s(n.fd);
    v4l2_buffer b{};
    ASSERT_EQ(s.Next(&b), 0);
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, colour = 0;
    // The JPEG's length is bytesused, not the length of the mapping, which is the buffer's
    // capacity.
    ASSERT_EQ(tjDecompressHeader3(tj, s.maps[b.index].first, b.bytesused, &w, &h, &sub, &colour), 0);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    std::vector<unsigned char> grey(std::size_t(w) * h);
    // Pitch 0 means tightly packed rows, which the lambda below relies on. JPEG is lossy, but the
    // decoder's threshold of 128 is far from both 16 and 235.
    ASSERT_EQ(tjDecompress2(tj, s.maps[b.index].first, b.bytesused, grey.data(), w, 0, h, TJPF_GRAY, 0), 0);
    tjDestroy(tj);
    const auto luma = [&](int x, int y) { return int(grey[std::size_t(y) * w + x]); };
    EXPECT_EQ(quor::fakev4l2::DecodeSequence(luma, w), b.sequence);
    // While the queue is allocated the format is fixed, as in the kernel.
    Node other("/dev/video0");
    v4l2_format yuyv = f;
    yuyv.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    EXPECT_EQ(Xioctl(other.fd, VIDIOC_S_FMT, &yuyv), EBUSY);
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_S_FMT, &yuyv), EBUSY);
  }
  // Freed: the default format back for the other tests.
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  // The request still says 1280x720; YUYV has only 640x480, so the nearest size brings back the
  // default.
  EXPECT_EQ(Xioctl(n.fd, VIDIOC_S_FMT, &f), 0);
}

// One file owns the queue; another can read but not take the buffers; a
// duplicate descriptor is the same file.
TEST(FakeV4l2, Queue_OwnedByOneFile_SharedByItsDuplicate) {
  // The second file is non-blocking so that its dequeue at the end returns instead of waiting for
  // a frame that cannot come.
  Node first("/dev/video0"), second("/dev/video0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(first.fd, 0);
  ASSERT_GE(second.fd, 0);
  v4l2_requestbuffers req{};
  req.count = 2;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(Xioctl(first.fd, VIDIOC_REQBUFS, &req), 0);
  EXPECT_EQ(Xioctl(second.fd, VIDIOC_REQBUFS, &req), EBUSY);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(Xioctl(second.fd, VIDIOC_G_FMT, &f), 0);
  req.memory = V4L2_MEMORY_USERPTR;
  EXPECT_EQ(Xioctl(first.fd, VIDIOC_REQBUFS, &req), EINVAL) << "mmap buffers only";

  const int dup = ::dup(first.fd);
  ASSERT_GE(dup, 0);
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(Xioctl(dup, VIDIOC_STREAMON, &type), 0);
  ::close(first.fd);
  // Keeps the destructor from closing this number again, when it might already belong to another
  // file.
  first.fd = -1;
  // Nothing queued: a non-blocking wait has nothing, but the file lives on in its duplicate.
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  // EBUSY, not EAGAIN: being the wrong file is reported ahead of the queue being empty.
  EXPECT_EQ(Xioctl(second.fd, VIDIOC_DQBUF, &b), EBUSY);
  EXPECT_EQ(Xioctl(dup, VIDIOC_STREAMOFF, &type), 0);
  ::close(dup);
  // The last descriptor closed frees the queue.
  EXPECT_EQ(Xioctl(second.fd, VIDIOC_REQBUFS, &req), EINVAL);
  // The request still asked for USERPTR, which is refused whoever owns the queue, so it is set
  // back before the call that shows the queue is free.
  req.memory = V4L2_MEMORY_MMAP;
  EXPECT_EQ(Xioctl(second.fd, VIDIOC_REQBUFS, &req), 0);
  EXPECT_EQ(Xioctl(second.fd, VIDIOC_STREAMON, &type), 0);
  EXPECT_EQ(Xioctl(second.fd, VIDIOC_DQBUF, &b), EAGAIN);
}

// Held by another program, as uvcvideo answers: the node opens and can be
// asked, but neither its format nor its buffers can be had until it is free.
TEST(FakeV4l2, Busy_OpensAndAnswers_FormatBuffersAndStreamRefusedUntilFreed) {
  SetWorld("camera 0 busy\n");
  {
    Node n("/dev/video0");
    ASSERT_GE(n.fd, 0) << std::strerror(errno);
    v4l2_capability cap{};
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_QUERYCAP, &cap), 0);
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_G_FMT, &f), 0);
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_TRY_FMT, &f), 0);
    v4l2_control c{V4L2_CID_BRIGHTNESS, 0};
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_G_CTRL, &c), 0);
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_S_FMT, &f), EBUSY);
    v4l2_requestbuffers req{};
    req.count = 2;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_REQBUFS, &req), EBUSY);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_STREAMON, &type), EBUSY);
  }
  SetWorld(kWorld);
  Node n("/dev/video0");
  ASSERT_GE(n.fd, 0);
  Stream s(n.fd, 2);
  v4l2_buffer b{};
  EXPECT_EQ(s.Next(&b), 0);
}

TEST(FakeV4l2, Controls_RangesMenusAutoModesAndAllOrNothingWrites) {
  Node n("/dev/video0");
  ASSERT_GE(n.fd, 0);
  std::vector<std::uint32_t> ids;
  v4l2_queryctrl q{};
  // With this flag the call finds the next control above the given id and writes its plain id
  // back. Starting from 0 gives the first, and setting the flag again on each result steps to the
  // next.
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (Xioctl(n.fd, VIDIOC_QUERYCTRL, &q) == 0) {
    ids.push_back(q.id);
    q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  std::vector<std::string> menu;
  // Index 3 is one past the last entry and must be refused, or the menu would come out too long.
  for (std::uint32_t i = 0; i < 4; ++i) {
    v4l2_querymenu m{};
    m.id = V4L2_CID_POWER_LINE_FREQUENCY;
    m.index = i;
    if (Xioctl(n.fd, VIDIOC_QUERYMENU, &m) == 0) menu.push_back(reinterpret_cast<char*>(m.name));
  }
  EXPECT_EQ(menu, (std::vector<std::string>{"Disabled", "50 Hz", "60 Hz"}));

  // The manual temperature is inactive while automatic white balance is on.
  v4l2_queryctrl t{};
  t.id = V4L2_CID_WHITE_BALANCE_TEMPERATURE;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_QUERYCTRL, &t), 0);
  EXPECT_TRUE(t.flags & V4L2_CTRL_FLAG_INACTIVE);
  v4l2_control off{V4L2_CID_AUTO_WHITE_BALANCE, 0};
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_S_CTRL, &off), 0);
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_QUERYCTRL, &t), 0);
  EXPECT_FALSE(t.flags & V4L2_CTRL_FLAG_INACTIVE);
  // Controls belong to the camera, not to the open file, so each change is undone for the tests
  // that follow.
  off.value = 1;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_S_CTRL, &off), 0);

  v4l2_control big{V4L2_CID_BRIGHTNESS, 65};
  EXPECT_EQ(Xioctl(n.fd, VIDIOC_S_CTRL, &big), ERANGE);
  v4l2_ext_control two[2] = {};
  two[0].id = V4L2_CID_CONTRAST;
  two[0].value = 10;
  two[1].id = V4L2_CID_SATURATION;
  // Saturation ends at 128, so the second value is bad while the first is good; contrast must
  // still be at its default of 32 afterwards.
  two[1].value = 500;
  v4l2_ext_controls set{};
  set.count = 2;
  set.controls = two;
  EXPECT_EQ(Xioctl(n.fd, VIDIOC_S_EXT_CTRLS, &set), ERANGE);
  v4l2_control contrast{V4L2_CID_CONTRAST, 0};
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_G_CTRL, &contrast), 0);
  EXPECT_EQ(contrast.value, 32) << "nothing written when one value is bad";
  two[1].value = 100;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_S_EXT_CTRLS, &set), 0);
  // Cleared so that the values compared below can only have come from the read.
  two[0].value = two[1].value = 0;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_G_EXT_CTRLS, &set), 0);
  EXPECT_EQ(two[0].value, 10);
  EXPECT_EQ(two[1].value, 100);
  two[0].value = 32;
  two[1].value = 64;
  EXPECT_EQ(Xioctl(n.fd, VIDIOC_S_EXT_CTRLS, &set), 0);
}

// Every control call on a list, checked before anything is read or written:
// which control a failure names (a set names none: error_idx = count), and
// that a failed or a trial call changes nothing. Camera 4 cannot read its
// brightness.
TEST(FakeV4l2, ControlLists_FailureNamesTheControl_NothingChanged) {
  SetWorld(std::string(kWorld) + "camera 4 bad-control=brightness\n");
  struct stat st {};
  const auto until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) ::usleep(10000);
    return done();
  };
  ASSERT_TRUE(until([&] { return ::stat("/dev/video4", &st) == 0; })) << "camera 4 did not appear";
  Node n("/dev/video4");
  ASSERT_GE(n.fd, 0);
  constexpr std::uint32_t kUnknown = V4L2_CID_USER_BASE + 0x7ff;
  constexpr std::int32_t kUntouched = -7;
  struct Case {
    const char* what;
    unsigned long request;
    std::vector<std::pair<std::uint32_t, std::int32_t>> controls;
    int err;
    std::uint32_t errorIdx;
  };
  const Case cases[] = {
      {"set, a value out of range", VIDIOC_S_EXT_CTRLS, {{V4L2_CID_CONTRAST, 10}, {V4L2_CID_SATURATION, 500}}, ERANGE, 2},
      {"set, an unknown control", VIDIOC_S_EXT_CTRLS, {{V4L2_CID_CONTRAST, 10}, {kUnknown, 1}}, EINVAL, 2},
      {"set, a menu index without an item", VIDIOC_S_EXT_CTRLS, {{V4L2_CID_CONTRAST, 10}, {V4L2_CID_EXPOSURE_AUTO, 2}},
       EINVAL, 2},
      {"try, all good", VIDIOC_TRY_EXT_CTRLS, {{V4L2_CID_CONTRAST, 10}, {V4L2_CID_SATURATION, 100}}, 0, 0},
      {"try, a value out of range", VIDIOC_TRY_EXT_CTRLS, {{V4L2_CID_CONTRAST, 10}, {V4L2_CID_SATURATION, 500}}, ERANGE,
       1},
      {"get, an unreadable control", VIDIOC_G_EXT_CTRLS,
       {{V4L2_CID_CONTRAST, kUntouched}, {V4L2_CID_BRIGHTNESS, kUntouched}}, EIO, 1},
      {"get, an unknown control", VIDIOC_G_EXT_CTRLS, {{kUnknown, kUntouched}, {V4L2_CID_CONTRAST, kUntouched}},
       EINVAL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<v4l2_ext_control> list(c.controls.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      list[i].id = c.controls[i].first;
      list[i].value = c.controls[i].second;
    }
    v4l2_ext_controls call{};
    call.count = static_cast<std::uint32_t>(list.size());
    call.controls = list.data();
    call.error_idx = 99;
    EXPECT_EQ(Xioctl(n.fd, c.request, &call), c.err);
    if (c.err) {
      EXPECT_EQ(call.error_idx, c.errorIdx);
    }
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].value, c.controls[i].second) << i;
    v4l2_control contrast{V4L2_CID_CONTRAST, 0};
    ASSERT_EQ(Xioctl(n.fd, VIDIOC_G_CTRL, &contrast), 0);
    EXPECT_EQ(contrast.value, 32) << "written";
  }
  // The plain calls are lists of one.
  v4l2_control brightness{V4L2_CID_BRIGHTNESS, 0};
  EXPECT_EQ(Xioctl(n.fd, VIDIOC_G_CTRL, &brightness), EIO);
  v4l2_control menu{V4L2_CID_EXPOSURE_AUTO, 2};
  EXPECT_EQ(Xioctl(n.fd, VIDIOC_S_CTRL, &menu), EINVAL);
  v4l2_control ok{V4L2_CID_CONTRAST, 12};
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_S_CTRL, &ok), 0);
  v4l2_ext_control back{};
  back.id = V4L2_CID_CONTRAST;
  v4l2_ext_controls get{};
  get.count = 1;
  get.controls = &back;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_G_EXT_CTRLS, &get), 0);
  EXPECT_EQ(back.value, 12);

  SetWorld(kWorld);
  EXPECT_TRUE(until([&] { return ::stat("/dev/video4", &st) != 0; })) << "camera 4 stayed";
}

// Enumeration and the monitor of the fake udev: a camera pulled out by the
// control file is gone for its open descriptors, the node and udev.
TEST(FakeV4l2, PulledOut_EnodevPollerrNodeGoneUdevRemove_BackOnReplug) {
  udev* u = udev_new();
  ASSERT_NE(u, nullptr);
  udev_monitor* mon = udev_monitor_new_from_netlink(u, "udev");
  ASSERT_EQ(udev_monitor_filter_add_match_subsystem_devtype(mon, "video4linux", nullptr), 0);
  ASSERT_EQ(udev_monitor_enable_receiving(mon), 0);

  const auto listed = [&] {
    std::vector<std::string> nodes;
    udev_enumerate* e = udev_enumerate_new(u);
    udev_enumerate_add_match_subsystem(e, "video4linux");
    udev_enumerate_scan_devices(e);
    for (udev_list_entry* l = udev_enumerate_get_list_entry(e); l; l = udev_list_entry_get_next(l)) {
      udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(l));
      if (!d) continue;
      nodes.push_back(std::string(udev_device_get_devnode(d)) + " " + udev_device_get_property_value(d, "ID_V4L_PRODUCT") +
                      " " + udev_device_get_property_value(d, "ID_VENDOR_ID"));
      udev_device_unref(d);
    }
    udev_enumerate_unref(e);
    return nodes;
  };
  EXPECT_EQ(listed(), (std::vector<std::string>{"/dev/video0 Quor Test Camera 1d6b", "/dev/video2 Two abcd"}));
  // The action of the monitor's next event for /dev/video2; an earlier
  // test's camera may still be announcing its removal.
  const auto nextEventOfVideo2 = [&]() -> std::string {
    for (;;) {
      pollfd p{udev_monitor_get_fd(mon), POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) return "none";
      udev_device* d = udev_monitor_receive_device(mon);
      if (!d) return "none";
      const std::string node = udev_device_get_devnode(d), action = udev_device_get_action(d);
      udev_device_unref(d);
      if (node == "/dev/video2") return action;
    }
  };

  Node n("/dev/video2");
  ASSERT_GE(n.fd, 0);
  {
    Stream s(n.fd);
    v4l2_buffer b{};
    ASSERT_EQ(s.Next(&b), 0);
    SetWorld("camera 0\n");
    // The monitor reports the removal.
    EXPECT_EQ(nextEventOfVideo2(), "remove");
    // The open file: POLLERR and ENODEV.
    pollfd v{n.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&v, 1, 10000), 1);
    EXPECT_TRUE(v.revents & POLLERR);
    EXPECT_EQ(s.Next(&b), ENODEV);
    v4l2_capability cap{};
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_QUERYCAP, &cap), ENODEV);
  }
  struct stat st {};
  EXPECT_EQ(::stat("/dev/video2", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(::open("/dev/video2", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(listed(), (std::vector<std::string>{"/dev/video0 Quor Test Camera 1d6b"}));

  SetWorld(kWorld);
  EXPECT_EQ(nextEventOfVideo2(), "add");
  ASSERT_EQ(::stat("/dev/video2", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  udev_monitor_unref(mon);
  udev_unref(u);
}

// VIDIOC_REQBUFS grants what was asked, at least 2 and at most the driver's
// limit: 32 as the kernel's buffer queue, or what max-buffers says.
TEST(FakeV4l2, RequestBuffers_GrantsWhatWasAskedWithinTheDriversLimit) {
  struct Case {
    const char* world;
    std::uint32_t asked, granted;
  } const cases[] = {
      {"camera 0\n", 1, 2},  {"camera 0\n", 3, 3},  {"camera 0\n", 4, 4},  {"camera 0\n", 40, 32},
      {"camera 0 max-buffers=2\n", 4, 2},           {"camera 0 max-buffers=2\n", 1, 2},
      {"camera 0 max-buffers=5\n", 8, 5},           {"camera 0 max-buffers=5\n", 3, 3},
      {"camera 0 max-buffers=1\n", 4, 4},  // refused (2 at least): the default limit stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.world) + " asked " + std::to_string(c.asked));
    SetWorld(c.world);
    Node n("/dev/video0");  // an open re-reads the file
    ASSERT_GE(n.fd, 0);
    v4l2_requestbuffers req{};
    req.count = c.asked;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(Xioctl(n.fd, VIDIOC_REQBUFS, &req), 0);
    EXPECT_EQ(req.count, c.granted);
    v4l2_buffer b{};
    b.index = c.granted;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_QUERYBUF, &b), EINVAL) << "no buffer past the grant";
  }
  SetWorld(kWorld);
}

// Camera 6 of its own (the counts start at its plug), granting two buffers,
// streaming.
class FakeV4l2TwoBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWorld(std::string(kWorld) + "camera 6 max-buffers=2\n");
    node.emplace("/dev/video6");
    ASSERT_GE(node->fd, 0);
    stream.emplace(node->fd, 4);
    ASSERT_EQ(stream->maps.size(), 2u);
  }
  void TearDown() override {
    stream.reset();
    node.reset();
    SetWorld(kWorld);
    // An open re-reads the world now: the camera is pulled out before the
    // next test plugs it in again, so its counts start afresh (the watcher
    // alone may read both writes as one, and the old camera would live on).
    EXPECT_EQ(::open("/dev/video6", O_RDWR), -1);
  }
  // Waits (bounded) until at least `least` slots found no buffer.
  bool Starved(std::uint32_t least, quor::fakev4l2::FrameCounts* counts) {
    for (int i = 0; i < 1000; ++i) {
      if (quor::fakev4l2::ReadFrameCounts(6, counts) && counts->starved >= least) return true;
      ::usleep(10000);
    }
    return false;
  }
  std::optional<Node> node;
  std::optional<Stream> stream;
};

// A reader that keeps every buffer starves the camera: the frames that find
// no buffer are lost, counted as starved (4 in a row: one stall), and their
// numbers skipped.
TEST_F(FakeV4l2TwoBuffers, EveryBufferHeld_FramesLostAndCountedAsStarved) {
  v4l2_buffer first{}, second{};
  ASSERT_EQ(stream->Next(&first), 0);
  ASSERT_EQ(stream->Next(&second), 0);
  quor::fakev4l2::FrameCounts held;
  ASSERT_TRUE(Starved(quor::fakev4l2::kStallSlots, &held)) << "starved " << held.starved;
  ASSERT_EQ(Xioctl(node->fd, VIDIOC_QBUF, &first), 0);
  v4l2_buffer next{};
  ASSERT_EQ(stream->Next(&next), 0);
  quor::fakev4l2::FrameCounts after;
  ASSERT_TRUE(quor::fakev4l2::ReadFrameCounts(6, &after));
  // The three frames filled; the numbers skipped between the last two are
  // slots lost, and every slot so far is counted once.
  EXPECT_EQ(after.filled, 3u);
  EXPECT_GE(next.sequence - second.sequence - 1, quor::fakev4l2::kStallSlots);
  EXPECT_GE(after.Slots(), next.sequence + 1);
  EXPECT_GE(after.starved, quor::fakev4l2::kStallSlots);
  EXPECT_EQ(after.stalls, 1u);
}

// A reader too slow to take the next frame leaves the filled buffers waiting:
// the camera starves as long, but holds no stall against it (a sanitizer's
// build or a chain slower than the camera, not a reader that keeps buffers).
TEST_F(FakeV4l2TwoBuffers, FilledBuffersNotTaken_StarvedWithoutAStall) {
  quor::fakev4l2::FrameCounts counts;
  ASSERT_TRUE(Starved(2 * quor::fakev4l2::kStallSlots, &counts)) << "starved " << counts.starved;
  EXPECT_EQ(counts.filled, 2u);
  EXPECT_EQ(counts.stalls, 0u);
  v4l2_buffer first{};
  ASSERT_EQ(stream->Next(&first), 0) << "a filled buffer waits for the reader";
}

// A camera pulled out is forgotten once its last file closes; a file still
// open keeps answering ENODEV, even with a new camera plugged in at its node.
TEST(FakeV4l2, PlugCycles_PulledOutCamerasFreed_OpenFileStillEnodev) {
  ASSERT_GE(Node("/dev/video0").fd, 0);  // the world re-read
  const int before = quor::fakev4l2::LiveCameras();
  ASSERT_GE(before, 1) << "the preloaded library answers";
  for (int i = 0; i < 20; ++i) {
    SetWorld(std::string(kWorld) + "camera 5\n");
    Node n("/dev/video5");
    ASSERT_GE(n.fd, 0) << "plug " << i;
    {
      Stream s(n.fd);
      v4l2_buffer b{};
      ASSERT_EQ(s.Next(&b), 0);
    }
    SetWorld(kWorld);
    ASSERT_EQ(::open("/dev/video5", O_RDWR), -1);  // re-reads the file: pulled out
  }
  EXPECT_EQ(quor::fakev4l2::LiveCameras(), before) << "cameras pulled out and closed are freed";

  SetWorld(std::string(kWorld) + "camera 5\n");
  Node old("/dev/video5");
  ASSERT_GE(old.fd, 0);
  SetWorld(kWorld);
  EXPECT_EQ(::open("/dev/video5", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  SetWorld(std::string(kWorld) + "camera 5\n");
  Node fresh("/dev/video5");
  ASSERT_GE(fresh.fd, 0);
  EXPECT_EQ(quor::fakev4l2::LiveCameras(), before + 2) << "the old camera lives on in its file";
  v4l2_capability cap{};
  EXPECT_EQ(Xioctl(old.fd, VIDIOC_QUERYCAP, &cap), ENODEV);
  EXPECT_EQ(Xioctl(fresh.fd, VIDIOC_QUERYCAP, &cap), 0);
  ::close(old.fd);
  old.fd = -1;
  EXPECT_EQ(quor::fakev4l2::LiveCameras(), before + 1);
  // Pulled out before its file closes (an open re-reads the file), so the
  // pull and the close never cross.
  SetWorld(kWorld);
  EXPECT_EQ(::open("/dev/video5", O_RDWR), -1);
}

// The kernel compares a request's low 32 bits: a caller that keeps it in an
// int passes it sign-extended (every read request has the top bit set), and
// gets the same answer as one passing it unsigned.
TEST(FakeV4l2, Requests_SignExtendedFromAnIntAreTheSameRequest) {
  Node n("/dev/video2");
  ASSERT_GE(n.fd, 0);
  const auto asInt = [](unsigned long request) { return static_cast<unsigned long>(static_cast<long>(static_cast<int>(request))); };
  ASSERT_NE(asInt(VIDIOC_QUERYCAP), static_cast<unsigned long>(VIDIOC_QUERYCAP)) << "the case is sign-extended";
  v4l2_capability cap{};
  ASSERT_EQ(Xioctl(n.fd, asInt(VIDIOC_QUERYCAP), &cap), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(cap.card), "Two");
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(Xioctl(n.fd, asInt(VIDIOC_G_FMT), &fmt), 0);
  EXPECT_EQ(fmt.fmt.pix.width, 320u);
  v4l2_control set{V4L2_CID_BRIGHTNESS, 17}, get{V4L2_CID_BRIGHTNESS, 0};
  ASSERT_EQ(Xioctl(n.fd, asInt(VIDIOC_S_CTRL), &set), 0);
  ASSERT_EQ(Xioctl(n.fd, asInt(VIDIOC_G_CTRL), &get), 0);
  EXPECT_EQ(get.value, 17);
  set.value = 0;
  EXPECT_EQ(Xioctl(n.fd, VIDIOC_S_CTRL, &set), 0);
  // Bits above the low 32 are not another request's.
  EXPECT_EQ(Xioctl(n.fd, (1ul << 40) | VIDIOC_QUERYCAP, &cap), 0);
}

// access(2) and its kin answer for the nodes (a monitor asks before it
// opens): a camera plugged in may be read and written, one pulled out is gone.
TEST(FakeV4l2, Access_PluggedInReadWrite_PulledOutGone) {
  using Check = int (*)(const char*);
  struct Case {
    const char* name;
    Check check;
  } const cases[] = {
      {"access", [](const char* p) { return ::access(p, R_OK | W_OK); }},
      {"faccessat", [](const char* p) { return ::faccessat(AT_FDCWD, p, R_OK | W_OK, 0); }},
      {"faccessat eaccess", [](const char* p) { return ::faccessat(AT_FDCWD, p, R_OK | W_OK, AT_EACCESS); }},
      {"euidaccess", [](const char* p) { return ::euidaccess(p, R_OK | W_OK); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWorld(kWorld);
    EXPECT_EQ(c.check("/dev/video0"), 0);
    EXPECT_EQ(c.check("/dev/video2"), 0);
    SetWorld("camera 0\n");
    errno = 0;
    EXPECT_EQ(c.check("/dev/video2"), -1);  // the check re-reads the file, as an open does
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(c.check("/dev/video0"), 0);
  }
  SetWorld(kWorld);
  EXPECT_EQ(::access("/dev/video2", F_OK), 0);
}

// VIDIOC_EXPBUF: one descriptor per buffer, of that buffer's memory alone; a
// process it is passed to maps it and reads the frame the camera wrote.
TEST(FakeV4l2, ExportedBuffers_AnotherProcessReadsTheFrames) {
  Node n("/dev/video0");
  ASSERT_GE(n.fd, 0);
  Stream s(n.fd, 3);
  ASSERT_EQ(s.maps.size(), 3u);
  std::vector<int> exported;
  for (std::uint32_t i = 0; i < 3; ++i) {
    v4l2_exportbuffer e{};
    e.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    e.index = i;
    e.flags = O_RDONLY | O_CLOEXEC;
    ASSERT_EQ(Xioctl(n.fd, VIDIOC_EXPBUF, &e), 0);
    EXPECT_TRUE(::fcntl(e.fd, F_GETFD) & FD_CLOEXEC);
    struct stat st {};
    ASSERT_EQ(::fstat(e.fd, &st), 0);
    EXPECT_GE(st.st_size, off_t(640 * 480 * 2)) << "the whole buffer, no more than its page-rounded size";
    EXPECT_LT(st.st_size, off_t(640 * 480 * 2 + 4096));
    exported.push_back(e.fd);
  }
  // Bad requests: an index past the grant, a plane of a single-plane buffer, another file.
  for (const auto& [index, plane] : {std::pair{3u, 0u}, std::pair{0u, 1u}}) {
    v4l2_exportbuffer e{};
    e.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    e.index = index;
    e.plane = plane;
    EXPECT_EQ(Xioctl(n.fd, VIDIOC_EXPBUF, &e), EINVAL) << index << " " << plane;
  }
  {
    Node other("/dev/video0");
    v4l2_exportbuffer e{};
    e.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(Xioctl(other.fd, VIDIOC_EXPBUF, &e), EBUSY);
  }

  // The child maps each exported descriptor itself and decodes the frame of
  // the buffer the parent names (index, sequence) through a pipe.
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    std::uint32_t msg[2];
    while (::read(toChild[0], msg, sizeof msg) == sizeof msg) {
      const int fd = exported[msg[0]];
      void* p = ::mmap(nullptr, 640 * 480 * 2, PROT_READ, MAP_SHARED, fd, 0);
      std::uint32_t seen = ~0u;
      if (p != MAP_FAILED) {
        const auto* px = static_cast<const std::uint8_t*>(p);
        seen = quor::fakev4l2::DecodeSequence([&](int x, int y) { return int(px[(std::size_t(y) * 640 + x) * 2]); }, 640);
        ::munmap(p, 640 * 480 * 2);
      }
      if (::write(fromChild[1], &seen, sizeof seen) != sizeof seen) ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // However the loop ends, the child sees the pipe close and exits.
  struct Reap {
    pid_t pid;
    int to, from;
    int status = -1;
    void Now() {
      if (to >= 0) ::close(to), ::close(from), ::waitpid(pid, &status, 0);
      to = -1;
    }
    ~Reap() { Now(); }
  } reap{child, toChild[1], fromChild[0]};
  for (int i = 0; i < 6; ++i) {
    v4l2_buffer b{};
    ASSERT_EQ(s.Next(&b), 0);
    const std::uint32_t msg[2] = {b.index, b.sequence};
    ASSERT_EQ(::write(toChild[1], msg, sizeof msg), ssize_t(sizeof msg));
    std::uint32_t seen = 0;
    ASSERT_EQ(::read(fromChild[0], &seen, sizeof seen), ssize_t(sizeof seen));
    EXPECT_EQ(seen, b.sequence) << "buffer " << b.index;
    ASSERT_EQ(Xioctl(n.fd, VIDIOC_QBUF, &b), 0);
  }
  reap.Now();
  EXPECT_TRUE(WIFEXITED(reap.status) && WEXITSTATUS(reap.status) == 0) << reap.status;
  for (int fd : exported) ::close(fd);
}

// A camera pulled out reports EPOLLERR to epoll waiters, as the kernel's
// queue does, whether the descriptor was added before or after it went.
TEST(FakeV4l2, PulledOut_EpollWaitersSeeEpollerr) {
  Node n("/dev/video2");
  ASSERT_GE(n.fd, 0);
  Stream s(n.fd);
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  ASSERT_GE(ep, 0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0x5eed;
  ASSERT_EQ(::epoll_ctl(ep, EPOLL_CTL_ADD, n.fd, &ev), 0);
  // Streaming: frames and no error.
  epoll_event got{};
  ASSERT_EQ(::epoll_wait(ep, &got, 1, 10000), 1);
  EXPECT_EQ(got.data.u64, 0x5eedu);
  EXPECT_EQ(got.events, std::uint32_t(EPOLLIN));
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_DQBUF, &b), 0);
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_QBUF, &b), 0);

  SetWorld("camera 0\n");
  ASSERT_EQ(::open("/dev/video2", O_RDWR), -1);  // re-reads the file: pulled out now
  got = {};
  ASSERT_EQ(::epoll_pwait(ep, &got, 1, 10000, nullptr), 1);
  EXPECT_EQ(got.data.u64, 0x5eedu);
  EXPECT_TRUE(got.events & EPOLLERR) << got.events;

  const int late = ::epoll_create1(EPOLL_CLOEXEC);
  ASSERT_GE(late, 0);
  ev.data.u64 = 7;
  ASSERT_EQ(::epoll_ctl(late, EPOLL_CTL_ADD, n.fd, &ev), 0);
  got = {};
  const timespec tenSeconds{10, 0};
  ASSERT_EQ(::epoll_pwait2(late, &got, 1, &tenSeconds, nullptr), 1);
  EXPECT_EQ(got.data.u64, 7u);
  EXPECT_TRUE(got.events & EPOLLERR) << got.events;
  // Taken out of a set, the descriptor is not reported there.
  ASSERT_EQ(::epoll_ctl(late, EPOLL_CTL_DEL, n.fd, nullptr), 0);
  EXPECT_EQ(::epoll_wait(late, &got, 1, 0), 0);
  ::close(late);
  ::close(ep);
  SetWorld(kWorld);
}

// A write leaves the camera's controls in QUOR_FAKE_V4L2_CONTROLS, for a test
// outside the process; a refused write changes nothing there.
TEST(FakeV4l2, ControlWrites_RecordedInTheControlsFile) {
  Node n("/dev/video2");
  ASSERT_GE(n.fd, 0);
  const auto recorded = [] {
    std::ifstream in(ControlsFile());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all;
  };
  v4l2_control c{V4L2_CID_BRIGHTNESS, 21};
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_S_CTRL, &c), 0);
  const std::string line = "video2 " + std::to_string(V4L2_CID_BRIGHTNESS) + " 21\n";
  EXPECT_NE(recorded().find(line), std::string::npos) << recorded();
  c.value = 1000;  // out of range
  EXPECT_EQ(Xioctl(n.fd, VIDIOC_S_CTRL, &c), ERANGE);
  EXPECT_NE(recorded().find(line), std::string::npos) << recorded();
  c.value = 0;
  ASSERT_EQ(Xioctl(n.fd, VIDIOC_S_CTRL, &c), 0);
  EXPECT_NE(recorded().find("video2 " + std::to_string(V4L2_CID_BRIGHTNESS) + " 0\n"), std::string::npos);
}

}  // namespace

// A wrapped call's first use (dup3: nothing else in this program calls it) on
// two threads at once, one of them inside
// dlopen (a library's constructor, under the loader's lock) and the other
// looking the real call up (which waits for that lock): both return.
namespace {
std::atomic<bool> g_inConstructor{false};
std::atomic<pid_t> g_callerTid{0};
std::atomic<bool> g_callerDone{false};

// dup3 of /dev/null onto `target`: true when it took that number.
bool DupOnto(int target) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && dup3(fd, target, O_CLOEXEC) == target;
  close(target);
  close(fd);
  return ok;
}

// The thread sleeps (in the kernel: here, on the loader's lock).
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}
}  // namespace

// Runs inside dlopen: waits until the other thread sleeps in its first
// dup3 (or is done), then makes the same first call.
extern "C" void QuorFakeV4l2CtorHook() {
  g_inConstructor = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!g_callerDone && !(g_callerTid.load() && Sleeping(g_callerTid.load())) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  EXPECT_TRUE(DupOnto(901));
}

TEST(FakeV4l2, FirstCallOfAWrapperDuringDlopen_BothThreadsReturn) {
  std::promise<void> loaded, called;
  auto loadedDone = loaded.get_future(), calledDone = called.get_future();
  std::thread loader([&] {
    void* lib = dlopen(QUOR_CTOR_PROBE, RTLD_NOW);
    EXPECT_NE(lib, nullptr) << dlerror();
    loaded.set_value();
  });
  std::thread caller([&] {
    // The first call starts once the loader holds the loader's lock.
    while (!g_inConstructor) std::this_thread::yield();
    g_callerTid = static_cast<pid_t>(gettid());
    EXPECT_TRUE(DupOnto(901));
    g_callerDone = true;
    called.set_value();
  });
  const auto bound = std::chrono::seconds(60);
  if (loadedDone.wait_for(bound) != std::future_status::ready ||
      calledDone.wait_for(bound) != std::future_status::ready) {
    std::fprintf(stderr, "FAIL: a first call during dlopen never returned (the two threads wait for each other)\n");
    std::_Exit(1);
  }
  loader.join();
  caller.join();
}

