// Stands in for the colour converter's YUY2/I420 -> RGB24 path: a GstVideoFilter
// (GStreamer) around the kernels of YuvToBgr.h, with videoconvert's matrix
// and range taken from the input caps; and for the MJPEG decompressor when
// RGB24 follows it: libjpeg-turbo decodes straight into BGR with its own
// SIMD colour conversion, one pass instead of a decode and a conversion.
#include "platform/media/internal/BgrConverter.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <memory>
#include <mutex>
#include <vector>

#include <jpeglib.h>

#include "platform/media/YuvToBgr.h"
#include "platform/media/internal/FrameRegion.h"
#include "platform/media/internal/GstRef.h"

GST_DEBUG_CATEGORY_STATIC(quor_yuv_to_bgr_debug);
GST_DEBUG_CATEGORY_STATIC(quor_jpeg_to_bgr_debug);

namespace quor::media {

namespace {

// Declares the class struct and the checked cast QUOR_YUV_TO_BGR; the instance struct, named with
// a leading underscore, has to be defined by hand.
G_DECLARE_FINAL_TYPE(QuorYuvToBgr, quor_yuv_to_bgr, QUOR, YUV_TO_BGR, GstVideoFilter)

// The part of each frame downstream reads (FrameRegion.h). The request may
// come on any thread, and lasts until the caps change or the stream stops;
// it is followed only while downstream's allocation answer declared the meta.
class NeededRegion {
 public:
  // Whole frames until downstream has been asked again (TakeNeededRegionEvent).
  void Set(const FrameRect& rect) {
    std::lock_guard lock(m_mutex);
    m_partial = true;
    m_declared = false;
    m_rect = rect;
  }
  void Forget() {
    std::lock_guard lock(m_mutex);
    m_partial = false;
  }
  // From the allocation query answered downstream (streaming thread).
  void SetDeclared(bool declared) {
    std::lock_guard lock(m_mutex);
    m_declared = declared;
  }
  // The part of a w x h frame asked for, clipped to it; false for the whole frame.
  bool Get(int w, int h, FrameRect* asked) {
    FrameRect r;
    {
      std::lock_guard lock(m_mutex);
      if (!m_partial || !m_declared) return false;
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
  bool m_declared = false;
  FrameRect m_rect;
};

// The upstream request, if `event` is one: taken and kept in `needed`, and
// downstream asked again whether it takes partial frames before the next
// frame. The answer at the start is not enough: an element that has not set
// up its own output yet passes the allocation query on, though it answers for
// itself once it has (GstBaseTransform), and the request comes only after
// the first frame went through every element.
bool TakeNeededRegionEvent(GstElement* element, GstDebugCategory* category, GstPad* src, GstEvent* event,
                           NeededRegion& needed) {
  FrameRect rect;
  if (!ParseNeededRegionEvent(event, &rect)) return false;
  GST_CAT_DEBUG_OBJECT(category, element, "downstream reads %dx%d at %d,%d", rect.width, rect.height, rect.x, rect.y);
  needed.Set(rect);
  gst_pad_mark_reconfigure(src);
  const GstRef consumed(event);  // src_event owns the event it is given: a request ends here
  return true;
}

// Notes whether every element up to the one that asks for parts declared the meta.
void NoteDeclared(GstElement* element, GstDebugCategory* category, GstQuery* allocation, NeededRegion& needed) {
  const bool declared = ValidRegionDeclared(allocation);
  GST_CAT_DEBUG_OBJECT(category, element, "downstream %s frames marked as partial",
                       declared ? "takes" : "does not take");
  needed.SetDeclared(declared);
}

struct QuorYuvToBgrPrivate {
  // Streaming thread only: set with the caps, used per frame.
  YuvMatrix matrix = YuvMatrix::Make(0.299, 0.114, false, false);
  YuvRows rows;
  NeededRegion needed;
};

// GObject allocates this struct as zeroed memory and runs no C++ constructors or destructors on
// it. The C++ members therefore live behind a pointer, created in quor_yuv_to_bgr_init and deleted
// in Finalize.
struct _QuorYuvToBgr {
  GstVideoFilter parent;
  QuorYuvToBgrPrivate* priv;
};

// Generates quor_yuv_to_bgr_get_type and quor_yuv_to_bgr_parent_class, and finds the class_init
// and init functions by name, so those names must keep this prefix.
G_DEFINE_TYPE(QuorYuvToBgr, quor_yuv_to_bgr, GST_TYPE_VIDEO_FILTER)

void Finalize(GObject* object) {
  delete QUOR_YUV_TO_BGR(object)->priv;
  // The parent classes release their own state here, so the chain call is required and comes last.
  G_OBJECT_CLASS(quor_yuv_to_bgr_parent_class)->finalize(object);
}

// Colorimetry and chroma siting belong to the input side only.
GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  return FormatChangedCaps(caps, filter, [direction](GstStructure* s) {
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
  });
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
  GST_CAT_DEBUG_OBJECT(quor_yuv_to_bgr_debug, filter, "%s %dx%d, Kr %.4f Kb %.4f, %s range",
                       gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in)), GST_VIDEO_INFO_WIDTH(in),
                       GST_VIDEO_INFO_HEIGHT(in), kr, kb,
                       in->colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255 ? "full" : "limited");
  return TRUE;
}

gboolean SrcEvent(GstBaseTransform* trans, GstEvent* event) {
  if (TakeNeededRegionEvent(GST_ELEMENT(trans), quor_yuv_to_bgr_debug, GST_BASE_TRANSFORM_SRC_PAD(trans), event,
                            QUOR_YUV_TO_BGR(trans)->priv->needed))
    return TRUE;
  return GST_BASE_TRANSFORM_CLASS(quor_yuv_to_bgr_parent_class)->src_event(trans, event);
}

gboolean DecideAllocation(GstBaseTransform* trans, GstQuery* query) {
  NoteDeclared(GST_ELEMENT(trans), quor_yuv_to_bgr_debug, query, QUOR_YUV_TO_BGR(trans)->priv->needed);
  return GST_BASE_TRANSFORM_CLASS(quor_yuv_to_bgr_parent_class)->decide_allocation(trans, query);
}

gboolean Stop(GstBaseTransform* trans) {
  QuorYuvToBgrPrivate* p = QUOR_YUV_TO_BGR(trans)->priv;
  p->needed.Forget();
  p->needed.SetDeclared(false);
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
  GST_CAT_LOG_OBJECT(quor_yuv_to_bgr_debug, filter, "converting %dx%d at %d,%d", part.width, part.height, part.x,
                     part.y);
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
  GST_DEBUG_CATEGORY_INIT(quor_yuv_to_bgr_debug, "quoryuvtobgr", 0, "Quor YUV to BGR");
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
  GST_BASE_TRANSFORM_CLASS(klass)->decide_allocation = &DecideAllocation;
  GST_BASE_TRANSFORM_CLASS(klass)->stop = &Stop;
  GST_VIDEO_FILTER_CLASS(klass)->set_info = &SetInfo;
  GST_VIDEO_FILTER_CLASS(klass)->transform_frame = &TransformFrame;
}

void quor_yuv_to_bgr_init(QuorYuvToBgr* self) { self->priv = new QuorYuvToBgrPrivate(); }

}  // namespace

// ---------------------------------------------------------------------------
// quorjpegtobgr: image/jpeg in, BGR out at each frame's own size. A video
// decoder (GStreamer's base): late frames are skipped undecoded (QoS), a
// frame that does not decode is dropped and counted against max-errors
// (unlimited by default: a camera's damaged frame never stops the stream),
// and a frame of another size renegotiates the output.

namespace {

G_DECLARE_FINAL_TYPE(QuorJpegToBgr, quor_jpeg_to_bgr, QUOR, JPEG_TO_BGR, GstVideoDecoder)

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

// One reference of a codec state (a boxed type, not a mini object).
struct CodecStateUnref {
  void operator()(GstVideoCodecState* state) const { gst_video_codec_state_unref(state); }
};
using CodecStateRef = std::unique_ptr<GstVideoCodecState, CodecStateUnref>;

// Streaming thread only, but for the request (NeededRegion locks).
struct QuorJpegToBgrPrivate {
  tjhandle decoder = nullptr;  // made on start, gone on stop
  CodecStateRef input;  // the sink caps: rate and aspect for the output
  NeededRegion needed;
  // Parts of frames: libjpeg's own decompressor, made with the first.
  bool partDecoderMade = false;
  jpeg_decompress_struct partDecoder{};
  JpegErrors partErrors{};

  ~QuorJpegToBgrPrivate() {
    Close();
    if (partDecoderMade) jpeg_destroy_decompress(&partDecoder);
  }
  void Close() {
    if (decoder) tjDestroy(decoder);
    decoder = nullptr;
    input.reset();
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
  GstVideoDecoder parent;
  QuorJpegToBgrPrivate* priv;
};

G_DEFINE_TYPE(QuorJpegToBgr, quor_jpeg_to_bgr, GST_TYPE_VIDEO_DECODER)

#define GST_CAT_DEFAULT quor_jpeg_to_bgr_debug

void JpegFinalize(GObject* object) {
  delete QUOR_JPEG_TO_BGR(object)->priv;
  G_OBJECT_CLASS(quor_jpeg_to_bgr_parent_class)->finalize(object);
}

gboolean JpegStart(GstVideoDecoder* dec) {
  QuorJpegToBgrPrivate* p = QUOR_JPEG_TO_BGR(dec)->priv;
  if (!p->decoder) p->decoder = tjInitDecompress();
  return p->decoder != nullptr;
}

gboolean JpegStop(GstVideoDecoder* dec) {
  QuorJpegToBgrPrivate* p = QUOR_JPEG_TO_BGR(dec)->priv;
  p->Close();
  p->needed.Forget();
  p->needed.SetDeclared(false);
  return TRUE;
}

// The largest side taken from a frame's header: a damaged header must not make a huge frame.
constexpr int kMaxJpegSide = 8192;

bool OutputIs(GstVideoDecoder* dec, int w, int h) {
  const CodecStateRef out(gst_video_decoder_get_output_state(dec));
  return out && GST_VIDEO_INFO_WIDTH(&out->info) == w && GST_VIDEO_INFO_HEIGHT(&out->info) == h;
}

// The output becomes w x h, with the caps' rate and aspect. A request for a
// part was for the old size: the one who asked asks again once the new caps
// reach it.
void SetOutputSize(GstVideoDecoder* dec, QuorJpegToBgrPrivate* p, int w, int h) {
  GST_DEBUG_OBJECT(dec, "frames are %dx%d", w, h);
  const CodecStateRef out(gst_video_decoder_set_output_state(dec, GST_VIDEO_FORMAT_BGR, w, h, p->input.get()));
  p->needed.Forget();
}

// The caps' size is the frames' until a frame says otherwise: downstream
// learns it before the first frame.
gboolean JpegSetFormat(GstVideoDecoder* dec, GstVideoCodecState* state) {
  QuorJpegToBgrPrivate* p = QUOR_JPEG_TO_BGR(dec)->priv;
  p->input.reset(gst_video_codec_state_ref(state));
  const GstStructure* s = gst_caps_get_structure(state->caps, 0);
  int w = 0, h = 0;
  if (!gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h)) return FALSE;
  if (!OutputIs(dec, w, h)) SetOutputSize(dec, p, w, h);
  return gst_video_decoder_negotiate(dec);
}

gboolean JpegSrcEvent(GstVideoDecoder* dec, GstEvent* event) {
  if (TakeNeededRegionEvent(GST_ELEMENT(dec), quor_jpeg_to_bgr_debug, GST_VIDEO_DECODER_SRC_PAD(dec), event,
                            QUOR_JPEG_TO_BGR(dec)->priv->needed))
    return TRUE;
  return GST_VIDEO_DECODER_CLASS(quor_jpeg_to_bgr_parent_class)->src_event(dec, event);
}

gboolean JpegDecideAllocation(GstVideoDecoder* dec, GstQuery* query) {
  NoteDeclared(GST_ELEMENT(dec), quor_jpeg_to_bgr_debug, query, QUOR_JPEG_TO_BGR(dec)->priv->needed);
  return GST_VIDEO_DECODER_CLASS(quor_jpeg_to_bgr_parent_class)->decide_allocation(dec, query);
}

// Fast integer DCT and plain upsampling, as jpegdec's defaults.
bool DecodeWhole(QuorJpegToBgrPrivate* p, const GstMapInfo& in, std::uint8_t* dst, int stride, int w, int h) {
  const int r = tjDecompress2(p->decoder, in.data, static_cast<unsigned long>(in.size), dst, w, stride, h, TJPF_BGR,
                              TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE);
  return r == 0 || tjGetErrorCode(p->decoder) == TJERR_WARNING;
}

// Fills the frame's output buffer (w x h): with `decoded` (packed rows) when
// given, else from `in`, the part asked for or all of it. False when the
// data does not decode.
bool DecodeInto(QuorJpegToBgrPrivate* p, GstVideoDecoder* dec, GstVideoCodecFrame* frame, const GstMapInfo& in, int w,
                int h, const std::vector<std::uint8_t>* decoded, bool* partial) {
  const CodecStateRef state(gst_video_decoder_get_output_state(dec));
  GstVideoFrame out;
  const bool mapped = state && gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE);
  if (!mapped) return false;
  auto* dst = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
  FrameRect asked;
  *partial = !decoded && p->needed.Get(w, h, &asked);
  bool ok = true;
  if (decoded) {
    for (int y = 0; y < h; ++y)
      std::copy_n(decoded->data() + std::size_t(y) * w * 3, std::size_t(w) * 3, dst + std::ptrdiff_t(y) * stride);
  } else if (*partial) {
    ok = DecodeJpegPart(p->PartDecoder(), &p->partErrors, in.data, in.size, dst, stride, w, h, asked);
  } else {
    ok = DecodeWhole(p, in, dst, stride, w, h);
  }
  gst_video_frame_unmap(&out);
  if (ok && *partial) SetValidRegion(frame->output_buffer, asked);
  return ok;
}

GstFlowReturn JpegHandleFrame(GstVideoDecoder* dec, GstVideoCodecFrame* frame) {
  QuorJpegToBgrPrivate* p = QUOR_JPEG_TO_BGR(dec)->priv;
  if (gst_video_decoder_get_max_decode_time(dec, frame) < 0) {
    GST_LOG_OBJECT(dec, "late, not decoded");
    return gst_video_decoder_drop_frame(dec, frame);
  }
  GstMapInfo in;
  if (!gst_buffer_map(frame->input_buffer, &in, GST_MAP_READ)) {
    gst_video_decoder_release_frame(dec, frame);
    return GST_FLOW_ERROR;
  }
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  bool partial = false;
  const char* failure = nullptr;
  GstFlowReturn ret = GST_FLOW_OK;
  std::vector<std::uint8_t> resized;  // the first frame of another size, decoded before the output follows it
  if (tjDecompressHeader3(p->decoder, in.data, static_cast<unsigned long>(in.size), &w, &h, &subsampling,
                          &colorspace) != 0) {
    failure = tjGetErrorStr2(p->decoder);
  } else if (w < 1 || h < 1 || w > kMaxJpegSide || h > kMaxJpegSide) {
    failure = "no frame size in the header";
  } else if (!OutputIs(dec, w, h)) {
    resized.resize(std::size_t(w) * 3 * h);
    if (DecodeWhole(p, in, resized.data(), w * 3, w, h)) {
      SetOutputSize(dec, p, w, h);
    } else {
      failure = tjGetErrorStr2(p->decoder);
    }
  }
  if (!failure) {
    ret = gst_video_decoder_allocate_output_frame(dec, frame);
    if (ret == GST_FLOW_NOT_NEGOTIATED) {
      failure = "downstream does not take frames of this size";
      ret = GST_FLOW_OK;
    } else if (ret == GST_FLOW_OK && !DecodeInto(p, dec, frame, in, w, h, resized.empty() ? nullptr : &resized,
                                                &partial)) {
      failure = partial ? "part of the frame" : tjGetErrorStr2(p->decoder);
    }
  }
  gst_buffer_unmap(frame->input_buffer, &in);
  if (ret != GST_FLOW_OK) {  // flushing, or downstream's pool failed
    gst_video_decoder_release_frame(dec, frame);
    return ret;
  }
  if (failure) {
    GST_VIDEO_DECODER_ERROR(dec, 1, STREAM, DECODE, ("A camera frame could not be decoded"), ("%s", failure), ret);
    gst_video_decoder_drop_frame(dec, frame);
    return ret;
  }
  return gst_video_decoder_finish_frame(dec, frame);
}

// One JPEG a buffer: nothing is held back.
GstFlowReturn JpegDrain(GstVideoDecoder*) { return GST_FLOW_OK; }

void quor_jpeg_to_bgr_class_init(QuorJpegToBgrClass* klass) {
  GST_DEBUG_CATEGORY_INIT(quor_jpeg_to_bgr_debug, "quorjpegtobgr", 0, "Quor JPEG to BGR");
  G_OBJECT_CLASS(klass)->finalize = &JpegFinalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Quor JPEG to BGR", "Codec/Decoder/Image",
                                        "Decodes JPEG frames straight into BGR", "QuorCamera");
  const GstRef sink(gst_caps_from_string("image/jpeg, width = (int) [ 1, 65535 ], height = (int) [ 1, 65535 ]"));
  const GstRef src(gst_caps_from_string(GST_VIDEO_CAPS_MAKE("BGR")));
  gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink.Get()));
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src.Get()));
  auto* decoder = GST_VIDEO_DECODER_CLASS(klass);
  decoder->start = &JpegStart;
  decoder->stop = &JpegStop;
  decoder->set_format = &JpegSetFormat;
  decoder->handle_frame = &JpegHandleFrame;
  decoder->drain = &JpegDrain;
  decoder->src_event = &JpegSrcEvent;
  decoder->decide_allocation = &JpegDecideAllocation;
}

void quor_jpeg_to_bgr_init(QuorJpegToBgr* self) {
  self->priv = new QuorJpegToBgrPrivate();
  auto* dec = GST_VIDEO_DECODER(self);
  gst_video_decoder_set_packetized(dec, TRUE);  // a camera sends one JPEG per buffer
  gst_video_decoder_set_use_default_pad_acceptcaps(dec, TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_DECODER_SINK_PAD(dec));
}

#undef GST_CAT_DEFAULT

}  // namespace

namespace {

// Registers the element type under `name` on first use, then makes one.
template <GType (*Type)()>
GstElement* MakeRegistered(const char* name) {
  // Each template instance has its own static, so each type registers once, even with concurrent
  // first calls. A failure is remembered and later calls return null. Rank NONE keeps automatic
  // element selection from picking it; it is made only by name.
  static const bool registered = gst_element_register(nullptr, name, GST_RANK_NONE, Type()) != FALSE;
  return registered ? gst_element_factory_make(name, nullptr) : nullptr;
}

}  // namespace

GstCaps* FormatChangedCaps(GstCaps* caps, GstCaps* filter, const std::function<void(GstStructure*)>& set) {
  GstRef<GstCaps> out(gst_caps_new_empty());
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    if (!gst_caps_features_is_equal(gst_caps_get_features(caps, i), GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY) &&
        !gst_caps_features_is_any(gst_caps_get_features(caps, i)))
      continue;
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
    gst_structure_remove_fields(s, "format", "colorimetry", "chroma-site", nullptr);
    set(s);
    out.Reset(gst_caps_merge_structure(out.Release(), s));
  }
  if (!filter) return out.Release();
  return gst_caps_intersect_full(filter, out.Get(), GST_CAPS_INTERSECT_FIRST);
}

// Returns a floating reference, as gst_element_factory_make does, which the bin it is added to
// takes over; null on failure. GStreamer must be initialised first.
GstElement* MakeYuvToBgrElement() { return MakeRegistered<quor_yuv_to_bgr_get_type>("quoryuvtobgr"); }

GstElement* MakeJpegToBgrElement() { return MakeRegistered<quor_jpeg_to_bgr_get_type>("quorjpegtobgr"); }

}  // namespace quor::media
