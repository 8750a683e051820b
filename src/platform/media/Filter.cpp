// Filters and pins of the capture framework over GstBins and ghost pads; GStreamer.
#include "platform/media/internal/Filter.h"

#include <cstring>

#include "platform/media/internal/Enumerators.h"
#include "platform/media/internal/FilterGraph.h"

namespace quor::media {

namespace {

constexpr const char* kPinQuark = "quor-pin";
constexpr const char* kFilterQuark = "quor-filter";

// Copies at most size - 1 bytes and always terminates: with size 8, "capture1" becomes "capture".
// size must be at least 1, because size - 1 is unsigned and would wrap round at 0.
void CopyName(char* dst, std::size_t size, const std::string& src) {
  const std::size_t n = std::min(size - 1, src.size());
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

Pin* PinFromPad(GstPad* pad) {
  return pad ? static_cast<Pin*>(g_object_get_data(G_OBJECT(pad), kPinQuark)) : nullptr;
}

}  // namespace

// Reaches the implementing object by asking for a private interface instead of casting, so a null
// pointer or an object without that interface gives null.
Filter* FilterFromInterface(IUnknown* filter) {
  if (!filter) return nullptr;
  IMediaLayerFilter* internal = nullptr;
  if (FAILED(filter->QueryInterface(IMediaLayerFilter::kIid, reinterpret_cast<void**>(&internal))) || !internal)
    return nullptr;
  Filter* f = internal->GetFilter();
  // The query's reference is dropped here, so the caller gets a plain pointer and has to keep the
  // filter alive by its own reference.
  internal->Release();
  return f;
}

// Climbs from any GStreamer object towards the top of the pipeline and stops at the first bin
// tagged by the Filter constructor. An element nested inside a filter's bin thus leads to that
// filter; an object outside every filter gives null. No reference is added.
Filter* FilterFromElement(GstObject* object) {
  for (GstObject* o = object; o; o = GST_OBJECT_PARENT(o)) {
    if (auto* f = static_cast<Filter*>(g_object_get_data(G_OBJECT(o), kFilterQuark))) return f;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Pin

Pin::Pin(Filter* owner, std::string id, PIN_DIRECTION dir, GstPad* pad, const GUID& category,
         const GUID& majorType)
    : m_owner(owner), m_id(std::move(id)), m_dir(dir), m_pad(kBorrow, pad),
      m_category(category), m_majorType(majorType) {
  // The tag lets Peer() get from a linked pad back to its Pin; the destructor clears it.
  g_object_set_data(G_OBJECT(m_pad.Get()), kPinQuark, this);
  if (m_dir == PINDIR_OUTPUT && m_category == PIN_CATEGORY_CAPTURE) {
    // Only capture outputs get this probe. Its nonzero id also serves as the sign that the pin
    // supports stream control, which QueryInterface checks.
    m_holdProbe = gst_pad_add_probe(m_pad.Get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                    &Pin::HoldProbe, this, nullptr);
  }
}

Pin::~Pin() {
  // The probe carries this object as its callback data, so it must go before the pin does, even if
  // something else still holds the pad.
  if (m_holdProbe) gst_pad_remove_probe(m_pad.Get(), m_holdProbe);
  g_object_set_data(G_OBJECT(m_pad.Get()), kPinQuark, nullptr);
}

// A pin has no lifetime of its own: its references count on the filter, so holding a pin keeps the
// whole filter alive, and ~Filter deletes the pins.
ULONG Pin::AddRef() { return m_owner->AddRef(); }
ULONG Pin::Release() { return m_owner->Release(); }

HRESULT Pin::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IAMStreamControl::kIid && m_holdProbe == 0) {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return ComObject::QueryInterface(riid, ppv);
}

// Runs for each buffer or buffer list on the streaming thread, while StartAt and StopAt change the
// flag from elsewhere, hence the atomic load. Held data is dropped, not queued; events still pass,
// since the probe mask does not cover them.
GstPadProbeReturn Pin::HoldProbe(GstPad*, GstPadProbeInfo*, gpointer self) {
  return static_cast<Pin*>(self)->m_held.load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

GstCaps* Pin::QueryCaps() const { return gst_pad_query_caps(m_pad.Get(), nullptr); }

GUID Pin::MajorType() const {
  // A type fixed at construction wins; otherwise the negotiated caps are used, then whatever the
  // pad could offer.
  if (m_majorType != GUID_NULL) return m_majorType;
  GstRef caps(gst_pad_get_current_caps(m_pad.Get()));
  if (!caps) caps.Reset(QueryCaps());
  GUID major = GUID_NULL;
  if (caps && !gst_caps_is_any(caps.Get()) && !gst_caps_is_empty(caps.Get())) {
    // Every caps structure must agree. "video/x-raw" with "image/jpeg" gives video, but
    // "video/x-raw" with "audio/x-raw" clears both flags and gives GUID_NULL, meaning undecided.
    bool video = true, audio = true;
    for (guint i = 0; i < gst_caps_get_size(caps.Get()); ++i) {
      const char* name = gst_structure_get_name(gst_caps_get_structure(caps.Get(), i));
      video = video && (g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/"));
      audio = audio && g_str_has_prefix(name, "audio/");
    }
    major = video ? MEDIATYPE_Video : audio ? MEDIATYPE_Audio : GUID_NULL;
  }
  return major;
}

bool Pin::IsConnected() const { return gst_pad_is_linked(m_pad.Get()); }

Pin* Pin::Peer() const {
  const GstRef peer(gst_pad_get_peer(m_pad.Get()));
  // Null also when the pad is linked to one that carries no Pin, so IsConnected() can be true
  // while Peer() is null; callers must test the result.
  return PinFromPad(peer.Get());
}

HRESULT Pin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  auto* in = dynamic_cast<Pin*>(receivePin);
  if (!in) return receivePin ? E_INVALIDARG : E_POINTER;
  if (m_dir != PINDIR_OUTPUT || in->m_dir != PINDIR_INPUT) return E_INVALIDARG;
  FilterGraph* graph = m_owner->Graph();
  if (!graph || graph != in->m_owner->Graph()) return E_INVALIDARG;  // both must be in one graph
  if (graph->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (IsConnected() || in->IsConnected()) return VFW_E_ALREADY_CONNECTED;

  const GstRef outCaps(QueryCaps());
  const GstRef inCaps(in->QueryCaps());
  GstRef common(gst_caps_intersect(outCaps.Get(), inCaps.Get()));
  // The caller's media type only narrows this check; the link below is made between the pads as
  // they are.
  if (mt) {
    const GstRef wanted(MediaTypeToCaps(mt));
    common.Reset(gst_caps_intersect(common.Get(), wanted.Get()));
  }
  if (gst_caps_is_empty(common.Get())) return VFW_E_TYPE_NOT_ACCEPTED;
  if (gst_pad_link(m_pad.Get(), in->m_pad.Get()) != GST_PAD_LINK_OK) return VFW_E_CANNOT_CONNECT;
  return S_OK;
}

HRESULT Pin::Disconnect() {
  if (m_owner->Graph() && m_owner->Graph()->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  // The peer is taken from the pad, not through Peer(), so a link to a pad without a Pin can be
  // undone too.
  const GstRef peer(gst_pad_get_peer(m_pad.Get()));
  if (!peer) return S_FALSE;
  // gst_pad_unlink wants the source pad first, so the order depends on this pin's direction.
  if (m_dir == PINDIR_OUTPUT)
    gst_pad_unlink(m_pad.Get(), peer.Get());
  else
    gst_pad_unlink(peer.Get(), m_pad.Get());
  return S_OK;
}

HRESULT Pin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = Peer();
  if (!*pin) return VFW_E_NOT_CONNECTED;
  (*pin)->AddRef();
  return S_OK;
}

HRESULT Pin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Cleared first, so a caller that frees the type after a failure finds no stray pointers.
  std::memset(mt, 0, sizeof *mt);
  Pin* peer = Peer();
  if (!peer) return VFW_E_NOT_CONNECTED;
  GstRef caps(gst_pad_get_current_caps(m_pad.Get()));
  // No caps are set on the pad until negotiation has happened; until then the answer comes from
  // what both ends have in common.
  if (!caps) {
    const GstRef a(QueryCaps());
    const GstRef b(peer->QueryCaps());
    caps.Reset(gst_caps_intersect(a.Get(), b.Get()));
  }
  return CapsToMediaType(caps.Get(), mt);
}

HRESULT Pin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  // The caller receives a counted reference to the filter and must release it.
  info->pFilter = m_owner;
  m_owner->AddRef();
  info->dir = m_dir;
  CopyName(info->achName, sizeof info->achName, m_id);
  return S_OK;
}

HRESULT Pin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = m_dir;
  return S_OK;
}

HRESULT Pin::QueryId(char** id) {
  if (!id) return E_POINTER;
  *id = static_cast<char*>(CoTaskMemAlloc(m_id.size() + 1));
  if (!*id) return E_OUTOFMEMORY;
  std::memcpy(*id, m_id.c_str(), m_id.size() + 1);
  return S_OK;
}

// ControlStream calls StartAt and then StopAt. A null start with a MAXLONGLONG stop clears the
// hold and leaves it clear, so data flows; MAXLONGLONG for both sets the hold and keeps it. Any
// other time is refused and changes nothing. The cookie is ignored.
HRESULT Pin::StartAt(const REFERENCE_TIME* start, DWORD) {
  // Start now, or cancel the start (hold). Scheduled times are not needed.
  if (!start) {
    m_held = false;
    return S_OK;
  }
  if (*start == MAXLONGLONG) {
    m_held = true;
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT Pin::StopAt(const REFERENCE_TIME* stop, BOOL, DWORD) {
  if (!stop) {
    m_held = true;
    return S_OK;
  }
  if (*stop == MAXLONGLONG) return S_OK;  // never stop
  return E_INVALIDARG;
}

// ---------------------------------------------------------------------------
// Filter

Filter::Filter(const CLSID& clsid) : m_clsid(clsid) {
  EnsureGstInitialized();
  m_bin.Reset(gst_bin_new(nullptr));
  g_object_set_data(G_OBJECT(m_bin.Get()), kFilterQuark, this);
}

Filter::~Filter() {
  // Streaming threads stop first: a pad probe may still be running on a pin.
  gst_element_set_state(m_bin.Get(), GST_STATE_NULL);
  // Pins are deleted directly because their Release() would count on this filter, which is already
  // being destroyed.
  for (Pin* p : m_pins) delete p;
  m_pins.clear();
  // The bin may outlive this object if someone else holds a reference; without the tag,
  // FilterFromElement cannot return a dead filter.
  g_object_set_data(G_OBJECT(m_bin.Get()), kFilterQuark, nullptr);
}

HRESULT Filter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

HRESULT Filter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  std::vector<ComPtr<IPin>> items;
  // Inputs come first, then outputs, each in the order they were added.
  for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
    for (const auto& p : m_pins)
      if (p->Direction() == dir) items.emplace_back(p);
  *pins = new Enumerator<IEnumPins, IPin>(std::move(items));
  return S_OK;
}

HRESULT Filter::FindPin(const char* id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = FindPinById(id);
  if (!*pin) return VFW_E_NOT_FOUND;
  (*pin)->AddRef();
  return S_OK;
}

HRESULT Filter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  // The lock keeps SetGraph from changing the graph between reading the pointer and adding the
  // caller's reference.
  std::lock_guard lock(m_graphMutex);
  CopyName(info->achName, sizeof info->achName, m_name);
  info->pGraph = m_graph;
  if (m_graph) m_graph->AddRef();
  return S_OK;
}

HRESULT Filter::JoinFilterGraph(IFilterGraph* graph, const char* name) {
  // Only the graph manager calls this; it passes itself through SetGraph.
  if (graph && !dynamic_cast<FilterGraph*>(graph)) return E_INVALIDARG;
  SetGraph(graph ? static_cast<FilterGraph*>(graph) : nullptr, name ? name : "");
  return S_OK;
}

void Filter::SetGraph(FilterGraph* graph, const std::string& name) {
  std::lock_guard lock(m_graphMutex);
  m_graph = graph;
  m_name = graph ? name : std::string();
}

Pin* Filter::FindPinById(const std::string& id) const {
  for (Pin* p : m_pins)
    if (p->Id() == id) return p;
  return nullptr;
}

// Returns the first match in the order the pins were added. GUID_NULL as category or major type
// means no restriction, and a pin whose own type is undecided matches any requested type, leaving
// the caps check at connection to decide.
Pin* Filter::FindPinBy(PIN_DIRECTION dir, const GUID& category, const GUID& majorType, bool freeOnly) const {
  for (Pin* p : m_pins) {
    if (p->Direction() != dir) continue;
    if (category != GUID_NULL && p->Category() != category) continue;
    if (freeOnly && p->IsConnected()) continue;
    if (majorType != GUID_NULL) {
      const GUID m = p->MajorType();
      if (m != GUID_NULL && m != majorType) continue;
    }
    return p;
  }
  return nullptr;
}

void Filter::ReportDeviceLost(bool lost) {
  // Only a change of state gets through: a second report of true in a row stops here, and the
  // graph hears again once false is reported.
  if (m_deviceLost.exchange(lost) == lost) return;
  std::lock_guard lock(m_graphMutex);
  // Called with m_graphMutex held, so SetGraph cannot detach the graph during the call.
  if (m_graph) m_graph->OnDeviceLost(this, lost);
}

// Sets the state without telling the graph, so a later ReportDeviceLost(true) stays silent while
// ReportDeviceLost(false) is passed on.
void Filter::MarkDeviceLost() { m_deviceLost = true; }

bool Filter::IsDeviceLossError(const GError*) const { return false; }

GstPad* Filter::MakeGhostPad(const std::string& id, GstPad* target) {
  GstPad* ghost = gst_ghost_pad_new(id.c_str(), target);
  // Activated before it is added, as GStreamer expects for pads joining an element that may
  // already be running. The bin then owns the pad, and the id must be unique within it.
  gst_pad_set_active(ghost, TRUE);
  gst_element_add_pad(m_bin.Get(), ghost);
  return ghost;
}

Pin* Filter::AddPin(const std::string& id, PIN_DIRECTION dir, GstPad* target, const GUID& category,
                    const GUID& majorType) {
  GstPad* ghost = MakeGhostPad(id, target);
  return AddPinObject(new Pin(this, id, dir, ghost, category, majorType));
}

Pin* Filter::AddPinObject(Pin* pin) {
  // The filter takes ownership here; ~Filter deletes the pin.
  m_pins.push_back(pin);
  return pin;
}

GstElement* Filter::AddElement(GstElement* element) {
  // Null passes straight through, so the result of a failed MakeElement can be handed in and
  // tested afterwards. The bin owns the added element.
  if (element) gst_bin_add(GST_BIN(m_bin.Get()), element);
  return element;
}

GstElement* Filter::MakeElement(const char* factory, const char* name) {
  return gst_element_factory_make(factory, name);
}

// ---------------------------------------------------------------------------
// One element as a filter

namespace {

class WrappedFilter : public Filter {
 public:
  WrappedFilter(REFCLSID clsid, GstElement* element, IUnknown* owner, REFIID riid)
      : Filter(clsid), m_owner(owner), m_riid(riid) {
    AddElement(element);
    std::vector<GstRef<GstPad>> sinks, srcs;
    // Only pads that exist now become pins; those an element creates later are not exposed.
    for (GstRef<GstPad>& pad : CollectObjects<GstPad>(gst_element_iterate_pads(element)))
      (GST_PAD_DIRECTION(pad.Get()) == GST_PAD_SINK ? sinks : srcs).push_back(std::move(pad));
    auto expose = [this](const std::vector<GstRef<GstPad>>& pads, const char* base, PIN_DIRECTION dir) {
      for (std::size_t i = 0; i < pads.size(); ++i) {
        // A single pad is named plainly, "In"; two become "In1" and "In2".
        const std::string id = pads.size() == 1 ? base : base + std::to_string(i + 1);
        AddPin(id, dir, pads[i].Get());
      }
    };
    expose(sinks, "In", PINDIR_INPUT);
    expose(srcs, "Out", PINDIR_OUTPUT);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // The one private interface is answered by the owner object, which m_owner keeps alive as long
    // as the filter; a null owner or GUID_NULL turns this off.
    if (m_owner && m_riid != GUID_NULL && riid == m_riid) return m_owner->QueryInterface(riid, ppv);
    return Filter::QueryInterface(riid, ppv);
  }

 private:
  ComPtr<IUnknown> m_owner;
  IID m_riid;
};

}  // namespace

HRESULT WrapElementAsFilter(GstElement* element, REFCLSID clsid, IUnknown* privateInterfaceOwner, REFIID riid,
                            void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!element) return E_INVALIDARG;
  auto* f = new WrappedFilter(clsid, element, privateInterfaceOwner, riid);
  const HRESULT hr = f->QueryInterface(IBaseFilter::kIid, ppv);
  // Drops the creation reference: on success the caller's interface holds the only one left, and
  // on failure the filter is destroyed here.
  f->Release();
  return hr;
}

}  // namespace quor::media
