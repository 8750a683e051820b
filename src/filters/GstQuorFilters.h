// Registers the two effect elements with GStreamer inside this process.
#pragma once

#include <glib.h>

G_BEGIN_DECLS

// "quoroverlay" and "quorreversal", registered once for the whole process
// (gst_element_register with no plugin). GStreamer must be initialised.
// Safe to call again and from any thread.
gboolean quor_filters_register_elements(void);

G_END_DECLS
