// The raw video formats both effect elements take, and the pixel layout of each.
#pragma once

#include <gst/video/video.h>

#include "pixels/PixelLayout.h"

namespace quor::filters {

// Every packed 24- and 32-bit RGB order a converter in front of the grabber
// may offer; supporting all of them costs a table lookup.
#define QUOR_FILTER_FORMATS "{ BGR, RGB, BGRx, BGRA, RGBx, RGBA, xRGB, ARGB, xBGR, ABGR }"

// False for any other format.
inline bool LayoutOf(GstVideoFormat format, pixels::PixelLayout* layout) {
  switch (format) {
    case GST_VIDEO_FORMAT_BGR: *layout = pixels::kBgr24; return true;
    case GST_VIDEO_FORMAT_RGB: *layout = pixels::kRgb24; return true;
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_BGRA: *layout = pixels::kBgrx32; return true;
    case GST_VIDEO_FORMAT_RGBx:
    case GST_VIDEO_FORMAT_RGBA: *layout = pixels::kRgbx32; return true;
    case GST_VIDEO_FORMAT_xRGB:
    case GST_VIDEO_FORMAT_ARGB: *layout = pixels::kXrgb32; return true;
    case GST_VIDEO_FORMAT_xBGR:
    case GST_VIDEO_FORMAT_ABGR: *layout = pixels::kXbgr32; return true;
    default: return false;
  }
}

inline pixels::FrameView ViewOf(GstVideoFrame* frame) {
  return {static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), GST_VIDEO_FRAME_WIDTH(frame),
          GST_VIDEO_FRAME_HEIGHT(frame), GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0)};
}

}  // namespace quor::filters
