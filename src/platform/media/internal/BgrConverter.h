// The colour converter's fast element: YUY2 or I420 in, BGR out.
// Private to src/platform/media.
#pragma once

#include <gst/gst.h>

namespace quor::media {

// A new "quoryuvtobgr" element (registered on first use), or null.
GstElement* MakeYuvToBgrElement();

}  // namespace quor::media
