// The effect elements as a loadable plugin, only for trying them with
// gst-launch-1.0 (GST_PLUGIN_PATH=<build>/filters-plugin). The program
// registers them in-process instead and never loads this module.
#include <gst/gst.h>

#include "filters/GstQuorOverlay.h"
#include "filters/GstQuorReversal.h"

#define PACKAGE "quorcamera"

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "quoroverlay", GST_RANK_NONE, GST_TYPE_QUOR_OVERLAY) &&
         gst_element_register(plugin, "quorreversal", GST_RANK_NONE, GST_TYPE_QUOR_REVERSAL);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorfilters, "QuorCamera effect filters", plugin_init,
                  "0.1", "Proprietary", "QuorCamera", "QuorCamera")
