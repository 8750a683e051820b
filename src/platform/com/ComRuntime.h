// Stands in for the COM runtime: apartments, the in-process class registry
// behind CoCreateInstance, task memory, BSTR and VARIANT; plain C++.
#pragma once

#include <string>

#include "platform/com/Unknown.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC = 0x3;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// Creates a new object of a class; returns it with one reference in *ppv.
using ClassFactoryFn = HRESULT (*)(REFIID riid, void** ppv);

// Registers (or replaces) the factory of a class id. Libraries register their
// classes from an explicit Register…Classes() call, not static initialisers,
// because the linker drops unreferenced objects of a static library.
void CoRegisterClass(REFCLSID clsid, ClassFactoryFn factory);
void CoUnregisterClass(REFCLSID clsid);

// Any thread. REGDB_E_CLASSNOTREG for an unknown class; CLASS_E_NOAGGREGATION
// when an outer unknown is given (nothing here aggregates).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);

// S_OK for the first call on a thread, S_FALSE for a nested one.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// Whether the calling thread is inside CoInitialize … CoUninitialize.
bool CoIsInitialized();

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* p);

// Texts are UTF-8 on this platform; a BSTR is a UTF-8 string from SysAllocString.
using OLECHAR = char;
using BSTR = OLECHAR*;
BSTR SysAllocString(const char* text);
void SysFreeString(BSTR text);

enum VARENUM : WORD { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8, VT_UNKNOWN = 13 };

struct VARIANT {
  WORD vt;
  union {
    LONG lVal;
    BSTR bstrVal;
    IUnknown* punkVal;
  };
};

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
