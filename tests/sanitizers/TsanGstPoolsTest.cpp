// A pooled buffer with two holders on two threads, as a tee leaves a frame:
// one reads it and drops its reference, the other drops the last one, which
// returns it to the pool, and the next acquirer writes into the same memory.
// GStreamer orders the three through its atomic reference count, which
// ThreadSanitizer cannot see inside libgstreamer: unless every unref is
// annotated the reader's reads and the writer's writes are reported as a race.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr guint kSize = 64 * 1024;

// Waits (bounded) for another thread's unref. The count is read, not
// synchronised with: the wait orders nothing ThreadSanitizer could see.
bool WaitForRefcount(GstBuffer* buffer, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (GST_MINI_OBJECT_REFCOUNT_VALUE(buffer) != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    sched_yield();
  }
  return true;
}

TEST(TsanGstPools, SharedBufferReaderIsOrderedBeforeTheNextWriter) {
  gst_init(nullptr, nullptr);
  GstBufferPool* pool = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, nullptr, kSize, 1, 1);  // one buffer: the next acquire gets it again
  ASSERT_TRUE(gst_buffer_pool_set_config(pool, config));
  ASSERT_TRUE(gst_buffer_pool_set_active(pool, TRUE));

  GstBuffer* frame = nullptr;
  ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &frame, nullptr), GST_FLOW_OK);
  gst_buffer_memset(frame, 0, 0x5a, kSize);
  gst_buffer_ref(frame);  // the second branch's reference

  unsigned sum = 0;
  std::thread reader([frame, &sum] {
    GstMapInfo map;
    if (gst_buffer_map(frame, &map, GST_MAP_READ)) {
      for (gsize i = 0; i < map.size; ++i) sum += map.data[i];
      gst_buffer_unmap(frame, &map);
    }
    gst_buffer_unref(frame);
  });
  const bool readerDone = WaitForRefcount(frame, 1);
  if (!readerDone) reader.join();
  ASSERT_TRUE(readerDone) << "the reader never dropped its reference";

  // The last unref here: the buffer goes back to the pool.
  gst_buffer_unref(frame);
  GstBuffer* next = nullptr;
  ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &next, nullptr), GST_FLOW_OK);
  EXPECT_EQ(next, frame) << "a pool of one buffer gave another";
  GstMapInfo map;
  ASSERT_TRUE(gst_buffer_map(next, &map, GST_MAP_WRITE));
  std::memset(map.data, 0x11, map.size);
  gst_buffer_unmap(next, &map);
  reader.join();  // only now: the join must not be what orders the read before the write

  EXPECT_EQ(sum, 0x5au * kSize);
  gst_buffer_unref(next);
  gst_buffer_pool_set_active(pool, FALSE);
  gst_object_unref(pool);
}

}  // namespace
