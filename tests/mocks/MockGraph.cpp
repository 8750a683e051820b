#include "mocks/MockGraph.h"

#include <algorithm>

using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

namespace quor::fakes {

namespace {

// Cross-casts from the COM interface to the fake base, without touching the reference count. Null
// input, a pin or a foreign filter gives null, and callers use that to tell fakes apart.
FakeFilterBase* FakeOf(IUnknown* unknown) { return dynamic_cast<FakeFilterBase*>(unknown); }

}  // namespace

// ---------------------------------------------------------------------------

MockFilterGraph::MockFilterGraph(CallLog& log) : m_log(log) {
  // These actions also run under an EXPECT_CALL that names no action of its own, so a test can
  // count calls and keep the behaviour.
  ON_CALL(*this, AddFilter(_, _)).WillByDefault(Invoke(this, &MockFilterGraph::DoAddFilter));
  ON_CALL(*this, RemoveFilter(_)).WillByDefault(Invoke(this, &MockFilterGraph::DoRemoveFilter));
  // The enumerator gets its own list, so filters added or removed later do not change an
  // enumeration under way.
  ON_CALL(*this, EnumFilters(_)).WillByDefault(Invoke([this](IEnumFilters** out) {
    std::vector<ComPtr<IBaseFilter>> list;
    for (const auto& e : m_filters) list.push_back(e.filter);
    *out = new media::Enumerator<IEnumFilters, IBaseFilter>(std::move(list));
    return S_OK;
  }));
  ON_CALL(*this, FindFilterByName(_, _)).WillByDefault(Invoke([this](const char* name, IBaseFilter** out) {
    for (const auto& e : m_filters)
      if (e.name == name) {
        *out = e.filter.Get();
        (*out)->AddRef();
        return S_OK;
      }
    *out = nullptr;
    return VFW_E_NOT_FOUND;
  }));
  // The line is logged before the attempt, so a refused connection shows up as well. The output
  // pin has to come first: FakePin::Connect answers E_INVALIDARG for the reverse order.
  ON_CALL(*this, ConnectDirect(_, _, _)).WillByDefault(Invoke([this](IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
    m_log.Add("Graph.ConnectDirect " + LabelOf(out) + " " + LabelOf(in));
    return out->Connect(in, mt);
  }));
  ON_CALL(*this, Connect(_, _)).WillByDefault(Invoke([this](IPin* out, IPin* in) {
    m_log.Add("Graph.Connect " + LabelOf(out) + " " + LabelOf(in));
    return out->Connect(in, nullptr);
  }));
  // FakePin::Disconnect clears its own end only, so a caller breaking a connection has to
  // disconnect both pins, as with a real graph.
  ON_CALL(*this, Disconnect(_)).WillByDefault(Invoke([](IPin* pin) { return pin->Disconnect(); }));
  ON_CALL(*this, Render(_)).WillByDefault(Return(E_NOTIMPL));
  ON_CALL(*this, Run()).WillByDefault(Invoke([this] {
    m_log.Add("Graph.Run");
    m_state = State_Running;
    return S_OK;
  }));
  ON_CALL(*this, Pause()).WillByDefault(Invoke([this] {
    m_log.Add("Graph.Pause");
    m_state = State_Paused;
    return S_OK;
  }));
  ON_CALL(*this, Stop()).WillByDefault(Invoke([this] {
    m_log.Add("Graph.Stop");
    m_state = State_Stopped;
    return S_OK;
  }));
  ON_CALL(*this, GetState(_, _)).WillByDefault(Invoke([this](LONG, FILTER_STATE* s) {
    *s = m_state;
    return S_OK;
  }));
  // The timeout is ignored: an empty queue answers E_ABORT at once and leaves the outputs
  // untouched. The reference that a device-lost event carries passes to the caller, who gives it
  // back through FreeEventParams.
  ON_CALL(*this, GetEvent(_, _, _, _))
      .WillByDefault(Invoke([this](LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG) {
        if (m_events.empty()) return E_ABORT;
        const Event e = m_events.front();
        m_events.pop_front();
        *code = e.code;
        *p1 = e.param1;
        *p2 = e.param2;
        m_log.Add("Graph.GetEvent " + std::to_string(e.code));
        return S_OK;
      }));
  ON_CALL(*this, FreeEventParams(_, _, _)).WillByDefault(Invoke([this](LONG code, LONG_PTR p1, LONG_PTR) {
    m_log.Add("Graph.FreeEventParams " + std::to_string(code));
    // Balances the AddRef in QueueEvent. Other event codes may carry plain numbers in param1, so
    // they must not be treated as objects.
    if (code == EC_DEVICE_LOST && p1) reinterpret_cast<IUnknown*>(p1)->Release();
    return S_OK;
  }));
  ON_CALL(*this, SetNotifyWindow(_, _, _)).WillByDefault(Invoke([this](OAHWND hwnd, LONG msg, LONG_PTR) {
    m_log.Add("Graph.SetNotifyWindow " + std::to_string(msg));
    m_notifyWindow = hwnd;
    m_notifyMessage = msg;
    return S_OK;
  }));
  ON_CALL(*this, put_Owner(_)).WillByDefault(Invoke([this](OAHWND owner) {
    // Logs whether there is an owner and not the handle, whose value a test could not predict.
    m_log.Add(owner ? "VideoWindow.put_Owner view" : "VideoWindow.put_Owner 0");
    m_owner = owner;
    return S_OK;
  }));
  ON_CALL(*this, get_Owner(_)).WillByDefault(Invoke([this](OAHWND* owner) {
    *owner = m_owner;
    return S_OK;
  }));
  ON_CALL(*this, put_WindowStyle(_)).WillByDefault(Invoke([this](LONG style) {
    // The text needs 28 characters for the prefix, 10 for the hex value and one for the
    // terminator, 39 in all, so 48 is enough.
    char text[48];
    std::snprintf(text, sizeof(text), "VideoWindow.put_WindowStyle 0x%08X", static_cast<unsigned>(style));
    m_log.Add(text);
    m_style = style;
    return S_OK;
  }));
  ON_CALL(*this, get_WindowStyle(_)).WillByDefault(Invoke([this](LONG* style) {
    *style = m_style;
    return S_OK;
  }));
  ON_CALL(*this, SetWindowPosition(_, _, _, _)).WillByDefault(Invoke([this](LONG l, LONG t, LONG w, LONG h) {
    m_log.Add("VideoWindow.SetWindowPosition " + std::to_string(l) + "," + std::to_string(t) + " " +
              std::to_string(w) + "x" + std::to_string(h));
    // Callers pass a size, but the rectangle stores edges: 10,20 with 320x240 is kept as {10, 20,
    // 330, 260}, and GetWindowPosition subtracts to give 320x240 back.
    m_position = RECT{l, t, l + w, t + h};
    return S_OK;
  }));
  ON_CALL(*this, GetWindowPosition(_, _, _, _)).WillByDefault(Invoke([this](LONG* l, LONG* t, LONG* w, LONG* h) {
    *l = m_position.left;
    *t = m_position.top;
    *w = m_position.right - m_position.left;
    *h = m_position.bottom - m_position.top;
    return S_OK;
  }));
  ON_CALL(*this, put_Visible(_)).WillByDefault(Invoke([this](LONG visible) {
    m_log.Add(visible ? "VideoWindow.put_Visible true" : "VideoWindow.put_Visible false");
    m_visible = visible;
    return S_OK;
  }));
  ON_CALL(*this, get_Visible(_)).WillByDefault(Invoke([this](LONG* visible) {
    *visible = m_visible;
    return S_OK;
  }));
}

// Covers a graph destroyed without its count passing through one in Release. After an earlier
// release with nothing added since, the lists are empty and this does nothing.
MockFilterGraph::~MockFilterGraph() { ReleaseFilters(); }

ULONG MockFilterGraph::Release() {
  const ULONG left = TestComObject::Release();
  // One remaining reference is taken to be the test's own, so the code under test has let go. The
  // mock itself lives on and its log and state can still be read.
  if (left == 1) ReleaseFilters();
  return left;
}

// Undoes the graph's hold in order: references of events nobody fetched, then pin connections,
// then each filter's pointer to the graph. The filter references themselves go last, when the
// local list is destroyed.
void MockFilterGraph::ReleaseFilters() {
  for (auto& e : m_events)
    if (e.code == EC_DEVICE_LOST && e.param1) reinterpret_cast<IUnknown*>(e.param1)->Release();
  m_events.clear();
  // The list is emptied before filters are told to leave, so a call back into the graph meanwhile
  // finds no filters and cannot disturb the loop.
  std::vector<Entry> filters = std::move(m_filters);
  m_filters.clear();
  for (auto& e : filters) {
    if (auto* fake = FakeOf(e.filter.Get())) {
      for (const auto& pin : fake->Pins()) {
        // The peer goes first, because disconnecting this pin clears the pointer through which the
        // peer is found. Skipping the peer would leave it pointing at a pin that no longer
        // considers itself connected.
        if (FakePin* peer = pin->Peer()) peer->Disconnect();
        pin->Disconnect();
      }
    }
    // Filters keep the graph as a bare pointer, so it has to be cleared before the graph goes
    // away. Foreign filters get this step too, though their pins are not touched above.
    e.filter->JoinFilterGraph(nullptr, nullptr);
  }
}

// Refuses null, a filter already in the graph and, unless acceptForeignFilters is set, a filter
// that is not a fake. A name clash is no refusal: the result is then VFW_S_DUPLICATE_NAME, a
// success code, so callers should test with SUCCEEDED and not compare with S_OK.
HRESULT MockFilterGraph::DoAddFilter(IBaseFilter* filter, const char* name) {
  if (!filter) return E_POINTER;
  if (HasFilter(filter)) return E_INVALIDARG;
  if (!FakeOf(filter) && !acceptForeignFilters) {
    m_log.Add("Graph.AddFilter foreign refused");
    return E_INVALIDARG;
  }
  std::string unique = name ? name : "";
  HRESULT hr = S_OK;
  // A name in use is changed, and the filter still goes in.
  auto taken = [this](const std::string& n) {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == n; });
  };
  if (taken(unique)) {
    hr = VFW_S_DUPLICATE_NAME;
    // Each try starts again from the given name, so suffixes do not pile up. With "Smart Tee" and
    // "Smart Tee 1" present, adding "Smart Tee" tries "Smart Tee 1", then settles on "Smart Tee
    // 2". A null name counts as empty, so a second unnamed filter becomes " 1".
    for (int i = 1; taken(unique); ++i) unique = std::string(name ? name : "") + " " + std::to_string(i);
  }
  m_log.Add("Graph.AddFilter " + LabelOf(filter) + " '" + unique + "'");
  m_filters.push_back(Entry{ComPtr<IBaseFilter>(filter), unique});
  // The filter is told the name it really got, so QueryFilterInfo agrees with FindFilterByName.
  filter->JoinFilterGraph(this, unique.c_str());
  return hr;
}

// Breaks both ends of the filter's connections before it leaves, so its former neighbours have
// free pins again and can be rendered anew. An unknown filter gives VFW_E_NOT_FOUND and no log
// line.
HRESULT MockFilterGraph::DoRemoveFilter(IBaseFilter* filter) {
  auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.Get() == filter; });
  if (it == m_filters.end()) return VFW_E_NOT_FOUND;
  m_log.Add("Graph.RemoveFilter " + LabelOf(filter));
  if (auto* fake = FakeOf(filter)) {
    for (const auto& pin : fake->Pins()) {
      if (FakePin* peer = pin->Peer()) peer->Disconnect();
      pin->Disconnect();
    }
  }
  filter->JoinFilterGraph(nullptr, nullptr);
  // Erasing drops the graph's reference and therefore comes last; the filter is still used in the
  // steps above.
  m_filters.erase(it);
  return S_OK;
}

void MockFilterGraph::QueueEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // The queue holds its own reference on the lost device until FreeEventParams, or ReleaseFilters
  // if the event is never fetched.
  if (code == EC_DEVICE_LOST && param1) reinterpret_cast<IUnknown*>(param1)->AddRef();
  m_events.push_back(Event{code, param1, param2});
}

std::vector<std::string> MockFilterGraph::FilterLabels() const {
  std::vector<std::string> labels;
  for (const auto& e : m_filters) labels.push_back(LabelOf(e.filter.Get()));
  return labels;
}

bool MockFilterGraph::HasFilter(IBaseFilter* filter) const {
  return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.Get() == filter; });
}

// ---------------------------------------------------------------------------

MockCaptureGraphBuilder::MockCaptureGraphBuilder(CallLog& log) : m_log(log) {
  ON_CALL(*this, SetFiltergraph(_)).WillByDefault(Invoke([this](IGraphBuilder* graph) {
    m_log.Add("Builder.SetFiltergraph");
    m_graph = ComPtr<IGraphBuilder>(graph);
    return S_OK;
  }));
  ON_CALL(*this, GetFiltergraph(_)).WillByDefault(Invoke([this](IGraphBuilder** graph) {
    *graph = m_graph.Get();
    if (!*graph) return E_UNEXPECTED;
    (*graph)->AddRef();
    return S_OK;
  }));
  ON_CALL(*this, SetOutputFileName(_, _, _, _))
      .WillByDefault(Invoke([this](const GUID* type, const char* name, IBaseFilter** mux, IFileSinkFilter** sink) {
        m_log.Add(std::string("Builder.SetOutputFileName ") + name);
        // Only AVI output is imitated; a null or different type is refused after the call has been
        // logged.
        if (!type || *type != MEDIASUBTYPE_Avi) return E_INVALIDARG;
        if (!m_graph) return E_UNEXPECTED;
        FakeFilterBase* muxFilter = Make("mux");
        // Two inputs allow two streams, such as video and audio: Link fills In0, then In1, and a
        // third stream gets VFW_E_CANNOT_CONNECT.
        muxFilter->AddPin("In0", PINDIR_INPUT);
        muxFilter->AddPin("In1", PINDIR_INPUT);
        muxFilter->AddPin("Out", PINDIR_OUTPUT);
        FakeFilterBase* writer = Make("writer");
        writer->AddPin("In", PINDIR_INPUT);
        m_graph->AddFilter(muxFilter->AsFilter(), "AVI Mux");
        m_graph->AddFilter(writer->AsFilter(), "File Writer");
        // Joins the pins directly and not through the graph, so no Graph.Connect line appears for
        // this link.
        muxFilter->FindPin(PINDIR_OUTPUT)->Connect(writer->FindPin(PINDIR_INPUT), nullptr);
        m_mux = muxFilter;
        if (mux) {
          *mux = muxFilter->AsFilter();
          (*mux)->AddRef();
        }
        // The fake writer has no IFileSinkFilter: callers get none.
        if (sink) *sink = nullptr;
        return S_OK;
      }));
  ON_CALL(*this, FindInterface(_, _, _, _, _))
      .WillByDefault(Invoke([this](const GUID*, const GUID*, IBaseFilter* filter, REFIID riid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Category and type play no part in the match. The first answer for a filter and interface
        // wins, so a replacement takes effect only after ForgetInterfaces. QueryInterface supplies
        // the caller's reference.
        for (const auto& a : m_answers)
          if (a.filter == filter && a.riid == riid) return a.object->QueryInterface(riid, out);
        return E_NOINTERFACE;
      }));
  ON_CALL(*this, RenderStream(_, _, _, _, _)).WillByDefault(Invoke(this, &MockCaptureGraphBuilder::DoRenderStream));
  ON_CALL(*this, ControlStream(_, _, _, _, _, _, _))
      .WillByDefault(Invoke([this](const GUID* category, const GUID* type, IBaseFilter* filter,
                                   const REFERENCE_TIME* start, const REFERENCE_TIME* stop, WORD, WORD) {
        m_log.Add("Builder.ControlStream " + CategoryName(category) + " " + TypeName(type) + " " + LabelOf(filter) +
                  " start=" + TimeName(start) + " stop=" + TimeName(stop));
        return S_OK;
      }));
  ON_CALL(*this, AllocCapFile(_, _)).WillByDefault(Invoke([this](const char* name, ULONGLONG size) {
    m_log.Add(std::string("Builder.AllocCapFile ") + name + " " + std::to_string(size));
    return S_OK;
  }));
}

MockCaptureGraphBuilder::~MockCaptureGraphBuilder() { Reset(); }

ULONG MockCaptureGraphBuilder::Release() {
  const ULONG left = TestComObject::Release();
  if (left == 1) Reset();
  return left;
}

void MockCaptureGraphBuilder::Reset() {
  m_graph.Reset();
  m_answers.clear();
}

// The builder owns the new filter through m_made. The returned pointer stays valid as that vector
// grows, since only the owning pointers move.
FakeFilterBase* MockCaptureGraphBuilder::Make(const std::string& label) {
  m_made.push_back(std::make_unique<FakeFilter<>>(label));
  return m_made.back().get();
}

void MockCaptureGraphBuilder::AnswerInterface(IBaseFilter* filter, REFIID riid, IUnknown* object) {
  // Filter and object are kept as bare pointers, so the test must keep the object alive until
  // ForgetInterfaces or Reset.
  m_answers.push_back(Answer{filter, riid, object});
}

void MockCaptureGraphBuilder::ForgetInterfaces(IBaseFilter* filter) {
  m_answers.erase(std::remove_if(m_answers.begin(), m_answers.end(), [&](const Answer& a) { return a.filter == filter; }),
                  m_answers.end());
}

// Connects `out` to the first free input of `to` and gives `to` back.
HRESULT MockCaptureGraphBuilder::Link(FakePin* out, FakeFilterBase* to, FakeFilterBase** downstream) {
  FakePin* in = to->FindPin(PINDIR_INPUT);
  // Accepts a null `out`, so callers can pass a FindPin result unchecked. On failure `downstream`
  // is left as it was.
  if (!out || !in) return VFW_E_CANNOT_CONNECT;
  const HRESULT hr = m_graph->Connect(out, in);
  if (FAILED(hr)) return hr;
  *downstream = to;
  return S_OK;
}

namespace {

// As the media layer's builder: the capture pin, or the output of a filter
// with neither a capture nor a preview pin, is what a smart tee splits.
FakePin* StreamPin(FakeFilterBase* f, const GUID& major) {
  if (FakePin* capture = f->FindPin(PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE, major, false)) return capture;
  if (f->FindPin(PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW, GUID_NULL, false)) return nullptr;
  return f->FindPin(PINDIR_OUTPUT, GUID_NULL, major, false);
}

}  // namespace

HRESULT MockCaptureGraphBuilder::DoRenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                                IBaseFilter* intermediate, IBaseFilter* sink) {
  m_log.Add("Builder.RenderStream " + CategoryName(category) + " " + TypeName(type) + " " + LabelOf(source) + " " +
            LabelOf(intermediate) + " " + LabelOf(sink));
  if (!m_graph) return E_UNEXPECTED;
  FakeFilterBase* src = FakeOf(source);
  if (!src) return E_INVALIDARG;
  const GUID any = GUID_NULL;
  const GUID& major = type ? *type : any;

  HRESULT result = S_OK;
  FakePin* out = nullptr;
  if (category && *category == PIN_CATEGORY_PREVIEW) {
    out = src->FindPin(PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW, major);
    if (!out) {
      // No preview pin: split the capture pin, or reuse the tee already on it.
      FakePin* capture = StreamPin(src, major);
      if (!capture) return VFW_E_NOT_FOUND;
      FakeFilterBase* tee = capture->Peer() ? capture->Peer()->Owner() : nullptr;
      if (!tee || tee->Label() != "tee") {
        if (capture->Peer()) return VFW_E_NOT_FOUND;
        tee = Make("tee");
        tee->AddPin("Input", PINDIR_INPUT);
        tee->AddPin("Capture", PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
        tee->AddPin("Preview", PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW);
        m_graph->AddFilter(tee->AsFilter(), "Smart Tee");
        FakeFilterBase* ignored = nullptr;
        if (FAILED(Link(capture, tee, &ignored))) return VFW_E_CANNOT_CONNECT;
      }
      out = tee->FindPin(PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW);
      result = VFW_S_NOPREVIEWPIN;
    }
  } else if (category && *category == PIN_CATEGORY_CAPTURE) {
    out = StreamPin(src, major);
    if (out && out->Peer()) {
      FakeFilterBase* tee = out->Peer()->Owner();
      out = tee->Label() == "tee" ? tee->FindPin(PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE) : nullptr;
    }
  } else {
    out = src->FindPin(PINDIR_OUTPUT, GUID_NULL, major);
  }
  if (!out) return VFW_E_NOT_FOUND;

  FakeFilterBase* at = nullptr;
  // A foreign intermediate (a real codec) has no fake pins: the stream is
  // taken to pass through it.
  if (FakeFilterBase* mid = FakeOf(intermediate)) {
    if (FAILED(Link(out, mid, &at))) return VFW_E_CANNOT_CONNECT;
    out = at->FindPin(PINDIR_OUTPUT);
  }
  FakeFilterBase* end = sink ? FakeOf(sink) : nullptr;
  if (!end) {
    if (sink) return E_INVALIDARG;
    end = Make("renderer");
    end->AddPin("In", PINDIR_INPUT);
    m_graph->AddFilter(end->AsFilter(), "Video Renderer");
  }
  if (FAILED(Link(out, end, &at))) return VFW_E_CANNOT_CONNECT;
  return result;
}

// ---------------------------------------------------------------------------

MockSampleGrabber::MockSampleGrabber(CallLog& log) : FakeFilter<ISampleGrabber>("grabber", CLSID_SampleGrabber) {
  // One input and one output let the grabber serve as the intermediate of RenderStream. The
  // actions below hold the log by reference, so it must outlive the mock.
  AddPin("In", PINDIR_INPUT);
  AddPin("Out", PINDIR_OUTPUT);
  ON_CALL(*this, SetOneShot(_)).WillByDefault(Invoke([&log](BOOL on) {
    log.Add(std::string("Grabber.SetOneShot ") + (on ? "TRUE" : "FALSE"));
    return S_OK;
  }));
  ON_CALL(*this, SetMediaType(_)).WillByDefault(Invoke([this, &log](const AM_MEDIA_TYPE* mt) {
    log.Add("Grabber.SetMediaType");
    m_type = *mt;
    return S_OK;
  }));
  // Answers this even when the grabber's pins are connected; a test that needs a format or a
  // buffer has to override the call.
  ON_CALL(*this, GetConnectedMediaType(_)).WillByDefault(Return(VFW_E_NOT_CONNECTED));
  ON_CALL(*this, SetBufferSamples(_)).WillByDefault(Invoke([&log](BOOL on) {
    log.Add(std::string("Grabber.SetBufferSamples ") + (on ? "TRUE" : "FALSE"));
    return S_OK;
  }));
  ON_CALL(*this, GetCurrentBuffer(_, _)).WillByDefault(Return(E_UNEXPECTED));
  ON_CALL(*this, SetCallback(_, _)).WillByDefault(Invoke([this, &log](ISampleGrabberCB* cb, LONG mode) {
    log.Add("Grabber.SetCallback " + std::string(cb ? "cb" : "null") + " " + std::to_string(mode));
    // Kept without a reference, so the callback's owner must keep it alive while a test uses
    // Callback().
    m_callback = cb;
    return S_OK;
  }));
}

MockQuorOverlay::MockQuorOverlay(CallLog& log) : FakeFilter<IQuorFilter>("overlay", CLSID_QuorOverlay) {
  AddPin("In", PINDIR_INPUT);
  AddPin("Out", PINDIR_OUTPUT);
  // The pixels are never read, only checked for null, so a test may pass any non-null pointer with
  // any size.
  ON_CALL(*this, SetFrameImage(_, _, _)).WillByDefault(Invoke([&log](BYTE* pixels, int w, int h) {
    log.Add(std::string("Overlay.SetFrameImage ") + (pixels ? "picture " : "null ") + std::to_string(w) + "x" +
            std::to_string(h));
    return S_OK;
  }));
  ON_CALL(*this, GetImageSize(_, _)).WillByDefault(Return(E_NOTIMPL));
  ON_CALL(*this, SetImageSize(_, _)).WillByDefault(Invoke([&log](int w, int h) {
    log.Add("Overlay.SetImageSize " + std::to_string(w) + "x" + std::to_string(h));
    return S_OK;
  }));
  // The colour is left out of the log; a test that cares about it needs an argument matcher.
  ON_CALL(*this, SetTextMask(_, _, _, _)).WillByDefault(Invoke([&log](BYTE* mask, int w, int h, COLORREF) {
    log.Add(std::string("Overlay.SetTextMask ") + (mask ? "mask " : "null ") + std::to_string(w) + "x" +
            std::to_string(h));
    return S_OK;
  }));
}

MockQuorReversal::MockQuorReversal(CallLog& log) : FakeFilter<IQuorReversal>("reversal", CLSID_QuorReversal) {
  AddPin("In", PINDIR_INPUT);
  AddPin("Out", PINDIR_OUTPUT);
  ON_CALL(*this, SetImageSize(_, _)).WillByDefault(Invoke([&log](int w, int h) {
    log.Add("Reversal.SetImageSize " + std::to_string(w) + "x" + std::to_string(h));
    return S_OK;
  }));
  // Values are logged as given, with no range check, so a test sees exactly what the caller sent.
  ON_CALL(*this, SetVerticalFlip(_)).WillByDefault(Invoke([&log](int v) {
    log.Add("Reversal.SetVerticalFlip " + std::to_string(v));
    return S_OK;
  }));
  ON_CALL(*this, SetHorizontalFlip(_)).WillByDefault(Invoke([&log](int v) {
    log.Add("Reversal.SetHorizontalFlip " + std::to_string(v));
    return S_OK;
  }));
  ON_CALL(*this, SetMosaicWidth(_)).WillByDefault(Invoke([&log](int v) {
    log.Add("Reversal.SetMosaicWidth " + std::to_string(v));
    return S_OK;
  }));
  ON_CALL(*this, SetZoomFactor(_)).WillByDefault(Invoke([&log](int v) {
    log.Add("Reversal.SetZoomFactor " + std::to_string(v));
    return S_OK;
  }));
}

}  // namespace quor::fakes
