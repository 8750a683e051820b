// Stands in for COM's IUnknown and gives objects a thread-safe reference count; plain C++.
#pragma once

#include <atomic>
#include <tuple>
#include <utility>
#include <type_traits>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#define STDMETHODCALLTYPE
#define STDMETHOD(name) virtual HRESULT STDMETHODCALLTYPE name
#define STDMETHOD_(type, name) virtual type STDMETHODCALLTYPE name

inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");

// Every interface names its id as a static member `kIid`; it takes no vtable
// slot, so the slot order of an interface is exactly its declaration order.
struct IUnknown {
  static constexpr const IID& kIid = IID_IUnknown;
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Objects die through Release, never through delete on an interface.
  ~IUnknown() = default;
};

template <class T>
constexpr const IID& IidOf() {
  return T::kIid;
}

namespace quor::com {

// Sets *ppv to `self` as the interface I when riid is I's id or, for an I
// that names its `Base`, the base's id. For QueryInterface implementations.
template <class I, class T>
bool CastToInterface(T* self, REFIID riid, void** ppv) {
  if (riid == I::kIid) {
    *ppv = static_cast<I*>(self);
    return true;
  }
  if constexpr (requires { typename I::Base; }) {
    if (riid == I::Base::kIid) {
      *ppv = static_cast<typename I::Base*>(static_cast<I*>(self));
      return true;
    }
  }
  return false;
}

// Implements IUnknown for a class that derives from the listed interfaces.
// QueryInterface answers IID_IUnknown and each interface's kIid (and those of
// its bases that list themselves in `BaseIids`). The count is atomic because
// streaming threads hold references too.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this));
    } else {
      (CastToInterface<Interfaces>(this, riid, ppv) || ...);
      if (!*ppv) *ppv = QueryExtra(riid);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;
  // Interfaces reached other than by derivation (tear-offs, base interfaces).
  virtual void* QueryExtra(REFIID) { return nullptr; }
  // For tests that check references come back; racy while others hold some.
  ULONG RefCount() const { return m_refs.load(); }

 private:
  std::atomic<ULONG> m_refs{1};
};

// Creates a ComObject-derived object; the caller owns the one reference.
template <class T, class... Args>
T* MakeObject(Args&&... args) {
  return new T(std::forward<Args>(args)...);
}

}  // namespace quor::com
