// Filters and pins for tests: plain objects behind IBaseFilter and IPin that
// keep their connections, so the graph helpers (connect, remove downstream)
// work on them as on real filters, and a test can see what stays connected.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mocks/CallLog.h"
#include "mocks/TestComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "platform/media/Graph.h"
#include "platform/media/internal/Enumerators.h"

namespace quor::fakes {

class FakeFilterBase;

// A pin. It holds no reference on its filter (the filter owns its pins).
class FakePin final : public TestComObject<IPin> {
 public:
  FakePin(FakeFilterBase* owner, std::string id, PIN_DIRECTION dir, const GUID& category, const GUID& majorType)
      : m_owner(owner), m_id(std::move(id)), m_dir(dir), m_category(category), m_majorType(majorType) {}

  STDMETHOD(Connect)(IPin* receivePin, const AM_MEDIA_TYPE*) override {
    auto* peer = dynamic_cast<FakePin*>(receivePin);
    if (!peer || m_dir != PINDIR_OUTPUT || peer->m_dir != PINDIR_INPUT) return E_INVALIDARG;
    if (m_peer || peer->m_peer) return VFW_E_ALREADY_CONNECTED;
    m_peer = peer;
    peer->m_peer = this;
    return S_OK;
  }
  STDMETHOD(Disconnect)() override {
    if (!m_peer) return S_FALSE;
    m_peer = nullptr;
    return S_OK;
  }
  STDMETHOD(ConnectedTo)(IPin** pin) override {
    if (!pin) return E_POINTER;
    *pin = m_peer;
    if (!m_peer) return VFW_E_NOT_CONNECTED;
    m_peer->AddRef();
    return S_OK;
  }
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* mt) override {
    if (!m_peer) return VFW_E_NOT_CONNECTED;
    std::memset(mt, 0, sizeof(*mt));
    mt->majortype = m_majorType;
    return S_OK;
  }
  STDMETHOD(QueryPinInfo)(PIN_INFO* info) override;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* dir) override {
    *dir = m_dir;
    return S_OK;
  }
  STDMETHOD(QueryId)(char** id) override {
    *id = static_cast<char*>(CoTaskMemAlloc(m_id.size() + 1));
    std::memcpy(*id, m_id.c_str(), m_id.size() + 1);
    return S_OK;
  }

  FakeFilterBase* Owner() const { return m_owner; }
  FakePin* Peer() const { return m_peer; }
  const std::string& Id() const { return m_id; }
  PIN_DIRECTION Direction() const { return m_dir; }
  const GUID& Category() const { return m_category; }
  const GUID& MajorType() const { return m_majorType; }

 private:
  FakeFilterBase* m_owner;
  std::string m_id;
  PIN_DIRECTION m_dir;
  GUID m_category;
  GUID m_majorType;
  FakePin* m_peer = nullptr;
};

// What every fake filter has besides its interfaces: a label for the call
// log, its pins, and the graph it joined.
class FakeFilterBase {
 public:
  explicit FakeFilterBase(std::string label) : m_label(std::move(label)) {}
  virtual ~FakeFilterBase() = default;
  virtual IBaseFilter* AsFilter() = 0;

  const std::string& Label() const { return m_label; }
  FakePin* AddPin(const std::string& id, PIN_DIRECTION dir, const GUID& category = GUID_NULL,
                  const GUID& majorType = GUID_NULL) {
    m_pins.push_back(std::make_unique<FakePin>(this, id, dir, category, majorType));
    return m_pins.back().get();
  }
  const std::vector<std::unique_ptr<FakePin>>& Pins() const { return m_pins; }
  // The first pin of a direction (and category / type when not GUID_NULL), free ones only when asked.
  FakePin* FindPin(PIN_DIRECTION dir, const GUID& category = GUID_NULL, const GUID& type = GUID_NULL,
                   bool freeOnly = true) const {
    for (const auto& pin : m_pins) {
      if (pin->Direction() != dir) continue;
      if (category != GUID_NULL && pin->Category() != category) continue;
      if (type != GUID_NULL && pin->MajorType() != GUID_NULL && pin->MajorType() != type) continue;
      if (freeOnly && pin->Peer()) continue;
      return pin.get();
    }
    return nullptr;
  }
  IFilterGraph* JoinedGraph() const { return m_graph; }
  const std::string& GraphName() const { return m_graphName; }

 protected:
  std::string m_label;
  std::vector<std::unique_ptr<FakePin>> m_pins;
  IFilterGraph* m_graph = nullptr;  // not a reference, as a real filter keeps it
  std::string m_graphName;
};

// The label of any filter the tests make; "foreign" for others (a real
// filter of the media layer, such as the mp42 compressor).
inline std::string LabelOf(IUnknown* unknown) {
  if (!unknown) return "-";
  if (auto* base = dynamic_cast<FakeFilterBase*>(unknown)) return base->Label();
  if (auto* pin = dynamic_cast<FakePin*>(unknown)) return pin->Owner()->Label() + "." + pin->Id();
  return "foreign";
}

// A filter with IBaseFilter and the listed extra interfaces.
template <class... Extra>
class FakeFilter : public TestComObject<IBaseFilter, Extra...>, public FakeFilterBase {
 public:
  explicit FakeFilter(std::string label, CLSID clsid = GUID_NULL) : FakeFilterBase(std::move(label)), m_clsid(clsid) {}

  IBaseFilter* AsFilter() override { return this; }

  STDMETHOD(GetClassID)(CLSID* clsid) override {
    *clsid = m_clsid;
    return S_OK;
  }
  STDMETHOD(EnumPins)(IEnumPins** pins) override;
  STDMETHOD(FindPin)(const char* id, IPin** pin) override {
    for (const auto& p : m_pins)
      if (p->Id() == id) {
        p->AddRef();
        *pin = p.get();
        return S_OK;
      }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) override {
    std::memset(info, 0, sizeof(*info));
    std::strncpy(info->achName, m_graphName.c_str(), MAX_FILTER_NAME - 1);
    info->pGraph = m_graph;
    if (m_graph) m_graph->AddRef();
    return S_OK;
  }
  STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, const char* name) override {
    m_graph = graph;
    m_graphName = name ? name : "";
    return S_OK;
  }

 private:
  CLSID m_clsid;
};

inline HRESULT FakePin::QueryPinInfo(PIN_INFO* info) {
  std::memset(info, 0, sizeof(*info));
  info->pFilter = m_owner->AsFilter();
  info->pFilter->AddRef();
  info->dir = m_dir;
  std::strncpy(info->achName, m_id.c_str(), MAX_PIN_NAME - 1);
  return S_OK;
}

template <class... Extra>
HRESULT FakeFilter<Extra...>::EnumPins(IEnumPins** pins) {
  std::vector<ComPtr<IPin>> list;
  // Inputs first, then outputs, as real filters list them.
  for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
    for (const auto& p : m_pins)
      if (p->Direction() == dir) list.emplace_back(p.get());
  *pins = new media::Enumerator<IEnumPins, IPin>(std::move(list));
  return S_OK;
}

}  // namespace quor::fakes
