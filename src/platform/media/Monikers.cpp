// Stands in for moniker display-name parsing and the video-compressor
// category's monikers ("@device:cm:…\mp42"); GStreamer's registry says
// whether the encoder is there.
#include <atomic>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/media/internal/StockFilters.h"

namespace quor::media {

namespace {

// Turns device display names into monikers: names under the compressor category are answered here
// with a CodecMoniker, and other "@device:" names go to the parser held in this variable. A
// CodecMoniker creates its filter only when bound, while its property bag supplies the friendly
// name. SetDeviceMonikerParser has to run before device names can resolve; until then they yield
// MK_E_NOOBJECT.
std::atomic<MonikerParser> g_deviceParser{nullptr};

constexpr const char* kCompressorPrefix = "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}";

char* TaskString(const std::string& s) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

class CodecPropertyBag : public com::ComObject<IPropertyBag> {
 public:
  STDMETHOD(Read)(const char* name, VARIANT* var, IErrorLog*) override {
    if (!name || !var) return E_POINTER;
    if (std::strcmp(name, "FriendlyName") != 0) return E_INVALIDARG;
    var->vt = VT_BSTR;
    // The string is a fresh allocation that passes to the caller with the variant.
    var->bstrVal = SysAllocString("Microsoft MPEG-4 Video Codec V2");
    return S_OK;
  }
  STDMETHOD(Write)(const char*, VARIANT*) override { return E_ACCESSDENIED; }
};

// The mp42 compressor. Binding fails when the encoder plugin is missing.
class CodecMoniker : public com::ComObject<IMoniker> {
 public:
  STDMETHOD(BindToObject)(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<Filter> f = CreateStockFilter(CLSID_Mp42Compressor);
    if (!f) return MK_E_NOOBJECT;
    // The caller gets its own reference from QueryInterface; the local ComPtr drops the creating
    // one on return.
    return f->QueryInterface(riid, ppv);
  }
  STDMETHOD(BindToStorage)(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IPropertyBag::kIid) return E_NOINTERFACE;
    *ppv = static_cast<IPropertyBag*>(new CodecPropertyBag);
    return S_OK;
  }
  STDMETHOD(IsEqual)(IMoniker* other) override {
    if (!other) return E_POINTER;
    char* name = nullptr;
    // Equality rests on display names alone, so a moniker of another class can be compared too;
    // one that gives no name counts as different, not as an error.
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) return S_FALSE;
    const bool same = strcasecmp(name, DisplayName().c_str()) == 0;
    CoTaskMemFree(name);
    return same ? S_OK : S_FALSE;
  }
  STDMETHOD(GetDisplayName)(IBindCtx*, IMoniker*, char** displayName) override {
    if (!displayName) return E_POINTER;
    *displayName = TaskString(DisplayName());
    return *displayName ? S_OK : E_OUTOFMEMORY;
  }

 private:
  static std::string DisplayName() { return std::string(kCompressorPrefix) + "\\mp42"; }
};

}  // namespace

void SetDeviceMonikerParser(MonikerParser parser) { g_deviceParser = parser; }

}  // namespace quor::media

HRESULT MkParseDisplayName(IBindCtx*, const char* displayName, ULONG* eaten, IMoniker** moniker) {
  using namespace quor::media;
  if (!displayName || !moniker) return E_POINTER;
  *moniker = nullptr;
  if (eaten) *eaten = 0;
  const std::size_t prefix = std::strlen(kCompressorPrefix);
  // Tested before the general "@device:" branch, which this prefix would also match. Case is
  // ignored and either slash works, so a name ending in "/MP42" is accepted; any other codec fails
  // here without reaching the device parser.
  if (strncasecmp(displayName, kCompressorPrefix, prefix) == 0) {
    const char* codec = displayName + prefix;
    if (*codec != '\\' && *codec != '/') return MK_E_NOOBJECT;
    if (strcasecmp(codec + 1, "mp42") != 0) return MK_E_NOOBJECT;
    *moniker = new CodecMoniker;
    if (eaten) *eaten = ULONG(std::strlen(displayName));
    return S_OK;
  }
  if (strncmp(displayName, "@device:", 8) == 0) {
    // One load into a local makes the null test and the call use the same pointer, even if another
    // thread replaces the parser meanwhile.
    if (MonikerParser parser = g_deviceParser.load()) {
      const HRESULT hr = parser(displayName, moniker);
      if (SUCCEEDED(hr) && eaten) *eaten = ULONG(std::strlen(displayName));
      return hr;
    }
  }
  return MK_E_NOOBJECT;
}
