// Stands in for the capture filters of devices; a GstBin around the source
// element the device monitor's GstDevice makes, a capsfilter holding the
// pin's format, and V4L2 controls.
#include "platform/media/devices/CaptureFilters.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/media/devices/RowLayout.h"
#include "platform/media/internal/Filter.h"
#include "platform/media/internal/FilterGraph.h"

namespace quor::media {
namespace {

constexpr GUID kPageBase = MakeGuid("{00000000-7D2A-4F63-A9E5-0C4B3D2E1F80}");

// The pin's fixed format for a V4L2 current format; null for pixel formats
// the media layer cannot carry (the device's own caps are used then).
GstRef<GstCaps> CapsForV4l2Format(const CaptureFormat& f) {
  const char* raw = nullptr;
  switch (f.fourcc) {
    case V4L2_PIX_FMT_YUYV: raw = "YUY2"; break;
    case V4L2_PIX_FMT_UYVY: raw = "UYVY"; break;
    case V4L2_PIX_FMT_NV12: raw = "NV12"; break;
    case V4L2_PIX_FMT_YUV420: raw = "I420"; break;
    case V4L2_PIX_FMT_YVU420: raw = "YV12"; break;
    case V4L2_PIX_FMT_RGB24: raw = "RGB"; break;
    case V4L2_PIX_FMT_BGR24: raw = "BGR"; break;
    case V4L2_PIX_FMT_GREY: raw = "GRAY8"; break;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: break;
    default: return {};
  }
  GstRef caps(raw ? gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, raw, nullptr)
                  : gst_caps_new_empty_simple("image/jpeg"));
  GstStructure* s = gst_caps_get_structure(caps.Get(), 0);
  gst_structure_set(s, "width", G_TYPE_INT, f.width, "height", G_TYPE_INT, f.height, nullptr);
  if (f.fpsNumerator > 0)
    gst_structure_set(s, "framerate", GST_TYPE_FRACTION, int(f.fpsNumerator), int(f.fpsDenominator), nullptr);
  return caps;
}

// Without a V4L2 node (a PipeWire-only camera), the device's own modes: raw
// YUY2 or JPEG nearest to 640 x 480 at 30 fps, what a webcam starts with.
GstRef<GstCaps> PreferredVideoCaps(GstDevice* device) {
  const GstRef all(gst_device_get_caps(device));
  if (!all || gst_caps_is_empty(all.Get()) || gst_caps_is_any(all.Get())) return {};
  guint pick = 0;
  for (guint i = 0; i < gst_caps_get_size(all.Get()); ++i) {
    const GstStructure* s = gst_caps_get_structure(all.Get(), i);
    if (gst_structure_has_name(s, "video/x-raw") || gst_structure_has_name(s, "image/jpeg")) {
      pick = i;
      break;
    }
  }
  GstCaps* one = gst_caps_copy_nth(all.Get(), pick);
  GstStructure* s = gst_caps_get_structure(one, 0);
  gst_structure_fixate_field_nearest_int(s, "width", 640);
  gst_structure_fixate_field_nearest_int(s, "height", 480);
  gst_structure_fixate_field_nearest_fraction(s, "framerate", 30, 1);
  if (gst_structure_has_name(s, "video/x-raw")) gst_structure_fixate_field_string(s, "format", "YUY2");
  return GstRef(gst_caps_fixate(one));
}

// Raw caps whose layout has a media subtype (JPEG always has one).
bool HasMediaType(GstCaps* caps) {
  if (!gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw")) return true;
  AM_MEDIA_TYPE mt;
  const bool known = SUCCEEDED(CapsToMediaType(caps, &mt));
  FreeMediaType(mt);
  return known;
}

HRESULT NewMediaType(GstCaps* caps, AM_MEDIA_TYPE** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return E_OUTOFMEMORY;
  const HRESULT hr = CapsToMediaType(caps, mt);
  if (FAILED(hr)) {
    CoTaskMemFree(mt);
    return hr;
  }
  *out = mt;
  return S_OK;
}

// What both capture filters share: the device, its source, the capsfilter
// that holds the pin's format, the frame count and device-loss watch.
class CaptureFilterBase : public Filter {
 public:
  CaptureFilterBase(REFCLSID clsid, DevicePtr device) : Filter(clsid), m_device(std::move(device)) {}

  bool Valid() const { return m_source != nullptr; }
  const DevicePtr& Device() const { return m_device; }

  // The pin's format.
  GstRef<GstCaps> CurrentCaps() {
    std::lock_guard lock(m_capsMutex);
    return GstRef(kBorrow, m_caps.Get());
  }
  // Only while the pin is unconnected and the graph stopped.
  HRESULT SetCaps(const AM_MEDIA_TYPE* mt, Pin* pin) {
    if (!mt) return E_POINTER;
    if (pin->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (Graph() && Graph()->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    const GstRef wanted(MediaTypeToCaps(mt));
    const GstRef<GstCaps> possible = PossibleCaps();
    GstRef common(gst_caps_intersect(wanted.Get(), possible.Get()));
    if (gst_caps_is_empty(common.Get())) return VFW_E_TYPE_NOT_ACCEPTED;
    SetFixedCaps(GstRef(gst_caps_fixate(common.Release())));
    // A format chosen from the device's own list streams unconverted.
    if (m_sourceCapsfilter) g_object_set(m_sourceCapsfilter, "caps", m_caps.Get(), nullptr);
    return S_OK;
  }

  LONG Delivered() const { return m_delivered.load(); }
  LONG Dropped() const { return m_dropped.load(); }

  void OnGraphStarting() override {
    m_delivered = 0;
    m_dropped = 0;
    m_lastOffset = GST_BUFFER_OFFSET_NONE;
    if (m_stallIsLoss) StartStallWatch();
  }
  void OnGraphStopped() override { StopStallWatch(); }

  // A source error while the device is gone is the loss itself, not a
  // streaming failure: the graph then reports EC_DEVICE_LOST instead of
  // EC_ERRORABORT, whichever of the error and the removal comes first.
  bool IsDeviceLossError(const GError*) const override {
    if (!DeviceMonitor::Instance().Find(m_device->key)) return true;
    return NodeVanished();
  }

 protected:
  ~CaptureFilterBase() override {
    StopWatching();
    std::lock_guard lock(m_capsMutex);
    m_caps.Reset();
  }

  virtual bool NodeVanished() const { return false; }
  virtual void OnDeviceBack() {}
  // Caps the source can give (for SetFormat).
  virtual GstRef<GstCaps> PossibleCaps() { return GstRef(gst_device_get_caps(m_device->device.Get())); }

  // Builds source ! [quorrowlayout] ! [capsfilter(sourceCaps) ! videoconvert] !
  // [converters] ! capsfilter, counts buffers leaving it and returns the
  // capsfilter's src pad for the pin. `sourceCaps` (borrowed)
  // pins what the source delivers when the pin carries another format;
  // `driverRows` puts frames in the driver's row layout into GStreamer's
  // (RowLayout.h).
  GstRef<GstPad> BuildChain(std::initializer_list<const char*> converters, GstCaps* sourceCaps = nullptr,
                            bool driverRows = false) {
    m_source = gst_device_create_element(m_device->device.Get(), nullptr);
    if (!m_source) return {};
    AddElement(m_source);
    PrepareSource(m_source);
    GstElement* prev = m_source;
    if (driverRows) {
      GstElement* layout = AddElement(MakeRowLayoutElement());
      if (!layout || !gst_element_link(prev, layout)) return {};
      m_afterSource = layout;
      prev = layout;
    }
    if (sourceCaps) {
      m_sourceCapsfilter = AddElement(MakeElement("capsfilter"));
      GstElement* convert = AddElement(MakeElement("videoconvert"));
      if (!m_sourceCapsfilter || !convert) return {};
      g_object_set(m_sourceCapsfilter, "caps", sourceCaps, nullptr);
      gst_element_link_many(prev, m_sourceCapsfilter, convert, nullptr);
      if (!m_afterSource) m_afterSource = m_sourceCapsfilter;
      prev = convert;
    }
    for (const char* factory : converters) {
      GstElement* e = AddElement(MakeElement(factory));
      if (!e) return {};
      gst_element_link(prev, e);
      if (prev == m_source) m_afterSource = e;
      prev = e;
    }
    m_capsfilter = AddElement(MakeElement("capsfilter"));
    if (!m_capsfilter || !gst_element_link(prev, m_capsfilter)) return {};
    if (!m_afterSource) m_afterSource = m_capsfilter;
    GstRef out(gst_element_get_static_pad(m_capsfilter, "src"));
    gst_pad_add_probe(out.Get(), GST_PAD_PROBE_TYPE_BUFFER, &CaptureFilterBase::CountProbe, this, nullptr);
    return out;
  }

  void SetFixedCaps(GstRef<GstCaps> caps) {
    std::lock_guard lock(m_capsMutex);
    m_caps = std::move(caps);
    if (m_capsfilter) g_object_set(m_capsfilter, "caps", m_caps.Get(), nullptr);
    if (m_outputCapsfilter) g_object_set(m_outputCapsfilter, "caps", m_caps.Get(), nullptr);
  }

  // A second capsfilter that holds the pin's format (after a mixer).
  void SetOutputCapsfilter(GstElement* capsfilter) {
    std::lock_guard lock(m_capsMutex);
    m_outputCapsfilter = capsfilter;
    if (m_caps) g_object_set(m_outputCapsfilter, "caps", m_caps.Get(), nullptr);
  }

  // Only while the graph is stopped: makes the source element again from the
  // device now listed under the same key (a device unplugged and plugged
  // back in is a new device; the old element cannot stream any more).
  // False when the key is not listed.
  bool RebindSource() {
    DevicePtr now = DeviceMonitor::Instance().Find(m_device->key);
    if (!now || !now->device) return false;
    GstElement* fresh = gst_device_create_element(now->device.Get(), nullptr);
    if (!fresh) return false;
    gst_element_set_state(m_source, GST_STATE_NULL);
    gst_element_unlink(m_source, m_afterSource);
    gst_bin_remove(GST_BIN(Bin()), m_source);
    m_source = AddElement(fresh);
    PrepareSource(m_source);
    gst_element_link(m_source, m_afterSource);
    m_device = std::move(now);
    return true;
  }

  // Final classes call it first in their destructor: the listener calls
  // virtual functions.
  void StopWatching() {
    if (m_listener) DeviceMonitor::Instance().RemoveListener(m_listener);
    m_listener = 0;
    StopStallWatch();
  }

  void WatchDevice() {
    const std::string key = m_device->key;
    m_listener = DeviceMonitor::Instance().AddListener([this, key](const DevicePtr& d, bool arrived) {
      if (d->key != key) return;
      if (arrived) OnDeviceBack();
      ReportDeviceLost(!arrived);
    });
    // Gone already between the moniker's enumeration and the bind.
    if (!DeviceMonitor::Instance().Find(key)) ReportDeviceLost(true);
  }

 private:
  static GstPadProbeReturn CountProbe(GstPad*, GstPadProbeInfo* info, gpointer self) {
    auto* f = static_cast<CaptureFilterBase*>(self);
    ++f->m_delivered;
    f->m_stall->lastFrameUs = g_get_monotonic_time();
    // V4L2 sources number their frames; a gap is frames the driver dropped.
    const guint64 offset = GST_BUFFER_OFFSET(GST_PAD_PROBE_INFO_BUFFER(info));
    if (offset != GST_BUFFER_OFFSET_NONE) {
      if (f->m_lastOffset != GST_BUFFER_OFFSET_NONE && offset > f->m_lastOffset + 1)
        f->m_dropped += static_cast<LONG>(std::min<guint64>(offset - f->m_lastOffset - 1, 1u << 20));
      f->m_lastOffset = offset;
    }
    return GST_PAD_PROBE_OK;
  }

  // pipewiresrc stamps only the first buffer of a producer that sends no
  // times (a recording of such a stream holds one frame: the multiplexer
  // drops the rest), hands on the producer's own memory (unmapped under the
  // frames still queued for the recording when the producer ends), offers a
  // clock that stands still while its stream does (the live silence of the
  // microphone's mixer then runs ahead unbounded), and reports nothing when
  // the producer stops. So its buffers are stamped with the pipeline's
  // running time as they arrive and copied into memory of ours, the
  // pipeline keeps another clock, and a stream that stays silent while
  // playing counts as the loss.
  void PrepareSource(GstElement* source) {
    GstElementFactory* factory = gst_element_get_factory(source);
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "pipewiresrc") != 0) return;
    g_object_set(source, "do-timestamp", TRUE, "always-copy", TRUE, nullptr);
    GST_OBJECT_FLAG_UNSET(source, GST_ELEMENT_FLAG_PROVIDE_CLOCK);
    m_stallIsLoss = true;
  }

  // The stall watch's state, shared with its thread.
  struct StallState {
    std::mutex mutex;
    std::condition_variable wake;
    CaptureFilterBase* owner = nullptr;  // null once stopped
    gint64 boundUs = 0;
    std::atomic<gint64> lastFrameUs{0};  // 0 until the first frame
  };

  // Silence of this many frame periods, and at least this long, is a loss:
  // long enough that a loaded machine's late frame is not taken for one.
  static constexpr gint64 kStallPeriods = 10;
  static constexpr gint64 kStallFloorUs = 2 * G_USEC_PER_SEC;

  void StartStallWatch() {
    StopStallWatch();
    gint64 bound = kStallFloorUs;
    if (const GstRef<GstCaps> caps = CurrentCaps()) {
      gint num = 0, den = 0;
      if (gst_structure_get_fraction(gst_caps_get_structure(caps.Get(), 0), "framerate", &num, &den) && num > 0)
        bound = std::max(bound, kStallPeriods * G_USEC_PER_SEC * den / num);
    }
    {
      std::lock_guard lock(m_stall->mutex);
      m_stall->owner = this;
      m_stall->boundUs = bound;
      m_stall->lastFrameUs = 0;
    }
    m_stallThread = std::thread(&CaptureFilterBase::WatchStalls, m_stall);
  }

  void StopStallWatch() {
    {
      std::lock_guard lock(m_stall->mutex);
      m_stall->owner = nullptr;
    }
    m_stall->wake.notify_all();
    if (!m_stallThread.joinable()) return;
    // A loss reported from the watch itself may come back here on its thread.
    if (m_stallThread.get_id() == std::this_thread::get_id())
      m_stallThread.detach();
    else
      m_stallThread.join();
  }

  // Its own thread, every 250 ms while the graph runs (a thread of ours, not
  // the system clock's: its entries' reference counts are out of a race
  // checker's sight).
  static void WatchStalls(std::shared_ptr<StallState> state) {
    std::unique_lock lock(state->mutex);
    while (state->owner) {
      if (state->wake.wait_for(lock, std::chrono::milliseconds(250), [&] { return !state->owner; })) break;
      CaptureFilterBase* f = state->owner;
      const gint64 now = g_get_monotonic_time();
      GstState current = GST_STATE_NULL;
      GST_OBJECT_LOCK(f->Bin());
      current = GST_STATE(f->Bin());
      GST_OBJECT_UNLOCK(f->Bin());
      const gint64 last = state->lastFrameUs.load();
      if (current != GST_STATE_PLAYING) {
        // Paused: the silence counts from the next start.
        if (last) state->lastFrameUs = now;
      } else if (last && now - last > state->boundUs) {
        // Told unlocked: the filter lives until StopStallWatch has joined us.
        lock.unlock();
        f->ReportDeviceLost(true);
        lock.lock();
      }
    }
  }

  DevicePtr m_device;
  GstElement* m_source = nullptr;
  GstElement* m_afterSource = nullptr;  // the source's downstream neighbour in the bin
  GstElement* m_capsfilter = nullptr;
  GstElement* m_outputCapsfilter = nullptr;
  GstElement* m_sourceCapsfilter = nullptr;  // only in front of a converter
  std::mutex m_capsMutex;
  GstRef<GstCaps> m_caps;
  std::atomic<LONG> m_delivered{0};
  std::atomic<LONG> m_dropped{0};
  guint64 m_lastOffset = GST_BUFFER_OFFSET_NONE;  // streaming thread only
  int m_listener = 0;
  bool m_stallIsLoss = false;
  const std::shared_ptr<StallState> m_stall = std::make_shared<StallState>();
  std::thread m_stallThread;
};

// The capture pin: its format (IAMStreamConfig) and frame counts (IAMDroppedFrames).
class CapturePin : public Pin, public IAMStreamConfig, public IAMDroppedFrames {
 public:
  CapturePin(CaptureFilterBase* owner, GstPad* ghost, const GUID& major)
      : Pin(owner, "Capture", PINDIR_OUTPUT, ghost, PIN_CATEGORY_CAPTURE, major), m_filter(owner) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID r, void** p) override { return Pin::QueryInterface(r, p); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Pin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Pin::Release(); }

  STDMETHOD(SetFormat)(AM_MEDIA_TYPE* mt) override { return m_filter->SetCaps(mt, this); }
  STDMETHOD(GetFormat)(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    const GstRef<GstCaps> caps = m_filter->CurrentCaps();
    if (!caps) return E_FAIL;
    return NewMediaType(caps.Get(), mt);
  }
  STDMETHOD(GetNumDropped)(LONG* dropped) override {
    if (!dropped) return E_POINTER;
    *dropped = m_filter->Dropped();
    return S_OK;
  }
  STDMETHOD(GetNumNotDropped)(LONG* notDropped) override {
    if (!notDropped) return E_POINTER;
    *notDropped = m_filter->Delivered();
    return S_OK;
  }

 protected:
  void* QueryExtra(REFIID riid) override {
    if (riid == IAMStreamConfig::kIid) return static_cast<IAMStreamConfig*>(this);
    if (riid == IAMDroppedFrames::kIid && MajorType() == MEDIATYPE_Video) return static_cast<IAMDroppedFrames*>(this);
    return nullptr;
  }

 private:
  CaptureFilterBase* m_filter;  // the owner, which outlives its pins
};

class VideoCaptureFilter final : public CaptureFilterBase,
                                 public IAMVideoProcAmp,
                                 public ISpecifyPropertyPages,
                                 public IAMDroppedFrames,
                                 public ICameraControlAccess {
 public:
  explicit VideoCaptureFilter(DevicePtr device) : CaptureFilterBase(CLSID_QuorVideoCapture, std::move(device)) {
    if (!Device()->v4l2Node.empty() && Device()->io)
      m_controls = std::make_shared<V4l2Controls>(Device()->io, Device()->v4l2Node);
    // The format the camera has now (VIDIOC_G_FMT), fixed on the pin so that
    // what GetFormat says before streaming is what streams. A layout no
    // media type describes is converted to RGB24 inside the filter.
    GstRef<GstCaps> caps;
    GstRef<GstCaps> sourceCaps;
    CaptureFormat format;
    if (m_controls && SUCCEEDED(m_controls->GetFormat(&format))) caps = CapsForV4l2Format(format);
    if (!caps) caps = PreferredVideoCaps(Device()->device.Get());
    if (caps && !HasMediaType(caps.Get())) {
      sourceCaps = std::move(caps);
      caps.Reset(gst_caps_copy(sourceCaps.Get()));
      gst_caps_set_simple(caps.Get(), "format", G_TYPE_STRING, "BGR", nullptr);
    }
    const GstRef<GstPad> out = BuildChain({}, sourceCaps.Get(), true);
    if (!out) return;
    if (caps) SetFixedCaps(std::move(caps));
    GstPad* ghost = MakeGhostPad("Capture", out.Get());
    m_pin = static_cast<CapturePin*>(AddPinObject(new CapturePin(this, ghost, MEDIATYPE_Video)));
    WatchDevice();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID r, void** p) override { return Filter::QueryInterface(r, p); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Filter::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Filter::Release(); }

  // IAMVideoProcAmp
  STDMETHOD(GetRange)(LONG property, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    return m_controls->GetRange(property, min, max, step, def, caps);
  }
  STDMETHOD(Set)(LONG property, LONG value, LONG flags) override { return m_controls->Set(property, value, flags); }
  STDMETHOD(Get)(LONG property, LONG* value, LONG* flags) override { return m_controls->Get(property, value, flags); }

  // ISpecifyPropertyPages: one page per control class that has controls.
  STDMETHOD(GetPages)(CAUUID* pages) override {
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = nullptr;
    if (!m_controls) return S_OK;
    std::vector<CameraControl> controls;
    std::vector<ControlClass> classes;
    if (const HRESULT hr = m_controls->EnumerateControls(&controls, &classes); FAILED(hr)) return hr;
    std::vector<GUID> ids;
    for (const auto& k : classes) {
      bool used = false;
      for (const auto& c : controls) used |= c.classId == k.id;
      if (used) ids.push_back(PropertyPageForControlClass(k.id));
    }
    if (ids.empty()) return S_OK;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(ids.size() * sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    std::memcpy(pages->pElems, ids.data(), ids.size() * sizeof(GUID));
    pages->cElems = static_cast<ULONG>(ids.size());
    return S_OK;
  }

  // IAMDroppedFrames, also on the filter: some callers ask the filter.
  STDMETHOD(GetNumDropped)(LONG* dropped) override { return m_pin->GetNumDropped(dropped); }
  STDMETHOD(GetNumNotDropped)(LONG* notDropped) override { return m_pin->GetNumNotDropped(notDropped); }

  // ICameraControlAccess
  std::shared_ptr<V4l2Controls> CameraControls() override { return m_controls; }
  std::string DeviceName() override { return Device()->friendlyName; }

  bool Valid() const { return CaptureFilterBase::Valid() && m_pin; }

 protected:
  ~VideoCaptureFilter() override { StopWatching(); }
  void* QueryExtra(REFIID riid) override {
    if (riid == IAMVideoProcAmp::kIid && m_controls) return static_cast<IAMVideoProcAmp*>(this);
    if (riid == ISpecifyPropertyPages::kIid) return static_cast<ISpecifyPropertyPages*>(this);
    if (riid == IAMDroppedFrames::kIid) return static_cast<IAMDroppedFrames*>(this);
    if (riid == ICameraControlAccess::kIid) return static_cast<ICameraControlAccess*>(this);
    return nullptr;
  }
  bool NodeVanished() const override { return m_controls && !m_controls->CheckPresent(); }
  void OnDeviceBack() override {
    if (m_controls) m_controls->Reconnect();
  }

 private:
  std::shared_ptr<V4l2Controls> m_controls;
  CapturePin* m_pin = nullptr;
};

class AudioCaptureFilter final : public CaptureFilterBase {
 public:
  explicit AudioCaptureFilter(DevicePtr device) : CaptureFilterBase(CLSID_QuorAudioCapture, std::move(device)) {
    // Whatever the microphone gives is converted to 16-bit stereo 44.1 kHz
    // PCM, the capture format the recording graph expects by default.
    const GstRef<GstPad> mic = BuildChain({"audioconvert", "audioresample"});
    if (!mic) return;
    // A microphone may stop delivering without an error (a sound server
    // suspends idle sources, a device stalls). The multiplexer waits for
    // sound to interleave, so a silent source would fill the capture branch
    // and freeze the picture. A live mixer against a live silent source keeps
    // the stream going by the clock: the microphone's samples where they
    // come, silence where they do not.
    GstElement* mixer = AddElement(MakeElement("audiomixer"));
    GstElement* silence = AddElement(MakeElement("audiotestsrc"));
    GstElement* silenceCaps = AddElement(MakeElement("capsfilter"));
    GstElement* output = AddElement(MakeElement("capsfilter"));
    if (!mixer || !silence || !silenceCaps || !output) return;
    // 50 ms: room for a sound server's period under load before a late
    // buffer is counted as silence; the picture is held back by as much.
    g_object_set(mixer, "latency", guint64(50 * GST_MSECOND), "ignore-inactive-pads", TRUE, "start-time-selection",
                 1 /* first */, nullptr);
    g_object_set(silence, "is-live", TRUE, "wave", 4 /* silence */, "samplesperbuffer", 441, nullptr);
    g_object_set(silenceCaps, "caps", DefaultCaps().Get(), nullptr);
    const GstRef micSink(gst_element_request_pad_simple(mixer, "sink_%u"));
    gst_pad_link(mic.Get(), micSink.Get());
    gst_element_link(silence, silenceCaps);
    gst_element_link(silenceCaps, mixer);
    gst_element_link(mixer, output);
    SetOutputCapsfilter(output);
    SetFixedCaps(DefaultCaps());
    const GstRef out(gst_element_get_static_pad(output, "src"));
    GstPad* ghost = MakeGhostPad("Capture", out.Get());
    m_pin = AddPinObject(new CapturePin(this, ghost, MEDIATYPE_Audio));
    WatchDevice();
  }
  bool Valid() const { return CaptureFilterBase::Valid() && m_pin; }

  void OnGraphStarting() override {
    CaptureFilterBase::OnGraphStarting();
    // Unplugged and plugged back in since the last run: record from the
    // microphone as it is now.
    if (m_replugged.exchange(false)) RebindSource();
  }

  // Whatever fails in the microphone's chain, the recording goes on: the
  // mixer fills the rest with silence. Reported as a loss, which the program
  // does not act on, rather than as an error that would stop the graph.
  bool IsDeviceLossError(const GError*) const override { return true; }

 protected:
  ~AudioCaptureFilter() override { StopWatching(); }
  GstRef<GstCaps> PossibleCaps() override {
    // The converters take any PCM layout of 16-bit samples.
    return GstRef(gst_caps_from_string("audio/x-raw, format=S16LE, layout=interleaved, rate=[8000,192000], channels=[1,2]"));
  }
  void OnDeviceBack() override { m_replugged = true; }

 private:
  static GstRef<GstCaps> DefaultCaps() {
    return GstRef(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                      "interleaved", "rate", G_TYPE_INT, 44100, "channels", G_TYPE_INT, 2, nullptr));
  }
  Pin* m_pin = nullptr;
  std::atomic<bool> m_replugged{false};  // set on the monitor's thread, read on the UI thread
};

}  // namespace

GUID PropertyPageForControlClass(std::uint32_t controlClass) {
  GUID g = kPageBase;
  g.Data1 = controlClass;
  return g;
}

bool ControlClassOfPropertyPage(const GUID& page, std::uint32_t* controlClass) {
  GUID g = page;
  g.Data1 = 0;
  if (!(g == kPageBase) || page.Data1 == 0) return false;
  if (controlClass) *controlClass = page.Data1;
  return true;
}

HRESULT CreateCaptureFilter(const DevicePtr& device, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!device || !device->device) return E_INVALIDARG;
  ComPtr<Filter> filter;
  if (device->kind == DeviceKind::Video) {
    auto* f = new VideoCaptureFilter(device);
    filter = ComPtr<Filter>::Attach(f);
    if (!f->Valid()) return E_FAIL;
  } else {
    auto* f = new AudioCaptureFilter(device);
    filter = ComPtr<Filter>::Attach(f);
    if (!f->Valid()) return E_FAIL;
  }
  return filter->QueryInterface(riid, ppv);
}

}  // namespace quor::media
