// The colour converter's fast elements against videoconvert (and jpegdec) on the same frames, both ways.
#include <gst/app/gstappsink.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/media/YuvToBgr.h"
#include "platform/media/internal/BgrConverter.h"
#include "platform/media/internal/FrameRegion.h"

namespace {

// Feeds the same frames to the fast BGR elements and to GStreamer's stock ones, then compares the
// resulting bytes. A pipeline test builds a launch string that splits one test picture with a tee,
// sets it playing, takes a Frame from each named appsink with Pull and hands the frames to
// ExpectClose or MeanDifference. The row loop test skips GStreamer and calls the conversion
// functions directly on pseudo-random planes, once per CPU level. The bad-frame test pushes
// hand-made buffers through a harness, because a pipeline could not deliver a damaged JPEG on
// demand.
struct Frame {
  int width = 0, height = 0, stride = 0;
  std::vector<unsigned char> bytes;
};

// Waits up to ten seconds for one sample from the named appsink. A missing sink, a timeout or a
// failed map leaves `bytes` empty, so callers must check sizes before they index.
Frame Pull(GstElement* pipeline, const char* name) {
  Frame f;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), name);
  if (!sink) return f;
  if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    gst_structure_get_int(s, "width", &f.width);
    gst_structure_get_int(s, "height", &f.height);
    // BGR rows are padded to a multiple of four bytes: 333 pixels take 999 bytes, and (999 + 3) &
    // ~3 gives 1000. The stride is computed here, not read from the sample.
    f.stride = (f.width * 3 + 3) & ~3;
    GstMapInfo map;
    if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
      // The bytes are copied because the mapped pointer ends with the unmap and the sample is
      // released below.
      f.bytes.assign(map.data, map.data + map.size);
      gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    }
    gst_sample_unref(sample);
  }
  // gst_bin_get_by_name returned a new reference, which has to be given back.
  gst_object_unref(sink);
  return f;
}

// Same size, and each byte within `worst` of the reference, `mean` on average.
void ExpectClose(const Frame& ref, const Frame& ours, int width, int height, int worst, double mean) {
  // A failed ASSERT leaves just this function, which is why it returns void. The size checks come
  // before the loop because it indexes both buffers with the same stride and offsets.
  ASSERT_EQ(ours.width, width);
  ASSERT_EQ(ours.height, height);
  ASSERT_EQ(ref.bytes.size(), ours.bytes.size());
  ASSERT_GE(ours.bytes.size(), std::size_t(ours.stride) * ours.height);
  int most = 0, wx = 0, wy = 0;
  double total = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x) {
      // The loop ends at width * 3, so row padding is not compared. At width 333 that skips one
      // byte of each 1000-byte row.
      const std::size_t i = std::size_t(y) * ours.stride + x;
      const int d = std::abs(int(ref.bytes[i]) - int(ours.bytes[i]));
      total += d;
      // The strict comparison keeps the first place where the largest difference occurs; x / 3
      // turns the byte column into a pixel column for the message.
      if (d > most) most = d, wx = x / 3, wy = y;
    }
  EXPECT_LE(most, worst) << "at " << wx << "," << wy;
  EXPECT_LT(total / (double(width) * height * 3), mean);
}

// Runs `desc` (appsinks "ref" and "ours") to the first frame of each.
void PullRefAndOurs(const std::string& desc, Frame* ref, Frame* ours) {
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
  ASSERT_NE(pipeline, nullptr) << (err ? err->message : "");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  *ref = Pull(pipeline, "ref");
  *ours = Pull(pipeline, "ours");
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// Makes one element of ours, so that its name is registered for launch lines.
bool Registers(GstElement* element) {
  if (!element) return false;
  gst_object_unref(element);
  return true;
}

// One row of the parameter table. The label becomes the test's name suffix, so it must be unique
// and made of characters that gtest accepts in a name.
struct ConvertCase {
  const char* label;
  const char* format;
  int width, height;
  const char* pattern;
  const char* colorimetry;  // empty: the caps' default for the size
};

class YuvToBgr : public ::testing::TestWithParam<ConvertCase> {};

// Both input formats; SD (BT.601) and HD (BT.709) defaults, full range, odd
// sizes; bars with hard colour edges, noise, and a smooth gradient.
TEST_P(YuvToBgr, SameFrameAsVideoconvert_WithinRounding) {
  const ConvertCase& c = GetParam();
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(Registers(quor::media::MakeYuvToBgrElement()));
  std::string caps = std::string("video/x-raw,format=") + c.format + ",width=" + std::to_string(c.width) +
                     ",height=" + std::to_string(c.height);
  if (*c.colorimetry) caps += std::string(",colorimetry=") + c.colorimetry;
  const std::string desc = std::string("videotestsrc num-buffers=1 pattern=") + c.pattern + " ! " + caps +
                           " ! tee name=t t. ! queue ! videoconvert ! video/x-raw,format=BGR ! appsink name=ref "
                           "t. ! queue ! quoryuvtobgr ! video/x-raw,format=BGR ! appsink name=ours";
  Frame ref, ours;
  PullRefAndOurs(desc, &ref, &ours);
  ASSERT_FALSE(HasFatalFailure());
  // videoconvert rounds its 8-bit matrix and chroma blends on its own way: a
  // few steps apart on saturated colour edges, none on average.
  ExpectClose(ref, ours, c.width, c.height, 4, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, YuvToBgr,
    ::testing::Values(ConvertCase{"Yuy2BarsVga", "YUY2", 640, 480, "smpte", ""},
                      ConvertCase{"Yuy2NoiseHd", "YUY2", 1920, 1080, "snow", ""},
                      ConvertCase{"Yuy2BarsHd", "YUY2", 1920, 1080, "smpte", ""},
                      ConvertCase{"Yuy2FullRange", "YUY2", 640, 480, "snow", "1:4:0:0"},
                      ConvertCase{"Yuy2OddSize", "YUY2", 333, 201, "smpte", ""},
                      ConvertCase{"I420BarsVga", "I420", 640, 480, "smpte", ""},
                      ConvertCase{"I420NoiseHd", "I420", 1280, 720, "snow", ""},
                      ConvertCase{"I420Gradient", "I420", 640, 480, "ball", ""},
                      ConvertCase{"I420OddSize", "I420", 333, 201, "snow", ""}),
    [](const auto& p) { return std::string(p.param.label); });

class BgrToI420 : public ::testing::TestWithParam<ConvertCase> {};

// The recording's conversion after the effect chain gives videoconvert's
// BT.601 planes (what an MP42 AVI is read as): bars with hard colour edges,
// noise, a gradient, HD, and odd sizes (a last column and row of chroma from
// one pixel or two).
TEST_P(BgrToI420, SamePlanesAsVideoconvert_WithinRounding) {
  const ConvertCase& c = GetParam();
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(Registers(quor::media::MakeBgrToI420Element()));
  const std::string size = ",width=" + std::to_string(c.width) + ",height=" + std::to_string(c.height);
  const std::string desc = std::string("videotestsrc num-buffers=1 pattern=") + c.pattern +
                           " ! video/x-raw,format=BGR" + size +
                           " ! tee name=t t. ! queue ! videoconvert ! video/x-raw,format=I420,colorimetry=bt601 ! "
                           "appsink name=ref t. ! queue ! quorbgrtoi420 ! video/x-raw,format=I420 ! appsink name=ours";
  Frame ref, ours;
  PullRefAndOurs(desc, &ref, &ours);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(ours.width, c.width);
  ASSERT_EQ(ours.height, c.height);
  ASSERT_EQ(ours.bytes.size(), ref.bytes.size()) << "the same plane layout";
  ASSERT_FALSE(ours.bytes.empty());
  // Each plane's pixels (not the rows' padding), in GStreamer's layout.
  GstVideoInfo info;
  ASSERT_TRUE(gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(c.width), guint(c.height)));
  int most = 0;
  std::size_t where = 0, count = 0;
  double total = 0;
  for (guint plane = 0; plane < 3; ++plane) {
    const int w = plane ? (c.width + 1) / 2 : c.width, h = plane ? (c.height + 1) / 2 : c.height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) +
                              std::size_t(y) * GST_VIDEO_INFO_PLANE_STRIDE(&info, plane) + std::size_t(x);
        const int d = std::abs(int(ref.bytes[i]) - int(ours.bytes[i]));
        total += d;
        ++count;
        if (d > most) most = d, where = i;
      }
  }
  EXPECT_LE(most, 3) << "at byte " << where << " of " << ours.bytes.size();
  EXPECT_LT(total / double(count), 0.6);
}

INSTANTIATE_TEST_SUITE_P(Frames, BgrToI420,
                         ::testing::Values(ConvertCase{"BarsVga", "BGR", 640, 480, "smpte", ""},
                                           ConvertCase{"NoiseHd", "BGR", 1920, 1080, "snow", ""},
                                           ConvertCase{"Gradient", "BGR", 640, 480, "ball", ""},
                                           ConvertCase{"OddSize", "BGR", 333, 201, "smpte", ""}),
                         [](const auto& p) { return std::string(p.param.label); });

// The row loops of every CPU level give the same bytes: the matrix built under
// a cap keeps the plain loops whatever the CPU has. Widths cover rows too
// short for a whole vector step, the pair at each end, odd widths (a last
// pixel without a partner) and steps that overlap the one before; matrices
// cover both ranges and sitings, and saturated noise reaches the clamps.
TEST(YuvToBgrLevels, PlainAndBestRowLoops_SameBytes) {
  using quor::pixels::CpuLevel;
  struct MatrixCase {
    const char* name;
    double kr, kb;
    bool fullRange;
  };
  const MatrixCase matrices[] = {{"BT.709", 0.2126, 0.0722, false},
                                 {"BT.601", 0.299, 0.114, false},
                                 {"BT.601 full range", 0.299, 0.114, true},
                                 {"BT.2020 full range", 0.2627, 0.0593, true}};
  for (const int width : {1, 2, 3, 17, 18, 19, 20, 21, 31, 34, 35, 36, 37, 38, 64, 333, 1920}) {
    const int height = 3;
    // The packed frame ends with its last row, so a load past it is out of bounds (ASan).
    std::vector<std::uint8_t> packed(std::size_t(width + 1) / 2 * 4 * height), luma(std::size_t(width) * height),
        chroma(std::size_t(width + 1) / 2 * ((height + 1) / 2) * 2);
    unsigned seed = 7u + unsigned(width);
    for (auto* v : {&packed, &luma, &chroma})
      for (auto& b : *v) b = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    // Row 1 at the extremes, so every clamp is taken.
    for (int x = 0; x < (width + 1) / 2 * 4; ++x) packed[std::size_t((width + 1) / 2 * 4 + x)] = (x * 7 % 5) < 2 ? 0 : 255;
    const int cStride = (width + 1) / 2;
    const std::uint8_t* u = chroma.data();
    const std::uint8_t* v = chroma.data() + chroma.size() / 2;
    for (const MatrixCase& mc : matrices)
      for (const bool cosited : {false, true}) {
        std::vector<std::uint8_t> out[2][2];  // [level][format]
        for (int l = 0; l < 2; ++l) {
          const quor::pixels::CpuLevelCap limit(l == 0 ? CpuLevel::kScalar : CpuLevel::kAvx2);
          const auto m = quor::media::YuvMatrix::Make(mc.kr, mc.kb, mc.fullRange, cosited);
          EXPECT_EQ(m.level, quor::pixels::BestCpuLevel());
          // Guard bytes past the frame (compared too) catch a store beyond its last pixel.
          for (auto& o : out[l]) o.assign(std::size_t(width) * 3 * height + 64, 0xA5);
          quor::media::YuvRows rows;
          quor::media::Yuy2ToBgr(packed.data(), (width + 1) / 2 * 4, out[l][0].data(), width * 3, width, height, m,
                                 rows);
          quor::media::I420ToBgr(luma.data(), width, u, cStride, v, cStride, out[l][1].data(), width * 3, width, height,
                                 m, rows);
        }
        const std::string what = std::string(mc.name) + " width " + std::to_string(width) + (cosited ? " cosited" : "");
        EXPECT_EQ(out[0][0], out[1][0]) << "YUY2 " << what;
        EXPECT_EQ(out[0][1], out[1][1]) << "I420 " << what;
      }
  }
}

// Mean absolute difference of two BGR frames of one size.
double MeanDifference(const Frame& a, const Frame& b) {
  // Uses the size and stride of `a` for both frames, so `b` must hold as many bytes, and `a` must
  // not be empty or the final division is 0 / 0.
  double total = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width * 3; ++x) {
      const std::size_t i = std::size_t(y) * a.stride + x;
      total += std::abs(int(a.bytes[i]) - int(b.bytes[i]));
    }
  return total / (double(a.width) * a.height * 3);
}

// JPEG frames decoded straight into BGR are as close to the camera's picture
// as jpegdec and videoconvert get, and close to what they give: 4:2:0 and
// 4:2:2 frames (as cameras send), odd sizes.
TEST(JpegToBgr, AsCloseToThePictureAsJpegdecAndVideoconvert) {
  gst_init(nullptr, nullptr);
  GstElement* probe = quor::media::MakeJpegToBgrElement();
  ASSERT_NE(probe, nullptr);
  gst_object_unref(probe);
  struct Case { const char* format; int width, height; const char* pattern; };
  for (const Case& c : {Case{"I420", 640, 480, "smpte"}, Case{"Y42B", 1920, 1080, "smpte"},
                        Case{"I420", 333, 201, "ball"}, Case{"Y42B", 64, 48, "snow"}}) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    // The first tee keeps the uncompressed picture and the second gives both decoders the same
    // JPEG, so the encoder's loss is common to both. The last branch has no caps filter: the size
    // checks see what quorjpegtobgr itself puts out.
    const std::string desc = std::string("videotestsrc num-buffers=1 pattern=") + c.pattern +
                             " ! video/x-raw,format=" + c.format + ",width=" + std::to_string(c.width) +
                             ",height=" + std::to_string(c.height) +
                             " ! tee name=s s. ! queue ! videoconvert ! video/x-raw,format=BGR ! appsink name=picture "
                             "s. ! queue ! jpegenc ! tee name=t t. ! queue ! jpegdec ! videoconvert ! "
                             "video/x-raw,format=BGR ! appsink name=ref t. ! queue ! quorjpegtobgr ! appsink name=ours";
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
    ASSERT_NE(pipeline, nullptr) << (err ? err->message : "");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const Frame picture = Pull(pipeline, "picture"), ref = Pull(pipeline, "ref"), ours = Pull(pipeline, "ours");
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // The two upsample chroma and round their matrices apart: close on average.
    ExpectClose(ref, ours, c.width, c.height, 255, 1.5);
    ASSERT_EQ(picture.bytes.size(), ours.bytes.size());
    // Judged against the original picture, with some slack: if jpegdec's mean error is 2.0, ours
    // may reach 2.4. The fixed 0.2 matters when the reference error is close to zero.
    EXPECT_LE(MeanDifference(picture, ours), MeanDifference(picture, ref) * 1.1 + 0.2);
  }
}

// A truncated or foreign frame, as a camera sometimes sends, is dropped and
// the stream goes on with the next good one: whole frames, and parts of
// frames asked for from downstream (decoded another way).
TEST(JpegToBgr, BadFrame_DroppedAndTheNextDecodes) {
  gst_init(nullptr, nullptr);
  GstHarness* enc = gst_harness_new_parse("videotestsrc num-buffers=1 ! video/x-raw,format=I420,width=64,height=48 ! jpegenc");
  gst_harness_play(enc);
  GstBuffer* jpeg = gst_harness_pull(enc);
  ASSERT_NE(jpeg, nullptr);
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(jpeg, &map, GST_MAP_READ));
  const std::vector<guint8> bytes(map.data, map.data + map.size);
  gst_buffer_unmap(jpeg, &map);
  const std::vector<guint8> garbage(200, 0x5A);
  // A header whose quantization tables became comments: it passes the header
  // check and fails once the decode starts.
  std::vector<guint8> noTables = bytes;
  for (std::size_t i = 0; i + 1 < noTables.size(); ++i)
    if (noTables[i] == 0xFF && noTables[i + 1] == 0xDB) noTables[i + 1] = 0xFE;
  ASSERT_NE(noTables, bytes);
  for (const bool part : {false, true}) {
    SCOPED_TRACE(part ? "part" : "whole");
    GstElement* dec = quor::media::MakeJpegToBgrElement();
    ASSERT_NE(dec, nullptr);
    GstHarness* h = gst_harness_new_with_element(dec, "sink", "src");
    gst_object_unref(dec);
    if (part) gst_harness_add_propose_allocation_meta(h, quor::media::region_meta::Api(), nullptr);
    gst_harness_set_src_caps_str(h, "image/jpeg,width=64,height=48,framerate=30/1");
    if (part) {
      EXPECT_TRUE(gst_harness_push_upstream_event(h, quor::media::MakeNeededRegionEvent({8, 8, 32, 24})));
    }
    for (const std::vector<guint8>& bad : {std::vector<guint8>(bytes.begin(), bytes.begin() + 20), garbage, noTables}) {
      EXPECT_EQ(gst_harness_push(h, gst_buffer_new_memdup(bad.data(), bad.size())), GST_FLOW_OK);
      EXPECT_EQ(gst_harness_buffers_received(h), 0u);
    }
    EXPECT_EQ(gst_harness_push(h, gst_buffer_ref(jpeg)), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(gst_buffer_get_size(out), gsize((64 * 3 + 3) & ~3) * 48);
    quor::media::FrameRect valid;
    EXPECT_EQ(quor::media::GetValidRegion(out, &valid), part);
    if (part) {
      EXPECT_EQ(valid, (quor::media::FrameRect{8, 8, 32, 24}));
    }
    gst_buffer_unref(out);
    gst_harness_teardown(h);
  }
  gst_buffer_unref(jpeg);
  gst_harness_teardown(enc);
}

// A w x h test picture in `format` (4:2:0 or 4:2:2, as cameras send), as JPEG.
std::vector<guint8> EncodeJpeg(int w, int h, const char* format, const char* pattern) {
  const std::string desc = std::string("videotestsrc num-buffers=1 pattern=") + pattern + " ! video/x-raw,format=" +
                           format + ",width=" + std::to_string(w) + ",height=" + std::to_string(h) + " ! jpegenc";
  GstHarness* enc = gst_harness_new_parse(desc.c_str());
  gst_harness_play(enc);
  GstBuffer* jpeg = gst_harness_pull(enc);
  std::vector<guint8> bytes;
  GstMapInfo map;
  if (jpeg && gst_buffer_map(jpeg, &map, GST_MAP_READ)) {
    bytes.assign(map.data, map.data + map.size);
    gst_buffer_unmap(jpeg, &map);
  }
  if (jpeg) gst_buffer_unref(jpeg);
  gst_harness_teardown(enc);
  return bytes;
}

// A decoder in a harness, its caps saying `caps`.
GstHarness* NewJpegDecoder(const char* caps) {
  GstElement* dec = quor::media::MakeJpegToBgrElement();
  if (!dec) return nullptr;
  GstHarness* h = gst_harness_new_with_element(dec, "sink", "src");
  gst_object_unref(dec);
  gst_harness_set_src_caps_str(h, caps);
  return h;
}

// One output frame: its caps' size, whether it was marked partial, and its rows as packed BGR.
struct Decoded {
  int width = 0, height = 0;
  bool partial = false;
  std::vector<guint8> rows;
};

Decoded PushAndPullJpeg(GstHarness* h, const std::vector<guint8>& jpeg, GstClockTime pts) {
  Decoded d;
  GstBuffer* in = gst_buffer_new_memdup(jpeg.data(), jpeg.size());
  GST_BUFFER_PTS(in) = pts;
  EXPECT_EQ(gst_harness_push(h, in), GST_FLOW_OK);
  GstBuffer* out = gst_harness_try_pull(h);
  if (!out) return d;
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  GstVideoInfo info;
  if (caps && gst_video_info_from_caps(&info, caps)) {
    d.width = GST_VIDEO_INFO_WIDTH(&info);
    d.height = GST_VIDEO_INFO_HEIGHT(&info);
    quor::media::FrameRect r;
    d.partial = quor::media::GetValidRegion(out, &r);
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, out, GST_MAP_READ)) {
      const auto* data = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
      for (int y = 0; y < d.height; ++y) {
        const guint8* row = data + std::ptrdiff_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        d.rows.insert(d.rows.end(), row, row + d.width * 3);
      }
      gst_video_frame_unmap(&frame);
    }
  }
  if (caps) gst_caps_unref(caps);
  gst_buffer_unref(out);
  return d;
}

// A camera that changes its frame size without new caps: the decoder follows
// each frame's own size (an odd width, whose rows are padded, included), its
// pictures the same as a decoder started at that size, and back again. A
// request for a part was for the old size: frames come whole until the
// reversal, seeing the new caps, asks again.
TEST(JpegToBgr, SizeChangeMidStream_RenegotiatesAndDecodesOn) {
  gst_init(nullptr, nullptr);
  struct Size { int w, h; };
  const Size sizes[] = {{64, 48}, {333, 201}, {64, 48}, {160, 120}};
  std::vector<std::vector<guint8>> jpegs;
  std::vector<Decoded> expected;
  for (const Size& z : sizes) {
    jpegs.push_back(EncodeJpeg(z.w, z.h, "I420", "smpte"));
    ASSERT_FALSE(jpegs.back().empty());
    const std::string caps = "image/jpeg,width=" + std::to_string(z.w) + ",height=" + std::to_string(z.h) +
                             ",framerate=30/1";
    GstHarness* fresh = NewJpegDecoder(caps.c_str());
    ASSERT_NE(fresh, nullptr);
    expected.push_back(PushAndPullJpeg(fresh, jpegs.back(), 0));
    gst_harness_teardown(fresh);
    ASSERT_EQ(expected.back().width, z.w);
  }
  GstHarness* h = NewJpegDecoder("image/jpeg,width=64,height=48,framerate=30/1");
  ASSERT_NE(h, nullptr);
  gst_harness_add_propose_allocation_meta(h, quor::media::region_meta::Api(), nullptr);
  EXPECT_TRUE(gst_harness_push_upstream_event(h, quor::media::MakeNeededRegionEvent({8, 8, 32, 24})));
  GstClockTime pts = 0;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(sizes[i].w) + "x" +
                   std::to_string(sizes[i].h));
      const Decoded got = PushAndPullJpeg(h, jpegs[i], pts += GST_SECOND / 30);
      ASSERT_EQ(got.width, sizes[i].w) << "no frame, or not at the frame's own size";
      EXPECT_EQ(got.height, sizes[i].h);
      // Only the first frame, at the caps' size, was asked for in part.
      EXPECT_EQ(got.partial, round == 0 && i == 0);
      if (!got.partial) {
        EXPECT_TRUE(got.rows == expected[i].rows);
      }
      // The same size twice: no renegotiation, the same picture.
      const Decoded again = PushAndPullJpeg(h, jpegs[i], pts += GST_SECOND / 30);
      EXPECT_EQ(again.width, sizes[i].w);
      EXPECT_TRUE(again.rows == expected[i].rows || again.partial);
    }
  }
  // Asked again at the new size: parts again.
  EXPECT_TRUE(gst_harness_push_upstream_event(h, quor::media::MakeNeededRegionEvent({16, 16, 64, 48})));
  EXPECT_TRUE(PushAndPullJpeg(h, jpegs.back(), pts += GST_SECOND / 30).partial);
  gst_harness_teardown(h);
}

// Damaged frames are dropped and the stream goes on, until more come in a
// row than max-errors allows (a good frame starts the count again): then the
// flow fails with an error on the bus. The default allows any number, as a
// camera's preview must not stop for its damaged frames.
TEST(JpegToBgr, CorruptFrames_BelowMaxErrorsDropped_AboveAnError) {
  gst_init(nullptr, nullptr);
  const std::vector<guint8> good = EncodeJpeg(64, 48, "Y42B", "ball");
  ASSERT_FALSE(good.empty());
  // Passes the header check and fails in the decode, while no earlier frame left its tables behind.
  std::vector<guint8> noTables = good;
  for (std::size_t i = 0; i + 1 < noTables.size(); ++i)
    if (noTables[i] == 0xFF && noTables[i + 1] == 0xDB) noTables[i + 1] = 0xFE;
  const std::vector<guint8> truncated(good.begin(), good.begin() + 20);  // (half a frame shows, as a warning)
  const std::vector<guint8> garbage(200, 0x5A);
  // g good, n no tables, t cut in the header, x not JPEG.
  struct Case { int maxErrors; const char* frames; };
  const Case cases[] = {{-1, "nnnnnxxxxxxtttttttg"}, {2, "gxtgtxgxtg"}, {2, "gxtx"}, {0, "gt"}, {0, "n"},
                        {3, "gxxxtg"}, {1, "ng"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("max-errors ") + std::to_string(c.maxErrors) + ", " + c.frames);
    GstHarness* h = NewJpegDecoder("image/jpeg,width=64,height=48,framerate=30/1");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(g_object_class_find_property(G_OBJECT_GET_CLASS(h->element), "max-errors"), nullptr);
    g_object_set(h->element, "max-errors", c.maxErrors, nullptr);
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);
    int inARow = 0, decoded = 0, expectedDecoded = 0;
    bool failed = false;
    for (const char* f = c.frames; *f && !failed; ++f) {
      const std::vector<guint8>& bytes = *f == 'g' ? good : *f == 'n' ? noTables : *f == 't' ? truncated : garbage;
      inARow = *f == 'g' ? 0 : inARow + 1;
      const bool tooMany = c.maxErrors >= 0 && inARow > c.maxErrors;
      const GstFlowReturn ret = gst_harness_push(h, gst_buffer_new_memdup(bytes.data(), bytes.size()));
      EXPECT_EQ(ret, tooMany ? GST_FLOW_ERROR : GST_FLOW_OK) << "frame " << (f - c.frames);
      failed = tooMany;
      if (*f == 'g') ++expectedDecoded;
      while (GstBuffer* out = gst_harness_try_pull(h)) {
        ++decoded;
        gst_buffer_unref(out);
      }
    }
    EXPECT_EQ(decoded, expectedDecoded);
    const bool last = c.maxErrors >= 0 && inARow > c.maxErrors;
    GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    EXPECT_EQ(error != nullptr, last);
    if (error) gst_message_unref(error);
    gst_element_set_bus(h->element, nullptr);
    gst_object_unref(bus);
    gst_harness_teardown(h);
  }
}

// QoS: a frame already later than downstream can show is not decoded; the
// next one in time is.
TEST(JpegToBgr, LateFrame_SkippedUndecoded) {
  gst_init(nullptr, nullptr);
  const std::vector<guint8> jpeg = EncodeJpeg(64, 48, "I420", "smpte");
  ASSERT_FALSE(jpeg.empty());
  GstHarness* h = NewJpegDecoder("image/jpeg,width=64,height=48,framerate=30/1");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(PushAndPullJpeg(h, jpeg, 0).width, 64);
  // Downstream showed the frame of 1 s a tenth of a second late.
  EXPECT_TRUE(gst_harness_push_upstream_event(h, gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 1.5, GST_SECOND / 10,
                                                                   GST_SECOND)));
  EXPECT_EQ(PushAndPullJpeg(h, jpeg, GST_SECOND / 2).width, 0) << "a late frame was decoded";
  EXPECT_EQ(PushAndPullJpeg(h, jpeg, 3 * GST_SECOND).width, 64);
  gst_harness_teardown(h);
}

}  // namespace
