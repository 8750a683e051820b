// GStreamer side of the filter tests: buffers to and from test images, and a
// harness around one element.
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <string>

#include "filters/FilterTestImages.h"
#include "filters/GstQuorFilters.h"

namespace quor::filters::testing {

// Setup runs once per process, in the initialiser of a static, and later calls only recheck the
// stored result. ASSERT_TRUE needs a void function and leaves only this one, so a calling test
// carries on after a failure.
inline void InitGstOnce() {
  static const bool ok = [] {
    gst_init(nullptr, nullptr);
    return quor_filters_register_elements() == TRUE;
  }();
  ASSERT_TRUE(ok);
}

struct FormatCase {
  const char* name;
  PixelLayout layout;
};

// Image rows are packed while video rows may be padded, so rows are copied one by one: 3 BGR
// pixels fill 9 bytes of a 12-byte stride. The caller owns the returned buffer.
inline GstBuffer* BufferFromImage(const Image& img, const GstVideoInfo& info) {
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstMapInfo map;
  gst_buffer_map(buf, &map, GST_MAP_WRITE);
  // Gives the padding a known non-zero value.
  std::memset(map.data, 0xAB, map.size);
  for (int y = 0; y < img.height; ++y)
    std::memcpy(map.data + y * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), img.At(0, y), img.Stride());
  gst_buffer_unmap(buf, &map);
  return buf;
}

// Copies the pixels out without the padding, so the image outlives the buffer. The layout must
// have the pixel size of the format in info.
inline Image ImageFromBuffer(GstBuffer* buf, const GstVideoInfo& info, PixelLayout layout) {
  Image img(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), layout);
  GstMapInfo map;
  gst_buffer_map(buf, &map, GST_MAP_READ);
  for (int y = 0; y < img.height; ++y)
    std::memcpy(img.At(0, y), map.data + y * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), img.Stride());
  gst_buffer_unmap(buf, &map);
  return img;
}

// One element between a test source pad and a test sink pad.
class Harness {
 public:
  explicit Harness(GstElement* element) : m_h(gst_harness_new_with_element(element, "sink", "src")) {}
  ~Harness() { gst_harness_teardown(m_h); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Call before Push, which takes size and stride from m_info.
  void SetFormat(const char* format, int width, int height) {
    gst_video_info_set_format(&m_info, gst_video_format_from_string(format), width, height);
    GstCaps* caps = gst_video_info_to_caps(&m_info);
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    // The harness takes ownership of the caps, so they are not unreffed here.
    gst_harness_set_src_caps(m_h, caps);
  }

  // Pushes one frame and returns what comes out.
  Image Push(const Image& in) {
    // The push consumes the buffer.
    EXPECT_EQ(gst_harness_push(m_h, BufferFromImage(in, m_info)), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(m_h);
    // Reads the output with the input's format and size.
    Image img = ImageFromBuffer(out, m_info, in.layout);
    gst_buffer_unref(out);
    return img;
  }

  GstHarness* Get() const { return m_h; }
  const GstVideoInfo& Info() const { return m_info; }

 private:
  GstHarness* m_h;
  GstVideoInfo m_info{};
};

}  // namespace quor::filters::testing
