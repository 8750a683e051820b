// Fails a test program when GStreamer objects of the pipelines it built are
// still alive after its last test. GStreamer's `leaks` tracer (GST_TRACERS,
// set by quor_add_test's GST_LEAKS option) tracks them; LeakSanitizer cannot,
// because a leaked element stays reachable from GStreamer's own tables.
//
// Each test program gets this file as one of its sources (not through a
// library: the linker would drop an object nothing refers to), so its global
// environment registers itself.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/media/internal/GstRef.h"

namespace {

using quor::media::GOwned;
using quor::media::GstObjectList;
using quor::media::GstRef;

// Objects the tracer does not list (flagged as allowed to outlive the run).
bool Exempt(GObject* object) {
  return GST_IS_OBJECT(object) && GST_OBJECT_FLAG_IS_SET(object, GST_OBJECT_FLAG_MAY_BE_LEAKED);
}

std::string Describe(const GValue* value, guint refCount, const char* trace) {
  std::ostringstream out;
  out << G_VALUE_TYPE_NAME(value);
  if (G_VALUE_HOLDS_OBJECT(value)) {
    auto* object = static_cast<GObject*>(g_value_get_object(value));
    if (GST_IS_OBJECT(object)) {
      const GOwned<gchar> path(gst_object_get_path_string(GST_OBJECT(object)));
      out << " " << (path ? path.Get() : "");
    }
  }
  out << " (references: " << refCount << ")";
  if (trace && *trace) out << "\n" << trace;
  return out.str();
}

class GstLeakCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!std::getenv("QUOR_GST_LEAK_CHECK")) return;
    GstRef<GstTracer> leaks;
    {
      const GstObjectList tracers(gst_tracing_get_active_tracers());
      for (GList* l = tracers.Get(); l && !leaks; l = l->next) {
        if (g_str_equal(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer")) leaks = GstRef(quor::media::kBorrow, GST_TRACER(l->data));
      }
    }
    ASSERT_TRUE(leaks) << "QUOR_GST_LEAK_CHECK is set but the leaks tracer is not active (GST_TRACERS)";

    GOwned<GstStructure> info;
    g_signal_emit_by_name(leaks.Get(), "get-live-objects", info.Out());
    leaks.Reset();
    ASSERT_TRUE(info);
    const GValue* list = gst_structure_get_value(info.Get(), "live-objects-list");
    std::ostringstream report;
    guint alive = 0;
    for (guint i = 0; list && i < gst_value_list_get_size(list); ++i) {
      const GstStructure* s = gst_value_get_structure(gst_value_list_get_value(list, i));
      const GValue* object = gst_structure_get_value(s, "object");
      if (!object) continue;
      // The list "takes" the objects without a reference of its own (1.22):
      // one is added so that freeing the list leaves them as they were.
      if (G_VALUE_HOLDS_OBJECT(object))
        g_object_ref(g_value_get_object(object));
      else if (G_TYPE_IS_BOXED(G_VALUE_TYPE(object)))
        gst_mini_object_ref(GST_MINI_OBJECT_CAST(g_value_get_boxed(object)));
      if (G_VALUE_HOLDS_OBJECT(object) && Exempt(static_cast<GObject*>(g_value_get_object(object)))) continue;
      guint refs = 0;
      gst_structure_get_uint(s, "ref-count", &refs);
      const char* trace = gst_structure_get_string(s, "trace");
      if (alive < 40) report << "  " << Describe(object, refs, trace) << "\n";
      ++alive;
    }
    info.Reset();
    EXPECT_EQ(alive, 0u) << "GStreamer objects left alive after the last test:\n" << report.str();
  }
};

::testing::Environment* const g_leakCheck = ::testing::AddGlobalTestEnvironment(new GstLeakCheck);

}  // namespace
