// Stands in for a camera driver's property sets; V4L2 control ioctls do the work.
#include "platform/media/devices/V4l2Controls.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

namespace quor::media {
namespace {

// A broken driver could answer NEXT_CTRL with the same id forever; no camera
// has anywhere near this many controls.
constexpr int kMaxControls = 1024;
// Menus wider than this are not menus a user picks from.
constexpr std::int32_t kMaxMenuItems = 256;
// EINTR is retried, but never forever.
constexpr int kMaxInterruptedRetries = 16;

// Ties one property number to the V4L2 control that carries its value and, where there is one, to
// the separate switch for its automatic mode.
struct ProcAmpMapping {
  LONG property;
  std::uint32_t valueId;
  std::uint32_t autoId;  // 0: the camera has no automatic mode for it in V4L2
};

// FindMapping returns the first match, so a property belongs here once. Power-line frequency keeps
// autoId 0 although it can be automatic: its automatic mode is an item of the value control's own
// menu, so GetRange, Get and Set test for that property before they look at autoId.
constexpr ProcAmpMapping kProcAmpMap[] = {
    {VideoProcAmp_Brightness, V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS},
    {VideoProcAmp_Contrast, V4L2_CID_CONTRAST, 0},
    {VideoProcAmp_Hue, V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
    {VideoProcAmp_Saturation, V4L2_CID_SATURATION, 0},
    {VideoProcAmp_Sharpness, V4L2_CID_SHARPNESS, 0},
    {VideoProcAmp_Gamma, V4L2_CID_GAMMA, 0},
    {VideoProcAmp_WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {VideoProcAmp_BacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION, 0},
    {VideoProcAmp_Gain, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
    // The menu indices of V4L2 are the property's values: 0 off, 1 50 Hz, 2 60 Hz, 3 auto.
    {VideoProcAmp_PowerLineFrequency, V4L2_CID_POWER_LINE_FREQUENCY, 0},
};

// Null means the property has no V4L2 counterpart; GetRange, Get and Set turn that into
// kPropertyUnsupported before they touch the device.
const ProcAmpMapping* FindMapping(LONG property) {
  for (const auto& m : kProcAmpMap)
    if (m.property == property) return &m;
  return nullptr;
}

// Types without a case here, class headings among them, become Other: QueryLocked reads no value
// for them, and GetRange and Set refuse them.
ControlType MapType(std::uint32_t v4l2Type) {
  switch (v4l2Type) {
    case V4L2_CTRL_TYPE_INTEGER: return ControlType::Integer;
    case V4L2_CTRL_TYPE_BOOLEAN: return ControlType::Boolean;
    case V4L2_CTRL_TYPE_MENU: return ControlType::Menu;
    case V4L2_CTRL_TYPE_INTEGER_MENU: return ControlType::IntegerMenu;
    case V4L2_CTRL_TYPE_BUTTON: return ControlType::Button;
    default: return ControlType::Other;
  }
}

// Stops at the first NUL or after n bytes, so a name that fills its whole array without a
// terminator is not read past its end.
std::string FixedString(const unsigned char* s, std::size_t n) {
  std::size_t len = 0;
  while (len < n && s[len]) ++len;
  return std::string(reinterpret_cast<const char*>(s), len);
}

// Fallback headings for EnumerateControls, used until the driver names the class itself.
std::string DefaultClassName(std::uint32_t classId) {
  switch (classId) {
    case V4L2_CTRL_CLASS_USER: return "User Controls";
    case V4L2_CTRL_CLASS_CAMERA: return "Camera Controls";
    case V4L2_CTRL_CLASS_IMAGE_SOURCE: return "Image Source Controls";
    case V4L2_CTRL_CLASS_IMAGE_PROC: return "Image Processing Controls";
    default: return "Controls";
  }
}

}  // namespace

// Either flag is enough: INACTIVE when another control's setting makes this one ineffective,
// GRABBED while it is temporarily locked against changes.
bool CameraControl::Inactive() const { return (flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) != 0; }
bool CameraControl::ReadOnly() const { return (flags & V4L2_CTRL_FLAG_READ_ONLY) != 0; }

// Nothing is opened here; the first ioctl opens the node, so a missing device shows up as an error
// of that call.
V4l2Controls::V4l2Controls(std::shared_ptr<V4l2Device> io, std::string nodePath)
    : m_io(std::move(io)), m_path(std::move(nodePath)) {}

// m_fd is -1 when no ioctl ever opened the node, and also after a loss, when XioctlLocked has
// already closed it.
V4l2Controls::~V4l2Controls() {
  if (m_fd >= 0) m_io->Close(m_fd);
}

// Only the three errors that mean "no such device" count as absent; a node that is busy or denies
// access is still present. After a loss this stays false, without asking the device, until
// Reconnect is called.
bool V4l2Controls::CheckPresent() {
  v4l2_capability cap{};
  const int err = Xioctl(VIDIOC_QUERYCAP, &cap);
  return !(err == ENODEV || err == ENXIO || err == ENOENT);
}

// Clearing the mark is enough: m_fd is already -1 whenever m_lost is set, so the next ioctl opens
// the node afresh.
void V4l2Controls::Reconnect() {
  std::lock_guard lock(m_mutex);
  m_lost = false;
}

// For callers that need a single ioctl. Those that make several related ones hold m_mutex
// throughout and call XioctlLocked, so no other thread's write falls in between.
int V4l2Controls::Xioctl(unsigned long request, void* arg) {
  std::lock_guard lock(m_mutex);
  return XioctlLocked(request, arg);
}

// Returns 0 or an errno value, not -1. The caller holds m_mutex, which guards m_fd and m_lost. It
// opens the node on demand and, once the device is lost, fails at once with ENODEV.
int V4l2Controls::XioctlLocked(unsigned long request, void* arg) {
  if (m_lost) return ENODEV;
  if (m_fd < 0) {
    // Non-blocking: opening a node must never wait on the device.
    const int fd = m_io->Open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      // Other failures, such as EACCES, leave m_lost false, so the next call tries to open the
      // node again.
      if (err == ENOENT || err == ENODEV || err == ENXIO) m_lost = true;
      // An errno of 0 would read as success to the callers, so it is replaced by EIO.
      return err ? err : EIO;
    }
    m_fd = fd;
  }
  for (int attempt = 0;; ++attempt) {
    if (m_io->Ioctl(m_fd, request, arg) == 0) return 0;
    // Saved before Close below, which may change errno.
    const int err = errno;
    // attempt counts from 0, so an ioctl that keeps being interrupted is issued 17 times, the
    // first try and 16 retries, before EINTR is returned.
    if (err == EINTR && attempt < kMaxInterruptedRetries) continue;
    if (err == ENODEV || err == ENXIO) {
      // The device went away under us: drop the descriptor, remember the loss.
      m_io->Close(m_fd);
      m_fd = -1;
      m_lost = true;
    }
    return err ? err : EIO;
  }
}

// EINVAL depends on the request: from a query it means the control does not exist, from a write
// that the value was refused. The query flag tells the two apart.
HRESULT V4l2Controls::ErrnoToResult(int err, bool query) const {
  switch (err) {
    case 0: return S_OK;
    case ENODEV:
    case ENXIO:
    case ENOENT: return kDeviceNotConnected;
    case EINVAL: return query ? kPropertyUnsupported : E_INVALIDARG;
    case ERANGE: return E_INVALIDARG;
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case EBUSY: return kDeviceBusy;
    default: return E_FAIL;
  }
}

// Builds the result in a local and hands it over only at the end, so a failure leaves *control
// untouched. A null control just asks whether the id exists. The caller holds m_mutex.
HRESULT V4l2Controls::QueryLocked(std::uint32_t id, CameraControl* control, bool withValue) {
  v4l2_queryctrl qc{};
  qc.id = id;
  if (const int err = XioctlLocked(VIDIOC_QUERYCTRL, &qc)) return ErrnoToResult(err, true);
  // Some drivers answer an unknown id with a neighbour; trust only an exact match.
  if ((id & V4L2_CTRL_FLAG_NEXT_CTRL) == 0 && qc.id != id) return kPropertyUnsupported;
  // A disabled control is reported as if the camera did not have it.
  if (qc.flags & V4L2_CTRL_FLAG_DISABLED) return kPropertyUnsupported;

  CameraControl c;
  c.id = qc.id;
  c.classId = V4L2_CTRL_ID2CLASS(qc.id);
  c.type = MapType(qc.type);
  c.name = FixedString(qc.name, sizeof qc.name);
  c.minimum = qc.minimum;
  c.maximum = qc.maximum;
  // Keeps the step at 1 or more even when the driver reports 0.
  c.step = qc.step > 0 ? qc.step : 1;
  c.defaultValue = qc.default_value;
  c.flags = qc.flags;

  if (c.type == ControlType::Menu || c.type == ControlType::IntegerMenu) {
    c.step = 1;
    // A range of 0 to 255 is still read, as 256 items; 0 to 256 is not, and the control then keeps
    // its menu type with an empty item list.
    if (c.maximum >= c.minimum && c.maximum - c.minimum < kMaxMenuItems) {
      for (std::int32_t i = c.minimum; i <= c.maximum; ++i) {
        v4l2_querymenu qm{};
        qm.id = c.id;
        qm.index = static_cast<std::uint32_t>(i);
        const int err = XioctlLocked(VIDIOC_QUERYMENU, &qm);
        if (err == EINVAL) continue;  // a gap: the driver skips that index
        if (err) return ErrnoToResult(err, true);
        // Items of an integer menu carry a number instead of a name, so the number becomes the
        // text.
        c.menu.push_back({i, c.type == ControlType::Menu ? FixedString(qm.name, sizeof qm.name)
                                                         : std::to_string(qm.value)});
      }
    }
  }

  // Buttons, write-only controls and class headings have no value to fetch; they come back with
  // hasValue false.
  const bool readable = c.type != ControlType::Button && c.type != ControlType::Other &&
                        (c.flags & V4L2_CTRL_FLAG_WRITE_ONLY) == 0 && qc.type != V4L2_CTRL_TYPE_CTRL_CLASS;
  if (withValue && readable) {
    v4l2_control ctl{};
    ctl.id = c.id;
    // A failed read does not fail the query: the description is still good and hasValue stays
    // false. Only the loss of the device is passed on.
    const int err = XioctlLocked(VIDIOC_G_CTRL, &ctl);
    if (err == 0) {
      c.value = ctl.value;
      c.hasValue = true;
    } else if (m_lost) {
      return kDeviceNotConnected;
    }
  }
  if (control) *control = std::move(c);
  return S_OK;
}

HRESULT V4l2Controls::QueryControl(std::uint32_t id, CameraControl* control) {
  if (!control) return E_POINTER;
  std::lock_guard lock(m_mutex);
  return QueryLocked(id, control, true);
}

// Asks for the value alone, without the description QueryControl fetches first; *value is written
// only on success.
HRESULT V4l2Controls::ReadControl(std::uint32_t id, std::int32_t* value) {
  if (!value) return E_POINTER;
  v4l2_control ctl{};
  ctl.id = id;
  if (const int err = Xioctl(VIDIOC_G_CTRL, &ctl)) return ErrnoToResult(err, true);
  *value = ctl.value;
  return S_OK;
}

// No range check here, unlike Set: the driver judges the value, and its EINVAL or ERANGE comes
// back as E_INVALIDARG.
HRESULT V4l2Controls::WriteControl(std::uint32_t id, std::int32_t value) {
  v4l2_control ctl{};
  ctl.id = id;
  ctl.value = value;
  return ErrnoToResult(Xioctl(VIDIOC_S_CTRL, &ctl), false);
}

// Walks the driver's controls in id order and collects the classes they belong to; classes may be
// null. Both lists are cleared first, and an error midway leaves what was gathered so far, so use
// them only on success.
HRESULT V4l2Controls::EnumerateControls(std::vector<CameraControl>* controls, std::vector<ControlClass>* classes) {
  if (!controls) return E_POINTER;
  controls->clear();
  if (classes) classes->clear();
  std::lock_guard lock(m_mutex);

  // Keeps one entry per class id, in the order first seen. An empty name comes from an ordinary
  // control and never overwrites; a name from the driver's heading replaces the default whichever
  // comes first.
  auto noteClass = [&](std::uint32_t classId, const std::string& name) {
    if (!classes) return;
    for (auto& k : *classes) {
      if (k.id == classId) {
        if (!name.empty()) k.name = name;
        return;
      }
    }
    classes->push_back({classId, name.empty() ? DefaultClassName(classId) : name});
  };
  auto add = [&](CameraControl&& c, std::uint32_t v4l2Type) {
    if (v4l2Type == V4L2_CTRL_TYPE_CTRL_CLASS) {
      noteClass(c.classId, c.name);
      return;
    }
    noteClass(c.classId, {});
    controls->push_back(std::move(c));
  };

  // With this flag the driver returns the first control whose id is above the given one, so
  // starting from 0 yields the lowest.
  std::uint32_t next = V4L2_CTRL_FLAG_NEXT_CTRL;
  bool nextSupported = false;
  for (int n = 0; n < kMaxControls; ++n) {
    v4l2_queryctrl qc{};
    qc.id = next;
    const int err = XioctlLocked(VIDIOC_QUERYCTRL, &qc);
    if (err == EINVAL) break;  // past the last control
    if (err) return ErrnoToResult(err, true);
    nextSupported = true;
    // The id returned in the last round. It is 0 only in the first, when there is nothing to
    // compare with.
    const std::uint32_t previous = next & ~V4L2_CTRL_FLAG_NEXT_CTRL;
    if (qc.id <= previous && previous != 0) break;  // not moving forward: a broken driver
    // Advanced before the skips below, so that continue moves on to the next control instead of
    // asking for the same one again.
    next = qc.id | V4L2_CTRL_FLAG_NEXT_CTRL;
    if (qc.flags & V4L2_CTRL_FLAG_DISABLED) continue;
    CameraControl c;
    // Queried again by its exact id to add the menu items and the value. A control that fails here
    // is left out alone; only a lost device ends the walk.
    const HRESULT hr = QueryLocked(qc.id, &c, true);
    if (hr == kDeviceNotConnected) return hr;
    if (FAILED(hr)) continue;
    // The raw type is passed because MapType has folded class headings into Other, and add must
    // tell them apart.
    add(std::move(c), qc.type);
  }

  // Reached when the very first query gives EINVAL. A camera without controls ends up here too:
  // the probes find nothing, and the result is an empty list with S_OK.
  if (!nextSupported) {
    // Old drivers without NEXT_CTRL: probe the standard id ranges.
    auto probe = [&](std::uint32_t first, std::uint32_t last) -> HRESULT {
      // last is exclusive. The type 0 passed below is not the heading type, so what is found is
      // listed as a control, under a default class name.
      for (std::uint32_t id = first; id < last; ++id) {
        CameraControl c;
        const HRESULT hr = QueryLocked(id, &c, true);
        if (hr == kDeviceNotConnected) return hr;
        if (SUCCEEDED(hr)) add(std::move(c), 0);
      }
      return S_OK;
    };
    if (const HRESULT hr = probe(V4L2_CID_BASE, V4L2_CID_LASTP1); FAILED(hr)) return hr;
    if (const HRESULT hr = probe(V4L2_CID_CAMERA_CLASS_BASE, V4L2_CID_CAMERA_CLASS_BASE + 40); FAILED(hr))
      return hr;
  }
  return S_OK;
}

// The outputs are written only after the last step that can fail. caps has the Manual flag in
// every case and Auto only if the camera offers it.
HRESULT V4l2Controls::GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) {
  if (!min || !max || !step || !def || !caps) return E_POINTER;
  const ProcAmpMapping* m = FindMapping(property);
  if (!m) return kPropertyUnsupported;
  std::lock_guard lock(m_mutex);
  CameraControl c;
  if (const HRESULT hr = QueryLocked(m->valueId, &c, false); FAILED(hr)) return hr;
  if (c.type == ControlType::Button || c.type == ControlType::Other) return kPropertyUnsupported;

  LONG flags = VideoProcAmp_Flags_Manual;
  if (property == VideoProcAmp_PowerLineFrequency) {
    for (const auto& item : c.menu)
      if (item.index == V4L2_CID_POWER_LINE_FREQUENCY_AUTO) flags |= VideoProcAmp_Flags_Auto;
  } else if (m->autoId) {
    // Only the existence of the switch matters, hence the null control. Any failure but a lost
    // device means the property is manual only.
    const HRESULT hr = QueryLocked(m->autoId, nullptr, false);
    if (hr == kDeviceNotConnected) return hr;
    if (SUCCEEDED(hr)) flags |= VideoProcAmp_Flags_Auto;
  }
  *min = c.minimum;
  *max = c.maximum;
  *step = c.step;
  *def = c.defaultValue;
  *caps = flags;
  return S_OK;
}

// In automatic mode the value is still the one the driver reports at the moment; the mode comes
// back separately in flags.
HRESULT V4l2Controls::Get(LONG property, LONG* value, LONG* flags) {
  if (!value || !flags) return E_POINTER;
  const ProcAmpMapping* m = FindMapping(property);
  if (!m) return kPropertyUnsupported;
  std::lock_guard lock(m_mutex);
  CameraControl c;
  if (const HRESULT hr = QueryLocked(m->valueId, &c, true); FAILED(hr)) return hr;
  if (!c.hasValue) return m_lost ? kDeviceNotConnected : E_FAIL;

  LONG mode = VideoProcAmp_Flags_Manual;
  if (property == VideoProcAmp_PowerLineFrequency) {
    if (c.value == V4L2_CID_POWER_LINE_FREQUENCY_AUTO) mode = VideoProcAmp_Flags_Auto;
  } else if (m->autoId) {
    v4l2_control ctl{};
    ctl.id = m->autoId;
    const int err = XioctlLocked(VIDIOC_G_CTRL, &ctl);
    // Any nonzero setting counts as automatic. A switch that cannot be read leaves the mode at
    // manual.
    if (err == 0 && ctl.value != 0) mode = VideoProcAmp_Flags_Auto;
    if (m_lost) return kDeviceNotConnected;
  }
  *value = c.value;
  *flags = mode;
  return S_OK;
}

// Auto alone hands the property to the camera and ignores value; Manual alone turns the automatic
// mode off and writes value; both together pick the camera's default mode; neither writes value
// and leaves the switch as it is.
HRESULT V4l2Controls::Set(LONG property, LONG value, LONG flags) {
  const ProcAmpMapping* m = FindMapping(property);
  if (!m) return kPropertyUnsupported;
  std::lock_guard lock(m_mutex);
  CameraControl c;
  if (const HRESULT hr = QueryLocked(m->valueId, &c, false); FAILED(hr)) return hr;
  if (c.type == ControlType::Button || c.type == ControlType::Other) return kPropertyUnsupported;

  auto write = [&](std::uint32_t id, std::int32_t v) {
    v4l2_control ctl{};
    ctl.id = id;
    ctl.value = v;
    return ErrnoToResult(XioctlLocked(VIDIOC_S_CTRL, &ctl), false);
  };
  // Checks the bounds only; a value between two steps is left to the driver.
  auto inRange = [&](LONG v) { return v >= c.minimum && v <= c.maximum; };
  auto isMenuItem = [&](LONG v) {
    for (const auto& item : c.menu)
      if (item.index == v) return true;
    return false;
  };
  const bool wantAuto = (flags & VideoProcAmp_Flags_Auto) != 0;
  const bool wantManual = (flags & VideoProcAmp_Flags_Manual) != 0;

  if (property == VideoProcAmp_PowerLineFrequency) {
    if (wantAuto && !wantManual) {
      if (!isMenuItem(V4L2_CID_POWER_LINE_FREQUENCY_AUTO)) return E_INVALIDARG;
      return write(m->valueId, V4L2_CID_POWER_LINE_FREQUENCY_AUTO);
    }
    // With items 0 to 3, a value of 1 is written as it stands and 4 is refused. A gap in the menu
    // is refused too, though it lies within the range; an empty menu leaves only the range check.
    if (!inRange(value) || (!c.menu.empty() && !isMenuItem(value))) return E_INVALIDARG;
    return write(m->valueId, static_cast<std::int32_t>(value));
  }

  CameraControl autoControl;
  bool hasAuto = false;
  if (m->autoId) {
    // Read with its value, since the manual case below writes the switch only when it is not known
    // to be off.
    const HRESULT hr = QueryLocked(m->autoId, &autoControl, true);
    if (hr == kDeviceNotConnected) return hr;
    hasAuto = SUCCEEDED(hr);
  }

  if (wantAuto && !wantManual) {
    if (!hasAuto) return E_INVALIDARG;
    return write(m->autoId, 1);  // the camera owns the value now
  }
  if (!inRange(value)) return E_INVALIDARG;
  if (wantAuto && wantManual && hasAuto) {
    // The capability flags handed back: the camera's own default mode.
    if (const HRESULT hr = write(m->autoId, autoControl.defaultValue); FAILED(hr)) return hr;
    // With a default of 1 the camera now governs the value, so none is written; with 0 the switch
    // has just been turned off and value is written below.
    if (autoControl.defaultValue != 0) return S_OK;
  } else if (wantManual && hasAuto && (!autoControl.hasValue || autoControl.value != 0)) {
    // The switch goes off before the value is written, because a driver may refuse or override a
    // manual value while the automatic mode is on.
    if (const HRESULT hr = write(m->autoId, 0); FAILED(hr)) return hr;
  }
  return write(m->valueId, static_cast<std::int32_t>(value));
}

// Reports the format the device is set to now and changes nothing; *format is written only on
// success.
HRESULT V4l2Controls::GetFormat(CaptureFormat* format) {
  if (!format) return E_POINTER;
  std::lock_guard lock(m_mutex);
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (const int err = XioctlLocked(VIDIOC_G_FMT, &fmt)) return ErrnoToResult(err, false);
  // Zero or absurd sizes are refused before the unsigned fields are cast to int.
  if (fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0 || fmt.fmt.pix.width > 32768 ||
      fmt.fmt.pix.height > 32768)
    return E_FAIL;
  CaptureFormat f;
  f.width = static_cast<int>(fmt.fmt.pix.width);
  f.height = static_cast<int>(fmt.fmt.pix.height);
  f.fourcc = fmt.fmt.pix.pixelformat;
  f.bytesPerLine = fmt.fmt.pix.bytesperline;
  f.sizeImage = fmt.fmt.pix.sizeimage;

  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The frame rate is optional: a driver that cannot tell it still yields the format, with the
  // rate fields left at their initial values.
  const int err = XioctlLocked(VIDIOC_G_PARM, &parm);
  if (err == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) &&
      parm.parm.capture.timeperframe.numerator > 0 && parm.parm.capture.timeperframe.denominator > 0) {
    // timeperframe is seconds per frame; the rate is its inverse.
    f.fpsNumerator = parm.parm.capture.timeperframe.denominator;
    // 1/30 of a second per frame becomes 30/1, and 1001/30000 becomes 30000/1001.
    f.fpsDenominator = parm.parm.capture.timeperframe.numerator;
  } else if (m_lost) {
    return kDeviceNotConnected;
  }
  *format = f;
  return S_OK;
}

}  // namespace quor::media
