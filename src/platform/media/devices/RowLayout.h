// Frames in a driver's row layout made into GStreamer's own.
// Private to src/platform/media.
//
// A V4L2 driver states its rows' length (bytesperline), and uvcvideo packs
// them tightly: NV12, I420 and GREY rows of `width` bytes, RGB rows of
// 3 x `width`. GStreamer's layout for the same caps pads every row (and
// I420's chroma rows) to 4 bytes. v4l2src describes such frames with a
// GstVideoMeta only when every consumer accepts one, and otherwise copies
// them into buffers sized for the driver's layout but read in GStreamer's,
// which fails ("invalid buffer size") and stops the stream.
//
// "quorrowlayout" stands right behind the source: it accepts frames in any
// layout a video meta describes, passes those already in GStreamer's layout
// on untouched (the usual sizes: no copy) and copies the others into
// buffers of GStreamer's layout from a pool of its own. Caps pass through
// unchanged; JPEG and other non-raw streams pass untouched.
#pragma once

#include <gst/gst.h>

namespace quor::media {

// A new "quorrowlayout" element (registered on first use), or null.
GstElement* MakeRowLayoutElement();

}  // namespace quor::media
