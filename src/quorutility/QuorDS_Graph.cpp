// The companion library's filter-graph helpers over the media layer's interfaces.
#include "quorutility/QuorDS.h"

#include "platform/com/ComPtr.h"

namespace QuorDS {

// Builds and takes apart filter graphs: two functions create a filter and add it to the graph, one
// joins two filters, one strips what hangs behind a filter. Both adding functions clear *filter
// first and hand over the creation reference only after AddFilter succeeds, so the caller owes one
// Release. Connecting and stripping share ForEachPin, whose callback returns true to stop the walk
// and false to go on.
HRESULT AddFilterByCLSID(IGraphBuilder* graph, REFCLSID clsid, const char* name, IBaseFilter** filter) {
  if (!graph || !filter) return E_POINTER;
  *filter = nullptr;
  IBaseFilter* f = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IBaseFilter::kIid, reinterpret_cast<void**>(&f));
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(f, name);
  if (FAILED(hr)) {
    f->Release();
    return hr;
  }
  *filter = f;
  return hr;
}

HRESULT AddFilterByDisplayName(IGraphBuilder* graph, const char* displayName, IBaseFilter** filter) {
  if (!graph || !displayName || !filter) return E_POINTER;
  *filter = nullptr;
  ComPtr<IMoniker> moniker;
  ULONG eaten = 0;
  HRESULT hr = MkParseDisplayName(nullptr, displayName, &eaten, moniker.GetAddressOf());
  if (FAILED(hr)) return hr;
  IBaseFilter* f = nullptr;
  hr = moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&f));
  if (FAILED(hr)) return hr;
  // The friendly name, as the graph shows it; the display name when there is none.
  std::string name = displayName;
  ComPtr<IPropertyBag> bag;
  if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(bag.GetAddressOf())))) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The variant's type and pointer are checked as well, so a bag without a usable FriendlyName
    // leaves the display name in place.
    if (SUCCEEDED(bag->Read("FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal) name = v.bstrVal;
    VariantClear(&v);
  }
  hr = graph->AddFilter(f, name.c_str());
  if (FAILED(hr)) {
    f->Release();
    return hr;
  }
  *filter = f;
  return hr;
}

namespace {

// Calls `fn` for each pin of `filter` in `dir`; stops when it returns true.
template <class Fn>
bool ForEachPin(IBaseFilter* filter, PIN_DIRECTION dir, Fn fn) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.GetAddressOf()))) return false;
  for (;;) {
    ComPtr<IPin> pin;
    if (pins->Next(1, pin.GetAddressOf(), nullptr) != S_OK) return false;
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir && fn(pin.Get())) return true;
  }
}

bool IsFree(IPin* pin) {
  ComPtr<IPin> peer;
  // Only the exact not-connected code counts as free; a pin that fails with another error is
  // passed over.
  return pin->ConnectedTo(peer.GetAddressOf()) == VFW_E_NOT_CONNECTED;
}

}  // namespace

HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream) {
  if (!graph || !upstream || !downstream) return E_POINTER;
  // Each free output meets the free inputs in turn until one Connect succeeds, which ends both
  // walks.
  const bool done = ForEachPin(upstream, PINDIR_OUTPUT, [&](IPin* out) {
    if (!IsFree(out)) return false;
    return ForEachPin(downstream, PINDIR_INPUT,
                      [&](IPin* in) { return IsFree(in) && SUCCEEDED(graph->Connect(out, in)); });
  });
  return done ? S_OK : VFW_E_CANNOT_CONNECT;
}

HRESULT NukeDownstream(IGraphBuilder* graph, IBaseFilter* filter) {
  if (!graph || !filter) return E_POINTER;
  HRESULT result = S_OK;
  ForEachPin(filter, PINDIR_OUTPUT, [&](IPin* out) {
    ComPtr<IPin> in;
    if (FAILED(out->ConnectedTo(in.GetAddressOf()))) return false;
    PIN_INFO info{};
    if (SUCCEEDED(in->QueryPinInfo(&info)) && info.pFilter) {
      // For a chain A to B to C, the call on A recurses into B, which removes C before B itself
      // goes.
      NukeDownstream(graph, info.pFilter);
      graph->Disconnect(in.Get());
      graph->Disconnect(out);
      const HRESULT hr = graph->RemoveFilter(info.pFilter);
      if (FAILED(hr)) result = hr;
      // QueryPinInfo hands out a counted filter pointer, so it is released here after its last
      // use.
      info.pFilter->Release();
    }
    // False moves the walk on to the next output pin.
    return false;
  });
  return result;
}

}  // namespace QuorDS
