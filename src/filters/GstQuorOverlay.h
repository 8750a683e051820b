// "Quor Overlay": lays the photo frame picture and the caption over the video.
#pragma once

#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

#define GST_TYPE_QUOR_OVERLAY (gst_quor_overlay_get_type())
G_DECLARE_FINAL_TYPE(GstQuorOverlay, gst_quor_overlay, GST, QUOR_OVERLAY, GstVideoFilter)

// Any thread. Copies the picture (width x height pixels of B, G, R, opacity,
// bottom row first) during the call; NULL removes the frame. The caller
// validates the size. FALSE when memory runs out (nothing changes then).
gboolean gst_quor_overlay_set_frame_image(GstQuorOverlay* self, const guint8* pixels, gint width, gint height);

// Any thread. Copies the mask (width x height bytes, non-zero = text, row 0
// the top) during the call; NULL removes the caption. colour is 0x00BBGGRR.
gboolean gst_quor_overlay_set_text_mask(GstQuorOverlay* self, const guint8* mask, gint width, gint height,
                                        guint32 colour);

G_END_DECLS
