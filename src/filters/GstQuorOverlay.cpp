/**
 * quoroverlay ("Quor Overlay")
 *
 * Lays a photo frame picture and a caption over every frame, in place. The
 * picture and the caption mask come through gst_quor_overlay_set_frame_image
 * and gst_quor_overlay_set_text_mask (the program reaches them through
 * IQuorFilter); with neither set the element is passthrough.
 *
 * Rules: the picture is laid first, the caption on top of it.
 *  - Frame picture: B, G, R and a fourth byte per pixel, bottom row first, at
 *    the video size (scaled to it when it is not). The fourth byte is the
 *    opacity (0 video, 255 picture, between: blended and rounded); a picture
 *    whose fourth bytes are all equal is opaque except pure magenta
 *    RGB(255, 0, 255), which is transparent.
 *  - Caption: the mask's text pixels in the text colour, centred, its bottom
 *    row height/32 rows (at least 2) above the bottom of the picture, cut off
 *    at the picture's edges.
 * Both are prepared for the video's format and size when they are set and
 * when the caps change, so a frame costs only the spans they cover.
 *
 * Example (built as a plugin in <build>/filters-plugin for trying it out;
 * with nothing set it passes the video through):
 *   GST_PLUGIN_PATH=build/default/filters-plugin gst-launch-1.0 videotestsrc num-buffers=100 ! \
 *     video/x-raw,format=BGR ! quoroverlay ! videoconvert ! autovideosink
 */
#include "filters/GstQuorOverlay.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "filters/FilterFormats.h"
#include "filters/SnapshotSlot.h"
#include "filters/kernels/Overlay.h"
#include "platform/media/internal/FrameRegion.h"
#include "platform/media/internal/GstRef.h"

GST_DEBUG_CATEGORY_STATIC(gst_quor_overlay_debug);
#define GST_CAT_DEFAULT gst_quor_overlay_debug

namespace {

using quor::filters::SnapshotSlot;
using quor::kernels::CaptionPlan;
using quor::kernels::FramePicturePlan;
using quor::pixels::PixelLayout;

// The negotiated format the plans are made for.
struct FrameKey {
  PixelLayout layout;
  int width = 0;
  int height = 0;
  bool Valid() const { return width > 0 && height > 0; }
  friend bool operator==(const FrameKey&, const FrameKey&) = default;
};

// What a setter was given, copied.
struct PictureSetting {
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
};
struct CaptionSetting {
  std::vector<std::uint8_t> mask;
  int width = 0, height = 0;
  std::uint32_t colour = 0;
};

FramePicturePlan MakePlan(const PictureSetting& s, const FrameKey& k) {
  return FramePicturePlan::Build({s.pixels.data(), s.width, s.height}, k.layout, k.width, k.height);
}
CaptionPlan MakePlan(const CaptionSetting& s, const FrameKey& k) {
  return CaptionPlan::Build({s.mask.data(), s.width, s.height, s.colour}, k.layout, k.width, k.height);
}

// A setting with its plan for one frame format.
template <class Setting, class Plan>
struct Planned {
  std::shared_ptr<const Setting> setting;
  FrameKey key;
  Plan plan;
};
using PlannedPicture = Planned<PictureSetting, FramePicturePlan>;
using PlannedCaption = Planned<CaptionSetting, CaptionPlan>;

template <class Setting, class Plan>
std::shared_ptr<const Planned<Setting, Plan>> PlanFor(std::shared_ptr<const Setting> setting, const FrameKey& key) {
  auto p = std::make_shared<Planned<Setting, Plan>>();
  p->setting = std::move(setting);
  p->key = key;
  if (key.Valid()) p->plan = MakePlan(*p->setting, key);
  return p;
}

// Immutable: what the streaming thread applies. Null members are effects that are off.
struct OverlaySnapshot {
  std::shared_ptr<const PlannedPicture> picture;
  std::shared_ptr<const PlannedCaption> caption;
};

}  // namespace

// All C++ state of the element, made in _init and deleted in finalize.
struct GstQuorOverlayPrivate {
  std::mutex setterMutex;  // serialises setters; the streaming thread never takes it
  SnapshotSlot<OverlaySnapshot> slot;
  std::mutex keyMutex;  // guards key for setters; held only to copy it
  FrameKey key;

  // Streaming thread only.
  FrameKey streamKey;
  std::shared_ptr<const OverlaySnapshot> frameSnapshot;
  // Plans the streaming thread made itself after a format change, for
  // settings that were planned for the old format.
  std::shared_ptr<const PlannedPicture> localPicture;
  std::shared_ptr<const PlannedCaption> localCaption;

  FrameKey CurrentKey() {
    std::lock_guard lock(keyMutex);
    return key;
  }

  template <class Setting, class Plan>
  const Plan* Resolve(const std::shared_ptr<const Planned<Setting, Plan>>& published,
                      std::shared_ptr<const Planned<Setting, Plan>>& local) {
    if (!published) return nullptr;
    if (published->key == streamKey) return &published->plan;
    if (!local || local->setting != published->setting || !(local->key == streamKey)) {
      slot.Retire(std::move(local));
      local = PlanFor<Setting, Plan>(published->setting, streamKey);
    }
    return &local->plan;
  }
};

struct _GstQuorOverlay {
  GstVideoFilter parent;
  GstQuorOverlayPrivate* priv;
};

G_DEFINE_TYPE(GstQuorOverlay, gst_quor_overlay, GST_TYPE_VIDEO_FILTER)

namespace {

template <class Mutate>
gboolean UpdateSnapshot(GstQuorOverlay* self, Mutate mutate) {
  GstQuorOverlayPrivate* p = self->priv;
  try {
    std::lock_guard setters(p->setterMutex);
    const FrameKey key = p->CurrentKey();
    auto next = std::make_shared<OverlaySnapshot>();
    if (auto current = p->slot.Current()) *next = *current;
    mutate(*next, key);
    p->slot.Publish(std::move(next));
    return TRUE;
  } catch (const std::bad_alloc&) {
    GST_WARNING_OBJECT(self, "out of memory; the previous setting stays");
    return FALSE;
  }
}

void gst_quor_overlay_finalize(GObject* object) {
  delete GST_QUOR_OVERLAY(object)->priv;
  G_OBJECT_CLASS(gst_quor_overlay_parent_class)->finalize(object);
}

gboolean gst_quor_overlay_set_info(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in_info, GstCaps*,
                                   GstVideoInfo*) {
  GstQuorOverlayPrivate* p = GST_QUOR_OVERLAY(filter)->priv;
  FrameKey key;
  if (!quor::filters::LayoutOf(GST_VIDEO_INFO_FORMAT(in_info), &key.layout)) return FALSE;
  key.width = GST_VIDEO_INFO_WIDTH(in_info);
  key.height = GST_VIDEO_INFO_HEIGHT(in_info);
  p->streamKey = key;
  {
    std::lock_guard lock(p->keyMutex);
    p->key = key;
  }
  // Plan what is already set for the new format now rather than on the first frame.
  if (auto snap = p->slot.Acquire()) {
    p->Resolve(snap->picture, p->localPicture);
    p->Resolve(snap->caption, p->localCaption);
  }
  GST_DEBUG_OBJECT(filter, "%s %dx%d", gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in_info)), key.width,
                   key.height);
  return TRUE;
}

void gst_quor_overlay_before_transform(GstBaseTransform* trans, GstBuffer*) {
  GstQuorOverlayPrivate* p = GST_QUOR_OVERLAY(trans)->priv;
  p->frameSnapshot = p->slot.Acquire();
  const bool active = p->frameSnapshot && (p->frameSnapshot->picture || p->frameSnapshot->caption);
  gst_base_transform_set_passthrough(trans, !active);
}

GstFlowReturn gst_quor_overlay_transform_frame_ip(GstVideoFilter* filter, GstVideoFrame* frame) {
  if (gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(filter))) return GST_FLOW_OK;
  GstQuorOverlayPrivate* p = GST_QUOR_OVERLAY(filter)->priv;
  const std::shared_ptr<const OverlaySnapshot> snap = p->frameSnapshot;
  if (!snap) return GST_FLOW_OK;
  const quor::pixels::FrameView view = quor::filters::ViewOf(frame);
  // Only the part that holds the picture is seen downstream (FrameRegion.h).
  quor::media::FrameRect valid;
  const quor::pixels::PixelRect* clip = quor::media::GetValidRegion(frame->buffer, &valid) ? &valid : nullptr;
  try {
    if (const FramePicturePlan* plan = p->Resolve(snap->picture, p->localPicture)) plan->Apply(view, clip);
    if (const CaptionPlan* plan = p->Resolve(snap->caption, p->localCaption)) plan->Apply(view, clip);
  } catch (const std::bad_alloc&) {
    GST_WARNING_OBJECT(filter, "out of memory planning for a new format; frame left as it is");
  }
  return GST_FLOW_OK;
}

}  // namespace

static void gst_quor_overlay_class_init(GstQuorOverlayClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(gst_quor_overlay_debug, "quoroverlay", 0, "Quor Overlay");
  gobject_class->finalize = gst_quor_overlay_finalize;

  const quor::media::GstRef caps(gst_caps_from_string(GST_VIDEO_CAPS_MAKE(QUOR_FILTER_FORMATS)));
  gst_element_class_add_pad_template(element_class,
                                     gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps.Get()));
  gst_element_class_add_pad_template(element_class,
                                     gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps.Get()));
  gst_element_class_set_static_metadata(element_class, "Quor Overlay", "Filter/Effect/Video",
                                        "Lays a photo frame picture and a caption over the video",
                                        "QuorCamera developers");

  trans_class->before_transform = gst_quor_overlay_before_transform;
  filter_class->set_info = gst_quor_overlay_set_info;
  filter_class->transform_frame_ip = gst_quor_overlay_transform_frame_ip;
}

static void gst_quor_overlay_init(GstQuorOverlay* self) {
  self->priv = new GstQuorOverlayPrivate();
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

gboolean gst_quor_overlay_set_frame_image(GstQuorOverlay* self, const guint8* pixels, gint width, gint height) {
  g_return_val_if_fail(GST_IS_QUOR_OVERLAY(self), FALSE);
  std::shared_ptr<PictureSetting> setting;
  try {
    if (pixels && width > 0 && height > 0) {
      setting = std::make_shared<PictureSetting>();
      setting->pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);  // the caller frees it next
      setting->width = width;
      setting->height = height;
    }
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return UpdateSnapshot(self, [&](OverlaySnapshot& next, const FrameKey& key) {
    next.picture = setting ? PlanFor<PictureSetting, FramePicturePlan>(setting, key) : nullptr;
  });
}

gboolean gst_quor_overlay_set_text_mask(GstQuorOverlay* self, const guint8* mask, gint width, gint height,
                                        guint32 colour) {
  g_return_val_if_fail(GST_IS_QUOR_OVERLAY(self), FALSE);
  std::shared_ptr<CaptionSetting> setting;
  try {
    if (mask && width > 0 && height > 0) {
      setting = std::make_shared<CaptionSetting>();
      setting->mask.assign(mask, mask + static_cast<std::size_t>(width) * height);
      setting->width = width;
      setting->height = height;
      setting->colour = colour;
    }
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return UpdateSnapshot(self, [&](OverlaySnapshot& next, const FrameKey& key) {
    next.caption = setting ? PlanFor<CaptionSetting, CaptionPlan>(setting, key) : nullptr;
  });
}
