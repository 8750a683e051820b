// The capture framework's stock filters (smart tee, video/audio renderer,
// colour and audio converters, MJPEG decoder, AVI multiplexer, file writer,
// mp42 compressor); GStreamer elements in bins.
#include "platform/media/internal/StockFilters.h"
#include "platform/media/internal/BgrConverter.h"

#include <gst/base/gstbasesink.h>
#include <gst/video/video.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <sstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/media/avi/AviRepair.h"
#include "platform/media/internal/FilterGraph.h"
#include "platform/os/Shell.h"

namespace quor::media {

namespace {

GstRef<GstPad> StaticPad(GstElement* e, const char* name) { return GstRef(gst_element_get_static_pad(e, name)); }


// ---------------------------------------------------------------------------
// One element in, one element out (converters, decoder, compressor).
class ChainFilter : public Filter {
 public:
  ChainFilter(REFCLSID clsid, std::initializer_list<GstElement*> elements, const GUID& major) : Filter(clsid) {
    GstElement* prev = nullptr;
    GstElement* first = nullptr;
    for (GstElement* e : elements) {
      if (!e) {
        m_ok = false;
        continue;
      }
      AddElement(e);
      if (prev) gst_element_link(prev, e);
      if (!first) first = e;
      prev = e;
    }
    if (!m_ok || !first) return;
    AddPin("In", PINDIR_INPUT, StaticPad(first, "sink").Get(), GUID_NULL, major);
    AddPin("Out", PINDIR_OUTPUT, StaticPad(prev, "src").Get(), GUID_NULL, major);
  }
  bool Ok() const { return m_ok; }

 private:
  bool m_ok = true;
};

GST_DEBUG_CATEGORY_STATIC(quor_capture_copier_debug);

// ---------------------------------------------------------------------------
// Copies of frames that belong to a pool with a bound (a V4L2 driver grants a
// source a handful of mmap buffers): the capture queue holds up to 3 s while
// the multiplexer waits for sound to interleave, and a source whose every
// buffer sits there has nothing to fill, so the camera drops frames. The copy
// lets the original go back to its pool at once. Copies come from a pool of
// our own without a bound, so a frame allocates nothing once the queue's depth
// is reached; buffers of unbounded pools and unpooled ones pass as they are.
class CaptureCopier {
 public:
  CaptureCopier() { GST_DEBUG_CATEGORY_INIT(quor_capture_copier_debug, "quorcapturecopier", 0, "Quor capture copier"); }
  CaptureCopier(const CaptureCopier&) = delete;
  CaptureCopier& operator=(const CaptureCopier&) = delete;
  ~CaptureCopier() { Release(); }

  // Takes `in`, gives it back or its copy. Streaming thread.
  GstBuffer* Take(GstBuffer* in) {
    if (!FromBoundedPool(in)) return in;
    GstRef<GstBuffer> copy;
    const gsize size = gst_buffer_get_size(in);
    {
      std::lock_guard lock(m_mutex);
      // Compressed frames vary in size: room for a quarter more before a new pool.
      if ((!m_pool || size > m_size) && !NewPoolLocked(size + size / 4)) return in;
      GST_CAT_LOG(quor_capture_copier_debug, "copying a frame of %" G_GSIZE_FORMAT " bytes off %" GST_PTR_FORMAT, size,
                  static_cast<void*>(in->pool));
      if (gst_buffer_pool_acquire_buffer(m_pool.Get(), copy.Out(), nullptr) != GST_FLOW_OK) return in;
    }
    GstMapInfo map;
    if (!gst_buffer_map(in, &map, GST_MAP_READ)) return in;
    gst_buffer_fill(copy.Get(), 0, map.data, map.size);
    gst_buffer_unmap(in, &map);
    gst_buffer_set_size(copy.Get(), gssize(size));
    gst_buffer_copy_into(copy.Get(), in,
                         GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS | GST_BUFFER_COPY_META), 0,
                         gsize(-1));
    const GstRef original(in);  // given back: the copy takes its place
    return copy.Release();
  }

  // The copies' memory goes once the graph stops (buffers still out return first).
  void Release() {
    std::lock_guard lock(m_mutex);
    DropPoolLocked();
  }

 private:
  static bool FromBoundedPool(GstBuffer* b) {
    if (!b->pool) return false;
    const GOwned<GstStructure> config(gst_buffer_pool_get_config(b->pool));
    guint max = 0;
    const bool read = gst_buffer_pool_config_get_params(config.Get(), nullptr, nullptr, nullptr, &max);
    return read && max != 0;
  }
  bool NewPoolLocked(gsize size) {
    DropPoolLocked();
    m_pool.Reset(gst_buffer_pool_new());
    GstStructure* config = gst_buffer_pool_get_config(m_pool.Get());
    gst_buffer_pool_config_set_params(config, nullptr, guint(size), 0, 0);
    // set_config takes the structure, whether it succeeds or not.
    if (!gst_buffer_pool_set_config(m_pool.Get(), config) || !gst_buffer_pool_set_active(m_pool.Get(), TRUE)) {
      DropPoolLocked();
      return false;
    }
    m_size = size;
    GST_CAT_DEBUG(quor_capture_copier_debug, "copies of up to %" G_GSIZE_FORMAT " bytes", size);
    return true;
  }
  void DropPoolLocked() {
    if (!m_pool) return;
    gst_buffer_pool_set_active(m_pool.Get(), FALSE);
    m_pool.Reset();
    m_size = 0;
  }

  std::mutex m_mutex;
  GstRef<GstBufferPool> m_pool;
  gsize m_size = 0;
};

// Smart tee: one input, a capture output and a preview output. The preview
// branch drops frames rather than hold up the capture branch; the capture
// branch never drops (up to a few seconds of buffering) and holds copies of
// frames from a source's small pool (CaptureCopier), never the originals.
class SmartTeeFilter : public Filter {
 public:
  SmartTeeFilter() : Filter(CLSID_SmartTee) {
    GstElement* tee = AddElement(MakeElement("tee"));
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    GstElement* qc = AddElement(MakeElement("queue"));
    g_object_set(qc, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(3 * GST_SECOND), nullptr);
    GstElement* qp = AddElement(MakeElement("queue"));
    g_object_set(qp, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0), "leaky", 2, nullptr);
    AddPin(kTeeInput, PINDIR_INPUT, StaticPad(tee, "sink").Get());
    m_capture = Branch(tee, qc, kTeeCapture, PIN_CATEGORY_CAPTURE, &CaptureProbe, this);
    m_preview = Branch(tee, qp, kTeePreview, PIN_CATEGORY_PREVIEW, &UnconnectedDrop, nullptr);
  }

  void OnGraphStopped() override { m_copier.Release(); }

 private:
  // A probe sees the branch's pin in `pin` when `self` is null.
  Pin* Branch(GstElement* tee, GstElement* queue, const char* id, const GUID& category, GstPadProbeCallback probe,
              SmartTeeFilter* self) {
    const GstRef teeSrc(gst_element_request_pad_simple(tee, "src_%u"));
    gst_pad_link(teeSrc.Get(), StaticPad(queue, "sink").Get());
    Pin* pin = AddPin(id, PINDIR_OUTPUT, StaticPad(queue, "src").Get(), category);
    // A branch whose pin is not connected takes no frames (its queue would
    // otherwise stop on an unlinked pad).
    gst_pad_add_probe(teeSrc.Get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), probe,
                      self ? static_cast<gpointer>(self) : pin, nullptr);
    return pin;
  }
  static GstPadProbeReturn UnconnectedDrop(GstPad*, GstPadProbeInfo*, gpointer pin) {
    return static_cast<Pin*>(pin)->IsConnected() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
  }
  static GstPadProbeReturn CaptureProbe(GstPad*, GstPadProbeInfo* info, gpointer self) {
    auto* me = static_cast<SmartTeeFilter*>(self);
    if (!me->m_capture->IsConnected()) return GST_PAD_PROBE_DROP;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
      GST_PAD_PROBE_INFO_DATA(info) = me->m_copier.Take(GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
      GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
      gst_buffer_list_foreach(
          list,
          [](GstBuffer** b, guint, gpointer copier) -> gboolean {
            *b = static_cast<CaptureCopier*>(copier)->Take(*b);
            return TRUE;
          },
          &me->m_copier);
      GST_PAD_PROBE_INFO_DATA(info) = list;
    }
    return GST_PAD_PROBE_OK;
  }

  CaptureCopier m_copier;
  Pin* m_capture = nullptr;
  Pin* m_preview = nullptr;
};

// ---------------------------------------------------------------------------
// The default video renderer: frames go to the graph's video surface.
class VideoRendererFilter : public Filter {
 public:
  VideoRendererFilter() : Filter(CLSID_VideoRenderer) {
    GstElement* filter = AddElement(MakeElement("capsfilter"));
    GstElement* sink = AddElement(MakeElement("fakesink"));
    g_object_set(filter, "caps", GstRef(gst_caps_from_string("video/x-raw, format=(string){ BGRx, BGR }")).Get(), nullptr);
    // A sink that keeps no frame itself (an appsink keeps its preroll frame
    // for the whole run, a second 6 MiB at 1080p): the surface either copies
    // a frame before the hand-off returns or holds the frame's buffer and
    // paints from it (Present), in place of a copy of its own. No preroll wait
    // (async off): a renderer behind a held-back capture stream must not
    // keep the rest of a live graph from playing. No QoS: late frames would
    // make decoders upstream drop frames before the grabber, which must see
    // the camera's full rate.
    g_object_set(sink, "sync", TRUE, "async", FALSE, "qos", FALSE, "enable-last-sample", FALSE, "signal-handoffs",
                 TRUE, "silent", TRUE, nullptr);
    g_signal_connect(sink, "handoff", G_CALLBACK(&VideoRendererFilter::Handoff), this);
    gst_element_link(filter, sink);
    AddPin("Input", PINDIR_INPUT, StaticPad(filter, "sink").Get(), GUID_NULL, MEDIATYPE_Video);
  }

  void OnGraphStarting() override {
    std::lock_guard lock(m_mutex);
    m_slot = Graph() ? Graph()->Surface() : nullptr;
  }
  void OnGraphStopped() override {
    std::lock_guard lock(m_mutex);
    m_slot.reset();
  }

 protected:
 private:
  static void Handoff(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer self) {
    static_cast<VideoRendererFilter*>(self)->Present(buffer, pad);
  }

  void Present(GstBuffer* buffer, GstPad* pad) {
    std::shared_ptr<SurfaceSlot> slot;
    {
      std::lock_guard lock(m_mutex);
      slot = m_slot;
      GstRef caps(gst_pad_get_current_caps(pad));
      if (!caps) return;
      if (caps.Get() != m_caps.Get()) {
        // Held, so a new caps object can never reuse the old one's address.
        m_infoValid = gst_video_info_from_caps(&m_info, caps.Get());
        m_caps = std::move(caps);
      }
      if (!m_infoValid) return;
    }
    if (!slot) return;
    // The mapping holds a reference to the buffer: while the surface keeps
    // it, the pool cannot hand the buffer out again, so its pixels stay.
    auto held = std::make_shared<MappedFrame>();
    if (!gst_video_frame_map(&held->frame, &m_info, buffer, GST_MAP_READ)) return;
    held->mapped = true;
    const GstVideoFrame& frame = held->frame;
    const SurfaceFormat format =
        GST_VIDEO_FRAME_FORMAT(&frame) == GST_VIDEO_FORMAT_BGR ? SurfaceFormat::BGR24 : SurfaceFormat::BGRx32;
    const auto* pixels = static_cast<const BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int width = GST_VIDEO_FRAME_WIDTH(&frame), height = GST_VIDEO_FRAME_HEIGHT(&frame);
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    std::shared_ptr<const void> keep;
    if (MayHold(buffer)) keep = held;
    slot->Present(pixels, width, height, stride, format, std::move(keep));
  }

  struct MappedFrame {
    GstVideoFrame frame{};
    bool mapped = false;
    ~MappedFrame() {
      if (mapped) gst_video_frame_unmap(&frame);
    }
  };

  // A buffer of a pool with a fixed number of buffers (a camera driver's
  // few mmap buffers) goes back at once: holding one would starve the
  // source. Buffers of growing pools, or of none, may be held.
  static bool MayHold(GstBuffer* buffer) {
    GstBufferPool* pool = buffer->pool;
    if (pool == nullptr) return true;
    GstStructure* config = gst_buffer_pool_get_config(pool);
    guint max = 1;
    const bool read = gst_buffer_pool_config_get_params(config, nullptr, nullptr, nullptr, &max);
    gst_structure_free(config);
    return read && max == 0;
  }

  std::mutex m_mutex;
  std::shared_ptr<SurfaceSlot> m_slot;
  GstRef<GstCaps> m_caps;
  GstVideoInfo m_info{};
  bool m_infoValid = false;
};

// ---------------------------------------------------------------------------
// AVI multiplexer (OpenDML): one video and one audio input. An input left
// unconnected gives its pad back before the graph runs, so the multiplexer
// does not wait for a stream that never comes.
class AviMuxFilter : public Filter {
 public:
  AviMuxFilter() : Filter(CLSID_AviDest) {
    m_mux = AddElement(MakeElement("avimux"));
    if (!m_mux) return;
    g_object_set(m_mux, "bigfile", TRUE, nullptr);
    m_inputs[0] = {"Video Input", "video_%u", MEDIATYPE_Video};
    m_inputs[1] = {"Audio Input", "audio_%u", MEDIATYPE_Audio};
    for (Input& in : m_inputs) {
      in.request.Reset(gst_element_request_pad_simple(m_mux, in.templ));
      in.ghost = MakeGhostPad(in.id, in.request.Get());
      in.pin = AddPinObject(new Pin(this, in.id, PINDIR_INPUT, in.ghost, GUID_NULL, in.major));
      in.probe = gst_pad_add_probe(in.ghost, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                   &AviMuxFilter::CountBuffer, &in, nullptr);
      in.owner = this;
    }
    m_gapProbe = gst_pad_add_probe(m_inputs[0].ghost,
                                   GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                                   &AviMuxFilter::FillGaps, this, nullptr);
    AddPin("AVI Out", PINDIR_OUTPUT, StaticPad(m_mux, "src").Get(), GUID_NULL, MEDIATYPE_Stream);
  }
  bool Ok() const { return m_mux != nullptr; }
  bool NeedsDrainOnStop() const override { return true; }

  // Whether the file got anything to play: a picture when video is recorded,
  // else a sound buffer. Counted since the graph last started.
  bool SomethingRecorded() const {
    std::lock_guard lock(m_countMutex);
    return m_inputs[0].pin->IsConnected() ? m_inputs[0].buffers > 0 : m_inputs[1].buffers > 0;
  }

  // The start returns before the first picture has come through the
  // encoder; a stop at once (a signal, the window closed) would finalize a
  // file of headers that nothing plays. A live camera sends one within a
  // frame interval, so a short bounded wait costs nothing otherwise.
  void BeforeDrain(bool sourcesLost) override {
    if (sourcesLost || !m_inputs[0].pin->IsConnected()) return;
    std::unique_lock lock(m_countMutex);
    m_counted.wait_for(lock, std::chrono::milliseconds(kFirstPictureWaitMs), [this] { return m_inputs[0].buffers > 0; });
  }

  void OnGraphStarting() override {
    {
      std::lock_guard lock(m_countMutex);
      for (Input& in : m_inputs) in.buffers = 0;
    }
    m_gaps = {};
    for (Input& in : m_inputs) {
      if (in.pin->IsConnected() || !in.request) continue;
      gst_ghost_pad_set_target(GST_GHOST_PAD(in.ghost), nullptr);
      gst_element_release_request_pad(m_mux, in.request.Get());
      in.request.Reset();
    }
  }
  void OnGraphStopped() override {
    for (Input& in : m_inputs) {
      if (in.request) continue;
      in.request.Reset(gst_element_request_pad_simple(m_mux, in.templ));
      if (in.request) gst_ghost_pad_set_target(GST_GHOST_PAD(in.ghost), in.request.Get());
    }
  }

 protected:
  ~AviMuxFilter() override {
    if (m_gapProbe) gst_pad_remove_probe(m_inputs[0].ghost, m_gapProbe);
    for (Input& in : m_inputs) {
      if (in.probe) gst_pad_remove_probe(in.ghost, in.probe);
    }
  }

 private:
  static constexpr int kFirstPictureWaitMs = 3000;
  struct Input {
    const char* id = nullptr;
    const char* templ = nullptr;
    GUID major{};
    GstRef<GstPad> request;
    GstPad* ghost = nullptr;  // owned by the bin
    Pin* pin = nullptr;
    gulong probe = 0;
    AviMuxFilter* owner = nullptr;
    unsigned long long buffers = 0;  // guarded by the owner's m_countMutex
  };

  static GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* in = static_cast<Input*>(data);
    {
      std::lock_guard lock(in->owner->m_countMutex);
      ++in->buffers;
    }
    in->owner->m_counted.notify_all();
    return GST_PAD_PROBE_OK;
  }

  // Frames the camera never delivered (its driver drops them when the
  // machine falls behind) leave gaps in the video time stamps. An AVI file
  // has no time stamps: each video chunk is one frame interval, so a gap
  // would shorten the picture against the sound and hide the loss. Each
  // missing frame is written as an empty chunk instead (a dropped frame, which
  // players show as the frame before), on the streaming thread ahead of the
  // frame after the gap.
  static GstPadProbeReturn FillGaps(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    Gaps& g = static_cast<AviMuxFilter*>(self)->m_gaps;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
      GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
      GstCaps* caps = nullptr;
      if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        gst_event_parse_caps(event, &caps);
        gint num = 0, den = 0;
        const bool rate = gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &num, &den);
        g.interval = rate && num > 0 && den > 0 ? gst_util_uint64_scale_int(GST_SECOND, den, num) : 0;
        g.last = GST_CLOCK_TIME_NONE;
      } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP || GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        g.last = GST_CLOCK_TIME_NONE;
      }
      return GST_PAD_PROBE_OK;
    }
    if (g.filling) return GST_PAD_PROBE_OK;  // one of ours
    const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    if (!GST_CLOCK_TIME_IS_VALID(pts) || g.interval == 0) return GST_PAD_PROBE_OK;
    if (GST_CLOCK_TIME_IS_VALID(g.last) && pts > g.last + g.interval * 3 / 2) {
      const guint64 missing = std::min<guint64>((pts - g.last + g.interval / 2) / g.interval - 1, kMaxFilledFrames);
      g.filling = true;
      for (guint64 i = 1; i <= missing; ++i) {
        GstBuffer* empty = gst_buffer_new();
        GST_BUFFER_PTS(empty) = g.last + i * g.interval;
        GST_BUFFER_DURATION(empty) = g.interval;
        GST_BUFFER_FLAG_SET(empty, GST_BUFFER_FLAG_GAP);
        GST_BUFFER_FLAG_SET(empty, GST_BUFFER_FLAG_DELTA_UNIT);
        if (gst_pad_chain(pad, empty) != GST_FLOW_OK) break;
      }
      g.filling = false;
    }
    g.last = pts;
    return GST_PAD_PROBE_OK;
  }
  // A gap longer than this (a clock jump, not a camera's drops) is left.
  static constexpr guint64 kMaxFilledFrames = 300;
  struct Gaps {
    GstClockTime interval = 0;  // one frame, from the caps; 0: unknown rate
    GstClockTime last = GST_CLOCK_TIME_NONE;
    bool filling = false;
  };  // the video streaming thread's, reset while stopped

  GstElement* m_mux = nullptr;
  Input m_inputs[2];
  Gaps m_gaps;
  gulong m_gapProbe = 0;
  mutable std::mutex m_countMutex;
  std::condition_variable m_counted;
};

// The multiplexer feeding `writer`, if any.
const AviMuxFilter* MuxOf(const Filter* writer) {
  for (const Pin* p : writer->Pins()) {
    if (p->Direction() != PINDIR_INPUT) continue;
    const Pin* peer = p->Peer();
    if (peer) return dynamic_cast<const AviMuxFilter*>(peer->Owner());
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// File writer: a sink of our own on a descriptor the filter opens. filesink
// would open the file with truncation (dropping the space reserved for it)
// and hold up to 64 KiB in its buffer; this writes every chunk as the
// multiplexer gives it, so a killed program leaves on disk all but the last
// moments.
//
// Space for the index: the written end is kept a reserve short of the space
// allocated to the file (fallocate past the end), grown ahead of the data.
// When the disk cannot give more, nothing further is written and the sink
// fails with a full disk; after the stop the file's header and index are
// rebuilt from the chunks it holds, inside that reserve.
//
//   (no gst-launch line: the descriptor is set by the filter)

// Each step of the reserve: the preallocation's size. The index takes 16
// bytes a chunk (a buffer of the multiplexer is at most one chunk), and the
// slack covers the header and a chunk in flight.
constexpr off_t kReserveStep = 1 << 20;
constexpr off_t kReserveSlack = 64 << 10;

struct FileSinkState {
  int fd = -1;             // not owned
  int openError = 0;       // why there is no descriptor
  bool regular = false;    // a file (not a device): reserved, rebuilt, trimmed
  bool noReserve = false;  // the file system cannot reserve: written unguarded
  off_t position = 0;      // where the next buffer goes
  off_t end = 0;           // the furthest byte written
  off_t allocatedEnd = 0;  // space the file holds (written or reserved)
  std::uint64_t buffers = 0;
  bool full = false;       // the disk gave no more, or a write failed: nothing further is written
  bool finalized = false;  // the multiplexer's end (index, header) went through
};

struct QuorFileSinkPrivate {
  std::mutex mutex;  // the streaming thread's state, set and read while stopped
  FileSinkState state;
};

G_DECLARE_FINAL_TYPE(QuorFileSink, quor_file_sink, QUOR, FILE_SINK, GstBaseSink)

struct _QuorFileSink {
  GstBaseSink parent;
  QuorFileSinkPrivate* priv;
};

G_DEFINE_TYPE(QuorFileSink, quor_file_sink, GST_TYPE_BASE_SINK)

GST_DEBUG_CATEGORY_STATIC(quor_file_sink_debug);

void FileSinkFinalize(GObject* object) {
  delete QUOR_FILE_SINK(object)->priv;
  G_OBJECT_CLASS(quor_file_sink_parent_class)->finalize(object);
}

gboolean FileSinkStart(GstBaseSink* sink) {
  QuorFileSinkPrivate* p = QUOR_FILE_SINK(sink)->priv;
  int error = 0;
  {
    std::lock_guard lock(p->mutex);
    if (p->state.fd >= 0) return TRUE;
    error = p->state.openError;
  }
  // The reasons filesink gave for a file it could not open.
  if (error == ENOENT || error == ENOTDIR)
    GST_ELEMENT_ERROR(sink, RESOURCE, NOT_FOUND, ("The recording's folder does not exist."), (nullptr));
  else if (error == ENOSPC)
    GST_ELEMENT_ERROR(sink, RESOURCE, NO_SPACE_LEFT, ("No space left on the recording's disk."), (nullptr));
  else
    GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE, ("Could not open the recording's file."), ("%s", g_strerror(error)));
  return FALSE;
}

gboolean FileSinkEvent(GstBaseSink* sink, GstEvent* event) {
  QuorFileSinkPrivate* p = QUOR_FILE_SINK(sink)->priv;
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    std::lock_guard lock(p->mutex);
    if (segment->format == GST_FORMAT_BYTES) p->state.position = off_t(segment->start);
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
    std::lock_guard lock(p->mutex);
    p->state.finalized = !p->state.full;
  }
  return GST_BASE_SINK_CLASS(quor_file_sink_parent_class)->event(sink, event);
}

// Grows the reserve so that `size` more bytes leave room for the index:
// a step ahead, else at least what is needed. False when the disk is full.
bool Reserve(FileSinkState& s, std::size_t size) {
  if (s.noReserve) return true;
  const off_t need = s.position + off_t(size) + off_t(quor::media::avi::IndexBytes(s.buffers + 1)) + kReserveSlack;
  if (need <= s.allocatedEnd) return true;
  for (const off_t target : {need + kReserveStep, need}) {
    if (::fallocate(s.fd, FALLOC_FL_KEEP_SIZE, s.allocatedEnd, target - s.allocatedEnd) == 0) {
      s.allocatedEnd = target;
      return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
      GST_CAT_DEBUG(quor_file_sink_debug, "the file system cannot reserve: written unguarded");
      s.noReserve = true;
      return true;
    }
  }
  return false;
}

GstFlowReturn FileSinkRender(GstBaseSink* sink, GstBuffer* buffer) {
  QuorFileSinkPrivate* p = QUOR_FILE_SINK(sink)->priv;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  int error = 0;
  {
    std::lock_guard lock(p->mutex);
    FileSinkState& s = p->state;
    if (s.full) {
      error = ENOSPC;
    } else if (s.regular && !Reserve(s, map.size)) {
      s.full = true;
      error = ENOSPC;
    } else {
      std::size_t done = 0;
      while (done < map.size) {
        const ssize_t n = s.regular ? ::pwrite(s.fd, map.data + done, map.size - done, s.position + off_t(done))
                                    : ::write(s.fd, map.data + done, map.size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? errno : ENOSPC;
          break;
        }
        done += std::size_t(n);
      }
      s.position += off_t(done);
      s.end = std::max(s.end, s.position);
      ++s.buffers;
      if (error) s.full = true;  // the file stops here; it is rebuilt after the stop
    }
  }
  gst_buffer_unmap(buffer, &map);
  if (!error) return GST_FLOW_OK;
  GST_CAT_WARNING_OBJECT(quor_file_sink_debug, sink, "writing stopped: %s", g_strerror(error));
  if (error == ENOSPC || error == EFBIG || error == EDQUOT)
    GST_ELEMENT_ERROR(sink, RESOURCE, NO_SPACE_LEFT, ("No space left on the recording's disk."), (nullptr));
  else
    GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("Could not write the recording's file."), ("%s", g_strerror(error)));
  return GST_FLOW_ERROR;
}

void quor_file_sink_class_init(QuorFileSinkClass* klass) {
  GST_DEBUG_CATEGORY_INIT(quor_file_sink_debug, "quorfilesink", 0, "Quor file writer");
  G_OBJECT_CLASS(klass)->finalize = FileSinkFinalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Quor file writer", "Sink/File",
                                        "Writes to a descriptor with space kept for the index", "QuorCamera");
  static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
  gst_element_class_add_static_pad_template(element, &sinkTemplate);
  auto* base = GST_BASE_SINK_CLASS(klass);
  base->start = FileSinkStart;
  base->event = FileSinkEvent;
  base->render = FileSinkRender;
}

void quor_file_sink_init(QuorFileSink* self) {
  self->priv = new QuorFileSinkPrivate;
  gst_base_sink_set_sync(GST_BASE_SINK(self), FALSE);
  gst_base_sink_set_async_enabled(GST_BASE_SINK(self), FALSE);
}

class FileWriterFilter : public Filter, public IFileSinkFilter, public IRecordingResult {
 public:
  FileWriterFilter() : Filter(CLSID_FileWriter) {
    m_sink = AddElement(GST_ELEMENT(g_object_new(quor_file_sink_get_type(), nullptr)));
    AddPin("in", PINDIR_INPUT, StaticPad(m_sink, "sink").Get(), GUID_NULL, MEDIATYPE_Stream);
  }
  bool NeedsDrainOnStop() const override { return true; }

  // The file is opened (made, when missing) here and handed to the writer:
  // the same file, reachable through this descriptor even when its name
  // goes away while recording (its folder deleted), so that the recording
  // can still be saved when it ends. A file AllocCapFile made keeps its
  // reserve; any other is emptied first, as a new recording replaces it.
  void OnGraphStarting() override {
    CloseKept();
    JoinSaver();  // the last recording's copy ends before this one begins
    m_discarded = false;
    m_result = {};
    FileSinkState next;
    next.openError = ENOENT;
    const int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    bool made = false;
    if (!m_file.empty()) {
      m_kept = ::open(m_file.c_str(), flags | O_CREAT | O_EXCL, 0644);
      if (m_kept >= 0)
        made = true;
      else if (errno == EEXIST)
        m_kept = ::open(m_file.c_str(), flags);
      next.openError = errno;
    }
    struct stat st {};
    // A character device (a test's /dev/full) is written as it is.
    if (m_kept >= 0 && (::fstat(m_kept, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)))) {
      next.openError = EINVAL;
      CloseKept();
    }
    if (m_kept < 0) {
      m_made = {};
    } else if (made) {
      m_made = {true, st.st_dev, st.st_ino};
    } else if (m_made.valid && (m_made.device != st.st_dev || m_made.inode != st.st_ino)) {
      m_made = {};  // replaced since it was made: not ours
    }
    if (m_kept >= 0) {
      // Held while the descriptor is open: the start-up repair leaves a file alone that a running
      // program still writes.
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (S_ISREG(st.st_mode)) (void)::fcntl(m_kept, F_OFD_SETLK, &lock);
      const bool ours = m_made.valid && m_made.device == st.st_dev && m_made.inode == st.st_ino;
      if (S_ISREG(st.st_mode) && !ours && st.st_size > 0 && ::ftruncate(m_kept, 0) == 0) st.st_size = 0;
      next.fd = m_kept;
      next.regular = S_ISREG(st.st_mode);
      next.noReserve = !next.regular;
      next.allocatedEnd = ours ? std::max<off_t>(st.st_size, off_t(st.st_blocks) * 512) : st.st_size;
    }
    SetSinkState(next);
  }
  // The writer has closed the file. One it could not finish is rebuilt from
  // its chunks. A file made for this recording that got nothing to play
  // (stopped before the first picture, the graph never ran, or nothing
  // could be written) is removed: a header-only AVI plays nowhere. One whose
  // name is gone is saved into the videos folder, and GetCurFile names it
  // there from now on.
  void OnGraphStopped() override {
    struct stat st {};
    const bool open = m_kept >= 0 && ::fstat(m_kept, &st) == 0;
    const AviMuxFilter* mux = MuxOf(this);
    bool empty = mux && !mux->SomethingRecorded();
    if (open && !empty) empty = !FinishFile();
    if (open) ::fstat(m_kept, &st);
    if (open && empty && m_made.valid && m_made.device == st.st_dev && m_made.inode == st.st_ino) {
      struct stat named {};
      if (st.st_nlink > 0 && ::stat(m_file.c_str(), &named) == 0 && named.st_dev == st.st_dev &&
          named.st_ino == st.st_ino)
        m_discarded = ::unlink(m_file.c_str()) == 0;
    } else if (open && !empty && st.st_nlink == 0 && st.st_size > 0) {
      SaveOrphan(st.st_size);
    }
    if (!empty) m_made = {};  // it holds a recording now
    CloseKept();
  }
  void MarkMade(dev_t device, ino_t inode) { m_made = {true, device, inode}; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID r, void** p) override { return Filter::QueryInterface(r, p); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Filter::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Filter::Release(); }

  STDMETHOD(SetFileName)(const char* fileName, const AM_MEDIA_TYPE*) override {
    if (!fileName || !*fileName) return E_INVALIDARG;
    if (Graph() && Graph()->State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (const HRESULT hr = CheckRecordingTarget(fileName); FAILED(hr)) return hr;
    JoinSaver();
    m_file = fileName;
    return S_OK;
  }
  STDMETHOD(GetCurFile)(char** fileName, AM_MEDIA_TYPE* mt) override {
    if (!fileName) return E_POINTER;
    std::string file;
    {
      std::lock_guard lock(m_saveMutex);
      file = m_file;
    }
    *fileName = static_cast<char*>(CoTaskMemAlloc(file.size() + 1));
    if (!*fileName) return E_OUTOFMEMORY;
    std::memcpy(*fileName, file.c_str(), file.size() + 1);
    if (mt) {
      std::memset(mt, 0, sizeof *mt);
      mt->majortype = MEDIATYPE_Stream;
      mt->subtype = MEDIASUBTYPE_Avi;
    }
    return m_discarded ? S_FALSE : S_OK;
  }
  STDMETHOD(GetRecordingResult)(RECORDING_RESULT* result) override {
    if (!result) return E_POINTER;
    std::lock_guard lock(m_saveMutex);
    *result = m_result;
    return S_OK;
  }

 protected:
  ~FileWriterFilter() override {
    CloseKept();
    JoinSaver();  // the window closing waits for the copy: it is the recording
  }
  void* QueryExtra(REFIID riid) override {
    if (riid == IFileSinkFilter::kIid) return static_cast<IFileSinkFilter*>(this);
    if (riid == IRecordingResult::kIid) return static_cast<IRecordingResult*>(this);
    return nullptr;
  }

 private:
  void SetSinkState(const FileSinkState& state) {
    QuorFileSinkPrivate* p = QUOR_FILE_SINK(m_sink)->priv;
    std::lock_guard lock(p->mutex);
    p->state = state;
  }
  FileSinkState SinkState() const {
    QuorFileSinkPrivate* p = QUOR_FILE_SINK(m_sink)->priv;
    std::lock_guard lock(p->mutex);
    return p->state;
  }

  // Finishes the file after the writer closed it: one the multiplexer could
  // not finalize is rebuilt, then the space past its end is given back.
  // False when it holds nothing to play.
  bool FinishFile() {
    const FileSinkState w = SinkState();
    if (!w.regular) return true;
    bool kept = true;
    if (!w.finalized || w.full) {
      namespace avi = quor::media::avi;
      avi::FdAviIo io(m_kept);
      const avi::AviSummary s = avi::RepairAvi(io);
      if (s.state == avi::AviState::Repaired || s.state == avi::AviState::Finished) {
        m_result.rebuilt = TRUE;
        m_result.frames = s.videoFrames;
        m_result.durationMs = LONGLONG(s.durationUs / 1000);
        kept = s.pictures > 0 || s.audioBytes > 0;
      } else {
        // Not rebuilt (a part past 1 GiB, no header written): left as it
        // is; only a file with nothing in it is nothing.
        struct stat st {};
        kept = ::fstat(m_kept, &st) == 0 && st.st_size > 0;
        m_result.rebuilt = !kept;  // nothing could be written: the notice says so
      }
    } else {
      struct stat st {};
      // A reserve made by enlarging the file (no fallocate) ends in zeros.
      if (::fstat(m_kept, &st) == 0 && w.end > 0 && st.st_size > w.end) (void)!::ftruncate(m_kept, w.end);
    }
    struct stat st {};
    if (::fstat(m_kept, &st) == 0 && w.allocatedEnd > st.st_size)
      (void)::fallocate(m_kept, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size, w.allocatedEnd - st.st_size);
    return kept;
  }

  void CloseKept() {
    if (m_kept >= 0) {
      SetSinkState({});  // the sink never writes to a number that is reused
      ::close(m_kept);
    }
    m_kept = -1;
  }

  // Copies the unlinked file into the videos folder under its own name (or
  // "name (2).avi" and so on). A file without links cannot be linked back
  // (linkat refuses an inode whose link count reached 0), so it is copied,
  // on a thread of its own: a long recording takes a while, and the window
  // shows the progress meanwhile (RECORDING_RESULT).
  void SaveOrphan(off_t size) {
    m_result.lost = TRUE;
    std::string dir;
    if (!SHGetSpecialFolderPathW(nullptr, dir, CSIDL_MYVIDEO, TRUE)) return;
    const std::size_t slash = m_file.rfind('/');
    const std::string name = slash == std::string::npos ? m_file : m_file.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 1; n < 1000; ++n) {
      const std::string target = dir + "/" + (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
      const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (out < 0) {
        if (errno == EEXIST) continue;
        return;
      }
      const int in = ::fcntl(m_kept, F_DUPFD_CLOEXEC, 0);
      if (in < 0) {
        ::close(out);
        ::unlink(target.c_str());
        return;
      }
      m_result.lost = FALSE;
      m_result.saving = TRUE;
      m_result.savedBytes = 0;
      m_result.totalBytes = ULONGLONG(size);
      m_saver = std::thread([this, in, out, target, size] { Copy(in, out, target, size); });
      return;
    }
  }

  void Copy(int in, int out, const std::string& target, off_t size) {
    off_t offset = 0;
    bool ok = true;
    while (ok && offset < size) {
      // In steps, so that the progress moves.
      const ssize_t n = ::sendfile(out, in, &offset, std::size_t(std::min<off_t>(size - offset, 8 << 20)));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      std::lock_guard lock(m_saveMutex);
      m_result.savedBytes = ULONGLONG(offset);
    }
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) ::unlink(target.c_str());  // a part of the recording is no recording
    std::lock_guard lock(m_saveMutex);
    if (ok) m_file = target;
    m_result.lost = !ok;
    m_result.saving = FALSE;
  }

  void JoinSaver() {
    if (m_saver.joinable()) m_saver.join();
  }

  GstElement* m_sink;
  std::string m_file;
  int m_kept = -1;  // the recording file while the graph runs
  struct Made {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
  } m_made;  // the file this recording made, if it did
  bool m_discarded = false;  // the last run removed it: nothing to play
  std::mutex m_saveMutex;    // m_file and m_result, while the copy runs
  RECORDING_RESULT m_result{};
  std::thread m_saver;       // the copy into the videos folder
};

template <class T>
ComPtr<Filter> Checked(T* f) {
  ComPtr<Filter> p = ComPtr<Filter>::Attach(f);
  if (!f->Ok()) p.Reset();
  return p;
}

GstElement* Mp42Encoder() {
  GstElement* enc = gst_element_factory_make(kMp42EncoderFactory, nullptr);
  if (!enc) return nullptr;
  std::istringstream words(Mp42EncoderOptions());
  for (std::string word; words >> word;) {
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) gst_util_set_object_arg(G_OBJECT(enc), word.substr(0, eq).c_str(), word.c_str() + eq + 1);
  }
  return enc;
}

GstElement* AudioSink() {
  GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
  if (sink) g_object_set(sink, "async-handling", TRUE, nullptr);
  return sink;
}

HRESULT CreateNamed(REFCLSID clsid, REFIID riid, void** ppv) {
  ComPtr<Filter> f = CreateStockFilter(clsid);
  if (!f) return ppv ? (*ppv = nullptr, CLASS_E_CLASSNOTAVAILABLE) : E_POINTER;
  return f->QueryInterface(riid, ppv);
}

}  // namespace

// The build ignores `bitrate`; the quantiser range sets the quality. 2..6
// keeps the picture clean (no blocking on moving edges) at a few Mbit/s at
// 640 x 480 and about 23 at 1080p, and costs one core less than half of a
// 1080p30 recording with its preview (bench/README.md): wider ranges, other
// motion searches or fewer key frames saved little time for the quality they
// lost. One key frame a second keeps a cut-off recording seekable.
std::string Mp42EncoderOptions() { return "qmin=2 qmax=6 gop-size=30"; }

HRESULT CheckRecordingTarget(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return S_OK;  // the writer creates it
    return errno == ENXIO ? E_INVALIDARG : E_ACCESSDENIED;  // ENXIO: a FIFO nobody reads
  }
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode));
  ::close(fd);
  return ok ? S_OK : E_INVALIDARG;
}

void MarkFileMadeForRecording(Filter* fileWriter, dev_t device, ino_t inode) {
  if (auto* w = dynamic_cast<FileWriterFilter*>(fileWriter)) w->MarkMade(device, inode);
}

void AddCaptureCopyProbe(GstPad* pad) {
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer copier) {
        GST_PAD_PROBE_INFO_DATA(info) = static_cast<CaptureCopier*>(copier)->Take(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
      },
      new CaptureCopier, [](gpointer copier) { delete static_cast<CaptureCopier*>(copier); });
}

bool IsSmartTee(Filter* filter) { return filter && dynamic_cast<SmartTeeFilter*>(filter) != nullptr; }

ComPtr<Filter> CreateStockFilter(REFCLSID clsid) {
  EnsureGstInitialized();
  if (clsid == CLSID_SmartTee) return ComPtr<Filter>::Attach(new SmartTeeFilter);
  if (clsid == CLSID_VideoRenderer) return ComPtr<Filter>::Attach(new VideoRendererFilter);
  if (clsid == CLSID_FileWriter) return ComPtr<Filter>::Attach(new FileWriterFilter);
  if (clsid == CLSID_AviDest) return Checked(new AviMuxFilter);
  if (clsid == CLSID_Colour) return Checked(new ChainFilter(clsid, {gst_element_factory_make("videoconvert", nullptr)}, MEDIATYPE_Video));
  if (clsid == CLSID_YuvToBgr) return Checked(new ChainFilter(clsid, {MakeYuvToBgrElement()}, MEDIATYPE_Video));
  if (clsid == CLSID_BgrToI420) return Checked(new ChainFilter(clsid, {MakeBgrToI420Element()}, MEDIATYPE_Video));
  if (clsid == CLSID_MjpegDec) return Checked(new ChainFilter(clsid, {gst_element_factory_make("jpegdec", nullptr)}, MEDIATYPE_Video));
  if (clsid == CLSID_JpegToBgr) return Checked(new ChainFilter(clsid, {MakeJpegToBgrElement()}, MEDIATYPE_Video));
  if (clsid == CLSID_AudioConverter)
    return Checked(new ChainFilter(clsid, {gst_element_factory_make("audioconvert", nullptr),
                                           gst_element_factory_make("audioresample", nullptr)},
                                   MEDIATYPE_Audio));
  if (clsid == CLSID_AudioRenderer)
    return Checked(new ChainFilter(clsid, {AudioSink()}, MEDIATYPE_Audio));
  if (clsid == CLSID_Mp42Compressor) return Checked(new ChainFilter(clsid, {Mp42Encoder()}, MEDIATYPE_Video));
  return nullptr;
}

const char* StockFilterName(REFCLSID clsid) {
  if (clsid == CLSID_SmartTee) return "Smart Tee";
  if (clsid == CLSID_VideoRenderer) return "Video Renderer";
  if (clsid == CLSID_FileWriter) return "File Writer";
  if (clsid == CLSID_AviDest) return "AVI Mux";
  if (clsid == CLSID_Colour || clsid == CLSID_YuvToBgr || clsid == CLSID_BgrToI420) return "Color Space Converter";
  if (clsid == CLSID_MjpegDec || clsid == CLSID_JpegToBgr) return "MJPEG Decompressor";
  if (clsid == CLSID_AudioConverter) return "Audio Converter";
  if (clsid == CLSID_AudioRenderer) return "Audio Renderer";
  if (clsid == CLSID_Mp42Compressor) return "Microsoft MPEG-4 Video Codec V2";
  return "Filter";
}

void RegisterStockFilterClasses() {
  CoRegisterClass(CLSID_SmartTee, [](REFIID r, void** p) { return CreateNamed(CLSID_SmartTee, r, p); });
  CoRegisterClass(CLSID_VideoRenderer, [](REFIID r, void** p) { return CreateNamed(CLSID_VideoRenderer, r, p); });
  CoRegisterClass(CLSID_FileWriter, [](REFIID r, void** p) { return CreateNamed(CLSID_FileWriter, r, p); });
  CoRegisterClass(CLSID_AviDest, [](REFIID r, void** p) { return CreateNamed(CLSID_AviDest, r, p); });
  CoRegisterClass(CLSID_Colour, [](REFIID r, void** p) { return CreateNamed(CLSID_Colour, r, p); });
  CoRegisterClass(CLSID_MjpegDec, [](REFIID r, void** p) { return CreateNamed(CLSID_MjpegDec, r, p); });
  CoRegisterClass(CLSID_AudioConverter, [](REFIID r, void** p) { return CreateNamed(CLSID_AudioConverter, r, p); });
}

}  // namespace quor::media
