// quorrowlayout in a harness: frames in a driver's tight row layout come out
// in GStreamer's with every byte of every row, frames already in it pass
// untouched, and the element tells its source that any layout is taken.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/media/devices/RowLayout.h"

namespace {

// Feeds hand-built video frames through the row layout element in a GStreamer harness and checks
// what comes out. TightFrame fills a buffer with Pattern bytes in rows without padding, Harness
// wraps the element with fixed caps, and the parameterised test recomputes Pattern for each plane,
// row and byte of the output. The remaining tests push frames that need no change and compare
// buffer addresses, or send the element an allocation query. GStreamer must be initialised first,
// which the global environment here does before any test runs.
class GstInit : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GstInit);

// The value depends on plane, row and column, so a byte taken from a neighbouring row or plane
// shows up. Plane 1, row 2, byte 3 gives 37 + 14 + 3 = 54; larger sums wrap at 256.
std::uint8_t Pattern(int plane, int y, int x) { return std::uint8_t(plane * 37 + y * 7 + x); }

// A frame of `info`'s format and size with the driver's tight rows (each
// plane's rows as long as its pixels), described by a video meta.
GstBuffer* TightFrame(const GstVideoInfo& info) {
  const GstVideoFormatInfo* f = info.finfo;
  gsize offset[GST_VIDEO_MAX_PLANES] = {};
  gint stride[GST_VIDEO_MAX_PLANES] = {};
  gsize size = 0;
  for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); ++p) {
    // The first component stored in the plane gives its subsampling and pixel stride. In NV12,
    // plane 1 holds two interleaved components, and either would do.
    const int comp = [&] {
      gint c[GST_VIDEO_MAX_COMPONENTS];
      gst_video_format_info_component(f, p, c);
      return c[0];
    }();
    const int w = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(f, comp, GST_VIDEO_INFO_WIDTH(&info));
    const int h = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(f, comp, GST_VIDEO_INFO_HEIGHT(&info));
    offset[p] = size;
    // NV12 at 1366x768 gives 1366 * 1 for luma and 683 * 2 = 1366 for chroma, where GStreamer's
    // default stride is 1368.
    stride[p] = w * GST_VIDEO_FORMAT_INFO_PSTRIDE(f, comp);
    size += gsize(stride[p]) * h;
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&info); ++p) {
    const gsize end = p + 1 < GST_VIDEO_INFO_N_PLANES(&info) ? offset[p + 1] : size;
    for (gsize i = offset[p]; i < end; ++i)
      map.data[i] = Pattern(int(p), int((i - offset[p]) / stride[p]), int((i - offset[p]) % stride[p]));
  }
  gst_buffer_unmap(buffer, &map);
  // The tight strides and offsets travel in this meta; the caps alone would describe the padded
  // layout.
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                 GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                 GST_VIDEO_INFO_N_PLANES(&info), offset, stride);
  // Arbitrary marks that the test looks for on the output, to see that the buffer's metadata
  // survives the copy.
  GST_BUFFER_PTS(buffer) = 5 * GST_SECOND;
  GST_BUFFER_OFFSET(buffer) = 41;
  return buffer;
}

GstHarness* Harness(const char* caps) {
  GstElement* element = quor::media::MakeRowLayoutElement();
  GstHarness* h = gst_harness_new_with_element(element, "sink", "src");
  gst_object_unref(element);  // the harness holds it
  gst_harness_set_caps_str(h, caps, caps);
  return h;
}

struct TightCase {
  const char* caps;
};

class RowLayoutTight : public ::testing::TestWithParam<TightCase> {};

// Formats whose tight rows differ from GStreamer's padded ones.
TEST_P(RowLayoutTight, TightRows_ComeOutInGStreamersLayoutWithEveryRowsBytes) {
  GstCaps* caps = gst_caps_from_string(GetParam().caps);
  GstVideoInfo info;
  ASSERT_TRUE(gst_video_info_from_caps(&info, caps));
  gst_caps_unref(caps);
  GstHarness* h = Harness(GetParam().caps);
  GstBuffer* in = TightFrame(info);
  // Guards the case itself: with equal sizes the rows would need no rearranging and the checks
  // below would prove nothing.
  ASSERT_LT(gst_buffer_get_size(in), GST_VIDEO_INFO_SIZE(&info)) << "the case's rows are not tighter";
  GstBuffer* out = gst_harness_push_and_pull(h, in);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(gst_buffer_get_size(out), GST_VIDEO_INFO_SIZE(&info));
  // Without a meta the buffer is read by the default layout of its caps, which is also how
  // gst_video_frame_map finds the rows below.
  EXPECT_EQ(gst_buffer_get_video_meta(out), nullptr);
  EXPECT_EQ(GST_BUFFER_PTS(out), 5 * GST_SECOND);
  EXPECT_EQ(GST_BUFFER_OFFSET(out), 41u);
  GstVideoFrame frame;
  ASSERT_TRUE(gst_video_frame_map(&frame, &info, out, GST_MAP_READ));
  // Counts each differing byte but reports the first five, so one shifted row does not flood the
  // log.
  int wrong = 0;
  for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
    const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
    const int comp = [&] {
      gint c[GST_VIDEO_MAX_COMPONENTS];
      gst_video_format_info_component(info.finfo, p, c);
      return c[0];
    }();
    // Pixel bytes without the padding at the row's end, whose content is left unchecked.
    const int rowBytes = GST_VIDEO_FRAME_COMP_WIDTH(&frame, comp) * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, comp);
    for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, comp); ++y)
      for (int x = 0; x < rowBytes; ++x)
        if (data[y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p) + x] != Pattern(int(p), y, x) && wrong++ < 5)
          ADD_FAILURE() << "plane " << p << " row " << y << " byte " << x;
  }
  gst_video_frame_unmap(&frame);
  EXPECT_EQ(wrong, 0);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// Each width makes some stride round up to a multiple of 4: 1366 to 1368, 642 to 644, RGB's 642 *
// 3 = 1926 to 1928. At 1364 the luma rows already fit, and just the chroma rows of I420 and YV12
// grow, from 682 to 684.
INSTANTIATE_TEST_SUITE_P(Formats, RowLayoutTight,
                         ::testing::Values(TightCase{"video/x-raw,format=NV12,width=1366,height=768"},
                                           TightCase{"video/x-raw,format=NV12,width=642,height=480"},
                                           TightCase{"video/x-raw,format=I420,width=1366,height=768"},
                                           TightCase{"video/x-raw,format=I420,width=1364,height=768"},
                                           TightCase{"video/x-raw,format=YV12,width=1364,height=768"},
                                           TightCase{"video/x-raw,format=GRAY8,width=1366,height=768"},
                                           TightCase{"video/x-raw,format=RGB,width=642,height=480"}));

// Frames in GStreamer's layout, with or without a meta, and frames that are
// not raw video go on as they came: the same buffer, nothing copied.
TEST(RowLayout, FramesAlreadyInGStreamersLayoutOrNotRaw_PassUntouched) {
  {
    GstHarness* h = Harness("video/x-raw,format=NV12,width=640,height=480");
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, 640, 480);
    GstBuffer* tight = TightFrame(info);  // 640 wide: tight is GStreamer's layout too
    ASSERT_EQ(gst_buffer_get_size(tight), GST_VIDEO_INFO_SIZE(&info));
    // Pushing gives a reference away. The extra one keeps `tight` alive, so equal addresses mean
    // the same buffer and not a new one in reused memory.
    GstBuffer* out = gst_harness_push_and_pull(h, gst_buffer_ref(tight));
    EXPECT_EQ(out, tight);
    gst_buffer_unref(out);
    gst_buffer_unref(tight);
    // The same size without a meta, so the default layout is implied.
    GstBuffer* bare = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    out = gst_harness_push_and_pull(h, gst_buffer_ref(bare));
    EXPECT_EQ(out, bare);
    gst_buffer_unref(out);
    gst_buffer_unref(bare);
    gst_harness_teardown(h);
  }
  GstHarness* h = Harness("image/jpeg,width=640,height=480");
  // A compressed frame's size has no relation to its width and height, so it must not be measured
  // against a raw layout.
  GstBuffer* jpeg = gst_buffer_new_allocate(nullptr, 1000, nullptr);
  GstBuffer* out = gst_harness_push_and_pull(h, gst_buffer_ref(jpeg));
  EXPECT_EQ(out, jpeg);
  gst_buffer_unref(out);
  gst_buffer_unref(jpeg);
  gst_harness_teardown(h);
}

// The source may hand frames with a meta, whatever its consumers say.
TEST(RowLayout, AllocationQuery_AnswersThatAVideoMetaIsTaken) {
  GstHarness* h = Harness("video/x-raw,format=NV12,width=1366,height=768");
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=NV12,width=1366,height=768");
  GstQuery* query = gst_query_new_allocation(caps, TRUE);
  gst_caps_unref(caps);
  // The harness's srcpad is linked to the element's sink, so this asks the element what a source
  // upstream of it would ask.
  ASSERT_TRUE(gst_pad_peer_query(h->srcpad, query));
  EXPECT_TRUE(gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr));
  gst_query_unref(query);
  gst_harness_teardown(h);
}

}  // namespace
