// Stands in for the colour converter's RGB24 -> I420 path (the recording's
// conversion after the effect chain): libyuv's SIMD rows, one pass from BGR
// into the three planes, where videoconvert's generic path unpacks, converts
// and packs each line (about 12 times the time at 1080p). The I420 it gives
// is BT.601, limited range, as an MP42 AVI is read; its caps say so.
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>
#include <libyuv/convert.h>

#include <cstdint>

#include "platform/media/internal/BgrConverter.h"
#include "platform/media/internal/GstRef.h"

namespace quor::media {

namespace {

GST_DEBUG_CATEGORY_STATIC(quor_bgr_to_i420_debug);

G_DECLARE_FINAL_TYPE(QuorBgrToI420, quor_bgr_to_i420, QUOR, BGR_TO_I420, GstVideoFilter)

struct _QuorBgrToI420 {
  GstVideoFilter parent;
};

G_DEFINE_TYPE(QuorBgrToI420, quor_bgr_to_i420, GST_TYPE_VIDEO_FILTER)

// The format (and on the output the colorimetry) is what changes.
GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  return FormatChangedCaps(caps, filter, [direction](GstStructure* s) {
    gst_structure_set(s, "format", G_TYPE_STRING, direction == GST_PAD_SINK ? "I420" : "BGR", nullptr);
    if (direction == GST_PAD_SINK) gst_structure_set(s, "colorimetry", G_TYPE_STRING, "bt601", nullptr);
  });
}

gboolean SetInfo(GstVideoFilter*, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo* out) {
  return GST_VIDEO_INFO_WIDTH(in) == GST_VIDEO_INFO_WIDTH(out) &&
         GST_VIDEO_INFO_HEIGHT(in) == GST_VIDEO_INFO_HEIGHT(out);
}

GstFlowReturn TransformFrame(GstVideoFilter*, GstVideoFrame* in, GstVideoFrame* out) {
  auto plane = [](GstVideoFrame* f, int i) { return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(f, i)); };
  auto stride = [](GstVideoFrame* f, int i) { return GST_VIDEO_FRAME_PLANE_STRIDE(f, i); };
  // libyuv's "RGB24" is B, G, R in memory: GStreamer's BGR.
  const int r = libyuv::RGB24ToI420(plane(in, 0), stride(in, 0), plane(out, 0), stride(out, 0), plane(out, 1),
                                    stride(out, 1), plane(out, 2), stride(out, 2), GST_VIDEO_FRAME_WIDTH(in),
                                    GST_VIDEO_FRAME_HEIGHT(in));
  return r == 0 ? GST_FLOW_OK : GST_FLOW_ERROR;
}

void quor_bgr_to_i420_class_init(QuorBgrToI420Class* klass) {
  GST_DEBUG_CATEGORY_INIT(quor_bgr_to_i420_debug, "quorbgrtoi420", 0, "Quor BGR to I420");
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Quor BGR to I420", "Filter/Converter/Video",
                                        "Converts BGR to I420 (BT.601)", "QuorCamera");
  const GstRef sink(gst_caps_from_string(GST_VIDEO_CAPS_MAKE("BGR")));
  const GstRef src(gst_caps_from_string(
      "video/x-raw, format=(string)I420, colorimetry=(string)bt601, width=" GST_VIDEO_SIZE_RANGE
      ", height=" GST_VIDEO_SIZE_RANGE ", framerate=" GST_VIDEO_FPS_RANGE));
  gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink.Get()));
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src.Get()));
  GST_BASE_TRANSFORM_CLASS(klass)->transform_caps = &TransformCaps;
  GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = FALSE;
  GST_VIDEO_FILTER_CLASS(klass)->set_info = &SetInfo;
  GST_VIDEO_FILTER_CLASS(klass)->transform_frame = &TransformFrame;
}

void quor_bgr_to_i420_init(QuorBgrToI420*) {}

}  // namespace

GstElement* MakeBgrToI420Element() {
  static const bool registered =
      gst_element_register(nullptr, "quorbgrtoi420", GST_RANK_NONE, quor_bgr_to_i420_get_type()) != FALSE;
  return registered ? gst_element_factory_make("quorbgrtoi420", nullptr) : nullptr;
}

}  // namespace quor::media
