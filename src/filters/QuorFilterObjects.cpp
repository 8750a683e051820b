// The COM side of the effect filters: IQuorFilter and IQuorReversal objects
// that own their element, wrapped as media-layer filters.
#include <gst/gst.h>

#include "contracts/QuorFilters.h"
#include "filters/FilterClasses.h"
#include "filters/GstQuorFilters.h"
#include "filters/GstQuorOverlay.h"
#include "filters/GstQuorReversal.h"
#include "platform/com/ComRuntime.h"
#include "platform/media/internal/Filter.h"

namespace quor::filters {
namespace {

// Pictures and masks larger than this are refused rather than copied: no
// camera frame comes near it, and a wrong size must not become a huge copy.
constexpr int kMaxDimension = 16384;
// The pixel budget is tighter than the two edge limits together: 16384 x 4096 is exactly at it and
// passes, 16384 x 16384 is refused.
constexpr long long kMaxPixels = 8192LL * 8192LL;

bool ValidSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
         static_cast<long long>(width) * height <= kMaxPixels;
}

// Passes pictures and masks on to the element. The image size is only stored here and read back by
// GetImageSize; this class does not forward it.
class CQuorOverlay : public com::ComObject<IQuorFilter> {
 public:
  explicit CQuorOverlay(GstElement* element) : m_element(media::kBorrow, GST_QUOR_OVERLAY(element)) {}

  STDMETHOD(SetFrameImage)(BYTE* pixels, int width, int height) override {
    // A null picture skips the size check and hands the element null with 0 x 0, whatever sizes
    // came along. A false result is reported as E_OUTOFMEMORY.
    if (!pixels) return gst_quor_overlay_set_frame_image(m_element.Get(), nullptr, 0, 0) ? S_OK : E_OUTOFMEMORY;
    if (!ValidSize(width, height)) return E_INVALIDARG;
    return gst_quor_overlay_set_frame_image(m_element.Get(), pixels, width, height) ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHOD(GetImageSize)(int* width, int* height) override {
    // Both pointers are tested before either is written, so a refused call changes nothing.
    if (!width || !height) return E_POINTER;
    *width = m_width.load();
    *height = m_height.load();
    return S_OK;
  }
  STDMETHOD(SetImageSize)(int width, int height) override {
    m_width = width;
    m_height = height;
    return S_OK;
  }
  STDMETHOD(SetTextMask)(BYTE* mask, int width, int height, COLORREF colour) override {
    if (!mask) return gst_quor_overlay_set_text_mask(m_element.Get(), nullptr, 0, 0, 0) ? S_OK : E_OUTOFMEMORY;
    if (!ValidSize(width, height)) return E_INVALIDARG;
    return gst_quor_overlay_set_text_mask(m_element.Get(), mask, width, height, colour) ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~CQuorOverlay() override = default;

  const media::GstRef<GstQuorOverlay> m_element;
  std::atomic<int> m_width{0}, m_height{0};
};

class CQuorReversal : public com::ComObject<IQuorReversal> {
 public:
  explicit CQuorReversal(GstElement* element) : m_element(media::kBorrow, GST_QUOR_REVERSAL(element)) {}

  STDMETHOD(SetImageSize)(int width, int height) override {
    m_width = width;
    m_height = height;
    return S_OK;
  }
  // Any non-zero value counts as on: -1 reaches the element as TRUE.
  STDMETHOD(SetVerticalFlip)(int flip) override {
    gst_quor_reversal_set_vertical_flip(m_element.Get(), flip != 0);
    return S_OK;
  }
  STDMETHOD(SetHorizontalFlip)(int flip) override {
    gst_quor_reversal_set_horizontal_flip(m_element.Get(), flip != 0);
    return S_OK;
  }
  // Not range-checked here, so the caller gets S_OK for any number; the element's setter
  // normalises it, e.g. 300 counts as 255.
  STDMETHOD(SetMosaicWidth)(int width) override {
    gst_quor_reversal_set_mosaic_width(m_element.Get(), width);
    return S_OK;
  }
  STDMETHOD(SetZoomFactor)(int factor) override {
    gst_quor_reversal_set_zoom_factor(m_element.Get(), factor);
    return S_OK;
  }

 private:
  ~CQuorReversal() override = default;

  const media::GstRef<GstQuorReversal> m_element;
  std::atomic<int> m_width{0}, m_height{0};  // recorded only: the element follows the caps
};

// Element -> private object -> media-layer filter around both. The filter
// holds the private object, which holds the element; the element's floating
// reference goes into the filter's bin.
template <class Control, class Interface>
HRESULT CreateFilter(const char* factory, REFCLSID clsid, REFIID riid, void** ppv) {
  // The result is cleared before the first step that can fail, so the error returns below leave
  // the caller with null.
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  media::EnsureGstInitialized();
  if (!quor_filters_register_elements()) return E_FAIL;
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) return E_FAIL;
  auto* control = new Control(element);
  ComPtr<IBaseFilter> filter;
  // The cast selects the interface pointer that belongs to Interface::kIid; the two must name the
  // same interface.
  HRESULT hr = media::WrapElementAsFilter(element, clsid, static_cast<Interface*>(control), Interface::kIid,
                                          reinterpret_cast<void**>(filter.GetAddressOf()));
  // Gives up the reference from new before hr is looked at, so success and failure both drop it;
  // after success the filter's own reference keeps the object alive.
  control->Release();
  if (FAILED(hr)) return hr;
  // The caller's reference comes from this query; the local one is dropped on return, also when
  // riid is refused.
  return filter->QueryInterface(riid, ppv);
}

// The factory name has to yield the element type that the control's constructor casts to.
HRESULT CreateOverlay(REFIID riid, void** ppv) {
  return CreateFilter<CQuorOverlay, IQuorFilter>("quoroverlay", CLSID_QuorOverlay, riid, ppv);
}

HRESULT CreateReversal(REFIID riid, void** ppv) {
  return CreateFilter<CQuorReversal, IQuorReversal>("quorreversal", CLSID_QuorReversal, riid, ppv);
}

}  // namespace

void RegisterQuorFilterClasses() {
  CoRegisterClass(CLSID_QuorOverlay, &CreateOverlay);
  CoRegisterClass(CLSID_QuorReversal, &CreateReversal);
}

}  // namespace quor::filters
