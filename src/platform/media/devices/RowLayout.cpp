// Stands in for the capture driver's own frame layout handling: a GstElement
// (GStreamer) that repacks frames whose rows a video meta describes into
// GStreamer's default layout (RowLayout.h).
#include "platform/media/devices/RowLayout.h"

#include <gst/video/video.h>

#include "platform/media/internal/GstRef.h"

GST_DEBUG_CATEGORY_STATIC(quor_row_layout_debug);
#define GST_CAT_DEFAULT quor_row_layout_debug

namespace quor::media {

namespace {

G_DECLARE_FINAL_TYPE(QuorRowLayout, quor_row_layout, QUOR, ROW_LAYOUT, GstElement)

// Streaming thread only, but for the pool's release on the way down to
// READY (when the pads are already deactivated).
struct QuorRowLayoutPrivate {
  GstVideoInfo info{};
  bool raw = false;               // the caps are raw video `info` describes
  GstRef<GstBufferPool> pool;  // made for the first frame that needs a copy

  void DropPool() {
    if (!pool) return;
    gst_buffer_pool_set_active(pool.Get(), FALSE);
    pool.Reset();
  }
};

struct _QuorRowLayout {
  GstElement parent;
  GstPad* sink;
  GstPad* src;
  QuorRowLayoutPrivate* priv;
};

G_DEFINE_TYPE(QuorRowLayout, quor_row_layout, GST_TYPE_ELEMENT)

GstStaticPadTemplate kSinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate kSrcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void Finalize(GObject* object) {
  QuorRowLayoutPrivate* p = QUOR_ROW_LAYOUT(object)->priv;
  p->DropPool();
  delete p;
  G_OBJECT_CLASS(quor_row_layout_parent_class)->finalize(object);
}

// True when `buffer` is laid out as `info` says without a meta: no meta, or
// one with the same offsets and strides.
bool InDefaultLayout(GstBuffer* buffer, const GstVideoInfo& info) {
  const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer);
  if (!meta) return true;
  if (meta->n_planes != GST_VIDEO_INFO_N_PLANES(&info)) return false;
  for (guint i = 0; i < meta->n_planes; ++i)
    if (meta->offset[i] != GST_VIDEO_INFO_PLANE_OFFSET(&info, i) || meta->stride[i] != GST_VIDEO_INFO_PLANE_STRIDE(&info, i))
      return false;
  return true;
}

GstRef<GstBufferPool> MakePool(const GstVideoInfo& info) {
  GstRef pool(gst_video_buffer_pool_new());
  GstStructure* config = gst_buffer_pool_get_config(pool.Get());
  // Two: one being filled while downstream still holds the last.
  gst_buffer_pool_config_set_params(config, GstRef(gst_video_info_to_caps(&info)).Get(),
                                    guint(GST_VIDEO_INFO_SIZE(&info)), 2, 0);
  // set_config takes the structure, whether it succeeds or not.
  if (!gst_buffer_pool_set_config(pool.Get(), config) || !gst_buffer_pool_set_active(pool.Get(), TRUE)) return {};
  return pool;
}

GstFlowReturn Chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  QuorRowLayout* self = QUOR_ROW_LAYOUT(parent);
  QuorRowLayoutPrivate* p = self->priv;
  if (!p->raw || InDefaultLayout(buffer, p->info)) return gst_pad_push(self->src, buffer);
  GstRef in(buffer);  // a chain function owns the buffer it is given
  GST_LOG_OBJECT(self, "repacking a frame of the driver's layout");
  if (!p->pool) p->pool = MakePool(p->info);
  GstRef<GstBuffer> out;
  const GstFlowReturn got = p->pool ? gst_buffer_pool_acquire_buffer(p->pool.Get(), out.Out(), nullptr) : GST_FLOW_ERROR;
  if (got != GST_FLOW_OK) {
    if (got == GST_FLOW_FLUSHING) return got;
    GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("No buffer for a camera frame"), (nullptr));
    return GST_FLOW_ERROR;
  }
  GstVideoFrame from, to;
  bool copied = false;
  if (gst_video_frame_map(&from, &p->info, in.Get(), GST_MAP_READ)) {  // the meta's layout
    if (gst_video_frame_map(&to, &p->info, out.Get(), GST_MAP_WRITE)) {
      copied = gst_video_frame_copy(&to, &from);
      gst_video_frame_unmap(&to);
    }
    gst_video_frame_unmap(&from);
  }
  // Time stamps and the driver's sequence number (the offset) go along; the
  // meta does not, it described the old layout.
  gst_buffer_copy_into(out.Get(), in.Get(), GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0,
                       -1);
  in.Reset();  // back to the driver's pool before the push, which may wait downstream
  if (!copied) {
    // A frame shorter than its meta says (a driver's short transfer): dropped.
    out.Reset();
    GST_ELEMENT_WARNING(self, STREAM, FORMAT, ("A camera frame was incomplete"), (nullptr));
    return GST_FLOW_OK;
  }
  return gst_pad_push(self->src, out.Release());
}

gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    QuorRowLayoutPrivate* p = QUOR_ROW_LAYOUT(parent)->priv;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    p->DropPool();
    p->raw = gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw") &&
             gst_video_info_from_caps(&p->info, caps);
    GST_DEBUG_OBJECT(parent, "%s frames: %" GST_PTR_FORMAT, p->raw ? "raw" : "passing", static_cast<void*>(caps));
  }
  return gst_pad_event_default(pad, parent, event);
}

gboolean SinkQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return gst_pad_query_default(pad, parent, query);
  // Downstream's answer, plus: any layout a video meta describes is taken,
  // so the source never has to copy for want of one.
  gst_pad_peer_query(QUOR_ROW_LAYOUT(parent)->src, query);
  if (!gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  return TRUE;
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  const GstStateChangeReturn r = GST_ELEMENT_CLASS(quor_row_layout_parent_class)->change_state(element, transition);
  // The pads are inactive by now: no frame is in Chain.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) QUOR_ROW_LAYOUT(element)->priv->DropPool();
  return r;
}

void quor_row_layout_class_init(QuorRowLayoutClass* klass) {
  GST_DEBUG_CATEGORY_INIT(quor_row_layout_debug, "quorrowlayout", 0, "Quor row layout");
  G_OBJECT_CLASS(klass)->finalize = &Finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Quor row layout", "Filter/Video",
                                        "Repacks frames in a driver's row layout into GStreamer's", "QuorCamera");
  gst_element_class_add_static_pad_template(element, &kSinkTemplate);
  gst_element_class_add_static_pad_template(element, &kSrcTemplate);
  element->change_state = &ChangeState;
}

void quor_row_layout_init(QuorRowLayout* self) {
  self->priv = new QuorRowLayoutPrivate();
  self->sink = gst_pad_new_from_static_template(&kSinkTemplate, "sink");
  self->src = gst_pad_new_from_static_template(&kSrcTemplate, "src");
  gst_pad_set_chain_function(self->sink, &Chain);
  gst_pad_set_event_function(self->sink, &SinkEvent);
  gst_pad_set_query_function(self->sink, &SinkQuery);
  // Caps, accept-caps and upstream events cross unchanged.
  GST_PAD_SET_PROXY_CAPS(self->sink);
  GST_PAD_SET_PROXY_CAPS(self->src);
  gst_element_add_pad(GST_ELEMENT(self), self->sink);
  gst_element_add_pad(GST_ELEMENT(self), self->src);
}

}  // namespace

GstElement* MakeRowLayoutElement() {
  static const bool registered = gst_element_register(nullptr, "quorrowlayout", GST_RANK_NONE, quor_row_layout_get_type()) != FALSE;
  return registered ? gst_element_factory_make("quorrowlayout", nullptr) : nullptr;
}

}  // namespace quor::media
