// Owning holders for GStreamer and GLib references: a reference taken is a
// reference given back, on every path. Header-only, so the stand-alone plugin
// in src/filters uses them without the media library. Private to
// src/platform/media and src/filters (and the tests' support).
//
//   GstRef pad(gst_element_get_static_pad(e, "src"));   // adopts a returned reference
//   GstRef self(kBorrow, element);                      // takes a reference of its own
//   GOwned<GError> error;  gst_message_parse_error(m, error.Out(), nullptr);
#pragma once

#include <gst/gst.h>

#include <utility>
#include <vector>

struct _GDBusConnection;
struct _GUnixFDList;

namespace quor::media {

// Types counted as GstMiniObject; every other T is a GObject (GstObject mostly).
template <class T>
inline constexpr bool kIsMiniObject = false;
template <>
inline constexpr bool kIsMiniObject<GstBuffer> = true;
template <>
inline constexpr bool kIsMiniObject<GstBufferList> = true;
template <>
inline constexpr bool kIsMiniObject<GstCaps> = true;
template <>
inline constexpr bool kIsMiniObject<GstEvent> = true;
template <>
inline constexpr bool kIsMiniObject<GstMessage> = true;
template <>
inline constexpr bool kIsMiniObject<GstQuery> = true;
template <>
inline constexpr bool kIsMiniObject<GstSample> = true;

// GObjects that are not GstObjects (GIO's, for the camera portal): released
// with g_object_unref. Named by type, not tested at run time: a test would
// read the instance outside the reference count's own synchronisation.
template <class T>
inline constexpr bool kIsPlainGObject = false;
template <>
inline constexpr bool kIsPlainGObject<::_GDBusConnection> = true;
template <>
inline constexpr bool kIsPlainGObject<::_GUnixFDList> = true;

inline constexpr struct BorrowTag {
} kBorrow;

// One reference of a GObject or GstMiniObject, released on destruction.
template <class T>
class GstRef {
 public:
  GstRef() = default;
  // Adopts `p`, a reference the caller owned; a floating one is sunk first.
  explicit GstRef(T* p) : m_p(p) {
    if constexpr (!kIsMiniObject<T>) {
      if (m_p && g_object_is_floating(m_p)) gst_object_ref_sink(m_p);
    }
  }
  // Borrows `p`: takes a reference of its own, the caller keeps theirs.
  GstRef(BorrowTag, T* p) : m_p(p) {
    if (!m_p) return;
    if constexpr (kIsMiniObject<T>)
      gst_mini_object_ref(GST_MINI_OBJECT_CAST(m_p));
    else if constexpr (kIsPlainGObject<T>)
      g_object_ref(m_p);
    else
      gst_object_ref(m_p);
  }
  GstRef(const GstRef&) = delete;
  GstRef& operator=(const GstRef&) = delete;
  GstRef(GstRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  GstRef& operator=(GstRef&& o) noexcept {
    if (this != &o) Unref(std::exchange(m_p, std::exchange(o.m_p, nullptr)));
    return *this;
  }
  ~GstRef() { Unref(m_p); }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // Hands the reference to the caller (for a call that takes ownership).
  [[nodiscard]] T* Release() { return std::exchange(m_p, nullptr); }
  // Adopts `p` (as the constructor does) after releasing what was held.
  void Reset(T* p = nullptr) {
    GstRef fresh(p);
    Unref(std::exchange(m_p, fresh.Release()));
  }
  // For an out-parameter of transfer full: drops what is held, then receives.
  T** Out() {
    Reset();
    return &m_p;
  }

 private:
  static void Unref(T* p) {
    if (!p) return;
    if constexpr (kIsMiniObject<T>)
      gst_mini_object_unref(GST_MINI_OBJECT_CAST(p));
    else if constexpr (kIsPlainGObject<T>)
      g_object_unref(p);
    else
      gst_object_unref(p);
  }

  T* m_p = nullptr;
};

// How GLib frees a value it gave away without a reference count.
template <class T>
struct GFree;
template <>
struct GFree<GstStructure> {
  static void Free(GstStructure* p) { gst_structure_free(p); }
};
template <>
struct GFree<GstIterator> {
  static void Free(GstIterator* p) { gst_iterator_free(p); }
};
template <>
struct GFree<GError> {
  static void Free(GError* p) { g_error_free(p); }
};
template <>
struct GFree<gchar> {  // a g_free'd string
  static void Free(gchar* p) { g_free(p); }
};
template <>
struct GFree<gchar*> {  // a NULL-terminated string vector
  static void Free(gchar** p) { g_strfreev(p); }
};
template <>
struct GFree<GVariant> {  // one reference of a variant
  static void Free(GVariant* p) { g_variant_unref(p); }
};
template <>
struct GFree<GMainLoop> {
  static void Free(GMainLoop* p) { g_main_loop_unref(p); }
};
template <>
struct GFree<GMainContext> {
  static void Free(GMainContext* p) { g_main_context_unref(p); }
};
template <>
struct GFree<GSource> {  // destroyed (detached from its context) and released
  static void Free(GSource* p) {
    g_source_destroy(p);
    g_source_unref(p);
  }
};

// Sole owner of a structure, iterator, error, string or string vector, or of
// one reference of a variant, main loop, context or source.
template <class T>
class GOwned {
 public:
  GOwned() = default;
  explicit GOwned(T* p) : m_p(p) {}
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  GOwned(GOwned&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  GOwned& operator=(GOwned&& o) noexcept {
    if (this != &o) Reset(std::exchange(o.m_p, nullptr));
    return *this;
  }
  ~GOwned() { Reset(); }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  [[nodiscard]] T* Release() { return std::exchange(m_p, nullptr); }
  void Reset(T* p = nullptr) {
    if (T* old = std::exchange(m_p, p)) GFree<T>::Free(old);
  }
  T** Out() {
    Reset();
    return &m_p;
  }

 private:
  T* m_p = nullptr;
};

// A GValue that is unset on destruction (an iterator's item, a property).
class GValueHolder {
 public:
  GValueHolder() = default;
  GValueHolder(const GValueHolder&) = delete;
  GValueHolder& operator=(const GValueHolder&) = delete;
  ~GValueHolder() {
    if (G_IS_VALUE(&m_v)) g_value_unset(&m_v);
  }
  GValue* Get() { return &m_v; }
  const GValue* Get() const { return &m_v; }

 private:
  GValue m_v = G_VALUE_INIT;
};

// A GList whose items are GObjects this list holds one reference of each.
class GstObjectList {
 public:
  explicit GstObjectList(GList* list) : m_list(list) {}
  GstObjectList(const GstObjectList&) = delete;
  GstObjectList& operator=(const GstObjectList&) = delete;
  ~GstObjectList() { g_list_free_full(m_list, gst_object_unref); }
  GList* Get() const { return m_list; }

 private:
  GList* m_list;
};

// The objects an iterator yields, one reference each. A resync (the
// collection changed meanwhile) starts the walk over, as the iterator asks.
template <class T>
std::vector<GstRef<T>> CollectObjects(GstIterator* it) {
  GOwned<GstIterator> owned(it);
  std::vector<GstRef<T>> items;
  GValueHolder item;
  for (;;) {
    switch (gst_iterator_next(it, item.Get())) {
      case GST_ITERATOR_OK:
        items.emplace_back(kBorrow, static_cast<T*>(g_value_get_object(item.Get())));
        g_value_reset(item.Get());
        break;
      case GST_ITERATOR_RESYNC:
        items.clear();
        gst_iterator_resync(it);
        break;
      default:
        return items;
    }
  }
}

}  // namespace quor::media
