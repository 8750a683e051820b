// Test-only capture filters on videotestsrc/audiotestsrc, pass-through
// effect stand-ins and fake window hooks; GStreamer.
#include "platform/media/testing/MediaTesting.h"

#include <gst/video/video.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "platform/media/internal/Filter.h"

namespace quor::media::testing {

namespace {

// Builds capture filters from GStreamer test sources and replaces the window hooks with recorders,
// so that a graph can run without a camera or a window. In a capture filter, buffers go from the
// source through caps filters (and a JPEG encoder when asked) to a probe on the last pad, which
// counts or drops them before the ghost pad hands them on. The free functions find the filter
// behind an interface and set atomic flags that this probe reads on the streaming thread. The fake
// window side records posts under a mutex and publishes the newest surface through an atomic
// pointer, which the surface itself clears when it is destroyed.
inline constexpr CLSID CLSID_TestVideoCapture = MakeGuid("{A5C1D6E2-0F3B-4B7A-9E21-6C4D8F1A2B30}");
inline constexpr CLSID CLSID_TestAudioCapture = MakeGuid("{A5C1D6E2-0F3B-4B7A-9E21-6C4D8F1A2B31}");

// Keeps its own reference to the caps the filter was configured with, so the format can be told
// before anything is negotiated or streamed.
class CapturePin : public Pin, public IAMStreamConfig {
 public:
  CapturePin(Filter* owner, GstPad* ghost, const GUID& major, GstCaps* caps)
      : Pin(owner, "Capture", PINDIR_OUTPUT, ghost, PIN_CATEGORY_CAPTURE, major), m_caps(kBorrow, caps) {}
  // Both bases bring these three methods in; one override serves both and forwards to Pin, so
  // either interface counts on the same object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID r, void** p) override { return Pin::QueryInterface(r, p); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Pin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Pin::Release(); }

  STDMETHOD(SetFormat)(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(GetFormat)(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    *mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    // On success the block belongs to the caller; on failure it is freed and the out-pointer is
    // null again, so nobody frees it twice.
    const HRESULT hr = CapsToMediaType(m_caps.Get(), *mt);
    if (FAILED(hr)) {
      CoTaskMemFree(*mt);
      *mt = nullptr;
    }
    return hr;
  }

 protected:
  void* QueryExtra(REFIID riid) override {
    // The cast has to come before the conversion to void*: the second base lies at another address
    // than the object's start.
    return riid == IAMStreamConfig::kIid ? static_cast<IAMStreamConfig*>(this) : nullptr;
  }

 private:
  const GstRef<GstCaps> m_caps;
};

class TestCapture : public Filter, public IAMDroppedFrames {
 public:
  // Links source, caps filter and, for JPEG, encoder and a second caps filter. `last` ends up as
  // the element whose source pad becomes the pin.
  TestCapture(REFCLSID clsid, GstElement* src, GstCaps* caps, const GUID& major, bool jpeg) : Filter(clsid) {
    m_src = AddElement(src);
    GstElement* filter = AddElement(MakeElement("capsfilter"));
    GstElement* last = filter;
    if (jpeg) {
      // videotestsrc makes raw pictures only, so the JPEG caps are copied and renamed: image/jpeg
      // 640x480 at 30/1 becomes video/x-raw I420 640x480 at 30/1 in front of the encoder. The copy
      // leaves the caller's caps untouched for the second filter and the pin.
      const GstRef raw(gst_caps_copy(caps));
      gst_structure_set_name(gst_caps_get_structure(raw.Get(), 0), "video/x-raw");
      gst_structure_set(gst_caps_get_structure(raw.Get(), 0), "format", G_TYPE_STRING, "I420", nullptr);
      g_object_set(filter, "caps", raw.Get(), nullptr);
      GstElement* enc = AddElement(MakeElement("jpegenc"));
      GstElement* jcaps = AddElement(MakeElement("capsfilter"));
      g_object_set(jcaps, "caps", caps, nullptr);
      gst_element_link_many(filter, enc, jcaps, nullptr);
      last = jcaps;
    } else {
      g_object_set(filter, "caps", caps, nullptr);
    }
    gst_element_link(m_src, filter);
    const GstRef out(gst_element_get_static_pad(last, "src"));
    // Placed after the encoder, so the count is of buffers as they leave the pin. The probe gets a
    // bare `this` and holds no reference.
    gst_pad_add_probe(out.Get(), GST_PAD_PROBE_TYPE_BUFFER, &TestCapture::Count, this, nullptr);
    GstPad* ghost = MakeGhostPad("Capture", out.Get());
    AddPinObject(new CapturePin(this, ghost, major, caps));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID r, void** p) override { return Filter::QueryInterface(r, p); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Filter::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Filter::Release(); }

  // Always zero: frames the probe throws away are not reported here, they are merely missing from
  // the delivered count.
  STDMETHOD(GetNumDropped)(LONG* dropped) override {
    if (!dropped) return E_POINTER;
    *dropped = 0;
    return S_OK;
  }
  STDMETHOD(GetNumNotDropped)(LONG* notDropped) override {
    if (!notDropped) return E_POINTER;
    *notDropped = m_delivered.load();
    return S_OK;
  }

  // The count starts again with each start of the graph; the pulled-out and stalled flags stay
  // set.
  void OnGraphStarting() override { m_delivered = 0; }
  // A resource error alone is not enough: one from a file source that cannot open its file, as
  // BreakTestSourceStart adds, is no device loss unless PullOut ran first.
  bool IsDeviceLossError(const GError* error) const override {
    return m_pulled.load() && error && error->domain == GST_RESOURCE_ERROR;
  }

  GstElement* Source() const { return m_src; }
  void PullOut() {
    // Set before the error is posted, since whoever handles the message asks IsDeviceLossError,
    // which needs the flag.
    m_pulled = true;
    GST_ELEMENT_ERROR(m_src, RESOURCE, READ, ("Could not read from resource."), ("device removed"));
  }

 protected:
  void* QueryExtra(REFIID riid) override {
    return riid == IAMDroppedFrames::kIid ? static_cast<IAMDroppedFrames*>(this) : nullptr;
  }

 private:
  static GstPadProbeReturn Count(GstPad*, GstPadProbeInfo*, gpointer self) {
    auto* t = static_cast<TestCapture*>(self);
    if (t->m_pulled.load() || t->m_stalled.load()) return GST_PAD_PROBE_DROP;  // a pulled-out camera delivers nothing
    ++t->m_delivered;
    return GST_PAD_PROBE_OK;
  }

  GstElement* m_src;
  std::atomic<LONG> m_delivered{0};
  std::atomic<bool> m_pulled{false};

 public:
  std::atomic<bool> m_stalled{false};
};

// The wrapper's own reference goes when `f` leaves scope; the caller keeps the one QueryInterface
// took.
HRESULT PassThrough(REFCLSID clsid, REFIID riid, void** ppv) {
  EnsureGstInitialized();
  ComPtr<IBaseFilter> f;
  HRESULT hr = WrapElementAsFilter(gst_element_factory_make("identity", nullptr), clsid, nullptr, GUID_NULL,
                                   reinterpret_cast<void**>(f.GetAddressOf()));
  if (FAILED(hr)) return hr;
  return f->QueryInterface(riid, ppv);
}

// There is room for one saved set, so only one FakeWindowSystem may exist at a time.
WindowSystemHooks g_savedHooks;

}  // namespace

void RegisterPassThroughEffectFilters() {
  // The factory callback is not told which class id was asked for, hence one lambda for each id.
  CoRegisterClass(CLSID_QuorOverlay, [](REFIID r, void** p) { return PassThrough(CLSID_QuorOverlay, r, p); });
  CoRegisterClass(CLSID_QuorReversal, [](REFIID r, void** p) { return PassThrough(CLSID_QuorReversal, r, p); });
}

HRESULT CreateTestVideoCapture(const TestVideoFormat& f, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  EnsureGstInitialized();
  GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
  g_object_set(src, "is-live", f.live ? TRUE : FALSE, "pattern", f.pattern, nullptr);
  // Only the exact word "MJPG" selects the JPEG chain; any other text goes into the raw caps as
  // the format name.
  const bool jpeg = std::strcmp(f.format, "MJPG") == 0;
  const GstRef caps(jpeg ? gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, f.width, "height", G_TYPE_INT,
                                                f.height, "framerate", GST_TYPE_FRACTION, f.fps, 1, nullptr)
                          : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, f.format, "width",
                                                G_TYPE_INT, f.width, "height", G_TYPE_INT, f.height, "framerate",
                                                GST_TYPE_FRACTION, f.fps, 1, nullptr));
  auto* t = new TestCapture(CLSID_TestVideoCapture, src, caps.Get(), MEDIATYPE_Video, jpeg);
  *filter = t;
  return S_OK;
}

HRESULT CreateTestAudioCapture(IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  EnsureGstInitialized();
  GstElement* src = gst_element_factory_make("audiotestsrc", nullptr);
  g_object_set(src, "is-live", TRUE, "volume", 0.2, nullptr);
  const GstRef caps(gst_caps_from_string("audio/x-raw, format=S16LE, layout=interleaved, rate=44100, channels=2"));
  auto* t = new TestCapture(CLSID_TestAudioCapture, src, caps.Get(), MEDIATYPE_Audio, false);
  *filter = t;
  return S_OK;
}

void PullOutTestCamera(IBaseFilter* filter) {
  if (auto* t = dynamic_cast<TestCapture*>(FilterFromInterface(filter))) t->PullOut();
}

void StallTestSource(IBaseFilter* filter) {
  if (auto* t = dynamic_cast<TestCapture*>(FilterFromInterface(filter))) t->m_stalled = true;
}

// Works on any filter, not just the test captures. Call it before the graph starts: an element
// added to a bin takes part from the bin's next state change, and its failure then fails the bin.
void BreakTestSourceStart(IBaseFilter* filter) {
  Filter* f = FilterFromInterface(filter);
  if (!f) return;
  // A file source with nothing to read fails to pause, and so the graph's start.
  GstElement* broken = gst_element_factory_make("filesrc", nullptr);
  g_object_set(broken, "location", "quor-missing-input/none", nullptr);
  gst_bin_add(GST_BIN(f->Bin()), broken);
}

// Returns a borrowed pointer, or null when the filter is not a test capture.
GstElement* TestCaptureSource(IBaseFilter* filter) {
  auto* t = dynamic_cast<TestCapture*>(FilterFromInterface(filter));
  return t ? t->Source() : nullptr;
}

std::atomic<int> FakeSurface::alive{0};

FakeSurface::~FakeSurface() {
  --alive;
  if (current) {
    // A local copy, because a failed exchange overwrites it. The pointer is cleared only while it
    // still names this surface, so a newer one stays published.
    FakeSurface* self = this;
    current->compare_exchange_strong(self, nullptr);
  }
}
void FakeSurface::SetPosition(int, int, int w, int h) {
  cx = w;
  cy = h;
}
void FakeSurface::SetVisible(bool v) { visible = v; }
void FakeSurface::PresentFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format) {
  // Touch the first and last byte: the frame must be readable in full.
  volatile BYTE sink = pixels[0];
  // Row padding is left out: 5x2 pixels in BGR24 with a stride of 16 give 16 * 1 + 3 * 5 - 1 = 30,
  // not 31. Width and height must be at least 1.
  sink = pixels[std::size_t(stride) * (height - 1) + (format == SurfaceFormat::BGR24 ? 3 : 4) * width - 1];
  (void)sink;
  lastWidth = width;
  lastHeight = height;
  lastFormat = format;
  ++frames;
}

void FakeSurface::PresentHeldFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format,
                                   std::shared_ptr<const void> keep) {
  PresentFrame(pixels, width, height, stride, format);
  ++heldFrames;
  // Declared before the lock, so it is destroyed after the unlock: the previous frame's release
  // code never runs with the mutex held.
  std::shared_ptr<const void> released;
  std::lock_guard lock(m_heldMutex);
  released = std::exchange(m_held, std::move(keep));
}

FakeWindowSystem::FakeWindowSystem() {
  g_savedHooks = GetWindowSystemHooks();
  WindowSystemHooks hooks;
  hooks.post = [this](HWND h, UINT m, WPARAM w, LPARAM l) {
    {
      std::lock_guard lock(m_mutex);
      m_posted.push_back({h, m, w, l});
    }
    m_cv.notify_all();
    return TRUE;
  };
  hooks.send = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
  hooks.createVideoSurface = [this](HWND owner) -> IVideoSurface* {
    if (!owner) return nullptr;
    auto* s = new FakeSurface;
    ++FakeSurface::alive;
    // The surface points into this object, so it must be gone before the FakeWindowSystem is.
    s->current = &surface;
    surface = s;
    ++surfacesMade;
    return s;
  };
  SetWindowSystemHooks(std::move(hooks));
}

FakeWindowSystem::~FakeWindowSystem() { SetWindowSystemHooks(g_savedHooks); }

// A post recorded before the call counts too, and none is consumed: a second wait for the same
// message returns at once unless Clear ran between.
bool FakeWindowSystem::WaitForMessage(UINT msg, int ms) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (const auto& p : m_posted)
      if (p.msg == msg) return true;
    return false;
  });
}

int FakeWindowSystem::Count(UINT msg) const {
  std::lock_guard lock(m_mutex);
  int n = 0;
  for (const auto& p : m_posted) n += p.msg == msg;
  return n;
}

void FakeWindowSystem::Clear() {
  std::lock_guard lock(m_mutex);
  m_posted.clear();
}

}  // namespace quor::media::testing
