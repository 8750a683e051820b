/*
 * Pushes known frames through the overlay and reversal elements and compares what comes out with
 * pictures computed on the CPU by small reference helpers. Each test makes an element, wraps it in
 * a harness, sends a format, changes settings through the C setters or GObject properties, then
 * pushes frames and compares. The overlay tests build their expected picture in layers, the frame
 * picture first and the caption over it. The reversal tests zoom, then flip, then apply the
 * mosaic. Besides pixels, the tests check passthrough, which memory the output uses, and that
 * settings outlast a change of size or a stop.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "filters/FilterTestGst.h"
#include "filters/GstQuorOverlay.h"
#include "filters/GstQuorReversal.h"
#include "filters/kernels/Overlay.h"

namespace {

using namespace quor::filters::testing;
namespace k = quor::kernels;
namespace px = quor::pixels;

// Every format the elements take, with the layout the test expects of it.
const FormatCase kFormats[] = {{"BGR", px::kBgr24},   {"RGB", px::kRgb24},   {"BGRx", px::kBgrx32}, {"BGRA", px::kBgrx32},
                               {"RGBx", px::kRgbx32}, {"RGBA", px::kRgbx32}, {"xRGB", px::kXrgb32}, {"ARGB", px::kXrgb32},
                               {"xBGR", px::kXbgr32}, {"ABGR", px::kXbgr32}};

// Initialises GStreamer before the factory lookup. A failed lookup is recorded but null is still
// returned, because ASSERT_NE cannot be used in a function that returns a value.
GstElement* Make(const char* factory) {
  InitGstOnce();
  GstElement* e = gst_element_factory_make(factory, nullptr);
  EXPECT_NE(e, nullptr);
  return e;
}

// A caption mask with a hole pattern, and what it must do to a frame.
struct TestCaption {
  // Both sizes must stay declared before mask, since members are initialised in declaration order
  // and the constructor computes the mask size from them. The width is no multiple of 3, so the
  // holes shift from row to row: columns 1, 4, 7, 10 in row 0, but 2, 5, 8 in row 1. A wrong row
  // stride therefore shows.
  int width = 11, height = 4;
  std::vector<std::uint8_t> mask;
  TestCaption() : mask(static_cast<std::size_t>(width) * height) {
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = (i % 3) != 1;
  }
  // Paints the caption on a copy of the given picture, leaving the holes as they were. Passing a
  // picture that already holds the frame overlay gives the stacked result. The position comes from
  // the kernels' own helpers, so it follows the video size.
  Image Expected(const Image& video, int r, int g, int b) const {
    Image e = video;
    const int left = k::CaptionLeft(video.width, width), top = k::CaptionTop(video.height, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (mask[y * width + x]) e.Set(left + x, top + y, r, g, b, 255);
    return e;
  }
};

// A frame picture of one opaque colour with a transparent left half (fourth bytes differ, so they are opacity).
std::vector<std::uint8_t> HalfPicture(int w, int h, int r, int g, int b) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(static_cast<std::size_t>(y) * w + x) * 4];
      // Bytes are blue, green, red, opacity, whatever the video format is. With w = 24, columns 0
      // to 11 get opacity 0 and columns 12 to 23 get 255.
      q[0] = std::uint8_t(b), q[1] = std::uint8_t(g), q[2] = std::uint8_t(r), q[3] = x < w / 2 ? 0 : 255;
    }
  return p;
}

// What HalfPicture must do to a frame of its own size. Both split at width / 2 rounded down, so
// the two must change together.
Image WithRightHalf(const Image& video, int r, int g, int b) {
  Image e = video;
  for (int y = 0; y < video.height; ++y)
    for (int x = video.width / 2; x < video.width; ++x) e.Set(x, y, r, g, b, 255);
  return e;
}

TEST(QuorOverlayElement, EveryFormat_CaptionAndFrameLandInTheRightBytes) {
  for (const FormatCase& f : kFormats) {
    GstElement* e = Make("quoroverlay");
    Harness h(e);
    h.SetFormat(f.name, 24, 20);
    const Image video = CoordinateImage(24, 20, f.layout);
    const TestCaption cap;
    // The colour holds red in its low byte: 0x00302010 is red 0x10, green 0x20, blue 0x30, the
    // order Expected takes them in.
    ASSERT_TRUE(gst_quor_overlay_set_text_mask(GST_QUOR_OVERLAY(e), cap.mask.data(), cap.width, cap.height, 0x00302010));
    EXPECT_TRUE(ImagesMatch(h.Push(video), cap.Expected(video, 0x10, 0x20, 0x30), std::string("caption_") + f.name));
    const auto pic = HalfPicture(24, 20, 200, 100, 50);
    // The caption goes first, so the next comparison sees the frame picture alone.
    ASSERT_TRUE(gst_quor_overlay_set_text_mask(GST_QUOR_OVERLAY(e), nullptr, 0, 0, 0));
    ASSERT_TRUE(gst_quor_overlay_set_frame_image(GST_QUOR_OVERLAY(e), pic.data(), 24, 20));
    EXPECT_TRUE(ImagesMatch(h.Push(video), WithRightHalf(video, 200, 100, 50), std::string("frame_") + f.name));
  }
}

TEST(QuorOverlayElement, NullRemovesFrameAndCaption_VideoRestoredExactly) {
  GstElement* e = Make("quoroverlay");
  Harness h(e);
  h.SetFormat("BGR", 32, 24);
  const Image video = RandomImage(32, 24, px::kBgr24, 1);
  const TestCaption cap;
  const auto pic = HalfPicture(32, 24, 9, 8, 7);
  gst_quor_overlay_set_frame_image(GST_QUOR_OVERLAY(e), pic.data(), 32, 24);
  gst_quor_overlay_set_text_mask(GST_QUOR_OVERLAY(e), cap.mask.data(), cap.width, cap.height, 0xFFFFFF);
  // Proves the overlays changed the frame at all; otherwise the restored-video checks below could
  // pass without any drawing.
  EXPECT_FALSE(ImagesMatch(h.Push(video), video, "overlay_on"));
  gst_quor_overlay_set_frame_image(GST_QUOR_OVERLAY(e), nullptr, 0, 0);
  EXPECT_TRUE(ImagesMatch(h.Push(video), cap.Expected(video, 255, 255, 255), "frame_removed"));
  gst_quor_overlay_set_text_mask(GST_QUOR_OVERLAY(e), nullptr, 0, 0, 0);
  EXPECT_TRUE(ImagesMatch(h.Push(video), video, "both_removed"));
  EXPECT_TRUE(gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(e)));
}

TEST(QuorOverlayElement, SetterBufferFreedRightAfter_LaterFramesUnchanged) {
  // Under AddressSanitizer a read of a freed buffer would stop the test.
  GstElement* e = Make("quoroverlay");
  Harness h(e);
  h.SetFormat("BGRx", 20, 16);
  const Image video = RandomImage(20, 16, px::kBgrx32, 2);
  {
    const auto pic = HalfPicture(20, 16, 1, 2, 3);
    auto* heap = new std::uint8_t[pic.size()];
    std::copy(pic.begin(), pic.end(), heap);
    gst_quor_overlay_set_frame_image(GST_QUOR_OVERLAY(e), heap, 20, 16);
    // Overwriting before the free makes a kept pointer show up as wrong pixels even when no
    // sanitizer is running.
    std::fill_n(heap, pic.size(), 0x55);  // the caller reuses the buffer...
    delete[] heap;                        // ...and frees it
  }
  const TestCaption cap;
  {
    auto* heap = new std::uint8_t[cap.mask.size()];
    std::copy(cap.mask.begin(), cap.mask.end(), heap);
    gst_quor_overlay_set_text_mask(GST_QUOR_OVERLAY(e), heap, cap.width, cap.height, 0x0000FF);
    // An all-zero mask would draw nothing, so a caption still read from this buffer would vanish
    // from the output.
    std::fill_n(heap, cap.mask.size(), 0);
    delete[] heap;
  }
  const Image expected = cap.Expected(WithRightHalf(video, 1, 2, 3), 255, 0, 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ImagesMatch(h.Push(video), expected, "freed_" + std::to_string(i)));
}

TEST(QuorOverlayElement, FrameSizeChangeAndStopRun_FollowsSizeKeepsSettings) {
  GstElement* e = Make("quoroverlay");
  Harness h(e);
  const TestCaption cap;
  gst_quor_overlay_set_text_mask(GST_QUOR_OVERLAY(e), cap.mask.data(), cap.width, cap.height, 0x00FF00);
  // Set before any caps: planned when the format arrives.
  const auto pic = HalfPicture(32, 24, 50, 60, 70);
  gst_quor_overlay_set_frame_image(GST_QUOR_OVERLAY(e), pic.data(), 32, 24);
  h.SetFormat("BGR", 32, 24);
  const Image small = CoordinateImage(32, 24, px::kBgr24);
  EXPECT_TRUE(ImagesMatch(h.Push(small), cap.Expected(WithRightHalf(small, 50, 60, 70), 0, 255, 0), "size_32x24"));
  // A new size: the caption moves to the new bottom, the picture is scaled to
  // the new size (its edge, columns 31 and 32, blends video and picture).
  h.SetFormat("RGBx", 64, 48);
  const Image large = CoordinateImage(64, 48, px::kRgbx32);
  const Image out = h.Push(large);
  Image expected = cap.Expected(WithRightHalf(large, 50, 60, 70), 0, 255, 0);
  // The scaled blend is not computed here. Red in these two columns must lie strictly between the
  // picture's 50 and the video's value; the output pixel is then copied into expected, so the full
  // comparison below tests everything else exactly.
  for (int y = 0; y < 48; ++y)
    for (int x : {31, 32}) {
      // Position inside the caption mask. Where the mask is set, the opaque caption hides the
      // blend and expected already holds its colour; holes still get the blend check.
      const int cy = y - k::CaptionTop(48, cap.height), cx = x - k::CaptionLeft(64, cap.width);
      if (cy >= 0 && cy < cap.height && cap.mask[cy * cap.width + cx]) continue;  // caption on top
      const int r = out.Red(x, y);
      EXPECT_TRUE((r > 50 && r < large.Red(x, y)) || (r < 50 && r > large.Red(x, y))) << x << "," << y << ": " << r;
      std::copy_n(out.At(x, y), 4, expected.At(x, y));
    }
  EXPECT_TRUE(ImagesMatch(out, expected, "size_64x48"));
  // Stop and run again: the settings stay.
  ASSERT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  ASSERT_EQ(gst_element_set_state(e, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  h.SetFormat("RGBx", 64, 48);
  // Reuses expected with the blended columns taken from the first run, so the restarted element
  // must reproduce them too.
  EXPECT_TRUE(ImagesMatch(h.Push(large), expected, "after_stop_run"));
}

TEST(QuorReversalElement, Properties_ApplyInZoomFlipMosaicOrder) {
  // One of each effect, and all at once, on 24- and 32-bit frames.
  struct Case { bool v, h; int mosaic, zoom; };
  const Case cases[] = {{true, false, 0, 1}, {false, true, 0, 1}, {false, false, 4, 1},
                        {false, false, 0, 2}, {true, true, 3, 3}};
  int i = 0;
  // Entry 0 is BGR with three bytes per pixel, entry 2 is BGRx with four. Reordering kFormats
  // would change what is covered here.
  for (const FormatCase& f : {kFormats[0], kFormats[2]})
    for (const Case& c : cases) {
      GstElement* e = Make("quorreversal");
      Harness h(e);
      h.SetFormat(f.name, 30, 22);
      g_object_set(e, "vertical-flip", c.v, "horizontal-flip", c.h, "mosaic-width", c.mosaic, "zoom-factor", c.zoom,
                   nullptr);
      // The counter goes up after each comparison, so every case gets its own random frame.
      const Image src = RandomImage(30, 22, f.layout, 40u + i);
      Image expected = FlipReference(c.zoom > 1 ? ZoomReference(src, c.zoom) : src, c.v, c.h);
      if (c.mosaic) expected = MosaicReference(expected, c.mosaic);
      EXPECT_TRUE(ImagesMatch(h.Push(src), expected, "reversal_" + std::to_string(i++), 1));
    }
}

TEST(QuorReversalElement, AllOff_PassesTheBufferThroughUntouched) {
  GstElement* e = Make("quorreversal");
  Harness h(e);
  h.SetFormat("BGR", 16, 8);
  // Starts with an effect on, so the passthrough seen later comes from switching it off and not
  // from the initial state.
  g_object_set(e, "vertical-flip", TRUE, nullptr);
  const Image src = CoordinateImage(16, 8, px::kBgr24);
  EXPECT_TRUE(ImagesMatch(h.Push(src), FlipReference(src, true, false), "flip_on"));
  g_object_set(e, "vertical-flip", FALSE, nullptr);
  GstBuffer* in = BufferFromImage(src, h.Info());
  // The push takes over one reference; this one keeps the buffer alive, so its address cannot be
  // reused and the pointer comparison below means the same buffer.
  gst_buffer_ref(in);
  ASSERT_EQ(gst_harness_push(h.Get(), in), GST_FLOW_OK);
  GstBuffer* out = gst_harness_pull(h.Get());
  EXPECT_EQ(out, in);
  EXPECT_TRUE(gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(e)));
  EXPECT_TRUE(ImagesMatch(ImageFromBuffer(out, h.Info(), src.layout), src, "all_off"));
  gst_buffer_unref(out);
  gst_buffer_unref(in);
}

TEST(QuorReversalElement, Zoom_WritesIntoAPoolBufferAndLeavesTheInputFrame) {
  // The input wraps memory the test owns: in place the output is that memory;
  // with the zoom on it is a pool buffer and the input frame stays as it was.
  GstElement* e = Make("quorreversal");
  Harness h(e);
  h.SetFormat("BGR", 24, 16);
  const Image src = RandomImage(24, 16, px::kBgr24, 61);
  const gsize size = GST_VIDEO_INFO_SIZE(&h.Info());
  std::vector<std::uint8_t> memory(size);
  struct Step { bool vflip; int zoom; bool inPlace; };
  // Moves between in-place and zoomed steps in both directions, so each switch happens on a
  // running element.
  const Step steps[] = {{true, 1, true}, {true, 2, false}, {false, 3, false}, {true, 1, true}, {false, 2, false}};
  int i = 0;
  for (const Step& st : steps) {
    g_object_set(e, "vertical-flip", st.vflip, "zoom-factor", st.zoom, nullptr);
    // An in-place flip writes into the wrapped memory, so it is refilled with the source picture
    // at each step.
    GstBuffer* filled = BufferFromImage(src, h.Info());
    gst_buffer_extract(filled, 0, memory.data(), size);
    gst_buffer_unref(filled);
    const std::vector<std::uint8_t> before = memory;
    // No flags leaves the memory writable, which working in place needs. There is no destroy
    // callback, so the vector keeps ownership and must outlive every buffer that wraps it.
    GstBuffer* in = gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), memory.data(), size, 0, size, nullptr,
                                                nullptr);
    ASSERT_EQ(gst_harness_push(h.Get(), in), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h.Get());
    ASSERT_NE(out, nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(out, &map, GST_MAP_READ));
    // Compares data addresses, since the question is whose memory holds the pixels. The address is
    // taken while the buffer is mapped.
    const bool sameMemory = map.data == memory.data();
    gst_buffer_unmap(out, &map);
    const std::string name = "step_" + std::to_string(i++);
    EXPECT_EQ(sameMemory, st.inPlace) << name;
    if (!st.inPlace) {
      EXPECT_NE(out->pool, nullptr) << name;
      // Checked just for zoomed steps, because an in-place flip is expected to change this memory.
      EXPECT_EQ(memory, before) << name;
    }
    const Image expected = FlipReference(st.zoom > 1 ? ZoomReference(src, st.zoom) : src, st.vflip, false);
    EXPECT_TRUE(ImagesMatch(ImageFromBuffer(out, h.Info(), px::kBgr24), expected, name, 1));
    // In an in-place step this buffer still refers to the vector, so it is released before the
    // next step refills it.
    gst_buffer_unref(out);
  }
}

TEST(QuorReversalElement, FrameSizeChangeAndStopRun_FollowsSizeKeepsSettings) {
  GstElement* e = Make("quorreversal");
  Harness h(e);
  gst_quor_reversal_set_horizontal_flip(GST_QUOR_REVERSAL(e), TRUE);
  gst_quor_reversal_set_zoom_factor(GST_QUOR_REVERSAL(e), 2);
  // The second size is odd both ways, so neither dimension divides evenly by the zoom of 2.
  for (auto [w, hgt] : {std::pair{20, 10}, std::pair{33, 17}}) {
    h.SetFormat("BGRx", w, hgt);
    const Image src = CoordinateImage(w, hgt, px::kBgrx32);
    EXPECT_TRUE(ImagesMatch(h.Push(src), FlipReference(ZoomReference(src, 2), false, true),
                            "size_" + std::to_string(w), 1));
  }
  ASSERT_EQ(gst_element_set_state(e, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  ASSERT_EQ(gst_element_set_state(e, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  h.SetFormat("BGRx", 33, 17);
  const Image src = CoordinateImage(33, 17, px::kBgrx32);
  EXPECT_TRUE(ImagesMatch(h.Push(src), FlipReference(ZoomReference(src, 2), false, true), "after_stop_run", 1));
  gint zoom = 0;
  // Reads back through the property what the C setter stored, so both routes must share one value,
  // and it must survive the stop.
  g_object_get(e, "zoom-factor", &zoom, nullptr);
  EXPECT_EQ(zoom, 2);
}

}  // namespace
