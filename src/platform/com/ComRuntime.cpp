// COM runtime stand-in: a mutex-guarded class table, per-thread apartment count.
#include "platform/com/ComRuntime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct ClassEntry {
  CLSID clsid;
  ClassFactoryFn factory;
};

// A function-local static is built on first use, so classes can be registered during static
// initialisation too. Registry() works the same way and is touched only with this lock held.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::vector<ClassEntry>& Registry() {
  static std::vector<ClassEntry> r;
  return r;
}

thread_local int t_apartmentDepth = 0;

}  // namespace

std::string GuidToString(REFGUID g) {
  char buf[40];
  // The text is 38 characters plus the terminator, 39 in all, so it fits the 40 bytes.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

void CoRegisterClass(REFCLSID clsid, ClassFactoryFn factory) {
  std::lock_guard lock(RegistryMutex());
  for (auto& e : Registry()) {
    // Replacing in place keeps at most one entry per class id.
    if (e.clsid == clsid) {
      e.factory = factory;
      return;
    }
  }
  Registry().push_back({clsid, factory});
}

void CoUnregisterClass(REFCLSID clsid) {
  std::lock_guard lock(RegistryMutex());
  std::erase_if(Registry(), [&](const ClassEntry& e) { return e.clsid == clsid; });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ClassFactoryFn factory = nullptr;
  {
    std::lock_guard lock(RegistryMutex());
    for (const auto& e : Registry())
      if (e.clsid == clsid) factory = e.factory;
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  // Called after the lock is released: the mutex is not recursive, so a factory that creates or
  // registers another class would deadlock under it.
  return factory(riid, ppv);
}

HRESULT CoInitialize(void*) { return t_apartmentDepth++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // An unmatched call leaves the depth at 0, so the next CoInitialize still returns S_OK.
  if (t_apartmentDepth > 0) --t_apartmentDepth;
}

bool CoIsInitialized() { return t_apartmentDepth > 0; }

// A request for 0 bytes still gets a block, so null means only that memory ran out.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

BSTR SysAllocString(const char* text) {
  if (!text) return nullptr;
  const std::size_t n = std::strlen(text);
  auto* s = static_cast<BSTR>(std::malloc(n + 1));
  if (s) std::memcpy(s, text, n + 1);
  return s;
}

void SysFreeString(BSTR text) { std::free(text); }

void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->punkVal = nullptr;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_POINTER;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  if (v->vt == VT_UNKNOWN && v->punkVal) v->punkVal->Release();
  // Back to VT_EMPTY, so a second VariantClear does not free the string or drop the reference
  // again.
  VariantInit(v);
  return S_OK;
}
