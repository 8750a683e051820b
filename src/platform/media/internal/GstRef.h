// Owning holders for GStreamer references: a reference taken is a reference
// given back, on every path. Private to src/platform/media.
#pragma once

#include <gst/gst.h>

#include <type_traits>
#include <utility>

namespace quor::media {

// Releases one reference of a GstObject or GstMiniObject on destruction.
template <class T>
class GstRef {
 public:
  GstRef() = default;
  // Adopts `p` (a reference the caller owned; a floating one is sunk first).
  explicit GstRef(T* p) : m_p(p) {
    if constexpr (kIsObject) {
      if (m_p && g_object_is_floating(m_p)) gst_object_ref_sink(m_p);
    }
  }
  GstRef(const GstRef&) = delete;
  GstRef& operator=(const GstRef&) = delete;
  GstRef(GstRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  GstRef& operator=(GstRef&& o) noexcept {
    if (this != &o) {
      Reset();
      m_p = std::exchange(o.m_p, nullptr);
    }
    return *this;
  }
  ~GstRef() { Reset(); }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T* Release() { return std::exchange(m_p, nullptr); }
  void Reset() {
    if (!m_p) return;
    if constexpr (kIsObject)
      gst_object_unref(std::exchange(m_p, nullptr));
    else
      gst_mini_object_unref(GST_MINI_OBJECT_CAST(std::exchange(m_p, nullptr)));
  }

 private:
  static constexpr bool kIsObject = !std::is_same_v<T, GstMessage> && !std::is_same_v<T, GstBuffer> &&
                                    !std::is_same_v<T, GstCaps> && !std::is_same_v<T, GstEvent> &&
                                    !std::is_same_v<T, GstSample> && !std::is_same_v<T, GstQuery>;
  T* m_p = nullptr;
};

}  // namespace quor::media
