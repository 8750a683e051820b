// A COM object for tests: reference counted but owned by the test, so
// Release never deletes and a test can check that every reference it handed
// out came back. QueryInterface answers the listed interfaces (and their
// `Base`), can be told to refuse one, and can hand out other objects for
// interfaces the class does not implement (tear-offs).
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "platform/com/Unknown.h"

namespace quor::fakes {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    if (std::tie(a.Data1, a.Data2, a.Data3) != std::tie(b.Data1, b.Data2, b.Data3))
      return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3);
    return std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) < 0;
  }
};

template <class... Interfaces>
class TestComObject : public Interfaces... {
 public:
  TestComObject() = default;
  TestComObject(const TestComObject&) = delete;
  TestComObject& operator=(const TestComObject&) = delete;
  virtual ~TestComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (m_refused.count(riid)) return E_NOINTERFACE;
    if (riid == IID_IUnknown) {
      *ppv = Identity();
    } else if (auto it = m_extra.find(riid); it != m_extra.end()) {
      // A tear-off keeps its own count.
      it->second->AddRef();
      *ppv = it->second;
      return S_OK;
    } else {
      (com::CastToInterface<Interfaces>(this, riid, ppv) || ...);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }

  // References held by others than the test's own one.
  long Refs() const { return static_cast<long>(m_refs) - 1; }
  void Refuse(REFIID riid) { m_refused.insert(riid); }
  void Allow(REFIID riid) { m_refused.erase(riid); }
  // Answers `riid` with `object` (which must outlive this one).
  void AddInterface(REFIID riid, IUnknown* object) { m_extra[riid] = object; }
  IUnknown* Identity() {
    return static_cast<IUnknown*>(static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this));
  }

 private:
  ULONG m_refs = 1;  // the test's own
  std::set<GUID, GuidLess> m_refused;
  std::map<GUID, IUnknown*, GuidLess> m_extra;
};

}  // namespace quor::fakes
