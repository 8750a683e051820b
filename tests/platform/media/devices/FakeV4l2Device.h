// A stateful fake of one V4L2 node behind the V4l2Device boundary, with
// failure switches: per-request errors, a node that vanishes (now or after a
// number of ioctls), interrupted calls, a driver without NEXT_CTRL.
#pragma once

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/media/devices/V4l2Device.h"

namespace quor::media::testing {

// Plays a V4L2 node in memory: a table of controls, a frame format and a set of open descriptors.
// Tests fill the state and set failure switches, the code under test calls Open, Ioctl and Close,
// and the test then reads the counters and the write log. Ioctl is the one way in for requests: it
// counts the call, applies the switches in a fixed order and then hands over to a private handler.
// AddUvcWebcamControls loads a ready-made set of controls for tests that want a whole camera.
struct FakeControl {
  std::uint32_t id = 0;
  std::uint32_t type = V4L2_CTRL_TYPE_INTEGER;
  std::string name;
  std::int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
  std::uint32_t flags = 0;
  std::int32_t value = 0;
  std::map<std::uint32_t, std::string> menu;  // index -> name; missing indices are gaps
};

// The public methods lock m_mutex, so a test can change the state while another thread is in an
// ioctl. The private handlers run with the lock already held and must not take it again, as the
// mutex is not recursive.
class FakeV4l2Device final : public V4l2Device {
 public:
  explicit FakeV4l2Device(std::string path = "/dev/video0") : m_path(std::move(path)) {}

  // --- the node's state -------------------------------------------------
  void AddControl(FakeControl c) {
    std::lock_guard lock(m_mutex);
    // A value of zero counts as not given and is replaced by the default: default 32 and value 0
    // start at 32. To start at zero, call SetValue afterwards.
    c.value = c.value ? c.value : c.defaultValue;
    m_controls[c.id] = std::move(c);
  }
  void SetFormat(std::uint32_t width, std::uint32_t height, std::uint32_t fourcc, std::uint32_t fpsNum,
                 std::uint32_t fpsDen) {
    std::lock_guard lock(m_mutex);
    m_width = width;
    m_height = height;
    m_fourcc = fourcc;
    m_fpsNum = fpsNum;
    m_fpsDen = fpsDen;
  }
  std::int32_t Value(std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    // An id that was not added makes `at` throw std::out_of_range; SetValue and SetFlags do the
    // same.
    return m_controls.at(id).value;
  }
  void SetValue(std::uint32_t id, std::int32_t v) {
    std::lock_guard lock(m_mutex);
    // Sets the value directly, past the range and flag checks, and leaves no entry in Writes.
    m_controls.at(id).value = v;
  }
  void SetFlags(std::uint32_t id, std::uint32_t flags) {
    std::lock_guard lock(m_mutex);
    m_controls.at(id).flags = flags;
  }

  // --- failure switches -----------------------------------------------
  // Every `request` fails with `err` (0 clears the switch).
  void FailRequest(unsigned long request, int err) {
    std::lock_guard lock(m_mutex);
    if (err)
      m_fail[request] = err;
    else
      m_fail.erase(request);
  }
  // Only S_CTRL of this control id fails.
  void FailWrite(std::uint32_t id, int err) {
    std::lock_guard lock(m_mutex);
    // A zero stays in the map, but SetCtrl treats it as no error, so it clears the switch.
    m_failWrite[id] = err;
  }
  void FailOpen(int err) {
    std::lock_guard lock(m_mutex);
    m_openError = err;
  }
  // The device is unplugged: open gives ENOENT, ioctls on open descriptors ENODEV.
  void Vanish() {
    std::lock_guard lock(m_mutex);
    m_gone = true;
  }
  // Unplugged in the middle of the n-th ioctl from now (that one fails with ENODEV).
  void VanishAfterIoctls(int n) {
    std::lock_guard lock(m_mutex);
    // With n = 1 the very next ioctl fails; with n = 3 two more get through first. Zero turns the
    // countdown off.
    m_vanishCountdown = n;
  }
  void ComeBack() {
    std::lock_guard lock(m_mutex);
    m_gone = false;
    // Descriptor numbers are not reused, so an old one keeps failing with ENODEV after the return,
    // and with EBADF once it is closed.
    m_openFds.clear();  // descriptors of the old device stay dead
  }
  // The next n ioctls are interrupted (EINTR).
  void InterruptNext(int n) {
    std::lock_guard lock(m_mutex);
    m_interrupts = n;
  }
  // An old driver: QUERYCTRL does not understand V4L2_CTRL_FLAG_NEXT_CTRL.
  void DisableNextCtrl() {
    std::lock_guard lock(m_mutex);
    m_noNextCtrl = true;
  }
  // A broken driver: NEXT_CTRL always answers the first control.
  void BreakNextCtrl() {
    std::lock_guard lock(m_mutex);
    // A caller that walks the controls must notice that the id does not advance, or it would loop
    // forever.
    m_brokenNextCtrl = true;
  }

  // --- observation ------------------------------------------------------
  int Count(unsigned long request) {
    std::lock_guard lock(m_mutex);
    // The subscript adds a zero entry for a request not seen yet, which leaves TotalIoctls
    // unchanged.
    return m_counts[request];
  }
  int TotalIoctls() {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (auto& [r, c] : m_counts) n += c;
    return n;
  }
  int Opens() {
    std::lock_guard lock(m_mutex);
    return m_opens;
  }
  int OpenDescriptors() {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_openFds.size());
  }
  // Control ids written with S_CTRL, in order.
  std::vector<std::pair<std::uint32_t, std::int32_t>> Writes() {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can look at the list without the lock.
    return m_writes;
  }

  // --- V4l2Device -------------------------------------------------------
  int Open(const char* path, int) override {
    std::lock_guard lock(m_mutex);
    // Counted before the checks, so failed attempts show in Opens too.
    ++m_opens;
    if (m_gone || m_path != path) return Fail(ENOENT);
    if (m_openError) return Fail(m_openError);
    // Numbers just go up from 100. A closed descriptor is never handed out again, which lets Ioctl
    // tell a closed one from one whose device has gone.
    const int fd = m_nextFd++;
    m_openFds.insert(fd);
    return fd;
  }
  int Close(int fd) override {
    std::lock_guard lock(m_mutex);
    m_openFds.erase(fd);
    m_closed.insert(fd);
    return 0;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard lock(m_mutex);
    // Failed and interrupted calls are counted as well, so a retry after EINTR shows up as a
    // second call.
    ++m_counts[request];
    // Comes before the unplug checks: using a closed descriptor gives EBADF even when the device
    // is gone, and does not move the countdown.
    if (m_closed.count(fd)) return Fail(EBADF);
    // The call that brings the countdown to zero fails itself on the next line. From 2, the first
    // call leaves 1 and goes on; the second reaches 0 and gets ENODEV.
    if (m_vanishCountdown > 0 && --m_vanishCountdown == 0) m_gone = true;
    if (m_gone || !m_openFds.count(fd)) return Fail(ENODEV);
    // Sits after the unplug check, so calls that fail with ENODEV do not use up interrupts, and
    // before the per-request errors, which a retry can then meet.
    if (m_interrupts > 0) {
      --m_interrupts;
      return Fail(EINTR);
    }
    if (auto it = m_fail.find(request); it != m_fail.end()) return Fail(it->second);
    switch (request) {
      case VIDIOC_QUERYCTRL: return QueryCtrl(static_cast<v4l2_queryctrl*>(arg));
      case VIDIOC_QUERYMENU: return QueryMenu(static_cast<v4l2_querymenu*>(arg));
      case VIDIOC_G_CTRL: return GetCtrl(static_cast<v4l2_control*>(arg));
      case VIDIOC_S_CTRL: return SetCtrl(static_cast<v4l2_control*>(arg));
      case VIDIOC_G_FMT: return GetFmt(static_cast<v4l2_format*>(arg));
      case VIDIOC_G_PARM: return GetParm(static_cast<v4l2_streamparm*>(arg));
      default: return Fail(ENOTTY);
    }
  }

 private:
  // Reports errors as a system call does: -1, with the reason in errno.
  static int Fail(int err) {
    errno = err;
    return -1;
  }
  int QueryCtrl(v4l2_queryctrl* qc) {
    const FakeControl* c = nullptr;
    if (qc->id & V4L2_CTRL_FLAG_NEXT_CTRL) {
      if (m_noNextCtrl) return Fail(EINVAL);
      // The flags are stripped to get the bare id, and upper_bound finds the next larger one in
      // the sorted map. Id 0 with the flag starts the walk at the first control; EINVAL past the
      // last one ends it.
      const std::uint32_t after = qc->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
      auto it = m_brokenNextCtrl ? m_controls.begin() : m_controls.upper_bound(after);
      if (it == m_controls.end()) return Fail(EINVAL);
      c = &it->second;
    } else {
      auto it = m_controls.find(qc->id);
      if (it == m_controls.end()) return Fail(EINVAL);
      c = &it->second;
    }
    // Cleared after the id has been used. Together with copying at most size - 1 characters, this
    // keeps the name terminated.
    std::memset(qc, 0, sizeof *qc);
    qc->id = c->id;
    qc->type = c->type;
    std::strncpy(reinterpret_cast<char*>(qc->name), c->name.c_str(), sizeof qc->name - 1);
    qc->minimum = c->minimum;
    qc->maximum = c->maximum;
    qc->step = c->step;
    qc->default_value = c->defaultValue;
    qc->flags = c->flags;
    return 0;
  }
  int QueryMenu(v4l2_querymenu* qm) {
    auto it = m_controls.find(qm->id);
    if (it == m_controls.end()) return Fail(EINVAL);
    auto item = it->second.menu.find(qm->index);
    if (item == it->second.menu.end()) return Fail(EINVAL);
    // An integer menu carries a number instead of a name. Its entries are stored as text and must
    // parse, or stoll throws.
    if (it->second.type == V4L2_CTRL_TYPE_INTEGER_MENU)
      qm->value = std::stoll(item->second);
    else
      std::strncpy(reinterpret_cast<char*>(qm->name), item->second.c_str(), sizeof qm->name - 1);
    return 0;
  }
  int GetCtrl(v4l2_control* ctl) {
    auto it = m_controls.find(ctl->id);
    if (it == m_controls.end()) return Fail(EINVAL);
    // Buttons and write-only controls have no value to read.
    if (it->second.type == V4L2_CTRL_TYPE_BUTTON || (it->second.flags & V4L2_CTRL_FLAG_WRITE_ONLY))
      return Fail(EACCES);
    ctl->value = it->second.value;
    return 0;
  }
  int SetCtrl(v4l2_control* ctl) {
    auto it = m_controls.find(ctl->id);
    if (it == m_controls.end()) return Fail(EINVAL);
    FakeControl& c = it->second;
    // A forced error comes before the flag checks and is not logged.
    if (auto f = m_failWrite.find(ctl->id); f != m_failWrite.end() && f->second) return Fail(f->second);
    if (c.flags & V4L2_CTRL_FLAG_READ_ONLY) return Fail(EACCES);
    if (c.flags & V4L2_CTRL_FLAG_GRABBED) return Fail(EBUSY);
    // Logged before the value is checked, so a write refused below for its range or menu index
    // still appears in Writes. Those refused by the flags above do not.
    m_writes.emplace_back(ctl->id, ctl->value);
    if (c.type == V4L2_CTRL_TYPE_BUTTON) return 0;
    if (c.type == V4L2_CTRL_TYPE_MENU || c.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
      // Gaps in a menu are refused even between minimum and maximum: with entries 1 and 3, writing
      // 2 gives EINVAL.
      if (!c.menu.count(static_cast<std::uint32_t>(ctl->value))) return Fail(EINVAL);
    } else if (ctl->value < c.minimum || ctl->value > c.maximum) {
      return Fail(ERANGE);
    }
    c.value = ctl->value;
    return 0;
  }
  int GetFmt(v4l2_format* f) {
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
    f->fmt.pix.width = m_width;
    f->fmt.pix.height = m_height;
    f->fmt.pix.pixelformat = m_fourcc;
    // Only YUYV reports a line length, 1280 bytes at width 640; the other formats leave it at
    // zero.
    f->fmt.pix.bytesperline = m_fourcc == V4L2_PIX_FMT_YUYV ? m_width * 2 : 0;
    f->fmt.pix.sizeimage = m_width * m_height * 2;
    return 0;
  }
  int GetParm(v4l2_streamparm* p) {
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
    // A rate numerator of zero stands for a driver that cannot tell its frame rate.
    if (!m_fpsNum) return Fail(ENOTTY);
    p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    // V4L2 wants the time per frame, the inverse of the stored rate, so the two are swapped: 15/1
    // frames per second becomes 1/15 s.
    p->parm.capture.timeperframe.numerator = m_fpsDen;
    p->parm.capture.timeperframe.denominator = m_fpsNum;
    return 0;
  }

  std::mutex m_mutex;
  std::string m_path;
  std::map<std::uint32_t, FakeControl> m_controls;
  std::uint32_t m_width = 640, m_height = 480, m_fourcc = V4L2_PIX_FMT_YUYV, m_fpsNum = 30, m_fpsDen = 1;
  std::map<unsigned long, int> m_fail;
  std::map<std::uint32_t, int> m_failWrite;
  std::map<unsigned long, int> m_counts;
  std::vector<std::pair<std::uint32_t, std::int32_t>> m_writes;
  // A descriptor of a vanished device that came back is in neither set until it is closed.
  std::set<int> m_openFds, m_closed;
  int m_nextFd = 100;
  int m_opens = 0;
  int m_openError = 0;
  bool m_gone = false;
  int m_vanishCountdown = 0;
  int m_interrupts = 0;
  bool m_noNextCtrl = false;
  bool m_brokenNextCtrl = false;
};

// The controls of a typical UVC webcam, as uvcvideo reports them.
inline void AddUvcWebcamControls(FakeV4l2Device& d, bool withGamma = true) {
  // Class headings turn up in a NEXT_CTRL walk like other controls, but their two flags make both
  // reading and writing fail with EACCES.
  d.AddControl({V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0,
                V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY});
  // The numbers are minimum, maximum, step and default. No value is given, so AddControl starts
  // the control at its default.
  d.AddControl({V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0});
  d.AddControl({V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 1, 32});
  d.AddControl({V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Saturation", 0, 100, 1, 55});
  d.AddControl({V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -2000, 2000, 100, 0});
  d.AddControl({V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1});
  if (withGamma) d.AddControl({V4L2_CID_GAMMA, V4L2_CTRL_TYPE_INTEGER, "Gamma", 100, 300, 1, 165});
  d.AddControl({V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 255, 1, 0});
  FakeControl plf{V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1};
  plf.menu = {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}};
  d.AddControl(plf);
  // The inactive flag is reported but does not block writes in SetCtrl. The fake does not change
  // it when the automatic mode is switched; a test does that with SetFlags.
  d.AddControl({V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800,
                6500, 10, 4600, V4L2_CTRL_FLAG_INACTIVE});
  d.AddControl({V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, "Sharpness", 1, 7, 1, 2});
  d.AddControl({V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CTRL_TYPE_INTEGER, "Backlight Compensation", 0, 2, 1, 1});
  d.AddControl({V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0, 0,
                V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY});
  // The range is 0 to 3 but just 1 and 3 have entries, so code that lists the menu meets gaps.
  FakeControl exposureAuto{V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 1, 3};
  exposureAuto.menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};
  d.AddControl(exposureAuto);
  d.AddControl({V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 1, 250,
                V4L2_CTRL_FLAG_INACTIVE});
  // Pressing the button shows up in Writes and changes no value.
  d.AddControl({V4L2_CID_PAN_RESET, V4L2_CTRL_TYPE_BUTTON, "Pan, Reset", 0, 0, 0, 0,
                V4L2_CTRL_FLAG_WRITE_ONLY});
}

}  // namespace quor::media::testing
