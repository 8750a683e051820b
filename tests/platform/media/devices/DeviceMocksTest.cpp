// The device mocks behave as COM objects, so logic tests built on them catch
// reference leaks and double releases.
#include <gtest/gtest.h>

#include "mocks/DeviceMocks.h"

namespace {

using namespace quor::mocks;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// Walks a device enumeration against mocked COM objects. A mocked device enumerator hands out a
// mocked moniker enumerator, whose Next draws on a sequence of two monikers: one leads to a
// property bag with a name, the other fails to bind. The loop gives back each reference it
// receives, so the counts at the end show whether what the mocks handed out matches what was
// released.
TEST(DeviceMocks, EnumerationLikeTheDeviceMenu_ReferencesBalance) {
  auto bag = Make<MockPropertyBag>();
  EXPECT_CALL(*bag.Get(), Read(::testing::StrEq("FriendlyName"), _, _)).WillRepeatedly(Invoke(ReturnBstr("Cam")));
  auto m1 = Make<MockMoniker>();
  auto m2 = Make<MockMoniker>();
  EXPECT_CALL(*m1.Get(), BindToStorage(_, _, IPropertyBag::kIid, _)).WillOnce(Invoke(ReturnObject(bag.Get())));
  EXPECT_CALL(*m2.Get(), BindToStorage(_, _, _, _)).WillOnce(Return(E_FAIL));
  MonikerSequence seq({m1.Get(), m2.Get()});
  auto e = Make<MockEnumMoniker>();
  EXPECT_CALL(*e.Get(), Reset()).WillOnce(Invoke([&] { return seq.Reset(); }));
  EXPECT_CALL(*e.Get(), Next(1, _, _)).WillRepeatedly(Invoke([&](ULONG c, IMoniker** o, ULONG* f) { return seq.Next(c, o, f); }));
  auto devEnum = Make<MockCreateDevEnum>();
  EXPECT_CALL(*devEnum.Get(), CreateClassEnumerator(CLSID_VideoInputDeviceCategory, _, 0))
      .WillOnce(Invoke([&](REFCLSID, IEnumMoniker** out, DWORD) {
        // The out pointer carries a reference of its own, which en->Release() gives back; without
        // it that release would use up the one `e` holds.
        e->AddRef();
        *out = e.Get();
        return S_OK;
      }));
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
      if (SUCCEEDED(pb->Read("FriendlyName", &v, nullptr))) names.push_back(v.bstrVal);
      VariantClear(&v);
      pb->Release();
    }
    m->Release();
  }
  en->Release();
  EXPECT_EQ(names, std::vector<std::string>{"Cam"});
  EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &en, 0), S_FALSE);
  // One reference is left in each mock, the one its local variable holds; a higher count would be
  // a leak.
  EXPECT_EQ(m1->Refs(), 1u);
  EXPECT_EQ(m2->Refs(), 1u);
  EXPECT_EQ(bag->Refs(), 1u);
  EXPECT_EQ(e->Refs(), 1u);
}

}  // namespace
