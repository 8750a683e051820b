// GoogleMock fakes of the capture-device interfaces (system device
// enumerator, monikers, property bags, capture-filter controls and stream
// configuration) for the program's logic tests. Header-only.
//
// Every mock is a quor::com::ComObject: it counts references, deletes itself on
// the last Release, and QueryInterface answers its own interfaces plus any
// object handed to Answer() (so a MockCaptureFilter can offer a
// MockVideoProcAmp, or refuse it). Make them with quor::mocks::Make<T>().
#pragma once

#include <gmock/gmock.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mocks/TestComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/media/Controls.h"
#include "platform/media/Devices.h"
#include "platform/media/Graph.h"

namespace quor::mocks {

template <class... Interfaces>
class MockUnknown : public com::ComObject<Interfaces...> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv) {
      if (auto it = m_answers.find(riid); it != m_answers.end()) {
        *ppv = nullptr;
        if (!it->second) return E_NOINTERFACE;  // refused on purpose
        return it->second->QueryInterface(riid, ppv);
      }
    }
    return com::ComObject<Interfaces...>::QueryInterface(riid, ppv);
  }

  // QueryInterface(riid) is answered by `object` (which must answer riid
  // itself; a reference is kept until the mock dies); null makes the query
  // fail with E_NOINTERFACE.
  void Answer(REFIID riid, IUnknown* object) { m_answers[riid] = ComPtr<IUnknown>(object); }
  ULONG Refs() const { return this->RefCount(); }

 private:
  std::map<GUID, ComPtr<IUnknown>, fakes::GuidLess> m_answers;
};

// A new mock with the caller's one reference.
template <class T>
ComPtr<T> Make() {
  return ComPtr<T>::Attach(new T);
}

class MockPropertyBag : public MockUnknown<IPropertyBag> {
 public:
  MOCK_METHOD(HRESULT, Read, (const char* propName, VARIANT* var, IErrorLog* errorLog), (override));
  MOCK_METHOD(HRESULT, Write, (const char* propName, VARIANT* var), (override));
};

class MockMoniker : public MockUnknown<IMoniker> {
 public:
  MOCK_METHOD(HRESULT, BindToObject, (IBindCtx * ctx, IMoniker* left, REFIID riid, void** ppv), (override));
  MOCK_METHOD(HRESULT, BindToStorage, (IBindCtx * ctx, IMoniker* left, REFIID riid, void** ppv), (override));
  MOCK_METHOD(HRESULT, IsEqual, (IMoniker * other), (override));
  MOCK_METHOD(HRESULT, GetDisplayName, (IBindCtx * ctx, IMoniker* left, char** displayName), (override));
};

class MockEnumMoniker : public MockUnknown<IEnumMoniker> {
 public:
  MOCK_METHOD(HRESULT, Next, (ULONG count, IMoniker** monikers, ULONG* fetched), (override));
  MOCK_METHOD(HRESULT, Skip, (ULONG count), (override));
  MOCK_METHOD(HRESULT, Reset, (), (override));
};

class MockCreateDevEnum : public MockUnknown<ICreateDevEnum> {
 public:
  MOCK_METHOD(HRESULT, CreateClassEnumerator, (REFCLSID category, IEnumMoniker** enumerator, DWORD flags),
              (override));
};

class MockVideoProcAmp : public MockUnknown<IAMVideoProcAmp> {
 public:
  MOCK_METHOD(HRESULT, GetRange,
              (LONG property, LONG* min, LONG* max, LONG* steppingDelta, LONG* defaultValue, LONG* capsFlags),
              (override));
  MOCK_METHOD(HRESULT, Set, (LONG property, LONG value, LONG flags), (override));
  MOCK_METHOD(HRESULT, Get, (LONG property, LONG* value, LONG* flags), (override));
};

class MockSpecifyPropertyPages : public MockUnknown<ISpecifyPropertyPages> {
 public:
  MOCK_METHOD(HRESULT, GetPages, (CAUUID * pages), (override));
};

class MockStreamConfig : public MockUnknown<IAMStreamConfig> {
 public:
  MOCK_METHOD(HRESULT, SetFormat, (AM_MEDIA_TYPE * mt), (override));
  MOCK_METHOD(HRESULT, GetFormat, (AM_MEDIA_TYPE * *mt), (override));
};

class MockDroppedFrames : public MockUnknown<IAMDroppedFrames> {
 public:
  MOCK_METHOD(HRESULT, GetNumDropped, (LONG * dropped), (override));
  MOCK_METHOD(HRESULT, GetNumNotDropped, (LONG * notDropped), (override));
};

// A capture filter: IBaseFilter itself; its controls (IAMVideoProcAmp,
// ISpecifyPropertyPages, …) are whatever Answer() gives it.
class MockCaptureFilter : public MockUnknown<IBaseFilter> {
 public:
  MOCK_METHOD(HRESULT, GetClassID, (CLSID * clsid), (override));
  MOCK_METHOD(HRESULT, EnumPins, (IEnumPins * *pins), (override));
  MOCK_METHOD(HRESULT, FindPin, (const char* id, IPin** pin), (override));
  MOCK_METHOD(HRESULT, QueryFilterInfo, (FILTER_INFO * info), (override));
  MOCK_METHOD(HRESULT, JoinFilterGraph, (IFilterGraph * graph, const char* name), (override));
};

// --- actions -------------------------------------------------------------

// IPropertyBag::Read answering a text: ReturnBstr("Quor Virtual Camera").
inline auto ReturnBstr(std::string text) {
  return [text](const char*, VARIANT* var, IErrorLog*) {
    var->vt = VT_BSTR;
    var->bstrVal = SysAllocString(text.c_str());
    return S_OK;
  };
}

// IMoniker::BindToStorage / BindToObject handing out `object` for any riid it answers.
inline auto ReturnObject(IUnknown* object) {
  return [object](IBindCtx*, IMoniker*, REFIID riid, void** ppv) {
    return object ? object->QueryInterface(riid, ppv) : E_FAIL;
  };
}

// IEnumMoniker::Next over `monikers` one after another, then S_FALSE; Reset
// (if wired with ResetTo) starts again. The monikers get a reference each time.
class MonikerSequence {
 public:
  explicit MonikerSequence(std::vector<IMoniker*> monikers) : m_monikers(std::move(monikers)) {}
  HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) {
    ULONG n = 0;
    while (n < count && m_pos < m_monikers.size()) {
      out[n] = m_monikers[m_pos++];
      out[n]->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Reset() {
    m_pos = 0;
    return S_OK;
  }

 private:
  std::vector<IMoniker*> m_monikers;
  std::size_t m_pos = 0;
};

// ISpecifyPropertyPages::GetPages with `count` pages (task memory).
inline auto ReturnPages(ULONG count) {
  return [count](CAUUID* pages) {
    pages->cElems = count;
    pages->pElems = count ? static_cast<GUID*>(CoTaskMemAlloc(count * sizeof(GUID))) : nullptr;
    for (ULONG i = 0; i < count; ++i) pages->pElems[i] = GUID{i + 1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    return S_OK;
  };
}

}  // namespace quor::mocks
