// How the preview chain skips pixels nobody will see. With the zoom on, the
// reversal reads only the centre of its input, so it tells the elements
// upstream which part it needs (an upstream event); the converter (or the
// JPEG decoder) then makes that part alone and marks its frames with the
// part that holds the picture (a buffer meta).
//  - A frame without the meta is whole.
//  - The converter makes a part only when the allocation query it sent
//    downstream, asked again after each request, came back with the meta
//    declared. The one that asks (the reversal, whose output is whole)
//    declares it; an element that passes the query on (passthrough, in
//    place, a queue) passes on what is behind it, as the overlay does: it
//    keeps inside the mark but hands the partial frame on; any other element
//    answers for itself and leaves the meta out, so frames stay whole for it.
//  - The meta is tagged video, size and orientation: an element that scales,
//    crops or turns a frame drops it, a plain copy keeps it. The reversal
//    leaves it off its own output.
// Header-only, so that the filter elements' stand-alone plugin needs no
// media library. Private to src/platform/media and src/filters.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include "pixels/PixelLayout.h"

namespace quor::media {

// The kernels' rectangle: the reversal's source region and the overlay's clip as they are.
using FrameRect = pixels::PixelRect;

inline constexpr const char kNeededRegionEvent[] = "quor-needed-region";

// "Downstream reads only `rect` of each frame" (the whole frame: everything again).
inline GstEvent* MakeNeededRegionEvent(const FrameRect& rect) {
  return gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                              gst_structure_new(kNeededRegionEvent, "x", G_TYPE_INT, rect.x, "y", G_TYPE_INT, rect.y,
                                                "width", G_TYPE_INT, rect.width, "height", G_TYPE_INT, rect.height,
                                                nullptr));
}

inline bool ParseNeededRegionEvent(GstEvent* event, FrameRect* rect) {
  if (GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM) return false;
  const GstStructure* s = gst_event_get_structure(event);
  FrameRect r;
  if (!s || !gst_structure_has_name(s, kNeededRegionEvent) || !gst_structure_get_int(s, "x", &r.x) ||
      !gst_structure_get_int(s, "y", &r.y) || !gst_structure_get_int(s, "width", &r.width) ||
      !gst_structure_get_int(s, "height", &r.height))
    return false;
  *rect = r;
  return true;
}

namespace region_meta {

struct Meta {
  GstMeta meta;
  FrameRect rect;
};

inline GType Api() {
  static const GType api = [] {
    // An element that scales, crops or turns frames drops a meta tagged so.
    static const gchar* tags[] = {GST_META_TAG_VIDEO_STR, GST_META_TAG_VIDEO_SIZE_STR,
                                  GST_META_TAG_VIDEO_ORIENTATION_STR, nullptr};
    return gst_meta_api_type_register("QuorValidRegionMetaAPI", tags);
  }();
  return api;
}

inline const GstMetaInfo* Info();

inline gboolean Init(GstMeta* meta, gpointer, GstBuffer*) {
  reinterpret_cast<Meta*>(meta)->rect = {};
  return TRUE;
}

// Kept on a whole copy only: a part of a buffer, or a scaled one, has other pixels.
inline gboolean Transform(GstBuffer* dest, GstMeta* meta, GstBuffer*, GQuark type, gpointer data) {
  if (!GST_META_TRANSFORM_IS_COPY(type) || static_cast<GstMetaTransformCopy*>(data)->region) return FALSE;
  auto* copy = reinterpret_cast<Meta*>(gst_buffer_add_meta(dest, Info(), nullptr));
  if (!copy) return FALSE;
  copy->rect = reinterpret_cast<Meta*>(meta)->rect;
  return TRUE;
}

inline const GstMetaInfo* Info() {
  static const GstMetaInfo* info =
      gst_meta_register(Api(), "QuorValidRegionMeta", sizeof(Meta), &Init, nullptr, &Transform);
  return info;
}

}  // namespace region_meta

// Marks `buffer` (writable): only `rect` of its frame holds the picture.
inline void SetValidRegion(GstBuffer* buffer, const FrameRect& rect) {
  auto* meta = reinterpret_cast<region_meta::Meta*>(gst_buffer_get_meta(buffer, region_meta::Api()));
  if (!meta) meta = reinterpret_cast<region_meta::Meta*>(gst_buffer_add_meta(buffer, region_meta::Info(), nullptr));
  if (meta) meta->rect = rect;
}

// The part of the frame that holds the picture; false when it is whole.
inline bool GetValidRegion(GstBuffer* buffer, FrameRect* rect) {
  const auto* meta = reinterpret_cast<const region_meta::Meta*>(gst_buffer_get_meta(buffer, region_meta::Api()));
  if (!meta) return false;
  *rect = meta->rect;
  return true;
}

inline bool IsValidRegionMeta(const GstMeta* meta) { return meta->info->api == region_meta::Api(); }

// Said in an answer to the allocation query by an element that reads frames
// marked as partial correctly.
inline void DeclareValidRegion(GstQuery* allocation) {
  if (!gst_query_find_allocation_meta(allocation, region_meta::Api(), nullptr))
    gst_query_add_allocation_meta(allocation, region_meta::Api(), nullptr);
}

// Whether downstream's answer to the allocation query declared the meta:
// only then may a part of a frame go out.
inline bool ValidRegionDeclared(GstQuery* allocation) {
  return gst_query_find_allocation_meta(allocation, region_meta::Api(), nullptr) != FALSE;
}

}  // namespace quor::media
