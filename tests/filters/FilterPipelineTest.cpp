#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "contracts/QuorFilters.h"
#include "filters/FilterClasses.h"
#include "filters/FilterTestGst.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "platform/media/internal/Filter.h"

namespace {

using namespace quor::filters::testing;

constexpr int kFrames = 1000;
constexpr int kWidth = 96, kHeight = 72;
// The source is uniform red, the frame picture uniform opaque green, the caption blue.
constexpr int kLevel = 200;

// Checks one frame: the background is wholly the video (no green) or wholly
// the picture (no red): never a frame torn between two settings; and every
// pixel is background blended with the caption only, so the channels always
// sum to the level (within rounding).
bool FrameIsWhole(const std::uint8_t* data, int stride, std::string* why) {
  bool sawRed = false, sawGreen = false;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = data + y * stride + x * 3;  // BGR
      const int b = p[0], g = p[1], r = p[2];
      sawRed |= r > 0;
      sawGreen |= g > 0;
      if (std::abs(r + g + b - kLevel) > 3) {
        *why = "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
        return false;
      }
    }
  if (sawRed && sawGreen) {
    *why = "video and picture mixed in one frame";
    return false;
  }
  return true;
}

TEST(QuorFiltersPipeline, SettingsChangedWhileStreaming_1000FramesAllArriveWhole) {
  InitGstOnce();
  quor::filters::RegisterQuorFilterClasses();
  ComPtr<IBaseFilter> overlay, reversal;
  ASSERT_EQ(CoCreateInstance(CLSID_QuorOverlay, nullptr, CLSCTX_INPROC_SERVER, IBaseFilter::kIid,
                             reinterpret_cast<void**>(overlay.GetAddressOf())), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_QuorReversal, nullptr, CLSCTX_INPROC_SERVER, IBaseFilter::kIid,
                             reinterpret_cast<void**>(reversal.GetAddressOf())), S_OK);
  ComPtr<IQuorFilter> ovl;
  ComPtr<IQuorReversal> rev;
  ASSERT_EQ(overlay.As(&ovl), S_OK);
  ASSERT_EQ(reversal.As(&rev), S_OK);

  // videotestsrc ! BGR ! [Quor Reversal] ! [Quor Overlay] ! appsink, the two filters' own bins in the preview's order.
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  ASSERT_TRUE(src && caps && sink);
  g_object_set(src, "num-buffers", kFrames, "foreground-color", 0xFFC80000u, nullptr);
  gst_util_set_object_arg(G_OBJECT(src), "pattern", "solid-color");
  GstCaps* c = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width", G_TYPE_INT, kWidth,
                                   "height", G_TYPE_INT, kHeight, "framerate", GST_TYPE_FRACTION, 1000, 1, nullptr);
  g_object_set(caps, "caps", c, nullptr);
  gst_caps_unref(c);
  g_object_set(sink, "sync", FALSE, "max-buffers", 2u, nullptr);  // streaming keeps pace with the pulls
  GstElement* ovlBin = quor::media::FilterFromInterface(overlay.Get())->Bin();
  GstElement* revBin = quor::media::FilterFromInterface(reversal.Get())->Bin();
  gst_bin_add_many(GST_BIN(pipeline), src, caps, GST_ELEMENT(gst_object_ref(revBin)),
                   GST_ELEMENT(gst_object_ref(ovlBin)), sink, nullptr);
  ASSERT_TRUE(gst_element_link_many(src, caps, revBin, ovlBin, sink, nullptr));

  // The caption: a solid 30x10 block; the picture: opaque green, all fourth bytes equal.
  std::vector<BYTE> mask(30 * 10, 1);
  std::vector<BYTE> picture(kWidth * kHeight * 4);
  for (std::size_t i = 0; i < picture.size(); i += 4) picture[i + 1] = kLevel;
  ovl->SetImageSize(kWidth, kHeight);
  rev->SetImageSize(kWidth, kHeight);

  // The settings thread and the streaming run in lockstep, however busy the
  // machine: each change waits for a frame pulled after it (so every change
  // meets frames on their way), and each pulled frame waits for a change made
  // after it. The frames being processed meanwhile see the changes land.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int changes = 0, pulled = 0;
  std::thread ui([&] {
    unsigned seed = 12345;
    std::unique_lock lock(m);
    while (!done) {
      lock.unlock();
      seed = seed * 1103515245u + 12345u;
      const unsigned r = seed >> 8;
      switch (r % 5) {
        case 0:
          ovl->SetFrameImage(r & 0x100 ? picture.data() : nullptr, kWidth, kHeight);
          break;
        case 1:
          ovl->SetTextMask(r & 0x100 ? mask.data() : nullptr, 30, 10, RGB(0, 0, kLevel));
          break;
        case 2:  // the four reversal calls, together, as the program makes them
          rev->SetImageSize(kWidth, kHeight);
          rev->SetVerticalFlip((r >> 9) & 1);
          rev->SetHorizontalFlip((r >> 10) & 1);
          rev->SetMosaicWidth(static_cast<int>((r >> 11) % 25));
          break;
        default:
          rev->SetZoomFactor(static_cast<int>(1 + (r >> 11) % 4));
          break;
      }
      lock.lock();
      const int seen = pulled;
      ++changes;
      cv.notify_all();
      cv.wait(lock, [&] { return done || pulled > seen; });
    }
  });

  ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);
  int frames = 0;
  std::string failure;
  GstClockTime expectedPts = 0;
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_READ);
    std::string why;
    if (failure.empty() && GST_BUFFER_PTS(buf) != expectedPts) failure = "frame " + std::to_string(frames) + " missing";
    if (failure.empty() && !FrameIsWhole(map.data, GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), &why))
      failure = "frame " + std::to_string(frames) + ": " + why;
    gst_buffer_unmap(buf, &map);
    expectedPts += GST_SECOND / 1000;
    gst_sample_unref(sample);
    ++frames;
    std::unique_lock lock(m);
    ++pulled;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return changes >= pulled; }) && failure.empty())
      failure = "the settings thread stalled";
  }
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  ui.join();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_bin_remove_many(GST_BIN(pipeline), ovlBin, revBin, nullptr);
  gst_object_unref(pipeline);

  EXPECT_EQ(frames, kFrames);
  EXPECT_EQ(failure, "");
  EXPECT_GE(changes, kFrames);  // one change at least between any two frames pulled
}

}  // namespace
