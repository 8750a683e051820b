// The device mocks behave as COM objects, so logic tests built on them catch
// reference leaks and double releases.
#include <gtest/gtest.h>

#include "mocks/DeviceMocks.h"

namespace {

using namespace quor::mocks;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// Drives the COM mocks the way device code would and then checks the reference counts and results.
// The first test walks a device enumeration, from category to monikers to property bag, and
// expects the mocks to end with the one reference that their Make handle holds. The other two
// cover a filter that answers or refuses an interface, and a media type that the caller must free.
TEST(DeviceMocks, EnumerationLikeTheDeviceMenu_ReferencesBalance) {
  auto bag = Make<MockPropertyBag>();
  EXPECT_CALL(*bag.Get(), Read(::testing::StrEq("FriendlyName"), _, _)).WillRepeatedly(Invoke(ReturnBstr("Cam")));
  auto m1 = Make<MockMoniker>();
  auto m2 = Make<MockMoniker>();
  EXPECT_CALL(*m1.Get(), BindToStorage(_, _, IPropertyBag::kIid, _)).WillOnce(Invoke(ReturnObject(bag.Get())));
  // The second device refuses its property bag, so the loop has to skip its name and still release
  // its moniker.
  EXPECT_CALL(*m2.Get(), BindToStorage(_, _, _, _)).WillOnce(Return(E_FAIL));
  // The lambdas below capture `seq` by reference, so it must outlive the calls on `e`.
  MonikerSequence seq({m1.Get(), m2.Get()});
  auto e = Make<MockEnumMoniker>();
  EXPECT_CALL(*e.Get(), Reset()).WillOnce(Invoke([&] { return seq.Reset(); }));
  EXPECT_CALL(*e.Get(), Next(1, _, _)).WillRepeatedly(Invoke([&](ULONG c, IMoniker** o, ULONG* f) { return seq.Next(c, o, f); }));
  auto devEnum = Make<MockCreateDevEnum>();
  EXPECT_CALL(*devEnum.Get(), CreateClassEnumerator(CLSID_VideoInputDeviceCategory, _, 0))
      .WillOnce(Invoke([&](REFCLSID, IEnumMoniker** out, DWORD) {
        // An out parameter hands over a reference. Without this AddRef, the Release after the loop
        // would take the one that belongs to `e`.
        e->AddRef();
        *out = e.Get();
        return S_OK;
      }));
  // S_FALSE is how COM reports a category without devices; it passes SUCCEEDED, so callers must
  // compare with S_OK.
  EXPECT_CALL(*devEnum.Get(), CreateClassEnumerator(CLSID_AudioInputDeviceCategory, _, 0)).WillOnce(Return(S_FALSE));

  IEnumMoniker* en = nullptr;
  ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &en, 0), S_OK);
  en->Reset();
  std::vector<std::string> names;
  IMoniker* m = nullptr;
  while (en->Next(1, &m, nullptr) == S_OK) {
    IPropertyBag* pb = nullptr;
    if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&pb)))) {
      VARIANT v;
      VariantInit(&v);
      // The name is copied into a std::string before VariantClear frees the BSTR.
      if (SUCCEEDED(pb->Read("FriendlyName", &v, nullptr))) names.push_back(v.bstrVal);
      VariantClear(&v);
      pb->Release();
    }
    m->Release();
  }
  en->Release();
  EXPECT_EQ(names, std::vector<std::string>{"Cam"});
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &en, 0), S_FALSE);
  EXPECT_EQ(m1->Refs(), 1u);
  EXPECT_EQ(m2->Refs(), 1u);
  EXPECT_EQ(bag->Refs(), 1u);
  EXPECT_EQ(e->Refs(), 1u);
}

TEST(DeviceMocks, CaptureFilter_AnswersOrRefusesItsControls) {
  auto filter = Make<MockCaptureFilter>();
  auto amp = Make<MockVideoProcAmp>();
  filter->Answer(IAMVideoProcAmp::kIid, amp.Get());
  // A null answer registers a refusal: the query below gets E_NOINTERFACE and a null pointer.
  filter->Answer(ISpecifyPropertyPages::kIid, nullptr);
  EXPECT_CALL(*amp.Get(), GetRange(VideoProcAmp_Gamma, _, _, _, _, _)).WillOnce(Invoke(ReturnRange(1, 500, 1, 100, 2)));

  IAMVideoProcAmp* got = nullptr;
  ASSERT_EQ(filter->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(&got)), S_OK);
  LONG min, max, step, def, caps;
  EXPECT_EQ(got->GetRange(VideoProcAmp_Gamma, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(max, 500);
  got->Release();
  void* pages = nullptr;
  EXPECT_EQ(filter->QueryInterface(ISpecifyPropertyPages::kIid, &pages), E_NOINTERFACE);
  EXPECT_EQ(pages, nullptr);
  IUnknown* unk = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  // COM identity: asking for IUnknown must give the object's own IUnknown pointer.
  EXPECT_EQ(unk, static_cast<IUnknown*>(filter.Get()));
  unk->Release();
  // One reference belongs to `amp` and one to the filter; the one in `got` is already released.
  EXPECT_EQ(amp->Refs(), 2u) << "the filter keeps one for its answers";
}

TEST(DeviceMocks, StreamConfig_FormatIsTaskMemory) {
  auto config = Make<MockStreamConfig>();
  EXPECT_CALL(*config.Get(), GetFormat(_)).WillOnce(Invoke(ReturnVideoFormat(1280, -720)));
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, 1280);
  // The negative height, which marks a top-down picture, must arrive with its sign.
  EXPECT_EQ(vih->bmiHeader.biHeight, -720);
  DeleteMediaType(mt);  // what the logic does; ASan catches a mismatch
}

}  // namespace
