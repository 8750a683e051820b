// ThreadSanitizer build only: GLib's mutexes, recursive mutexes, reader-writer
// locks and condition variables are futex-based inside an uninstrumented
// library, so ThreadSanitizer sees none of the ordering they give and reports
// every GStreamer object lock, pad stream lock and queue handoff as a race.
// Each executable of that build defines these functions: the libraries'
// calls (through their PLT) reach them first, they tell ThreadSanitizer about
// the lock and then call GLib's own. Work handed to a GLib thread pool (how
// GStreamer starts its streaming tasks) is ordered the same way.
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

extern "C" {
using gboolean = int;
using gint = int;
using gint64 = std::int64_t;
using GFunc = void (*)(void* data, void* userData);
}

namespace {

template <class Fn>
Fn Real(const char* name, std::atomic<void*>& slot) {
  void* f = slot.load(std::memory_order_acquire);
  if (!f) {
    f = dlsym(RTLD_NEXT, name);
    if (!f) std::abort();
    slot.store(f, std::memory_order_release);
  }
  return reinterpret_cast<Fn>(f);
}

#define QUOR_REAL(ret, name, ...)                    \
  static std::atomic<void*> name##_slot{nullptr};    \
  using name##_fn = ret (*)(__VA_ARGS__);            \
  const auto real = Real<name##_fn>(#name, name##_slot)

constexpr unsigned kPlain = __tsan_mutex_linker_init;
constexpr unsigned kRecursive = __tsan_mutex_linker_init | __tsan_mutex_write_reentrant;

template <class Lock>
void Locked(void* m, unsigned flags, Lock lock) {
  __tsan_mutex_pre_lock(m, flags);
  lock();
  __tsan_mutex_post_lock(m, flags, 0);
}

template <class TryLock>
gboolean TryLocked(void* m, unsigned flags, TryLock tryLock) {
  __tsan_mutex_pre_lock(m, flags | __tsan_mutex_try_lock);
  const gboolean ok = tryLock();
  __tsan_mutex_post_lock(m, flags | __tsan_mutex_try_lock | (ok ? 0 : __tsan_mutex_try_lock_failed), 0);
  return ok;
}

template <class Unlock>
void Unlocked(void* m, unsigned flags, Unlock unlock) {
  __tsan_mutex_pre_unlock(m, flags);
  unlock();
  __tsan_mutex_post_unlock(m, flags);
}

}  // namespace

extern "C" {

void g_mutex_lock(void* m) {
  QUOR_REAL(void, g_mutex_lock, void*);
  Locked(m, kPlain, [&] { real(m); });
}
gboolean g_mutex_trylock(void* m) {
  QUOR_REAL(gboolean, g_mutex_trylock, void*);
  return TryLocked(m, kPlain, [&] { return real(m); });
}
void g_mutex_unlock(void* m) {
  QUOR_REAL(void, g_mutex_unlock, void*);
  Unlocked(m, kPlain, [&] { real(m); });
}

void g_rec_mutex_lock(void* m) {
  QUOR_REAL(void, g_rec_mutex_lock, void*);
  Locked(m, kRecursive, [&] { real(m); });
}
gboolean g_rec_mutex_trylock(void* m) {
  QUOR_REAL(gboolean, g_rec_mutex_trylock, void*);
  return TryLocked(m, kRecursive, [&] { return real(m); });
}
void g_rec_mutex_unlock(void* m) {
  QUOR_REAL(void, g_rec_mutex_unlock, void*);
  Unlocked(m, kRecursive, [&] { real(m); });
}

void g_rw_lock_writer_lock(void* m) {
  QUOR_REAL(void, g_rw_lock_writer_lock, void*);
  Locked(m, kPlain, [&] { real(m); });
}
gboolean g_rw_lock_writer_trylock(void* m) {
  QUOR_REAL(gboolean, g_rw_lock_writer_trylock, void*);
  return TryLocked(m, kPlain, [&] { return real(m); });
}
void g_rw_lock_writer_unlock(void* m) {
  QUOR_REAL(void, g_rw_lock_writer_unlock, void*);
  Unlocked(m, kPlain, [&] { real(m); });
}
void g_rw_lock_reader_lock(void* m) {
  QUOR_REAL(void, g_rw_lock_reader_lock, void*);
  Locked(m, kPlain | __tsan_mutex_read_lock, [&] { real(m); });
}
gboolean g_rw_lock_reader_trylock(void* m) {
  QUOR_REAL(gboolean, g_rw_lock_reader_trylock, void*);
  return TryLocked(m, kPlain | __tsan_mutex_read_lock, [&] { return real(m); });
}
void g_rw_lock_reader_unlock(void* m) {
  QUOR_REAL(void, g_rw_lock_reader_unlock, void*);
  Unlocked(m, kPlain | __tsan_mutex_read_lock, [&] { real(m); });
}

// A wait gives the mutex up and takes it back.
void g_cond_wait(void* c, void* m) {
  QUOR_REAL(void, g_cond_wait, void*, void*);
  __tsan_mutex_pre_unlock(m, kPlain);
  __tsan_mutex_post_unlock(m, kPlain);
  real(c, m);
  __tsan_mutex_pre_lock(m, kPlain);
  __tsan_mutex_post_lock(m, kPlain, 0);
}
gboolean g_cond_wait_until(void* c, void* m, gint64 end) {
  QUOR_REAL(gboolean, g_cond_wait_until, void*, void*, gint64);
  __tsan_mutex_pre_unlock(m, kPlain);
  __tsan_mutex_post_unlock(m, kPlain);
  const gboolean r = real(c, m, end);
  __tsan_mutex_pre_lock(m, kPlain);
  __tsan_mutex_post_lock(m, kPlain, 0);
  return r;
}

// The pool's function first takes what the pushing thread released.
struct PoolFunc {
  GFunc func;
  void* userData;
};
static void PoolTrampoline(void* data, void* wrapped) {
  __tsan_acquire(data);
  const auto* w = static_cast<const PoolFunc*>(wrapped);
  w->func(data, w->userData);
}

void* g_thread_pool_new(GFunc func, void* userData, gint maxThreads, gboolean exclusive, void** error) {
  QUOR_REAL(void*, g_thread_pool_new, GFunc, void*, gint, gboolean, void**);
  // Lives as long as the pool; pools live until exit in practice.
  auto* w = new PoolFunc{func, userData};
  return real(&PoolTrampoline, w, maxThreads, exclusive, error);
}

gboolean g_thread_pool_push(void* pool, void* data, void** error) {
  QUOR_REAL(gboolean, g_thread_pool_push, void*, void*, void**);
  __tsan_release(data);
  return real(pool, data, error);
}

}  // extern "C"
