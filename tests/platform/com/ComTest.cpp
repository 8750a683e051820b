/*
 * Tests the COM layer the platform code stands on: GUID literals, class registration and creation,
 * reference counting, and the apartment, BSTR and VARIANT calls. CFoo is the object under test,
 * and its constructor and destructor move g_alive, so a test sees when the last reference has
 * gone. CoCreateInstance reaches CFoo through CreateFoo once that function is registered for
 * kClsidFoo. The tests share g_alive, so those that check it set it to zero first.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"

namespace {

struct IFoo : IUnknown {
  static constexpr IID kIid = MakeGuid("{414E80BF-864F-407A-9F33-A6DE03CC825E}");
  STDMETHOD(Foo)(int* out) = 0;
};

int g_alive = 0;

class CFoo : public quor::com::ComObject<IFoo> {
 public:
  CFoo() { ++g_alive; }
  STDMETHOD(Foo)(int* out) override {
    *out = 42;
    return S_OK;
  }

 private:
  ~CFoo() override { --g_alive; }
};

constexpr CLSID kClsidFoo = MakeGuid("C7069381-7B26-4CAD-8FE2-3BDFA4572D06");

// A new object starts with one reference. QueryInterface adds the caller's, and Release then drops
// the first one, so a failed query destroys the object here instead of leaking it.
HRESULT CreateFoo(REFIID riid, void** ppv) {
  auto* f = new CFoo;
  const HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

}  // namespace

TEST(Guid, LiteralParsesAndFormats) {
  constexpr GUID g = MakeGuid("{33D9A760-90C8-11D0-BD43-00A0C911CE86}");
  static_assert(g.Data1 == 0x33D9A760 && g.Data2 == 0x90C8 && g.Data3 == 0x11D0);
  static_assert(g.Data4[0] == 0xBD && g.Data4[7] == 0x86);
  EXPECT_EQ(GuidToString(g), "{33D9A760-90C8-11D0-BD43-00A0C911CE86}");
  // Braces are optional in the literal and the case of the hex digits does not matter.
  EXPECT_TRUE(IsEqualGUID(g, MakeGuid("33d9a760-90c8-11d0-bd43-00a0c911ce86")));
  EXPECT_FALSE(IsEqualGUID(g, GUID_NULL));
}

TEST(ComRegistry, CreateInstance_KnownAndUnknownClasses) {
  CoRegisterClass(kClsidFoo, &CreateFoo);
  ComPtr<IFoo> foo;
  ASSERT_EQ(CoCreateInstance(kClsidFoo, nullptr, CLSCTX_INPROC_SERVER, IFoo::kIid, reinterpret_cast<void**>(foo.GetAddressOf())),
            S_OK);
  int v = 0;
  foo->Foo(&v);
  EXPECT_EQ(v, 42);

  ComPtr<IUnknown> unk;
  EXPECT_EQ(foo.As(&unk), S_OK);
  EXPECT_EQ(static_cast<void*>(unk.Get()), static_cast<void*>(static_cast<IUnknown*>(foo.Get())));

  // Starts non-null so that the check below proves a failed QueryInterface clears the output.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(foo->QueryInterface(MakeGuid("00000000-0000-0000-0000-000000000001"), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(GUID_NULL, nullptr, CLSCTX_INPROC_SERVER, IFoo::kIid, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kClsidFoo, unk.Get(), CLSCTX_INPROC_SERVER, IFoo::kIid, &p), CLASS_E_NOAGGREGATION);
  CoUnregisterClass(kClsidFoo);
  EXPECT_EQ(CoCreateInstance(kClsidFoo, nullptr, CLSCTX_INPROC_SERVER, IFoo::kIid, &p), REGDB_E_CLASSNOTREG);
}

TEST(ComPtr, HoldsOneReferenceAndReleasingNullsIt) {
  g_alive = 0;
  {
    ComPtr<IFoo> a = ComPtr<IFoo>::Attach(new CFoo);
    ComPtr<IFoo> b = a;
    EXPECT_EQ(g_alive, 1);
    a.Reset();
    EXPECT_EQ(a.Get(), nullptr);
    // Still 1, because b holds its own reference after a lets go.
    EXPECT_EQ(g_alive, 1);
    ComPtr<IFoo> c = std::move(b);
    EXPECT_EQ(b.Get(), nullptr);
  }
  EXPECT_EQ(g_alive, 0);
}

TEST(ComObject, ReferenceCountIsThreadSafe) {
  g_alive = 0;
  auto* f = new CFoo;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([f] {
      for (int i = 0; i < 10000; ++i) {
        f->AddRef();
        f->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_alive, 1);
  // After 8 x 10000 balanced pairs the creation reference alone is left, so this Release returns
  // 0; a lost update would leave another count or destroy the object early.
  EXPECT_EQ(f->Release(), 0u);
  EXPECT_EQ(g_alive, 0);
}

TEST(ComRuntime, ApartmentNestsAndBstrVariantClear) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE still counts as a successful call, so it needs its own CoUninitialize.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  EXPECT_TRUE(CoIsInitialized());
  CoUninitialize();
  EXPECT_FALSE(CoIsInitialized());
  CoUninitialize();  // unbalanced: harmless
  EXPECT_FALSE(CoIsInitialized());

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString("USB Camera");
  EXPECT_STREQ(v.bstrVal, "USB Camera");
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
}
