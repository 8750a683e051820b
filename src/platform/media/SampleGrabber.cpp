// The capture framework's Sample Grabber: a pass-through bin (capsfilter)
// whose buffer probe hands each frame to the callback on the streaming
// thread; GStreamer.
#include <gst/video/video.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/media/SampleGrabber.h"
#include "platform/media/internal/FilterGraph.h"

namespace quor::media {

namespace {

// Lets frames flow through one capsfilter while a probe on its output looks at them under a mutex.
// SetMediaType narrows what the input accepts and must come before the pin is connected; the other
// settings can change while frames flow. For each frame OnBuffer brings the rows to one layout,
// keeps a copy if asked, works out the time and calls the callback. In one-shot mode it then
// queues EC_COMPLETE and drops later frames until OnGraphStarting rearms it.
class SampleGrabberFilter : public Filter, public ISampleGrabber {
 public:
  SampleGrabberFilter() : Filter(CLSID_SampleGrabber) {
    m_caps = AddElement(MakeElement("capsfilter"));
    const GstRef in(gst_element_get_static_pad(m_caps, "sink"));
    const GstRef out(gst_element_get_static_pad(m_caps, "src"));
    m_in = AddPin("Input", PINDIR_INPUT, in.Get(), GUID_NULL, MEDIATYPE_Video);
    AddPin("Output", PINDIR_OUTPUT, out.Get(), GUID_NULL, MEDIATYPE_Video);
    gst_pad_add_probe(out.Get(), GST_PAD_PROBE_TYPE_BUFFER, &SampleGrabberFilter::Probe, this, nullptr);
  }

  // Filter and ISampleGrabber each bring the IUnknown methods; forwarding them all to Filter gives
  // both interfaces one reference count.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID r, void** p) override { return Filter::QueryInterface(r, p); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Filter::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Filter::Release(); }

  STDMETHOD(SetOneShot)(BOOL oneShot) override {
    std::lock_guard lock(m_mutex);
    m_oneShot = oneShot != FALSE;
    return S_OK;
  }

  STDMETHOD(SetMediaType)(const AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    if (m_in->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (mt->majortype != GUID_NULL && mt->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
    const char* caps = nullptr;
    if (mt->subtype == MEDIASUBTYPE_RGB24)
      caps = "video/x-raw, format=(string)BGR";
    else if (mt->subtype == MEDIASUBTYPE_RGB32)
      caps = "video/x-raw, format=(string)BGRx";
    else if (mt->subtype == GUID_NULL)
      caps = "video/x-raw";
    else
      return VFW_E_TYPE_NOT_ACCEPTED;
    GstRef c(gst_caps_from_string(caps));
    // A format block fixes the size too; GUID_NULL accepts every size.
    if (mt->formattype == FORMAT_VideoInfo) {
      const GstRef sized(MediaTypeToCaps(mt));
      // The intersection keeps the pixel format chosen above and adds the limits of the format
      // block.
      c.Reset(gst_caps_intersect(c.Get(), sized.Get()));
    }
    g_object_set(m_caps, "caps", c.Get(), nullptr);
    return S_OK;
  }

  STDMETHOD(GetConnectedMediaType)(AM_MEDIA_TYPE* mt) override { return m_in->ConnectionMediaType(mt); }

  STDMETHOD(SetBufferSamples)(BOOL buffer) override {
    std::lock_guard lock(m_mutex);
    m_bufferSamples = buffer != FALSE;
    // Clearing makes GetCurrentBuffer fail at once, and a later switch-on cannot return a frame
    // from before it.
    if (!m_bufferSamples) m_last.clear();
    return S_OK;
  }

  STDMETHOD(GetCurrentBuffer)(LONG* size, LONG* buffer) override {
    if (!size) return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (!m_bufferSamples || m_last.empty()) return E_UNEXPECTED;
    if (!buffer) {
      *size = LONG(m_last.size());
      return S_OK;
    }
    // No partial copy: with 1000 bytes kept and *size at 900, this fails and leaves *size and the
    // buffer untouched.
    if (*size < LONG(m_last.size())) return E_OUTOFMEMORY;
    std::memcpy(buffer, m_last.data(), m_last.size());
    *size = LONG(m_last.size());
    return S_OK;
  }

  STDMETHOD(SetCallback)(ISampleGrabberCB* callback, LONG mode) override {
    // Checked first, so a refused call leaves the current callback in place; removing it with null
    // needs mode 1 too.
    if (mode != 1) return E_INVALIDARG;
    // Declared outside the locked block so that the old callback's reference is dropped after the
    // mutex is free.
    ComPtr<ISampleGrabberCB> old;
    {
      std::lock_guard lock(m_mutex);  // waits for a frame in flight
      old = std::move(m_callback);
      m_callback = ComPtr<ISampleGrabberCB>(callback);
    }
    return S_OK;
  }

  void OnGraphStarting() override {
    std::lock_guard lock(m_mutex);
    // Only the shot is rearmed; the one-shot setting, the callback and a kept frame carry over
    // into the next run.
    m_shotDone = false;
  }

 protected:
  void* QueryExtra(REFIID riid) override {
    // The cast adjusts the pointer to the ISampleGrabber base, which a void pointer made straight
    // from `this` would miss.
    return riid == ISampleGrabber::kIid ? static_cast<ISampleGrabber*>(this) : nullptr;
  }

 private:
  static GstPadProbeReturn Probe(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    return static_cast<SampleGrabberFilter*>(self)->OnBuffer(pad, GST_PAD_PROBE_INFO_BUFFER(info));
  }

  GstPadProbeReturn OnBuffer(GstPad* pad, GstBuffer* buffer) {
    std::lock_guard lock(m_mutex);
    if (m_oneShot && m_shotDone) return GST_PAD_PROBE_DROP;
    // With nobody to take the frame it passes uncounted, so a one-shot is not used up here.
    if (!m_callback && !m_bufferSamples) return GST_PAD_PROBE_OK;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    BYTE* data = map.data;
    std::size_t size = map.size;
    // Frames with a non-default layout (strides from a video meta) are repacked
    // so the callback always sees rows of (width × bpp + 3) & ~3 bytes.
    std::vector<BYTE> packed;
    if (GstVideoMeta* meta = gst_buffer_get_video_meta(buffer)) {
      const int bpp = meta->format == GST_VIDEO_FORMAT_BGR ? 3 : 4;
      // For BGR at width 642: 1926 bytes of pixels, plus 3 is 1929, rounded down to a multiple of
      // 4 gives 1928.
      const std::size_t row = (std::size_t(meta->width) * bpp + 3) & ~std::size_t(3);
      // The size test covers the last row's end, so the copy cannot read past the mapping; a frame
      // that fails it is handed over as mapped.
      if (meta->n_planes == 1 && (meta->stride[0] != gint(row) || meta->offset[0] != 0) &&
          meta->offset[0] + std::size_t(meta->stride[0]) * (meta->height - 1) + row <= map.size) {
        packed.resize(row * meta->height);
        for (guint y = 0; y < meta->height; ++y)
          std::memcpy(&packed[y * row], map.data + meta->offset[0] + std::size_t(meta->stride[0]) * y, row);
        data = packed.data();
        size = packed.size();
      }
    }
    if (m_bufferSamples) m_last.assign(data, data + size);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    // Stream time in seconds, as running time of the frame.
    double seconds = 0;
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
      const GstRef seg(gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0));
      GstClockTime running = pts;
      if (seg) {
        const GstSegment* segment = nullptr;
        // The segment belongs to the event, so `seg` must outlive its use.
        gst_event_parse_segment(seg.Get(), &segment);
        running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
      }
      seconds = double(running) / GST_SECOND;
    }
    // Runs with m_mutex held, so the callback must not call this grabber's methods that lock it,
    // such as SetCallback or GetCurrentBuffer.
    if (m_callback) m_callback->BufferCB(seconds, data, LONG(size));
    // Only now, since `data` may point straight into the mapping.
    gst_buffer_unmap(buffer, &map);
    if (m_oneShot) {
      // The frame that completes the shot still goes downstream; dropping starts with the next
      // one.
      m_shotDone = true;
      if (FilterGraph* g = Graph()) g->QueueEvent(EC_COMPLETE, 0, 0);
    }
    return GST_PAD_PROBE_OK;
  }

  GstElement* m_caps;
  Pin* m_in;
  std::mutex m_mutex;  // callback, kept buffer; held while a frame is handed over
  ComPtr<ISampleGrabberCB> m_callback;
  bool m_oneShot = false;
  bool m_shotDone = false;
  bool m_bufferSamples = false;
  std::vector<BYTE> m_last;
};

}  // namespace

HRESULT CreateSampleGrabber(REFIID riid, void** ppv) {
  auto* f = new SampleGrabberFilter;
  const HRESULT hr = f->QueryInterface(riid, ppv);
  // Drops the creation reference: on success the caller's remains, on failure the filter is
  // deleted here.
  f->Release();
  return hr;
}

}  // namespace quor::media
