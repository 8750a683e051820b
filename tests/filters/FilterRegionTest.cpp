// The preview chain's converter (or JPEG decoder), reversal and overlay agreeing on the part of
// each frame the zoom reads: the same pictures as whole frames give, with
// less converted, and no stale pixel when the zoom widens again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filters/FilterTestGst.h"
#include "filters/GstQuorOverlay.h"
#include "platform/media/internal/BgrConverter.h"
#include "platform/media/internal/FrameRegion.h"

namespace {

using namespace quor::filters::testing;

// The zoom-2 region starts on an even column: its first pixel needs the chroma pair before it.
constexpr int kW = 100, kH = 54;

GstPadProbeReturn DropRegionRequest(GstPad*, GstPadProbeInfo* info, gpointer) {
  quor::media::FrameRect r;
  return quor::media::ParseNeededRegionEvent(GST_PAD_PROBE_INFO_EVENT(info), &r) ? GST_PAD_PROBE_DROP
                                                                                 : GST_PAD_PROBE_OK;
}

GstPadProbeReturn CountPartial(GstPad*, GstPadProbeInfo* info, gpointer counter) {
  quor::media::FrameRect r;
  if (quor::media::GetValidRegion(GST_PAD_PROBE_INFO_BUFFER(info), &r)) ++*static_cast<int*>(counter);
  return GST_PAD_PROBE_OK;
}

// quoryuvtobgr ! quorreversal ! quoroverlay with YUY2 or I420 in, or
// quorjpegtobgr first with JPEG ("MJPG/<raw format it was encoded from>");
// `whole` keeps the converter deaf to the reversal's request; `between`
// (elements, each followed by " ! ") sits between the converter and the reversal.
class Chain {
 public:
  Chain(bool whole, const std::string& format, const std::string& between = "") {
    const bool jpeg = format.rfind("MJPG", 0) == 0;
    GstElement* probe = jpeg ? quor::media::MakeJpegToBgrElement() : quor::media::MakeYuvToBgrElement();
    if (probe) gst_object_unref(probe);  // registered now
    const std::string desc = std::string(jpeg ? "quorjpegtobgr" : "quoryuvtobgr") + " name=c ! " + between +
                             "quorreversal name=r ! quoroverlay name=o";
    m_h = gst_harness_new_parse(desc.c_str());
    GstBin* bin = GST_BIN(m_h->element);
    m_converter = gst_bin_get_by_name(bin, "c");
    m_overlay = gst_bin_get_by_name(bin, "o");
    m_reversal = gst_bin_get_by_name(bin, "r");
    GstPad* src = gst_element_get_static_pad(m_converter, "src");
    if (whole) gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &DropRegionRequest, nullptr, nullptr);
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, &CountPartial, &partialFrames, nullptr);
    gst_object_unref(src);
    const std::string in = jpeg ? "image/jpeg,width=100,height=54,framerate=30/1"
                                : "video/x-raw,format=" + format + ",width=100,height=54,framerate=30/1";
    gst_harness_set_caps_str(m_h, in.c_str(), "video/x-raw,format=BGR,width=100,height=54,framerate=30/1");
  }
  ~Chain() {
    gst_object_unref(m_converter);
    gst_object_unref(m_overlay);
    gst_object_unref(m_reversal);
    gst_harness_teardown(m_h);
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  GstElement* Overlay() const { return m_overlay; }
  void SetZoom(int z) { g_object_set(m_reversal, "zoom-factor", z, nullptr); }
  void SetReversal(bool v, bool h, int mosaic) {
    g_object_set(m_reversal, "vertical-flip", v, "horizontal-flip", h, "mosaic-width", mosaic, nullptr);
  }

  // Pushes frame `n`; what came out (nothing when the chain dropped it).
  bool Push(const std::vector<std::uint8_t>& frame, int n, std::vector<std::uint8_t>* out, bool* marked) {
    GstBuffer* in = gst_buffer_new_memdup(frame.data(), frame.size());
    GST_BUFFER_PTS(in) = n * GST_SECOND / 30;
    EXPECT_EQ(gst_harness_push(m_h, in), GST_FLOW_OK);
    GstBuffer* b = gst_harness_try_pull(m_h);
    if (!b) return false;
    quor::media::FrameRect r;
    *marked = quor::media::GetValidRegion(b, &r);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    out->assign(map.data, map.data + map.size);
    gst_buffer_unmap(b, &map);
    gst_buffer_unref(b);
    return true;
  }

  int partialFrames = 0;

 private:
  GstHarness* m_h;
  GstElement* m_converter;
  GstElement* m_overlay;
  GstElement* m_reversal;
};

std::vector<std::uint8_t> RandomFrame(std::size_t bytes, unsigned seed) {
  std::vector<std::uint8_t> f(bytes);
  for (auto& b : f) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return f;
}

// Random frames in `format` (a raw one, or "MJPG/<raw>": JPEG of random frames in that raw format).
class Frames {
 public:
  explicit Frames(const std::string& format) {
    const bool jpeg = format.rfind("MJPG/", 0) == 0;
    const std::string raw = jpeg ? format.substr(5) : format;
    gst_video_info_set_format(&m_info, gst_video_format_from_string(raw.c_str()), kW, kH);
    if (jpeg) {
      m_encoder = gst_harness_new("jpegenc");
      const std::string caps = "video/x-raw,format=" + raw + ",width=100,height=54,framerate=30/1";
      gst_harness_set_src_caps_str(m_encoder, caps.c_str());
    }
  }
  ~Frames() {
    if (m_encoder) gst_harness_teardown(m_encoder);
  }
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  std::vector<std::uint8_t> Make(unsigned seed) {
    std::vector<std::uint8_t> f = RandomFrame(GST_VIDEO_INFO_SIZE(&m_info), seed);  // I420's chroma rows are padded
    if (!m_encoder) return f;
    EXPECT_EQ(gst_harness_push(m_encoder, gst_buffer_new_memdup(f.data(), f.size())), GST_FLOW_OK);
    GstBuffer* jpeg = gst_harness_pull(m_encoder);
    GstMapInfo map;
    gst_buffer_map(jpeg, &map, GST_MAP_READ);
    f.assign(map.data, map.data + map.size);
    gst_buffer_unmap(jpeg, &map);
    gst_buffer_unref(jpeg);
    return f;
  }

 private:
  GstVideoInfo m_info{};
  GstHarness* m_encoder = nullptr;
};

class PreviewChainRegion : public ::testing::TestWithParam<const char*> {};

TEST_P(PreviewChainRegion, ZoomChanges_SamePicturesAsWholeFrames_NoStaleFrame) {
  InitGstOnce();
  const std::string format = GetParam();
  Frames frames(format);
  Chain region(false, format), whole(true, format);
  // A frame picture that blends everywhere (the overlay's widest work; one
  // opacity all over would make it opaque) and a caption.
  std::vector<std::uint8_t> picture(std::size_t(kW) * kH * 4);
  for (std::size_t i = 0; i < picture.size(); ++i)
    picture[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 64 + (i / 4) % 3 * 40 : i * 7);
  std::vector<std::uint8_t> mask(40 * 6);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = (i * 5) % 3 == 0;
  for (Chain* c : {&region, &whole}) {
    ASSERT_TRUE(gst_quor_overlay_set_frame_image(GST_QUOR_OVERLAY(c->Overlay()), picture.data(), kW, kH));
    ASSERT_TRUE(gst_quor_overlay_set_text_mask(GST_QUOR_OVERLAY(c->Overlay()), mask.data(), 40, 6, 0x00FF8040));
  }

  // The zoom per frame: narrowing keeps every frame; widening (3 -> 1,
  // 4 -> 2, 2 -> 1) finds the frame converted for the narrower part and drops it.
  struct Step { int zoom; bool v, h; int mosaic; };
  const Step steps[] = {{1, false, false, 0}, {2, false, false, 0}, {2, true, false, 0}, {3, false, true, 4},
                        {3, false, false, 0}, {1, false, false, 0}, {1, true, true, 0},  {4, false, false, 0},
                        {4, false, false, 6}, {2, true, false, 0},  {2, false, false, 0}, {1, false, false, 0}};
  int drops = 0, compared = 0;
  for (int n = 0; n < int(std::size(steps)); ++n) {
    const Step& s = steps[n];
    for (Chain* c : {&region, &whole}) {
      c->SetZoom(s.zoom);
      c->SetReversal(s.v, s.h, s.mosaic);
    }
    const std::vector<std::uint8_t> frame = frames.Make(1000u + n);
    std::vector<std::uint8_t> got, expected;
    bool gotMarked = false, expectedMarked = false;
    ASSERT_TRUE(whole.Push(frame, n, &expected, &expectedMarked)) << "frame " << n;
    if (!region.Push(frame, n, &got, &gotMarked)) {
      ++drops;
      continue;
    }
    EXPECT_FALSE(gotMarked) << "frame " << n << " left the chain marked as partial";
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "frame " << n << " (zoom " << s.zoom << ") differs from the whole-frame chain";
    ++compared;
  }
  EXPECT_EQ(drops, 3);
  EXPECT_EQ(compared, int(std::size(steps)) - 3);
  // A request applies from the next frame: frames 2-5 and 8-11 were converted
  // in part; the deaf converter converted every frame whole.
  EXPECT_EQ(region.partialFrames, 8);
  EXPECT_EQ(whole.partialFrames, 0);
}

// MJPEG cameras send 4:2:2 or 4:2:0 JPEG.
INSTANTIATE_TEST_SUITE_P(Formats, PreviewChainRegion, ::testing::Values("YUY2", "I420", "MJPG/Y42B", "MJPG/I420"),
                         [](const auto& p) {
                           std::string name = p.param;
                           std::replace(name.begin(), name.end(), '/', '_');
                           return name;
                         });

// The converter makes parts only for a downstream that declared it reads
// them: an element between it and the reversal that answers the allocation
// query for itself (a flip, a scaler) gets whole frames, and the pictures are
// the whole-frame chain's; one that passes the query on (passthrough) keeps
// the saving.
TEST(PreviewChainRegionProtocol, ElementBetween_WholeFramesUnlessItPassesTheQueryOn) {
  InitGstOnce();
  struct Case { const char* format; const char* between; bool parts; };
  const Case cases[] = {
      {"YUY2", "videoflip video-direction=horiz ! ", false},
      {"MJPG/I420", "videoflip video-direction=vert ! ", false},
      {"MJPG/Y42B", "identity ! videoflip video-direction=180 ! ", false},
      {"YUY2", "identity ! ", true},
      {"I420", "videoscale ! video/x-raw,width=100,height=54 ! ", true},  // the same size: passthrough
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " ! " + c.between);
    Frames frames(c.format);
    Chain region(false, c.format, c.between), whole(true, c.format, c.between);
    for (int n = 0; n < 6; ++n) {
      for (Chain* chain : {&region, &whole}) chain->SetZoom(2);
      const std::vector<std::uint8_t> frame = frames.Make(500u + n);
      std::vector<std::uint8_t> got, expected;
      bool gotMarked = false, expectedMarked = false;
      ASSERT_TRUE(whole.Push(frame, n, &expected, &expectedMarked)) << "frame " << n;
      ASSERT_TRUE(region.Push(frame, n, &got, &gotMarked)) << "frame " << n;
      EXPECT_FALSE(gotMarked) << "frame " << n;
      EXPECT_TRUE(got == expected) << "frame " << n << " differs from the whole-frame chain";
    }
    EXPECT_EQ(whole.partialFrames, 0);
    if (c.parts) {
      EXPECT_EQ(region.partialFrames, 5);  // the request applies from the second frame
    } else {
      EXPECT_EQ(region.partialFrames, 0);
    }
  }
}

// The mark is tagged video, size and orientation: an element that moves or
// scales pixels drops it (its pixels are no longer where the mark says),
// whatever it does with metas it does not know; a plain copy keeps it.
TEST(ValidRegionMeta, GeometryChangingElementsDropIt_ACopyKeepsIt) {
  InitGstOnce();
  const quor::media::FrameRect part{20, 8, 40, 30};
  for (const char* element : {"videoflip video-direction=horiz", "videoflip video-direction=90r",
                              "videoscale ! capsfilter caps=video/x-raw,width=50,height=27"}) {
    SCOPED_TRACE(element);
    GstHarness* h = gst_harness_new_parse(element);
    gst_harness_set_src_caps_str(h, "video/x-raw,format=BGR,width=100,height=54,framerate=30/1");
    GstBuffer* in = gst_buffer_new_and_alloc(std::size_t((100 * 3 + 3) & ~3) * 54);
    gst_buffer_memset(in, 0, 0x40, gst_buffer_get_size(in));
    quor::media::SetValidRegion(in, part);
    GstBuffer* out = gst_harness_push_and_pull(h, in);
    ASSERT_NE(out, nullptr);
    quor::media::FrameRect r;
    EXPECT_FALSE(quor::media::GetValidRegion(out, &r));
    gst_buffer_unref(out);
    gst_harness_teardown(h);
  }
  GstBuffer* marked = gst_buffer_new_and_alloc(64);
  quor::media::SetValidRegion(marked, part);
  GstBuffer* copy = gst_buffer_copy(marked);
  GstBuffer* piece = gst_buffer_copy_region(marked, GST_BUFFER_COPY_ALL, 0, 32);
  quor::media::FrameRect r;
  EXPECT_TRUE(quor::media::GetValidRegion(copy, &r));
  EXPECT_EQ(r, part);
  EXPECT_FALSE(quor::media::GetValidRegion(piece, &r));
  for (GstBuffer* b : {marked, copy, piece}) gst_buffer_unref(b);
}

}  // namespace
