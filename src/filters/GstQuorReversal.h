// "Quor Reversal": digital zoom, flips and mosaic.
#pragma once

#include <gst/video/gstvideofilter.h>

G_BEGIN_DECLS

#define GST_TYPE_QUOR_REVERSAL (gst_quor_reversal_get_type())
G_DECLARE_FINAL_TYPE(GstQuorReversal, gst_quor_reversal, GST, QUOR_REVERSAL, GstVideoFilter)

// Any thread; each takes effect from the next frame on. Values are
// normalised as the kernel documents (mosaic 0/1 off, above 255 as 255;
// zoom clamped to 1 … 4).
void gst_quor_reversal_set_vertical_flip(GstQuorReversal* self, gboolean flip);
void gst_quor_reversal_set_horizontal_flip(GstQuorReversal* self, gboolean flip);
void gst_quor_reversal_set_mosaic_width(GstQuorReversal* self, gint width);
void gst_quor_reversal_set_zoom_factor(GstQuorReversal* self, gint factor);

G_END_DECLS
