// The owning holders of GStreamer and GLib references: who holds how many
// references after adopting, borrowing, moving, resetting and receiving.
#include "platform/media/internal/GstRef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::media {
namespace {

class GstEnv : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GstEnv);

guint Refs(gpointer object) { return G_OBJECT(object)->ref_count; }
guint Refs(GstCaps* caps) { return GST_MINI_OBJECT_REFCOUNT_VALUE(caps); }

TEST(GstRef, AdoptingAFloatingObject_SinksIt_AndReleasesItsOneReference) {
  GstElement* raw = gst_element_factory_make("identity", nullptr);
  ASSERT_NE(raw, nullptr);
  GstRef<GstElement> watch;
  {
    GstRef element(raw);
    EXPECT_FALSE(g_object_is_floating(raw));
    EXPECT_EQ(Refs(raw), 1u);
    watch = GstRef(kBorrow, raw);
    EXPECT_EQ(Refs(raw), 2u);
  }
  EXPECT_EQ(Refs(raw), 1u);  // only the watch's reference is left
}

TEST(GstRef, MoveAndReset_ReleaseWhatTheTargetHeld) {
  GstRef a(gst_element_factory_make("identity", nullptr));
  GstRef b(gst_element_factory_make("identity", nullptr));
  GstElement* first = a.Get();
  GstElement* second = b.Get();
  const GstRef watchFirst(kBorrow, first);
  const GstRef watchSecond(kBorrow, second);

  a = std::move(b);  // a drops `first`, takes `second`
  EXPECT_EQ(a.Get(), second);
  EXPECT_FALSE(b);
  EXPECT_EQ(Refs(first), 1u);
  EXPECT_EQ(Refs(second), 2u);

  a.Reset(GST_ELEMENT(gst_object_ref(first)));
  EXPECT_EQ(a.Get(), first);
  EXPECT_EQ(Refs(first), 2u);
  EXPECT_EQ(Refs(second), 1u);

  GstRef<GstElement> moved(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(Refs(first), 2u);
  GstElement* released = moved.Release();
  EXPECT_FALSE(moved);
  EXPECT_EQ(Refs(first), 2u);
  gst_object_unref(released);
  EXPECT_EQ(Refs(first), 1u);
}

TEST(GstRef, MiniObjects_AreCountedAsMiniObjects) {
  GstCaps* raw = gst_caps_new_empty_simple("video/x-raw");
  {
    GstRef caps(raw);
    EXPECT_EQ(Refs(raw), 1u);
    {
      const GstRef borrowed(kBorrow, raw);
      EXPECT_EQ(Refs(raw), 2u);
    }
    EXPECT_EQ(Refs(raw), 1u);
    gst_caps_ref(raw);  // kept alive past the holder to see it let go
  }
  EXPECT_EQ(Refs(raw), 1u);
  gst_caps_unref(raw);
}

TEST(GstRef, Out_DropsTheHeldReferenceBeforeReceivingOne) {
  GstRef pipeline(gst_pipeline_new(nullptr));
  GstRef<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline.Get())));
  GstBus* raw = bus.Get();
  ASSERT_EQ(Refs(raw), 2u);  // the pipeline's and ours
  GstRef<GstElement> parent;
  g_object_get(pipeline.Get(), "parent", parent.Out(), nullptr);  // none: receives NULL
  EXPECT_FALSE(parent);
  *bus.Out() = nullptr;
  EXPECT_EQ(Refs(raw), 1u);
}

TEST(GOwned, Out_ReceivesATransferFullValue_AndFreesTheOneBefore) {
  GstRef message(gst_message_new_error(nullptr, g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "first"),
                                       "debug one"));
  GOwned<GError> error;
  GOwned<gchar> debug;
  gst_message_parse_error(message.Get(), error.Out(), debug.Out());
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->message, "first");
  EXPECT_STREQ(debug.Get(), "debug one");
  // A second parse into the same holders frees the first values (LeakSanitizer
  // reports them otherwise).
  gst_message_parse_error(message.Get(), error.Out(), debug.Out());
  EXPECT_STREQ(error->message, "first");

  GOwned<gchar*> words(g_strsplit("a b c", " ", -1));
  EXPECT_EQ(g_strv_length(words.Get()), 3u);
  GOwned<GstStructure> s(gst_structure_new_empty("x"));
  GOwned<GstStructure> t(std::move(s));
  EXPECT_FALSE(s);
  EXPECT_STREQ(gst_structure_get_name(t.Get()), "x");
}

// A resync halfway leaves each object once in the result, not once per walk.
TEST(CollectObjects, AResyncStartsOver_EachObjectOnce) {
  GstRef element(gst_element_factory_make("tee", nullptr));
  ASSERT_TRUE(element);
  GstRef a(gst_element_request_pad_simple(element.Get(), "src_%u"));
  GstRef b(gst_element_request_pad_simple(element.Get(), "src_%u"));
  const guint before = Refs(a.Get());

  struct Bump {
    guint32* cookie;
    bool done = false;
  };
  guint32 cookie = 0;
  GMutex lock;
  g_mutex_init(&lock);
  GList* pads = g_list_append(g_list_append(nullptr, a.Get()), b.Get());
  Bump bump{&cookie};
  // The list iterator checks the cookie on each step: changing it while the
  // first item is filtered makes the next step a resync.
  GstIterator* list = gst_iterator_new_list(GST_TYPE_PAD, &lock, &cookie, &pads, nullptr, nullptr);
  GValue user = G_VALUE_INIT;
  g_value_init(&user, G_TYPE_POINTER);
  g_value_set_pointer(&user, &bump);
  GstIterator* it = gst_iterator_filter(
      list,
      [](gconstpointer, gconstpointer data) -> gint {
        auto* state = static_cast<Bump*>(g_value_get_pointer(static_cast<const GValue*>(data)));
        if (!state->done) {
          state->done = true;
          ++*state->cookie;
        }
        return 0;
      },
      &user);
  {
    const std::vector<GstRef<GstPad>> got = CollectObjects<GstPad>(it);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Get(), a.Get());
    EXPECT_EQ(got[1].Get(), b.Get());
    EXPECT_TRUE(bump.done);
    EXPECT_EQ(Refs(a.Get()), before + 1);
  }
  EXPECT_EQ(Refs(a.Get()), before);
  g_list_free(pads);
  g_mutex_clear(&lock);
  gst_element_release_request_pad(element.Get(), a.Get());
  gst_element_release_request_pad(element.Get(), b.Get());
}

}  // namespace
}  // namespace quor::media
