// Events posted from another thread. Qt's event queue locks inside Qt, where
// ThreadSanitizer cannot see them; in that build a posted event is released
// by its poster and acquired by its receiver, so what the poster wrote before
// posting is ordered before the handler. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define QUOR_HANDOFF_RELEASE(p) __tsan_release(p)
#define QUOR_HANDOFF_ACQUIRE(p) __tsan_acquire(p)
#else
#define QUOR_HANDOFF_RELEASE(p) ((void)(p))
#define QUOR_HANDOFF_ACQUIRE(p) ((void)(p))
#endif
