// In-process registration of the effect elements.
#include "filters/GstQuorFilters.h"

#include <gst/gst.h>

#include "filters/GstQuorOverlay.h"
#include "filters/GstQuorReversal.h"

// Registers both elements on the first call and returns that stored result afterwards, even a
// failure; g_once_init_enter makes concurrent callers wait until ok is written.
gboolean quor_filters_register_elements(void) {
  static gsize once = 0;
  static gboolean ok = FALSE;
  if (g_once_init_enter(&once)) {
    ok = gst_element_register(nullptr, "quoroverlay", GST_RANK_NONE, GST_TYPE_QUOR_OVERLAY) &&
         gst_element_register(nullptr, "quorreversal", GST_RANK_NONE, GST_TYPE_QUOR_REVERSAL);
    g_once_init_leave(&once, 1);
  }
  return ok;
}
