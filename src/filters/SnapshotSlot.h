// Hands immutable settings from the thread that sets them to the streaming
// thread. The streaming thread waits at most for a pointer copy, and never
// frees a published block: retired blocks are freed by the next publisher
// (or the slot's destructor) once no frame holds them any more.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace quor::filters {

template <class T>
class SnapshotSlot {
 public:
  // Control side (any thread, serialised by the caller). The block is built
  // before the call; only the swap happens under the lock.
  void Publish(std::shared_ptr<const T> next) {
    std::vector<std::shared_ptr<const void>> freeable;
    {
      std::lock_guard lock(m_mutex);
      std::swap(m_current, next);
      if (next) m_retired.push_back(std::shared_ptr<const void>(std::move(next)));
      // Blocks only the list still holds can go; they are freed after the
      // lock is dropped, on this thread.
      auto unused = std::partition(m_retired.begin(), m_retired.end(),
                                   [](const std::shared_ptr<const void>& p) { return p.use_count() > 1; });
      std::move(unused, m_retired.end(), std::back_inserter(freeable));
      m_retired.erase(unused, m_retired.end());
    }
  }

  // Control side: the block last published (for read-modify-write by a setter).
  std::shared_ptr<const T> Current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
  }

  // Streaming side: one pointer copy under the lock.
  std::shared_ptr<const T> Acquire() const {
    std::lock_guard lock(m_mutex);
    return m_current;
  }

  // Streaming side: gives up a block it built for itself (of any type)
  // without freeing it here; the next Publish frees it.
  template <class U>
  void Retire(std::shared_ptr<const U> block) {
    if (!block) return;
    std::lock_guard lock(m_mutex);
    m_retired.push_back(std::move(block));
  }

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<const T> m_current;
  std::vector<std::shared_ptr<const void>> m_retired;
};

}  // namespace quor::filters
