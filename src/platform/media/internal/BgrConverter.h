// The colour converter's fast elements: YUY2 or I420 in, BGR out; and JPEG
// frames decoded straight into BGR; and BGR in, I420 out (the recording's).
// Private to src/platform/media.
#pragma once

#include <gst/gst.h>

namespace quor::media {

// A new "quoryuvtobgr" element (registered on first use), or null.
GstElement* MakeYuvToBgrElement();
// A new "quorjpegtobgr" element (registered on first use), or null.
GstElement* MakeJpegToBgrElement();
// A new "quorbgrtoi420" element (registered on first use), or null.
GstElement* MakeBgrToI420Element();

}  // namespace quor::media
