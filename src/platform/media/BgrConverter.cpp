// Stands in for the colour converter's YUY2/I420 -> RGB24 path: a GstVideoFilter
// (GStreamer) around the kernels of YuvToBgr.h, with videoconvert's matrix
// and range taken from the input caps; and for the MJPEG decompressor when
// RGB24 follows it: libjpeg-turbo decodes straight into BGR with its own
// SIMD colour conversion, one pass instead of a decode and a conversion.
#include "platform/media/internal/BgrConverter.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <mutex>

#include <jpeglib.h>

#include "platform/media/YuvToBgr.h"
#include "platform/media/internal/FrameRegion.h"
#include "platform/media/internal/GstRef.h"

namespace quor::media {

namespace {

G_DECLARE_FINAL_TYPE(QuorYuvToBgr, quor_yuv_to_bgr, QUOR, YUV_TO_BGR, GstVideoFilter)

// The part of each frame downstream reads (FrameRegion.h). The request may
// come on any thread, and lasts until the caps change or the stream stops.
class NeededRegion {
 public:
  void Set(const FrameRect& rect) {
    std::lock_guard lock(m_mutex);
    m_partial = true;
    m_rect = rect;
  }
  void Forget() {
    std::lock_guard lock(m_mutex);
    m_partial = false;
  }
  // The part of a w x h frame asked for, clipped to it; false for the whole frame.
  bool Get(int w, int h, FrameRect* asked) {
    FrameRect r;
    {
      std::lock_guard lock(m_mutex);
      if (!m_partial) return false;
      r = m_rect;
    }
    const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
    const int x1 = std::min(w, r.x + r.width), y1 = std::min(h, r.y + r.height);
    if (x0 >= x1 || y0 >= y1) return false;
    *asked = {x0, y0, x1 - x0, y1 - y0};
    return !asked->CoversFrame(w, h);
  }

 private:
  std::mutex m_mutex;
  bool m_partial = false;
  FrameRect m_rect;
};

// The upstream request, if `event` is one: taken and kept in `needed`.
bool TakeNeededRegionEvent(GstEvent* event, NeededRegion& needed) {
  FrameRect rect;
  if (!ParseNeededRegionEvent(event, &rect)) return false;
  needed.Set(rect);
  const GstRef consumed(event);  // src_event owns the event it is given: a request ends here
  return true;
}

struct QuorYuvToBgrPrivate {
  // Streaming thread only: set with the caps, used per frame.
  YuvMatrix matrix = YuvMatrix::Make(0.299, 0.114, false, false);
  YuvRows rows;
  NeededRegion needed;
};

struct _QuorYuvToBgr {
  GstVideoFilter parent;
  QuorYuvToBgrPrivate* priv;
};

G_DEFINE_TYPE(QuorYuvToBgr, quor_yuv_to_bgr, GST_TYPE_VIDEO_FILTER)

void Finalize(GObject* object) {
  delete QUOR_YUV_TO_BGR(object)->priv;
  G_OBJECT_CLASS(quor_yuv_to_bgr_parent_class)->finalize(object);
}

// `caps` narrowed to what `filter` allows (first in filter's order), or as it is.
GstCaps* Filtered(GstCaps* caps, GstCaps* filter) {
  if (!filter) return caps;
  const GstRef owned(caps);
  return gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
}

// Any size and rate; the format is what changes. Colorimetry and chroma siting
// belong to the input side only.
GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  GstCaps* out = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    if (!gst_caps_features_is_equal(gst_caps_get_features(caps, i), GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY) &&
        !gst_caps_features_is_any(gst_caps_get_features(caps, i)))
      continue;
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
    gst_structure_remove_fields(s, "format", "colorimetry", "chroma-site", nullptr);
    GValue formats = G_VALUE_INIT;
    if (direction == GST_PAD_SINK) {
      g_value_init(&formats, G_TYPE_STRING);
      g_value_set_static_string(&formats, "BGR");
    } else {
      g_value_init(&formats, GST_TYPE_LIST);
      for (const char* f : {"YUY2", "I420"}) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_STRING);
        g_value_set_static_string(&v, f);
        gst_value_list_append_and_take_value(&formats, &v);
      }
    }
    gst_structure_take_value(s, "format", &formats);
    out = gst_caps_merge_structure(out, s);
  }
  return Filtered(out, filter);
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo* out) {
  if (GST_VIDEO_INFO_WIDTH(in) != GST_VIDEO_INFO_WIDTH(out) || GST_VIDEO_INFO_HEIGHT(in) != GST_VIDEO_INFO_HEIGHT(out))
    return FALSE;
  gdouble kr = 0.299, kb = 0.114;  // BT.601 when the caps name no YUV matrix
  if (!gst_video_color_matrix_get_Kr_Kb(in->colorimetry.matrix, &kr, &kb)) kr = 0.299, kb = 0.114;
  QuorYuvToBgrPrivate* p = QUOR_YUV_TO_BGR(filter)->priv;
  p->matrix = YuvMatrix::Make(kr, kb, in->colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255,
                              (in->chroma_site & GST_VIDEO_CHROMA_SITE_H_COSITED) != 0);
  p->rows.Reserve(GST_VIDEO_INFO_WIDTH(in));
  p->needed.Forget();  // asked for the old size; the one who asked asks again
  return TRUE;
}

gboolean SrcEvent(GstBaseTransform* trans, GstEvent* event) {
  if (TakeNeededRegionEvent(event, QUOR_YUV_TO_BGR(trans)->priv->needed)) return TRUE;
  return GST_BASE_TRANSFORM_CLASS(quor_yuv_to_bgr_parent_class)->src_event(trans, event);
}

gboolean Stop(GstBaseTransform* trans) {
  QUOR_YUV_TO_BGR(trans)->priv->needed.Forget();
  return TRUE;
}

GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
  QuorYuvToBgrPrivate* p = QUOR_YUV_TO_BGR(filter)->priv;
  const YuvMatrix& m = p->matrix;
  auto plane = [](GstVideoFrame* f, int i) { return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(f, i)); };
  const int fw = GST_VIDEO_FRAME_WIDTH(in), fh = GST_VIDEO_FRAME_HEIGHT(in);
  FrameRect asked, part{0, 0, fw, fh};
  const bool partial = p->needed.Get(fw, fh, &asked);
  if (partial) part = YuvPartFor(asked, fw, fh);
  const int x = part.x, y = part.y, w = part.width, h = part.height;
  const std::ptrdiff_t ds = GST_VIDEO_FRAME_PLANE_STRIDE(out, 0);
  std::uint8_t* dst = plane(out, 0) + y * ds + x * 3;
  switch (GST_VIDEO_FRAME_FORMAT(in)) {
    case GST_VIDEO_FORMAT_YUY2: {
      const std::ptrdiff_t ss = GST_VIDEO_FRAME_PLANE_STRIDE(in, 0);
      Yuy2ToBgr(plane(in, 0) + y * ss + x * 2, ss, dst, ds, w, h, m, p->rows);
      break;
    }
    case GST_VIDEO_FORMAT_I420: {
      const std::ptrdiff_t ys = GST_VIDEO_FRAME_PLANE_STRIDE(in, 0), us = GST_VIDEO_FRAME_PLANE_STRIDE(in, 1),
                           vs = GST_VIDEO_FRAME_PLANE_STRIDE(in, 2);
      I420ToBgr(plane(in, 0) + y * ys + x, ys, plane(in, 1) + y / 2 * us + x / 2, us, plane(in, 2) + y / 2 * vs + x / 2,
                vs, dst, ds, w, h, m, p->rows);
      break;
    }
    default:
      return GST_FLOW_NOT_NEGOTIATED;
  }
  if (partial) SetValidRegion(out->buffer, asked);
  return GST_FLOW_OK;
}

void quor_yuv_to_bgr_class_init(QuorYuvToBgrClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = &Finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Quor YUV to BGR", "Filter/Converter/Video",
                                        "Converts YUY2 and I420 to BGR", "QuorCamera");
  const GstRef sink(gst_caps_from_string(GST_VIDEO_CAPS_MAKE("{ YUY2, I420 }")));
  const GstRef src(gst_caps_from_string(GST_VIDEO_CAPS_MAKE("BGR")));
  gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink.Get()));
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src.Get()));
  GST_BASE_TRANSFORM_CLASS(klass)->transform_caps = &TransformCaps;
  GST_BASE_TRANSFORM_CLASS(klass)->passthrough_on_same_caps = FALSE;
  GST_BASE_TRANSFORM_CLASS(klass)->src_event = &SrcEvent;
  GST_BASE_TRANSFORM_CLASS(klass)->stop = &Stop;
  GST_VIDEO_FILTER_CLASS(klass)->set_info = &SetInfo;
  GST_VIDEO_FILTER_CLASS(klass)->transform_frame = &TransformFrame;
}

void quor_yuv_to_bgr_init(QuorYuvToBgr* self) { self->priv = new QuorYuvToBgrPrivate(); }

}  // namespace

// ---------------------------------------------------------------------------
// quorjpegtobgr: image/jpeg in, BGR of the same size out.

namespace {

G_DECLARE_FINAL_TYPE(QuorJpegToBgr, quor_jpeg_to_bgr, QUOR, JPEG_TO_BGR, GstBaseTransform)

// libjpeg's errors end the decode by a jump back; its warnings (a camera's
// slightly damaged frame) are not printed, as TurboJPEG's are not.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}

// Decodes rows [part.y, part.y + part.height) and at least columns
// [part.x, part.x + part.width) of a w x h JPEG into the frame `dst`, as
// tjDecompress2 with TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE gives them: the
// plain upsampling makes each pixel depend on its own block's samples
// alone, so a part is exactly the whole frame's pixels there. The rows
// above are skipped without their inverse DCT, the columns aside are cut
// (to whole blocks), the rows below are not decoded. Only plain data
// between the jump and its target: a jump skips destructors.
bool DecodeJpegPart(jpeg_decompress_struct* cinfo, JpegErrors* errors, const std::uint8_t* data, std::size_t size,
                    std::uint8_t* dst, std::ptrdiff_t stride, int w, int h, const FrameRect& part) {
  if (setjmp(errors->jump)) {
    jpeg_abort_decompress(cinfo);
    return false;
  }
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || int(cinfo->image_width) != w ||
      int(cinfo->image_height) != h) {
    jpeg_abort_decompress(cinfo);
    return false;
  }
  cinfo->out_color_space = JCS_EXT_BGR;
  cinfo->dct_method = JDCT_IFAST;
  cinfo->do_fancy_upsampling = FALSE;
  jpeg_start_decompress(cinfo);
  JDIMENSION x = static_cast<JDIMENSION>(part.x), width = static_cast<JDIMENSION>(part.width);
  jpeg_crop_scanline(cinfo, &x, &width);  // widened to whole blocks; the output rows start at x
  if (part.y > 0) jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(part.y));
  const JDIMENSION end = static_cast<JDIMENSION>(part.y + part.height);
  while (cinfo->output_scanline < end) {
    JSAMPROW row = dst + static_cast<std::ptrdiff_t>(cinfo->output_scanline) * stride + std::ptrdiff_t(x) * 3;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
  }
  const bool whole = cinfo->output_scanline >= end;
  jpeg_abort_decompress(cinfo);  // the rows below are not needed
  return whole;
}

// Streaming thread only, but for the request (NeededRegion locks).
struct QuorJpegToBgrPrivate {
  tjhandle decoder = nullptr;  // made on start, gone on stop
  GstVideoInfo out{};
  NeededRegion needed;
  // Parts of frames: libjpeg's own decompressor, made with the first.
  bool partDecoderMade = false;
  jpeg_decompress_struct partDecoder{};
  JpegErrors partErrors{};

  ~QuorJpegToBgrPrivate() {
    if (decoder) tjDestroy(decoder);
    if (partDecoderMade) jpeg_destroy_decompress(&partDecoder);
  }
  jpeg_decompress_struct* PartDecoder() {
    if (!partDecoderMade) {
      partDecoder.err = jpeg_std_error(&partErrors.mgr);
      partErrors.mgr.error_exit = &JpegErrorExit;
      partErrors.mgr.emit_message = &JpegQuiet;
      jpeg_create_decompress(&partDecoder);
      partDecoderMade = true;
    }
    return &partDecoder;
  }
};

struct _QuorJpegToBgr {
  GstBaseTransform parent;
  QuorJpegToBgrPrivate* priv;
};

G_DEFINE_TYPE(QuorJpegToBgr, quor_jpeg_to_bgr, GST_TYPE_BASE_TRANSFORM)

void JpegFinalize(GObject* object) {
  delete QUOR_JPEG_TO_BGR(object)->priv;
  G_OBJECT_CLASS(quor_jpeg_to_bgr_parent_class)->finalize(object);
}

// Size and rate carry over; the other side's media type is the only change.
GstCaps* JpegTransformCaps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  GstCaps* out = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* in = gst_caps_get_structure(caps, i);
    GstStructure* s = direction == GST_PAD_SINK
                          ? gst_structure_new("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr)
                          : gst_structure_new_empty("image/jpeg");
    for (const char* field : {"width", "height", "framerate", "pixel-aspect-ratio"})
      if (const GValue* v = gst_structure_get_value(in, field)) gst_structure_set_value(s, field, v);
    out = gst_caps_merge_structure(out, s);
  }
  return Filtered(out, filter);
}

gboolean JpegSetCaps(GstBaseTransform* trans, GstCaps*, GstCaps* outcaps) {
  QuorJpegToBgrPrivate* p = QUOR_JPEG_TO_BGR(trans)->priv;
  p->needed.Forget();  // asked for the old size
  return gst_video_info_from_caps(&p->out, outcaps);
}

gboolean JpegSrcEvent(GstBaseTransform* trans, GstEvent* event) {
  if (TakeNeededRegionEvent(event, QUOR_JPEG_TO_BGR(trans)->priv->needed)) return TRUE;
  return GST_BASE_TRANSFORM_CLASS(quor_jpeg_to_bgr_parent_class)->src_event(trans, event);
}

gboolean JpegTransformSize(GstBaseTransform* trans, GstPadDirection direction, GstCaps*, gsize, GstCaps*,
                           gsize* othersize) {
  if (direction != GST_PAD_SINK) return FALSE;  // a JPEG's size is not known beforehand
  *othersize = GST_VIDEO_INFO_SIZE(&QUOR_JPEG_TO_BGR(trans)->priv->out);
  return TRUE;
}

gboolean JpegStart(GstBaseTransform* trans) {
  QuorJpegToBgrPrivate* p = QUOR_JPEG_TO_BGR(trans)->priv;
  if (!p->decoder) p->decoder = tjInitDecompress();
  return p->decoder != nullptr;
}

gboolean JpegStop(GstBaseTransform* trans) {
  QuorJpegToBgrPrivate* p = QUOR_JPEG_TO_BGR(trans)->priv;
  if (p->decoder) tjDestroy(p->decoder);
  p->decoder = nullptr;
  p->needed.Forget();
  return TRUE;
}

// A frame that does not decode, or not at the negotiated size (a camera's
// truncated or corrupt frame), is dropped with a warning; the stream goes on.
GstFlowReturn JpegTransform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf) {
  QuorJpegToBgrPrivate* p = QUOR_JPEG_TO_BGR(trans)->priv;
  GstMapInfo in;
  if (!gst_buffer_map(inbuf, &in, GST_MAP_READ)) return GST_FLOW_ERROR;
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  bool partial = false;
  bool ok = tjDecompressHeader3(p->decoder, in.data, static_cast<unsigned long>(in.size), &w, &h, &subsampling,
                                &colorspace) == 0 &&
            w == GST_VIDEO_INFO_WIDTH(&p->out) && h == GST_VIDEO_INFO_HEIGHT(&p->out);
  if (ok) {
    GstVideoFrame out;
    ok = gst_video_frame_map(&out, &p->out, outbuf, GST_MAP_WRITE);
    if (ok) {
      auto* dst = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
      FrameRect asked;
      partial = p->needed.Get(w, h, &asked);
      if (partial) {
        ok = DecodeJpegPart(p->PartDecoder(), &p->partErrors, in.data, in.size, dst, stride, w, h, asked);
      } else {
        // Fast integer DCT and plain upsampling, as jpegdec's defaults.
        const int r = tjDecompress2(p->decoder, in.data, static_cast<unsigned long>(in.size), dst, w, stride, h,
                                    TJPF_BGR, TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
        ok = r == 0 || tjGetErrorCode(p->decoder) == TJERR_WARNING;
      }
      gst_video_frame_unmap(&out);
      if (ok && partial) SetValidRegion(outbuf, asked);
    }
  }
  gst_buffer_unmap(inbuf, &in);
  if (ok) return GST_FLOW_OK;
  GST_ELEMENT_WARNING(trans, STREAM, DECODE, ("A camera frame could not be decoded"),
                      ("%s", partial ? "part of the frame" : tjGetErrorStr2(p->decoder)));
  return GST_BASE_TRANSFORM_FLOW_DROPPED;
}

void quor_jpeg_to_bgr_class_init(QuorJpegToBgrClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = &JpegFinalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Quor JPEG to BGR", "Codec/Decoder/Image",
                                        "Decodes JPEG frames straight into BGR", "QuorCamera");
  const GstRef sink(gst_caps_from_string("image/jpeg, width = (int) [ 1, 65535 ], height = (int) [ 1, 65535 ]"));
  const GstRef src(gst_caps_from_string(GST_VIDEO_CAPS_MAKE("BGR")));
  gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink.Get()));
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src.Get()));
  auto* trans = GST_BASE_TRANSFORM_CLASS(klass);
  trans->transform_caps = &JpegTransformCaps;
  trans->set_caps = &JpegSetCaps;
  trans->transform_size = &JpegTransformSize;
  trans->start = &JpegStart;
  trans->stop = &JpegStop;
  trans->transform = &JpegTransform;
  trans->src_event = &JpegSrcEvent;
  trans->passthrough_on_same_caps = FALSE;
}

void quor_jpeg_to_bgr_init(QuorJpegToBgr* self) { self->priv = new QuorJpegToBgrPrivate(); }

}  // namespace

namespace {

// Registers the element type under `name` on first use, then makes one.
template <GType (*Type)()>
GstElement* MakeRegistered(const char* name) {
  static const bool registered = gst_element_register(nullptr, name, GST_RANK_NONE, Type()) != FALSE;
  return registered ? gst_element_factory_make(name, nullptr) : nullptr;
}

}  // namespace

GstElement* MakeYuvToBgrElement() { return MakeRegistered<quor_yuv_to_bgr_get_type>("quoryuvtobgr"); }

GstElement* MakeJpegToBgrElement() { return MakeRegistered<quor_jpeg_to_bgr_get_type>("quorjpegtobgr"); }

}  // namespace quor::media
