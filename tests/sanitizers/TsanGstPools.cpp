// ThreadSanitizer build only: a buffer that goes back to a GstBufferPool and
// out again to another thread is handed over inside libgstreamer (a
// lock-free queue ThreadSanitizer cannot see), so the last reader of a frame
// and the next writer into the same pooled buffer look like a race. Right
// after gst_init (before any pool subclass copies the base class), the base
// class's release and acquire are wrapped to say what the queue does: a
// release publishes what the buffer's holders did, an acquire takes it.
// A buffer split by a tee has several holders on several threads, and only
// the last one's unref returns it to the pool or frees it; the count is an
// atomic inside libgstreamer too, so every unref of a mini object but the
// last publishes its holder's reads and the last takes them all
// (gst_mini_object_unref, called through the PLT by every library but
// libgstreamer itself, and by our code).
// The executable's gst_init / gst_init_check / gst_mini_object_unref come
// first (through the PLT); nothing of GStreamer is linked for it.
#include <dlfcn.h>
#include <gst/gst.h>
#include <sanitizer/tsan_interface.h>

#include <cstdlib>
#include <mutex>

namespace {

using AcquireFn = GstFlowReturn (*)(GstBufferPool*, GstBuffer**, GstBufferPoolAcquireParams*);
using ReleaseFn = void (*)(GstBufferPool*, GstBuffer*);
AcquireFn g_acquire = nullptr;
ReleaseFn g_release = nullptr;

GstFlowReturn Acquire(GstBufferPool* pool, GstBuffer** buffer, GstBufferPoolAcquireParams* params) {
  const GstFlowReturn r = g_acquire(pool, buffer, params);
  if (r == GST_FLOW_OK && *buffer) __tsan_acquire(*buffer);
  return r;
}

void Release(GstBufferPool* pool, GstBuffer* buffer) {
  __tsan_acquire(buffer);  // the other holders' unrefs
  __tsan_release(buffer);
  g_release(pool, buffer);
}

template <class Fn>
Fn Next(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) std::abort();
  return reinterpret_cast<Fn>(f);
}

void WrapBufferPools() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Looked up, not linked: executables without GStreamer carry this file too.
    const auto poolType = Next<GType (*)()>("gst_buffer_pool_get_type");
    const auto classRef = Next<gpointer (*)(GType)>("g_type_class_ref");
    auto* klass = static_cast<GstBufferPoolClass*>(classRef(poolType()));
    g_acquire = klass->acquire_buffer;
    g_release = klass->release_buffer;
    klass->acquire_buffer = &Acquire;
    klass->release_buffer = &Release;
  });
}

}  // namespace

extern "C" {

void gst_init(int* argc, char** argv[]) {
  static const auto real = Next<void (*)(int*, char***)>("gst_init");
  real(argc, argv);
  WrapBufferPools();
}

namespace {
// The count, read out of ThreadSanitizer's sight: the object may be freed by
// an unref inside libgstreamer that these annotations never see, and a read
// it saw would race with that free.
__attribute__((no_sanitize_thread, noinline)) int RefcountOf(const GstMiniObject* object) {
  return __atomic_load_n(&object->refcount, __ATOMIC_ACQUIRE);
}
}  // namespace

void gst_mini_object_unref(GstMiniObject* object) {
  static const auto real = Next<void (*)(GstMiniObject*)>("gst_mini_object_unref");
  // A holder that sees the count at one is the last (no one else holds a
  // reference to drop): it takes what the others published, then disposes
  // of the object or returns it to its pool. Any other publishes first.
  if (object) {
    if (RefcountOf(object) == 1)
      __tsan_acquire(object);
    else
      __tsan_release(object);
  }
  real(object);
}

gboolean gst_init_check(int* argc, char** argv[], GError** error) {
  static const auto real = Next<gboolean (*)(int*, char***, GError**)>("gst_init_check");
  const gboolean ok = real(argc, argv, error);
  if (ok) WrapBufferPools();
  return ok;
}

}  // extern "C"
