/*
 * Checks the COM side of the two video filters at two levels. Recording classes first confirm that
 * each interface method sits in the vtable slot the contract gives it, by calling through the bare
 * slot index. Then real filters are created through the class registry, asked for their pins and
 * interfaces, and driven through their setters; ElementOf reaches the GStreamer element inside, so
 * the test can read back what arrived.
 */
#include <gtest/gtest.h>

#include <string>

#include "contracts/QuorFilters.h"
#include "filters/FilterClasses.h"
#include "filters/FilterTestGst.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "platform/media/internal/Filter.h"

namespace {

using namespace quor::filters::testing;

// --- The vtable layout of the contract ---

using Slot = void (*)();
// An interface pointer points at an object whose first word is the address of its vtable, so slot
// index is one array access away. Pass the interface pointer and not the implementing object,
// whose address need not be the same.
Slot VtableSlot(void* object, int index) { return (*reinterpret_cast<Slot**>(object))[index]; }

// Fn must be spelled out by the caller and match the method's real signature, with the object as
// its first parameter; the cast checks nothing, and a mismatch is undefined behaviour.
template <class Fn, class... Args>
HRESULT CallSlot(void* object, int index, Args... args) {
  return reinterpret_cast<Fn>(VtableSlot(object, index))(object, args...);
}

// Records which method ran.
class RecordingFilter : public quor::com::ComObject<IQuorFilter> {
 public:
  std::string last;
  // Each method returns its own slot number and notes its name, so a call that lands in the wrong
  // slot shows in both the result and last. The comma operator does both in one statement.
  STDMETHOD(SetFrameImage)(BYTE*, int, int) override { return last = "SetFrameImage", 3; }
  STDMETHOD(GetImageSize)(int*, int*) override { return last = "GetImageSize", 4; }
  STDMETHOD(SetImageSize)(int, int) override { return last = "SetImageSize", 5; }
  STDMETHOD(SetTextMask)(BYTE*, int, int, COLORREF) override { return last = "SetTextMask", 6; }
};

class RecordingReversal : public quor::com::ComObject<IQuorReversal> {
 public:
  std::string last;
  // The last flip, mosaic or zoom argument, to show that it came through the slot call unchanged.
  int value = 0;
  STDMETHOD(SetImageSize)(int, int) override { return last = "SetImageSize", 3; }
  STDMETHOD(SetVerticalFlip)(int v) override { return value = v, last = "SetVerticalFlip", 4; }
  STDMETHOD(SetHorizontalFlip)(int v) override { return value = v, last = "SetHorizontalFlip", 5; }
  STDMETHOD(SetMosaicWidth)(int v) override { return value = v, last = "SetMosaicWidth", 6; }
  STDMETHOD(SetZoomFactor)(int v) override { return value = v, last = "SetZoomFactor", 7; }
};

TEST(QuorFilterInterfaces, SlotOrder_MatchesTheContract) {
  auto* f = new RecordingFilter;
  IQuorFilter* fi = f;
  // The extra parentheses keep the commas in the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((CallSlot<HRESULT (*)(void*, BYTE*, int, int)>(fi, 3, nullptr, 0, 0)), 3);
  EXPECT_EQ(f->last, "SetFrameImage");
  EXPECT_EQ((CallSlot<HRESULT (*)(void*, int*, int*)>(fi, 4, nullptr, nullptr)), 4);
  EXPECT_EQ(f->last, "GetImageSize");
  EXPECT_EQ((CallSlot<HRESULT (*)(void*, int, int)>(fi, 5, 0, 0)), 5);
  EXPECT_EQ(f->last, "SetImageSize");
  EXPECT_EQ((CallSlot<HRESULT (*)(void*, BYTE*, int, int, COLORREF)>(fi, 6, nullptr, 0, 0, 0u)), 6);
  EXPECT_EQ(f->last, "SetTextMask");
  // Slots 0-2 are IUnknown's: AddRef through slot 1 counts.
  EXPECT_EQ((reinterpret_cast<ULONG (*)(void*)>(VtableSlot(fi, 1))(fi)), 2u);
  // Two releases: one for the reference from creation, one for the AddRef made through slot 1.
  fi->Release();
  fi->Release();

  auto* r = new RecordingReversal;
  IQuorReversal* ri = r;
  EXPECT_EQ((CallSlot<HRESULT (*)(void*, int, int)>(ri, 3, 0, 0)), 3);
  EXPECT_EQ(r->last, "SetImageSize");
  const char* names[] = {"SetVerticalFlip", "SetHorizontalFlip", "SetMosaicWidth", "SetZoomFactor"};
  for (int slot = 4; slot <= 7; ++slot) {
    // Slots 4 to 7 get the arguments 40 to 70, a different one for each, so a value left from the
    // call before cannot pass.
    EXPECT_EQ((CallSlot<HRESULT (*)(void*, int)>(ri, slot, slot * 10)), slot);
    EXPECT_EQ(r->last, names[slot - 4]);
    EXPECT_EQ(r->value, slot * 10);
  }
  ri->Release();
}

// --- The COM objects the class registry makes ---

template <class I>
ComPtr<I> Create(REFCLSID clsid) {
  // Runs on each Create, so registering must bear being repeated within one process. A failed
  // creation is reported but still returns the empty pointer, which callers have to check.
  quor::filters::RegisterQuorFilterClasses();
  ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::kIid, reinterpret_cast<void**>(p.GetAddressOf())),
            S_OK);
  return p;
}

// Gives the first element in the filter's bin, or null if the object is no media filter or the bin
// yields none. The pointer is borrowed: unsetting the value drops its reference, so the result may
// be used only while the filter is alive.
GstElement* ElementOf(IUnknown* filter) {
  quor::media::Filter* f = quor::media::FilterFromInterface(filter);
  if (!f) return nullptr;
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(f->Bin()));
  GValue v = G_VALUE_INIT;
  GstElement* e = nullptr;
  if (gst_iterator_next(it, &v) == GST_ITERATOR_OK) e = GST_ELEMENT(g_value_get_object(&v));  // the bin keeps it
  g_value_unset(&v);
  gst_iterator_free(it);
  return e;
}

TEST(QuorFilterObjects, CoCreateInstance_GivesAFilterWithOneVideoInAndOutAndItsInterface) {
  // Each class must offer its own interface and refuse the other's, which catches swapped class
  // registrations.
  struct Case { CLSID clsid; const IID* privateIid; const IID* otherIid; };
  const Case cases[] = {{CLSID_QuorOverlay, &IID_IQuorFilter, &IID_IQuorReversal},
                        {CLSID_QuorReversal, &IID_IQuorReversal, &IID_IQuorFilter}};
  for (const Case& c : cases) {
    ComPtr<IBaseFilter> filter = Create<IBaseFilter>(c.clsid);
    ASSERT_TRUE(filter);
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, c.clsid);
    ComPtr<IPin> in, out;
    ASSERT_EQ(filter->FindPin("In", in.GetAddressOf()), S_OK);
    ASSERT_EQ(filter->FindPin("Out", out.GetAddressOf()), S_OK);
    PIN_DIRECTION d{};
    in->QueryDirection(&d);
    EXPECT_EQ(d, PINDIR_INPUT);
    out->QueryDirection(&d);
    EXPECT_EQ(d, PINDIR_OUTPUT);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.GetAddressOf()), S_OK);
    int count = 0;
    // Fetches one pin at a time; the loop step releases it, as Next hands over a reference.
    for (IPin* p = nullptr; pins->Next(1, &p, nullptr) == S_OK; p->Release()) ++count;
    EXPECT_EQ(count, 2);
    void* priv = nullptr;
    EXPECT_EQ(filter->QueryInterface(*c.privateIid, &priv), S_OK);
    ASSERT_NE(priv, nullptr);
    static_cast<IUnknown*>(priv)->Release();
    void* other = nullptr;
    EXPECT_EQ(filter->QueryInterface(*c.otherIid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
}

TEST(QuorFilterObjects, ReversalSetters_ReachTheElementThroughTheirSlots) {
  ComPtr<IBaseFilter> filter = Create<IBaseFilter>(CLSID_QuorReversal);
  ComPtr<IQuorReversal> rev;
  ASSERT_EQ(filter.As(&rev), S_OK);
  // Called by slot index, as the program's compiled calls are.
  CallSlot<HRESULT (*)(void*, int, int)>(rev.Get(), 3, 640, 480);
  CallSlot<HRESULT (*)(void*, int)>(rev.Get(), 4, 1);
  CallSlot<HRESULT (*)(void*, int)>(rev.Get(), 5, 0);
  CallSlot<HRESULT (*)(void*, int)>(rev.Get(), 6, 300);
  CallSlot<HRESULT (*)(void*, int)>(rev.Get(), 7, 9);
  GstElement* e = ElementOf(filter.Get());
  ASSERT_NE(e, nullptr);
  // Each variable starts with something other than the expected result, so a property that was not
  // read fails the test.
  gboolean v = FALSE, h = TRUE;
  gint mosaic = 0, zoom = 0;
  g_object_get(e, "vertical-flip", &v, "horizontal-flip", &h, "mosaic-width", &mosaic, "zoom-factor", &zoom, nullptr);
  EXPECT_TRUE(v);
  EXPECT_FALSE(h);
  EXPECT_EQ(mosaic, 255);  // clamped
  EXPECT_EQ(zoom, 4);      // clamped
}

TEST(QuorFilterObjects, OverlaySetters_SizesValidatedAndRecorded) {
  ComPtr<IBaseFilter> filter = Create<IBaseFilter>(CLSID_QuorOverlay);
  ComPtr<IQuorFilter> ovl;
  ASSERT_EQ(filter.As(&ovl), S_OK);
  // Starts at -1 so that the 0 checked below must have been written by GetImageSize.
  int w = -1, h = -1;
  EXPECT_EQ(ovl->GetImageSize(&w, &h), S_OK);
  EXPECT_EQ(w, 0);
  CallSlot<HRESULT (*)(void*, int, int)>(ovl.Get(), 5, 640, 480);  // SetImageSize
  EXPECT_EQ((CallSlot<HRESULT (*)(void*, int*, int*)>(ovl.Get(), 4, &w, &h)), S_OK);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Sixteen bytes fit both valid calls below exactly: 2 × 2 pixels of 4 bytes, or a 4 × 4 mask of
  // single bytes. The refused sizes must be turned down before any pixel is read, as 100000 × 1
  // would need 400,000 bytes.
  BYTE px[16] = {};
  // Non-null buffers with impossible sizes are refused; NULL always removes.
  EXPECT_EQ(ovl->SetFrameImage(px, 0, 4), E_INVALIDARG);
  EXPECT_EQ(ovl->SetFrameImage(px, 2, -2), E_INVALIDARG);
  EXPECT_EQ(ovl->SetFrameImage(px, 100000, 1), E_INVALIDARG);
  EXPECT_EQ(ovl->SetTextMask(px, -1, 4, 0), E_INVALIDARG);
  EXPECT_EQ(ovl->SetFrameImage(nullptr, 0, 0), S_OK);
  EXPECT_EQ(ovl->SetTextMask(nullptr, 0, 0, 0), S_OK);
  EXPECT_EQ(ovl->SetFrameImage(px, 2, 2), S_OK);
  EXPECT_EQ(ovl->SetTextMask(px, 4, 4, 0xFF), S_OK);
}

}  // namespace
