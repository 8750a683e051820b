// Stands in for a USB camera's driver: an in-process V4L2 node with the
// controls of a UVC webcam; videotestsrc, videobalance and gamma make the picture.
#include "platform/media/devices/VirtualCamera.h"

#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/media/internal/GstRef.h"

namespace quor::media {
namespace {

// Answers V4L2 requests for in-process cameras and builds GStreamer bins that act as a camera or a
// microphone. Plugging in a camera registers a node under its key; VirtualBoundary opens that key
// as a path and passes ioctls to the node, which works on its control table under one mutex. A
// control write flows on into the videobalance and gamma elements of the bins made for that node.
// Unplugging sets a flag that ioctls answer with ENODEV and a pad probe notices at the next
// buffer. Plugging in the same key again makes a new node, so old descriptors and bins stay dead.
constexpr std::uint32_t kClassFlags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;

// The picture controls' neutral values are 0 (brightness, hue), 32 (contrast),
// 64 (saturation) and 100 (gamma); the element properties are these ratios.
double BrightnessOf(std::int32_t v) { return v / 128.0; }
// Control range 0 to 64 becomes 0.0 to 2.0, the range videobalance accepts; the neutral 32 becomes
// 1.0.
double ContrastOf(std::int32_t v) { return v / 32.0; }
double SaturationOf(std::int32_t v) { return v / 64.0; }
// Degrees become half turns: -180 to 180 maps to -1.0 to 1.0, so 90 gives 0.5.
double HueOf(std::int32_t v) { return v / 180.0; }
// The control holds hundredths: its range 50 to 300 becomes a gamma of 0.5 to 3.0.
double GammaOf(std::int32_t v) { return v / 100.0; }

// Maps a device key to the node now plugged in under it. Its mutex guards the map alone; a node's
// state has the node's own mutex. Plug takes the node's mutex while holding this one, so node code
// must not call back into the registry with its own mutex held.
class NodeRegistry {
 public:
  static NodeRegistry& Instance() {
    static NodeRegistry* r = new NodeRegistry;  // outlives streaming threads at exit
    return *r;
  }
  std::shared_ptr<VirtualCameraNode> Plug(const VirtualDeviceInfo& info) {
    auto node = std::make_shared<VirtualCameraNode>(info);
    std::lock_guard lock(m_mutex);
    // A node already under this key is marked gone before it is replaced. Descriptors and bins
    // that still hold it then see an unplugged camera instead of moving over to the new one.
    if (auto it = m_nodes.find(info.Key()); it != m_nodes.end()) it->second->Unplug();
    m_nodes[info.Key()] = node;
    return node;
  }
  void Unplug(const std::string& path) {
    std::shared_ptr<VirtualCameraNode> node;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_nodes.find(path);
      if (it == m_nodes.end()) return;
      // The copy keeps the node alive after the erase and lets Unplug run once the registry's lock
      // is released, so waiting for a running ioctl does not block other lookups.
      node = it->second;
      m_nodes.erase(it);
    }
    node->Unplug();
  }
  std::shared_ptr<VirtualCameraNode> Find(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto it = m_nodes.find(path);
    return it == m_nodes.end() ? nullptr : it->second;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<VirtualCameraNode>> m_nodes;
};

// Descriptors of the virtual nodes. They are numbers of this boundary only:
// the control code hands each back to the boundary that gave it.
class VirtualBoundary final : public V4l2Device {
 public:
  // Ignores the open flags. A null path is looked up as an empty one, since building a std::string
  // from null is undefined. If the node is unplugged after the check, the descriptor is still
  // given out and its ioctls fail with ENODEV.
  int Open(const char* path, int) override {
    auto node = NodeRegistry::Instance().Find(path ? path : "");
    if (!node || node->Gone()) return Fail(ENOENT);
    std::lock_guard lock(m_mutex);
    // Numbers count upward and are not handed out again after Close, so a stale descriptor gets
    // EBADF rather than reaching another node.
    const int fd = m_next++;
    m_open[fd] = node;
    return fd;
  }
  int Close(int fd) override {
    std::lock_guard lock(m_mutex);
    // Drops the descriptor's hold on the node; closing the same number twice gives EBADF, as
    // close(2) does.
    return m_open.erase(fd) ? 0 : Fail(EBADF);
  }
  // Copies the node pointer under the lock and calls the node outside it. A Close on another
  // thread therefore cannot destroy the node during the request, and a slow request on one camera
  // does not hold up the others.
  int Ioctl(int fd, unsigned long request, void* arg) override {
    std::shared_ptr<VirtualCameraNode> node;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_open.find(fd);
      if (it == m_open.end()) return Fail(EBADF);
      node = it->second;
    }
    const int err = node->Ioctl(request, arg);
    return err ? Fail(err) : 0;
  }

 private:
  // Turns the node's convention (an errno as the return value) into that of the system calls: -1
  // with errno set.
  static int Fail(int err) {
    errno = err;
    return -1;
  }
  std::mutex m_mutex;
  int m_next = 1000;
  std::map<int, std::shared_ptr<VirtualCameraNode>> m_open;
};

// Fills a fixed-size name field of a V4L2 struct. Clearing it first and copying at most n - 1
// bytes keeps it zero-terminated; a longer name is cut.
void CopyName(unsigned char* dst, std::size_t n, const char* src) {
  std::memset(dst, 0, n);
  std::strncpy(reinterpret_cast<char*>(dst), src, n - 1);
}

// Fails the source like a camera that is pulled out: one resource error, then
// a flow error that ends the stream (the base source sends end-of-stream).
struct UnplugWatch {
  std::function<bool()> gone;
  GstElement* bin;  // not a reference: the probe dies with the bin's pads
  std::atomic<bool> reported{false};
};

// Runs on the streaming thread for each buffer, so an unplug shows when the next buffer arrives,
// not at the moment of the call. The exchange lets just the first such buffer post the error, even
// if more follow before the stream stops.
GstPadProbeReturn UnplugProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* watch = static_cast<UnplugWatch*>(data);
  if (!watch->gone()) return GST_PAD_PROBE_OK;
  if (!watch->reported.exchange(true)) {
    // The message takes ownership of both strings, hence the g_strdup copies.
    gst_element_message_full(watch->bin, GST_MESSAGE_ERROR, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                             g_strdup("Could not read from resource."),
                             g_strdup("the device was unplugged (No such device)"), __FILE__, GST_FUNCTION,
                             __LINE__);
  }
  // A probe that answers HANDLED owns the buffer it was handed: it goes here.
  gst_mini_object_unref(GST_MINI_OBJECT_CAST(GST_PAD_PROBE_INFO_DATA(info)));
  GST_PAD_PROBE_INFO_DATA(info) = nullptr;
  // This is the result the pushing element sees. Without it the push would count as a success and
  // the source would go on producing.
  GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
  return GST_PAD_PROBE_HANDLED;
}

// Puts the unplug probe on the last element's src pad and exposes that pad as the bin's "src". The
// probe owns the watch: the destroy callback deletes it when the probe goes away, so nothing else
// may free it.
void WatchUnplug(GstElement* bin, GstElement* last, std::function<bool()> gone) {
  const GstRef pad(gst_element_get_static_pad(last, "src"));
  auto* watch = new UnplugWatch{std::move(gone), bin};
  gst_pad_add_probe(pad.Get(), GST_PAD_PROBE_TYPE_BUFFER, UnplugProbe, watch,
                    [](gpointer d) { delete static_cast<UnplugWatch*>(d); });
  gst_element_add_pad(bin, gst_ghost_pad_new("src", pad.Get()));
}

}  // namespace

VirtualCameraNode::VirtualCameraNode(const VirtualDeviceInfo& info) : m_info(info) {
  // Starts a control at its default, whatever the value field in the rows below says. The map is
  // ordered by id, and QueryCtrl relies on that order for enumeration.
  auto add = [&](Control c) {
    c.value = c.defaultValue;
    m_controls[c.id] = std::move(c);
  };
  // Class headings are entries of the table so that enumeration lists them ahead of their
  // controls; reading or writing one gives EINVAL.
  add({V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0, kClassFlags, 0, {}});
  add({V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, V4L2_CTRL_FLAG_SLIDER, 0, {}});
  add({V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 64, 1, 32, V4L2_CTRL_FLAG_SLIDER, 0, {}});
  add({V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Saturation", 0, 128, 1, 64, V4L2_CTRL_FLAG_SLIDER, 0, {}});
  add({V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -180, 180, 1, 0, V4L2_CTRL_FLAG_SLIDER, 0, {}});
  // On by default, so White Balance Temperature starts out inactive.
  add({V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1, 0, 0, {}});
  add({V4L2_CID_GAMMA, V4L2_CTRL_TYPE_INTEGER, "Gamma", 50, 300, 1, 100, V4L2_CTRL_FLAG_SLIDER, 0, {}});
  add({V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 100, 1, 0, V4L2_CTRL_FLAG_SLIDER, 0, {}});
  add({V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 1, 0, 0,
       {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}});
  add({V4L2_CID_HUE_AUTO, V4L2_CTRL_TYPE_BOOLEAN, "Hue, Automatic", 0, 1, 1, 0, 0, 0, {}});
  add({V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800, 6500, 10,
       4600, V4L2_CTRL_FLAG_SLIDER, 0, {}});
  add({V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, "Sharpness", 0, 7, 1, 3, V4L2_CTRL_FLAG_SLIDER, 0, {}});
  add({V4L2_CID_BACKLIGHT_COMPENSATION, V4L2_CTRL_TYPE_INTEGER, "Backlight Compensation", 0, 2, 1, 1, 0, 0, {}});
  add({V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0, 0, kClassFlags, 0, {}});
  // The range 0 to 3 has gaps: the menu holds 1 and 3. Writing 2 gives EINVAL, writing 4 gives
  // ERANGE. The default 3 is an automatic mode, so the exposure time starts out inactive.
  add({V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 1, 3, 0, 0,
       {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}});
  add({V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 1, 156, 0, 0, {}});
  add({V4L2_CID_PAN_RESET, V4L2_CTRL_TYPE_BUTTON, "Pan, Reset", 0, 0, 0, 0, V4L2_CTRL_FLAG_WRITE_ONLY, 0, {}});
}

// GLib keeps the address of a live GWeakRef, so both must be cleared before their memory is freed.
VirtualCameraNode::~VirtualCameraNode() {
  for (auto& p : m_pictures) {
    g_weak_ref_clear(&p->balance);
    g_weak_ref_clear(&p->gamma);
  }
}

// Waits for a request in progress, since Ioctl holds the same mutex; requests that start after
// this returns fail. The flag is not set back: a camera that returns is a new node.
void VirtualCameraNode::Unplug() {
  std::lock_guard lock(m_mutex);
  m_gone = true;
}

bool VirtualCameraNode::Gone() const {
  std::lock_guard lock(m_mutex);
  return m_gone;
}

// Call with m_mutex held. The pointer stays valid for the node's life because no control is added
// or removed after construction.
VirtualCameraNode::Control* VirtualCameraNode::Find(std::uint32_t id) {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : &it->second;
}

// Works out the inactive flag at query time from the automatic control's present value, so the
// stored flags never need updating. Inactive is a hint to the caller: SetCtrl still accepts and
// stores a write to such a control.
std::uint32_t VirtualCameraNode::FlagsOf(const Control& c) const {
  // Like uvcvideo: a value an automatic mode owns is inactive.
  auto autoOn = [&](std::uint32_t id, std::int32_t manual) {
    auto it = m_controls.find(id);
    // The second argument is the value that means manual: 0 for the two switches,
    // V4L2_EXPOSURE_MANUAL (1) for exposure. Exposure at its default 3 differs from 1, so its time
    // is inactive.
    return it != m_controls.end() && it->second.value != manual;
  };
  std::uint32_t flags = c.flags;
  if ((c.id == V4L2_CID_WHITE_BALANCE_TEMPERATURE && autoOn(V4L2_CID_AUTO_WHITE_BALANCE, 0)) ||
      (c.id == V4L2_CID_HUE && autoOn(V4L2_CID_HUE_AUTO, 0)) ||
      (c.id == V4L2_CID_EXPOSURE_ABSOLUTE && autoOn(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL)))
    flags |= V4L2_CTRL_FLAG_INACTIVE;
  return flags;
}

int VirtualCameraNode::QueryCtrl(void* arg) {
  auto* qc = static_cast<v4l2_queryctrl*>(arg);
  const Control* c = nullptr;
  // Enumeration: the caller passes the last id it got together with this flag and receives the
  // next higher one. Starting from 0 gives the "User Controls" heading, then Brightness; EINVAL
  // after the last control ends the walk. The flag bits must be masked off, or the id would
  // compare higher than all those in the table.
  if (qc->id & V4L2_CTRL_FLAG_NEXT_CTRL) {
    auto it = m_controls.upper_bound(qc->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND));
    if (it == m_controls.end()) return EINVAL;
    c = &it->second;
  } else {
    c = Find(qc->id);
    if (!c) return EINVAL;
  }
  // The struct is both input and output, so it may be cleared only after its id has been used
  // above.
  std::memset(qc, 0, sizeof *qc);
  qc->id = c->id;
  qc->type = c->type;
  CopyName(qc->name, sizeof qc->name, c->name);
  qc->minimum = c->minimum;
  qc->maximum = c->maximum;
  qc->step = c->step;
  qc->default_value = c->defaultValue;
  qc->flags = FlagsOf(*c);
  return 0;
}

// Checks the value by control type, stores it and refreshes the pictures. Runs under m_mutex,
// taken by Ioctl. A refused write leaves the control unchanged.
int VirtualCameraNode::SetCtrl(void* arg) {
  auto* ctl = static_cast<v4l2_control*>(arg);
  Control* c = Find(ctl->id);
  if (!c || c->type == V4L2_CTRL_TYPE_CTRL_CLASS) return EINVAL;
  if (c->flags & V4L2_CTRL_FLAG_READ_ONLY) return EACCES;
  std::int32_t v = ctl->value;
  switch (c->type) {
    case V4L2_CTRL_TYPE_BUTTON:
      return 0;  // pan reset: nothing pans here
    case V4L2_CTRL_TYPE_BOOLEAN:
      // Any nonzero value counts as on.
      v = v ? 1 : 0;
      break;
    case V4L2_CTRL_TYPE_MENU:
      if (v < c->minimum || v > c->maximum) return ERANGE;
      if (!c->menu.count(static_cast<std::uint32_t>(v))) return EINVAL;
      break;
    default: {
      // The V4L2 core clamps integers into range and rounds them to the step.
      const std::int64_t step = c->step > 0 ? c->step : 1;
      // 64-bit arithmetic keeps the rounding from overflowing near the ends of the 32-bit range.
      std::int64_t x = v;
      if (x < c->minimum) x = c->minimum;
      if (x > c->maximum) x = c->maximum;
      // Rounds to the nearest step counted from the minimum, not from zero. White balance 4604:
      // (1804 + 5) / 10 = 180 steps, giving 4600; 4605 gives 181 steps and 4610. After the clamp
      // the difference is never negative, so the division rounds one way.
      x = c->minimum + ((x - c->minimum + step / 2) / step) * step;
      // Rounding up can pass the maximum when the range is not a whole number of steps; one step
      // back is then in range.
      if (x > c->maximum) x -= step;
      v = static_cast<std::int32_t>(x);
    }
  }
  c->value = v;
  // The caller gets back the value that was stored, which may differ from the one it asked for.
  ctl->value = v;
  ApplyPictureLocked();
  return 0;
}

// Holds the mutex for the whole request, so a query never sees a half-made change. The unplugged
// check comes first: a gone camera answers ENODEV whatever the request or argument.
int VirtualCameraNode::Ioctl(unsigned long request, void* arg) {
  std::lock_guard lock(m_mutex);
  if (m_gone) return ENODEV;
  if (!arg) return EFAULT;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      std::memset(cap, 0, sizeof *cap);
      CopyName(cap->driver, sizeof cap->driver, "quor-virtual");
      CopyName(cap->card, sizeof cap->card, m_info.FriendlyName().c_str());
      CopyName(cap->bus_info, sizeof cap->bus_info, m_info.Key().c_str());
      cap->version = 0x060100;
      cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      // V4L2_CAP_DEVICE_CAPS tells the caller that the device_caps field is filled in.
      cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_QUERYCTRL:
      return QueryCtrl(arg);
    case VIDIOC_QUERYMENU: {
      auto* qm = static_cast<v4l2_querymenu*>(arg);
      const Control* c = Find(qm->id);
      if (!c || c->type != V4L2_CTRL_TYPE_MENU) return EINVAL;
      // A caller that walks the indices from minimum to maximum must skip those that give EINVAL,
      // such as 0 and 2 of Auto Exposure, rather than stop there.
      auto it = c->menu.find(qm->index);
      if (it == c->menu.end()) return EINVAL;
      CopyName(qm->name, sizeof qm->name, it->second);
      return 0;
    }
    case VIDIOC_G_CTRL: {
      auto* ctl = static_cast<v4l2_control*>(arg);
      const Control* c = Find(ctl->id);
      if (!c || c->type == V4L2_CTRL_TYPE_CTRL_CLASS) return EINVAL;
      // A button has no value to read, so Pan, Reset ends here.
      if (c->flags & V4L2_CTRL_FLAG_WRITE_ONLY) return EACCES;
      ctl->value = c->value;
      return 0;
    }
    case VIDIOC_S_CTRL:
      return SetCtrl(arg);
    case VIDIOC_G_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      const auto w = static_cast<std::uint32_t>(m_info.width), h = static_cast<std::uint32_t>(m_info.height);
      // Clears the format union but not the type, which the caller set. In the MJPEG case
      // bytesperline stays 0, as compressed data has no row length.
      std::memset(&f->fmt, 0, sizeof f->fmt);
      f->fmt.pix.width = w;
      f->fmt.pix.height = h;
      f->fmt.pix.field = V4L2_FIELD_NONE;
      f->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
      if (m_info.mjpeg) {
        f->fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
        f->fmt.pix.sizeimage = w * h * 2;  // what UVC reports: the uncompressed worst case
      } else {
        f->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        // YUYV takes two bytes per pixel: 640 x 480 gives rows of 1280 bytes and an image of
        // 614400.
        f->fmt.pix.bytesperline = w * 2;
        f->fmt.pix.sizeimage = w * h * 2;
      }
      return 0;
    }
    case VIDIOC_G_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
      std::memset(&p->parm, 0, sizeof p->parm);
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      // V4L2 states the time per frame, not the rate: 30 frames per second is 1/30 of a second.
      p->parm.capture.timeperframe.numerator = 1;
      p->parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(m_info.fps);
      return 0;
    }
    default:
      // The errno a driver gives for a request it does not implement.
      return ENOTTY;
  }
}

void VirtualCameraNode::AttachPicture(GstElement* balance, GstElement* gamma) {
  std::lock_guard lock(m_mutex);
  // Allocated on the heap because a GWeakRef must stay at the address where it was initialised;
  // the vector may move its pointers as it grows, but not the Picture behind them.
  auto p = std::make_unique<Picture>();
  g_weak_ref_init(&p->balance, balance);
  g_weak_ref_init(&p->gamma, gamma);
  m_pictures.push_back(std::move(p));
  // Registering and applying under one lock means a control write on another thread comes either
  // wholly before or wholly after, and the new picture gets the latest values both ways.
  ApplyPictureLocked();
}

// Sends the five picture values to the attached elements; call with m_mutex held. At the defaults
// they are 0, 1, 1, 0 and 1, which leave the picture unchanged. It is also where pictures of
// destroyed pipelines are dropped, so such an entry stays until the next write or attach.
void VirtualCameraNode::ApplyPictureLocked() {
  const double brightness = BrightnessOf(m_controls[V4L2_CID_BRIGHTNESS].value);
  const double contrast = ContrastOf(m_controls[V4L2_CID_CONTRAST].value);
  const double saturation = SaturationOf(m_controls[V4L2_CID_SATURATION].value);
  const double hue = HueOf(m_controls[V4L2_CID_HUE].value);
  const double gamma = GammaOf(m_controls[V4L2_CID_GAMMA].value);
  for (auto it = m_pictures.begin(); it != m_pictures.end();) {
    // g_weak_ref_get gives a strong reference or null, so an element cannot be destroyed between
    // the check and g_object_set.
    const GstRef b(static_cast<GstElement*>(g_weak_ref_get(&(*it)->balance)));
    const GstRef g(static_cast<GstElement*>(g_weak_ref_get(&(*it)->gamma)));
    if (!b && !g) {
      // Clear before erase, which frees the memory the weak references live in.
      g_weak_ref_clear(&(*it)->balance);
      g_weak_ref_clear(&(*it)->gamma);
      it = m_pictures.erase(it);
      continue;
    }
    if (b)
      g_object_set(b.Get(), "brightness", brightness, "contrast", contrast, "saturation", saturation, "hue", hue,
                   nullptr);
    if (g) g_object_set(g.Get(), "gamma", gamma, nullptr);
    ++it;
  }
}

namespace {
// Guards the microphone map. The gone and silent flags are atomic because the streaming threads
// read them without this mutex.
std::mutex g_micMutex;
std::map<std::string, std::shared_ptr<VirtualMicrophone>>& Microphones() {
  static auto* m = new std::map<std::string, std::shared_ptr<VirtualMicrophone>>;  // outlives streaming threads
  return *m;
}
}  // namespace

// As with cameras, a microphone already under the key is marked gone and replaced; bins made for
// the old one fail and do not switch to the new one.
std::shared_ptr<VirtualMicrophone> PlugVirtualMicrophone(const VirtualDeviceInfo& info) {
  auto mic = std::make_shared<VirtualMicrophone>(info);
  std::lock_guard lock(g_micMutex);
  auto& slot = Microphones()[info.Key()];
  if (slot) slot->gone = true;
  slot = mic;
  return mic;
}
void UnplugVirtualMicrophone(const std::string& key) {
  std::lock_guard lock(g_micMutex);
  auto it = Microphones().find(key);
  if (it == Microphones().end()) return;
  // Set before the erase, which may release the last reference to the microphone.
  it->second->gone = true;
  Microphones().erase(it);
}
std::shared_ptr<VirtualMicrophone> FindVirtualMicrophone(const std::string& key) {
  std::lock_guard lock(g_micMutex);
  auto it = Microphones().find(key);
  return it == Microphones().end() ? nullptr : it->second;
}

std::shared_ptr<V4l2Device> VirtualCameraBoundary() {
  // One shared instance, since descriptors have meaning only in the boundary that issued them.
  static const std::shared_ptr<V4l2Device> boundary = std::make_shared<VirtualBoundary>();
  return boundary;
}

std::shared_ptr<VirtualCameraNode> PlugVirtualCamera(const VirtualDeviceInfo& info) {
  return NodeRegistry::Instance().Plug(info);
}
void UnplugVirtualCamera(const std::string& path) { NodeRegistry::Instance().Unplug(path); }
std::shared_ptr<VirtualCameraNode> FindVirtualCamera(const std::string& path) {
  return NodeRegistry::Instance().Find(path);
}

// Builds videotestsrc, capsfilter, videobalance, gamma and, for MJPEG, jpegenc in one bin. The
// node must not be null. Returns null when an element is not available; nothing has been attached
// to the node by then.
GstElement* MakeVirtualCameraSource(const std::shared_ptr<VirtualCameraNode>& node, const char* name) {
  const VirtualDeviceInfo& info = node->Info();
  GstElement* bin = gst_bin_new(name);
  GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  GstElement* balance = gst_element_factory_make("videobalance", nullptr);
  GstElement* gamma = gst_element_factory_make("gamma", nullptr);
  GstElement* jpeg = info.mjpeg ? gst_element_factory_make("jpegenc", nullptr) : nullptr;
  if (!src || !caps || !balance || !gamma || (info.mjpeg && !jpeg)) {
    // Nothing has been added to the bin yet, so each element has to be released on its own.
    for (GstElement* e : {src, caps, balance, gamma, jpeg, bin}) GstRef<GstElement> dropped(e);  // sunk, then released
    return nullptr;
  }
  // A live moving picture: the bars scroll, so every frame differs from the last.
  g_object_set(src, "is-live", TRUE, "pattern", 0 /* SMPTE bars */, "horizontal-speed", 4, nullptr);
  // YUY2 is GStreamer's name for the YUYV layout that VIDIOC_G_FMT reports, so the raw stream and
  // the reported format agree; for MJPEG, I420 is what goes into the encoder.
  const GstRef c(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, info.mjpeg ? "I420" : "YUY2", "width",
                                     G_TYPE_INT, info.width, "height", G_TYPE_INT, info.height, "framerate",
                                     GST_TYPE_FRACTION, info.fps, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                     nullptr));
  g_object_set(caps, "caps", c.Get(), nullptr);
  // The bin owns the elements from here on. Adding comes before linking, because elements are
  // linked within a common parent.
  gst_bin_add_many(GST_BIN(bin), src, caps, balance, gamma, nullptr);
  gst_element_link_many(src, caps, balance, gamma, nullptr);
  GstElement* last = gamma;
  if (jpeg) {
    gst_bin_add(GST_BIN(bin), jpeg);
    gst_element_link(gamma, jpeg);
    last = jpeg;
  }
  // Done before the bin is returned, so the first frame already shows the current control values.
  node->AttachPicture(balance, gamma);
  // The probe holds the node weakly, so a running pipeline does not keep an unplugged camera
  // alive. A node that no longer exists counts as gone.
  std::weak_ptr<VirtualCameraNode> weak = node;
  WatchUnplug(bin, last, [weak] {
    auto n = weak.lock();
    return !n || n->Gone();
  });
  return bin;
}

GstElement* MakeVirtualMicrophoneSource(const std::shared_ptr<VirtualMicrophone>& mic, const char* name) {
  GstElement* bin = gst_bin_new(name);
  GstElement* src = gst_element_factory_make("audiotestsrc", nullptr);
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  if (!src || !caps) {
    for (GstElement* e : {src, caps, bin}) GstRef<GstElement> dropped(e);  // sunk, then released
    return nullptr;
  }
  // A quiet 440 Hz tone in 10 ms buffers, the period of a USB microphone.
  g_object_set(src, "is-live", TRUE, "freq", 440.0, "volume", 0.2, "samplesperbuffer", 441, nullptr);
  // The 441 samples per buffer set above last 10 ms only at this rate: 441 / 44100 = 0.01 s.
  const GstRef c(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 44100,
                                     "channels", G_TYPE_INT, 2, "layout", G_TYPE_STRING, "interleaved", nullptr));
  g_object_set(caps, "caps", c.Get(), nullptr);
  gst_bin_add_many(GST_BIN(bin), src, caps, nullptr);
  gst_element_link(src, caps);
  const GstRef out(gst_element_get_static_pad(caps, "src"));
  // Probe data is a plain pointer, so the shared pointer itself goes on the heap. It keeps the
  // microphone alive while the probe exists, and the destroy callback deletes it.
  auto* hold = new std::shared_ptr<VirtualMicrophone>(mic);
  gst_pad_add_probe(
      out.Get(), GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer m) {
        // A dropped buffer still counts as a successful push, so the source runs on without an
        // error and sound returns once the flag is cleared.
        return (*static_cast<std::shared_ptr<VirtualMicrophone>*>(m))->silent.load() ? GST_PAD_PROBE_DROP
                                                                                      : GST_PAD_PROBE_OK;
      },
      hold, [](gpointer m) { delete static_cast<std::shared_ptr<VirtualMicrophone>*>(m); });
  // Holds the microphone strongly, unlike the camera's watch, so the gone flag is the one sign of
  // an unplug here.
  WatchUnplug(bin, caps, [mic] { return mic->gone.load(); });
  return bin;
}

}  // namespace quor::media
