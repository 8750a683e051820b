/**
 * quorreversal ("Quor Reversal")
 *
 * Digital zoom, vertical flip, horizontal mirror and mosaic, applied in that
 * order; passthrough while all of them are off. Flips and mosaic work in
 * place; while the zoom is on the element writes from the input frame into a
 * buffer of its pool (one read and one write per pixel).
 *  - zoom-factor z (1 … 4, others clamped): the centre 1/z of the picture in
 *    each direction, scaled back to full size with bilinear interpolation.
 *  - vertical-flip / horizontal-flip: after the zoom.
 *  - mosaic-width w: after the flips, so the w x w blocks start at the output's
 *    top-left corner; each block takes its rounded average colour (edge blocks
 *    the average of their part). 0 and 1 are off, above 255 acts as 255.
 * The flips ride along in the zoom's sampling tables or the mosaic's block
 * sums, so no combination costs more than one pass that writes the frame.
 * Tables are rebuilt when the caps or a setting change, never per frame.
 * Settings live in one atomic word: a setter never blocks the streaming
 * thread, and they survive stop and run.
 *
 * Example (built as a plugin in <build>/filters-plugin for trying it out):
 *   GST_PLUGIN_PATH=build/default/filters-plugin gst-launch-1.0 videotestsrc num-buffers=100 ! \
 *     video/x-raw,format=BGR ! quorreversal zoom-factor=2 horizontal-flip=true mosaic-width=8 ! \
 *     videoconvert ! autovideosink
 */
#include "filters/GstQuorReversal.h"

#include <atomic>

#include "filters/FilterFormats.h"
#include "filters/kernels/Reversal.h"
#include "platform/media/internal/FrameRegion.h"
#include "platform/media/internal/GstRef.h"

GST_DEBUG_CATEGORY_STATIC(gst_quor_reversal_debug);
#define GST_CAT_DEFAULT gst_quor_reversal_debug

namespace {

using quor::kernels::ReversalSettings;

// Settings packed in one word: bit 0 vertical, bit 1 horizontal, bits 8-15
// mosaic width, bits 16-18 zoom factor.
constexpr std::uint32_t kDefaultSettings = 1u << 16;

std::uint32_t Pack(const ReversalSettings& s) {
  return (s.verticalFlip ? 1u : 0u) | (s.horizontalFlip ? 2u : 0u) |
         (static_cast<std::uint32_t>(s.mosaicWidth) << 8) | (static_cast<std::uint32_t>(s.zoomFactor) << 16);
}

ReversalSettings Unpack(std::uint32_t v) {
  return {(v & 1u) != 0, (v & 2u) != 0, static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0x7)};
}

enum { PROP_0, PROP_VERTICAL_FLIP, PROP_HORIZONTAL_FLIP, PROP_MOSAIC_WIDTH, PROP_ZOOM_FACTOR };

}  // namespace

struct GstQuorReversalPrivate {
  std::atomic<std::uint32_t> settings{kDefaultSettings};

  // Streaming thread only.
  quor::kernels::ReversalKernel kernel;
  int bytesPerPixel = 0, width = 0, height = 0;
  // The part of its input the kernel needs, as last told upstream (FrameRegion.h).
  bool announced = false;
  quor::media::FrameRect needed;
  bool dropFrame = false;  // this frame lacks part of what the kernel reads

  template <class Change>
  void Update(Change change) {
    std::uint32_t old = settings.load();
    for (;;) {
      ReversalSettings s = Unpack(old);
      change(s);
      s.mosaicWidth = quor::kernels::NormalizeMosaicWidth(s.mosaicWidth);
      s.zoomFactor = quor::kernels::ClampZoomFactor(s.zoomFactor);
      if (settings.compare_exchange_weak(old, Pack(s))) return;
    }
  }
};

struct _GstQuorReversal {
  GstVideoFilter parent;
  GstQuorReversalPrivate* priv;
};

G_DEFINE_TYPE(GstQuorReversal, gst_quor_reversal, GST_TYPE_VIDEO_FILTER)

namespace {

void gst_quor_reversal_finalize(GObject* object) {
  delete GST_QUOR_REVERSAL(object)->priv;
  G_OBJECT_CLASS(gst_quor_reversal_parent_class)->finalize(object);
}

void gst_quor_reversal_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstQuorReversal* self = GST_QUOR_REVERSAL(object);
  switch (id) {
    case PROP_VERTICAL_FLIP: gst_quor_reversal_set_vertical_flip(self, g_value_get_boolean(value)); break;
    case PROP_HORIZONTAL_FLIP: gst_quor_reversal_set_horizontal_flip(self, g_value_get_boolean(value)); break;
    case PROP_MOSAIC_WIDTH: gst_quor_reversal_set_mosaic_width(self, g_value_get_int(value)); break;
    case PROP_ZOOM_FACTOR: gst_quor_reversal_set_zoom_factor(self, g_value_get_int(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

void gst_quor_reversal_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  const ReversalSettings s = Unpack(GST_QUOR_REVERSAL(object)->priv->settings.load());
  switch (id) {
    case PROP_VERTICAL_FLIP: g_value_set_boolean(value, s.verticalFlip); break;
    case PROP_HORIZONTAL_FLIP: g_value_set_boolean(value, s.horizontalFlip); break;
    case PROP_MOSAIC_WIDTH: g_value_set_int(value, s.mosaicWidth); break;
    case PROP_ZOOM_FACTOR: g_value_set_int(value, s.zoomFactor); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

gboolean gst_quor_reversal_set_info(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in_info, GstCaps*,
                                    GstVideoInfo*) {
  GstQuorReversalPrivate* p = GST_QUOR_REVERSAL(filter)->priv;
  quor::pixels::PixelLayout layout;
  if (!quor::filters::LayoutOf(GST_VIDEO_INFO_FORMAT(in_info), &layout)) return FALSE;
  p->bytesPerPixel = layout.bytesPerPixel;
  p->width = GST_VIDEO_INFO_WIDTH(in_info);
  p->height = GST_VIDEO_INFO_HEIGHT(in_info);
  p->kernel.Configure(p->bytesPerPixel, p->width, p->height, Unpack(p->settings.load()));
  p->announced = false;  // upstream forgets on a caps change
  return TRUE;
}

// Tells upstream which part of each frame the kernel reads, so that a zoom
// lets the converter skip the rest.
void AnnounceNeeded(GstBaseTransform* trans, GstQuorReversalPrivate* p) {
  const quor::media::FrameRect needed = p->kernel.SourceRegion();
  if (p->announced && needed == p->needed) return;
  p->needed = needed;
  p->announced = true;
  // Nobody upstream may take it (a decoder that makes whole frames): then frames stay whole.
  gst_pad_push_event(GST_BASE_TRANSFORM_SINK_PAD(trans), quor::media::MakeNeededRegionEvent(needed));
}

void gst_quor_reversal_before_transform(GstBaseTransform* trans, GstBuffer* buffer) {
  GstQuorReversalPrivate* p = GST_QUOR_REVERSAL(trans)->priv;
  // Cheap when nothing changed; rebuilds the tables (O(width + height)) when something did.
  p->kernel.Configure(p->bytesPerPixel, p->width, p->height, Unpack(p->settings.load()));
  AnnounceNeeded(trans, p);
  // A frame converted for a smaller part than the kernel now reads (the zoom
  // was just lowered) would show stale pixels: it is dropped, the next one
  // is converted for the new part.
  quor::media::FrameRect valid;
  p->dropFrame = quor::media::GetValidRegion(buffer, &valid) && !valid.Contains(p->needed);
  if (p->dropFrame) {
    p->announced = false;  // and asked for again, should the request have been lost
    AnnounceNeeded(trans, p);
  }
  gst_base_transform_set_passthrough(trans, p->kernel.IsIdentity() && !p->dropFrame);
  const bool inPlace = !p->kernel.WantsSeparateOutput();
  if (inPlace != static_cast<bool>(gst_base_transform_is_in_place(trans))) {
    gst_base_transform_set_in_place(trans, inPlace);
    gst_base_transform_reconfigure_src(trans);  // a pool for the zoom's output, or none
  }
}

GstFlowReturn gst_quor_reversal_transform_frame_ip(GstVideoFilter* filter, GstVideoFrame* frame) {
  if (gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(filter))) return GST_FLOW_OK;
  GstQuorReversalPrivate* p = GST_QUOR_REVERSAL(filter)->priv;
  if (p->dropFrame) return GST_BASE_TRANSFORM_FLOW_DROPPED;
  p->kernel.Process(quor::filters::ViewOf(frame));
  return GST_FLOW_OK;
}

GstFlowReturn gst_quor_reversal_transform_frame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
  GstQuorReversalPrivate* p = GST_QUOR_REVERSAL(filter)->priv;
  if (p->dropFrame) return GST_BASE_TRANSFORM_FLOW_DROPPED;
  p->kernel.Process(quor::filters::ViewOf(in), quor::filters::ViewOf(out));
  return GST_FLOW_OK;
}

// The zoom's output is whole: the input's valid-part mark stays behind.
gboolean gst_quor_reversal_transform_meta(GstBaseTransform* trans, GstBuffer* outbuf, GstMeta* meta,
                                          GstBuffer* inbuf) {
  if (quor::media::IsValidRegionMeta(meta)) return FALSE;
  return GST_BASE_TRANSFORM_CLASS(gst_quor_reversal_parent_class)->transform_meta(trans, outbuf, meta, inbuf);
}

// The reversal reads a partial frame inside its mark and sends whole frames
// on, so it declares the meta whatever downstream said (FrameRegion.h).
gboolean gst_quor_reversal_propose_allocation(GstBaseTransform* trans, GstQuery* decide_query, GstQuery* query) {
  // Passthrough or in place, the base asks downstream: its pool hints are kept.
  GST_BASE_TRANSFORM_CLASS(gst_quor_reversal_parent_class)->propose_allocation(trans, decide_query, query);
  quor::media::DeclareValidRegion(query);
  return TRUE;
}

}  // namespace

static void gst_quor_reversal_class_init(GstQuorReversalClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(gst_quor_reversal_debug, "quorreversal", 0, "Quor Reversal");
  gobject_class->finalize = gst_quor_reversal_finalize;
  gobject_class->set_property = gst_quor_reversal_set_property;
  gobject_class->get_property = gst_quor_reversal_get_property;

  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(gobject_class, PROP_VERTICAL_FLIP,
                                  g_param_spec_boolean("vertical-flip", "Vertical flip", "Turn the picture upside down",
                                                       FALSE, flags));
  g_object_class_install_property(gobject_class, PROP_HORIZONTAL_FLIP,
                                  g_param_spec_boolean("horizontal-flip", "Horizontal flip",
                                                       "Mirror the picture left to right", FALSE, flags));
  g_object_class_install_property(gobject_class, PROP_MOSAIC_WIDTH,
                                  g_param_spec_int("mosaic-width", "Mosaic width",
                                                   "Mosaic block width in pixels (0 and 1: off)", 0, 255, 0, flags));
  g_object_class_install_property(gobject_class, PROP_ZOOM_FACTOR,
                                  g_param_spec_int("zoom-factor", "Zoom factor", "Digital zoom (1: off)", 1, 4, 1,
                                                   flags));

  const quor::media::GstRef caps(gst_caps_from_string(GST_VIDEO_CAPS_MAKE(QUOR_FILTER_FORMATS)));
  gst_element_class_add_pad_template(element_class,
                                     gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps.Get()));
  gst_element_class_add_pad_template(element_class,
                                     gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps.Get()));
  gst_element_class_set_static_metadata(element_class, "Quor Reversal", "Filter/Effect/Video",
                                        "Digital zoom, flips and mosaic", "QuorCamera developers");

  trans_class->before_transform = gst_quor_reversal_before_transform;
  trans_class->transform_meta = gst_quor_reversal_transform_meta;
  trans_class->propose_allocation = gst_quor_reversal_propose_allocation;
  filter_class->set_info = gst_quor_reversal_set_info;
  filter_class->transform_frame_ip = gst_quor_reversal_transform_frame_ip;
  filter_class->transform_frame = gst_quor_reversal_transform_frame;
}

static void gst_quor_reversal_init(GstQuorReversal* self) {
  self->priv = new GstQuorReversalPrivate();
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

void gst_quor_reversal_set_vertical_flip(GstQuorReversal* self, gboolean flip) {
  g_return_if_fail(GST_IS_QUOR_REVERSAL(self));
  self->priv->Update([&](ReversalSettings& s) { s.verticalFlip = flip != FALSE; });
}

void gst_quor_reversal_set_horizontal_flip(GstQuorReversal* self, gboolean flip) {
  g_return_if_fail(GST_IS_QUOR_REVERSAL(self));
  self->priv->Update([&](ReversalSettings& s) { s.horizontalFlip = flip != FALSE; });
}

void gst_quor_reversal_set_mosaic_width(GstQuorReversal* self, gint width) {
  g_return_if_fail(GST_IS_QUOR_REVERSAL(self));
  self->priv->Update([&](ReversalSettings& s) { s.mosaicWidth = width; });
}

void gst_quor_reversal_set_zoom_factor(GstQuorReversal* self, gint factor) {
  g_return_if_fail(GST_IS_QUOR_REVERSAL(self));
  self->priv->Update([&](ReversalSettings& s) { s.zoomFactor = factor; });
}
