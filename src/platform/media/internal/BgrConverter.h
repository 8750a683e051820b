// The colour converter's fast elements: YUY2 or I420 in, BGR out; and JPEG
// frames decoded straight into BGR; and BGR in, I420 out (the recording's).
// Private to src/platform/media.
#pragma once

#include <gst/gst.h>

#include <functional>

namespace quor::media {

// A new "quoryuvtobgr" element (registered on first use), or null.
GstElement* MakeYuvToBgrElement();
// A new "quorjpegtobgr" element (registered on first use), or null.
GstElement* MakeJpegToBgrElement();
// A new "quorbgrtoi420" element (registered on first use), or null.
GstElement* MakeBgrToI420Element();

// The converters' transform_caps: each system-memory structure of `caps` with
// its format, colorimetry and chroma siting taken off and then given by
// `set`, narrowed to `filter` when there is one. Any size and rate.
GstCaps* FormatChangedCaps(GstCaps* caps, GstCaps* filter, const std::function<void(GstStructure*)>& set);

}  // namespace quor::media
