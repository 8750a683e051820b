// The capture framework's filter graph manager on a GstPipeline; GStreamer
// bus sync handler for events, no GLib main loop.
#include "platform/media/internal/FilterGraph.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/media/internal/Enumerators.h"
#include "platform/media/internal/GstRef.h"
#include "platform/media/internal/StockFilters.h"

namespace quor::media {

// ---------------------------------------------------------------------------
// SurfaceSlot

void SurfaceSlot::Set(std::unique_ptr<IVideoSurface> surface) {
  // Replaces the surface; null just removes it. The wait gives up the mutex, so a Present call in
  // progress can take it again to count itself out. Calling this from inside PresentFrame would
  // wait forever, because that frame's own count never drops.
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return m_presenting == 0; });
  std::unique_ptr<IVideoSurface> old = std::move(m_surface);
  m_surface = std::move(surface);
  old.reset();  // destroyed under the lock: no frame is being presented into it
}

void SurfaceSlot::Present(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format,
                          std::shared_ptr<const void> keep) {
  IVideoSurface* surface = nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (!m_surface) return;
    surface = m_surface.get();
    ++m_presenting;
  }
  if (keep) {
    surface->PresentHeldFrame(pixels, width, height, stride, format, std::move(keep));
  } else {
    surface->PresentFrame(pixels, width, height, stride, format);
  }
  std::lock_guard lock(m_mutex);
  if (--m_presenting == 0) m_idle.notify_all();
}

// Takes the mutex but does not wait for m_presenting, so the surface can be moved while another
// thread is inside its PresentFrame. SetVisible has the same property.
void SurfaceSlot::SetPosition(int x, int y, int cx, int cy) {
  std::lock_guard lock(m_mutex);
  if (m_surface) m_surface->SetPosition(x, y, cx, cy);
}

void SurfaceSlot::SetVisible(bool visible) {
  std::lock_guard lock(m_mutex);
  if (m_surface) m_surface->SetVisible(visible);
}

bool SurfaceSlot::HasSurface() const {
  std::lock_guard lock(m_mutex);
  return m_surface != nullptr;
}

// ---------------------------------------------------------------------------
// Graph

namespace {

bool IsFileWriter(Filter* filter) {
  IFileSinkFilter* sink = nullptr;
  if (FAILED(filter->QueryInterface(IFileSinkFilter::kIid, reinterpret_cast<void**>(&sink))) || !sink) return false;
  sink->Release();
  return true;
}

// A filter with video output and no input: a camera.
bool IsVideoSource(Filter* filter) {
  const auto& pins = filter->Pins();
  return std::none_of(pins.begin(), pins.end(), [](const Pin* p) { return p->Direction() == PINDIR_INPUT; }) &&
         std::any_of(pins.begin(), pins.end(), [](const Pin* p) { return p->MajorType() == MEDIATYPE_Video; });
}

// An error is named by the filter that posted it: only the file writer's
// resource errors are the disk's (a camera's failed dequeue is posted as "no
// space left" too); whatever a camera posts is the camera's.
HRESULT ErrorToHResult(const GError* error, Filter* filter) {
  if (!filter) return E_FAIL;
  const bool resource = error && error->domain == GST_RESOURCE_ERROR;
  if (IsVideoSource(filter))
    return resource && error->code == GST_RESOURCE_ERROR_BUSY ? HRESULT_DEVICE_IN_USE : HRESULT_DEVICE_FAILED;
  if (resource && IsFileWriter(filter)) {
    switch (error->code) {
      case GST_RESOURCE_ERROR_NO_SPACE_LEFT:
        return HRESULT_DISK_FULL;
      case GST_RESOURCE_ERROR_NOT_FOUND:
        return HRESULT_PATH_NOT_FOUND;
      case GST_RESOURCE_ERROR_OPEN_WRITE:
      case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
      case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
        return E_ACCESSDENIED;
      default:
        break;
    }
  }
  return E_FAIL;
}

}  // namespace

FilterGraph::FilterGraph() {
  EnsureGstInitialized();
  m_pipeline.Reset(gst_pipeline_new(nullptr));
  const GstRef bus(gst_element_get_bus(m_pipeline.Get()));
  gst_bus_set_sync_handler(bus.Get(), &FilterGraph::BusSyncHandler, this, nullptr);
}

FilterGraph::~FilterGraph() {
  Stop();
  gst_element_set_state(m_pipeline.Get(), GST_STATE_NULL);
  for (auto& e : m_filters) {
    gst_element_set_locked_state(e.filter->Bin(), FALSE);
    gst_bin_remove(GST_BIN(m_pipeline.Get()), e.filter->Bin());
    e.filter->SetGraph(nullptr, {});
  }
  m_filters.clear();
  const GstRef bus(gst_element_get_bus(m_pipeline.Get()));
  gst_bus_set_sync_handler(bus.Get(), nullptr, nullptr, nullptr);
  m_pipeline.Reset();
  m_surface->Set(nullptr);
  for (const Event& e : m_events) FreeParams(e.code, e.param1, e.param2);
}

std::vector<ComPtr<Filter>> FilterGraph::Filters() const {
  std::vector<ComPtr<Filter>> out;
  for (const auto& e : m_filters) out.push_back(e.filter);
  return out;
}

bool FilterGraph::Contains(Filter* filter) const {
  return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.Get() == filter; });
}

// Returns the requested name if it is free, otherwise the first free numbered one: with "Cam"
// taken the result is "Cam 0001", then "Cam 0002". A null request always gets a number, so the
// first unnamed filter is "Filter 0001", never plain "Filter". An empty string is treated as a
// real name.
std::string FilterGraph::UniqueName(const char* requested) const {
  auto used = [this](const std::string& n) {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == n; });
  };
  const std::string base = requested ? requested : "Filter";
  if (requested && !used(base)) return base;
  for (int i = 1;; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " %04d", i);
    if (!used(base + suffix)) return base + suffix;
  }
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, const char* name) {
  if (!filter) return E_POINTER;
  Filter* f = FilterFromInterface(filter);
  if (!f) return E_INVALIDARG;  // only the media layer's filters can stream here
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  if (f->Graph()) return E_INVALIDARG;  // already in a graph (this one or another)
  const std::string unique = UniqueName(name);
  if (!gst_bin_add(GST_BIN(m_pipeline.Get()), f->Bin())) return E_FAIL;
  m_filters.push_back({ComPtr<Filter>(f), unique});
  f->SetGraph(this, unique);
  return (name && unique != name) ? VFW_S_DUPLICATE_NAME : S_OK;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
  Filter* f = FilterFromInterface(filter);
  auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.Get() == f; });
  if (!f || it == m_filters.end()) return VFW_E_NOT_FOUND;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  for (const auto& p : f->Pins()) p->Disconnect();
  ComPtr<Filter> keep = it->filter;
  m_filters.erase(it);
  gst_element_set_locked_state(f->Bin(), FALSE);
  gst_element_set_state(f->Bin(), GST_STATE_NULL);
  gst_bin_remove(GST_BIN(m_pipeline.Get()), f->Bin());
  f->SetGraph(nullptr, {});
  return S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** filters) {
  if (!filters) return E_POINTER;
  // The enumerator gets its own list of references, so filters added or removed later do not
  // change an enumeration under way.
  std::vector<ComPtr<IBaseFilter>> items;
  for (const auto& e : m_filters) items.emplace_back(static_cast<IBaseFilter*>(e.filter.Get()));
  *filters = new Enumerator<IEnumFilters, IBaseFilter>(std::move(items));
  return S_OK;
}

HRESULT FilterGraph::FindFilterByName(const char* name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  for (const auto& e : m_filters) {
    if (e.name == name) {
      *filter = e.filter.Get();
      (*filter)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
  if (!out || !in) return E_POINTER;
  return out->Connect(in, mt);
}

HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  return pin->Disconnect();
}

// The casts give null both for a null pin and for a pin of some other implementation; the return
// value tells them apart, E_POINTER for the first and E_INVALIDARG for the second.
HRESULT FilterGraph::Connect(IPin* out, IPin* in) {
  auto* o = dynamic_cast<Pin*>(out);
  auto* i = dynamic_cast<Pin*>(in);
  if (!o || !i) return (out && in) ? E_INVALIDARG : E_POINTER;
  return ConnectWithConverters(o, i);
}

ComPtr<Filter> FilterGraph::MakeStockFilter(REFCLSID clsid) const {
  return m_stockFactory ? m_stockFactory(clsid) : CreateStockFilter(clsid);
}

HRESULT FilterGraph::ConnectWithConverters(Pin* out, Pin* in) {
  HRESULT hr = out->Connect(in, nullptr);
  if (hr != VFW_E_TYPE_NOT_ACCEPTED) return hr;
  // Converter chains to try, cheapest first.
  const GUID major = out->MajorType();
  std::vector<std::vector<const CLSID*>> chains;
  if (major != MEDIATYPE_Audio) {
    // YUY2 or I420 to RGB24 (the preview chain's one conversion) has a fast
    // converter of its own; it connects only where both sides allow that pair.
    chains.push_back({&CLSID_YuvToBgr});
    // RGB24 to I420 (the recording's, after the effect chain) likewise.
    chains.push_back({&CLSID_BgrToI420});
    chains.push_back({&CLSID_Colour});
    // JPEG to RGB24 (an MJPEG camera's preview) decodes straight into BGR.
    chains.push_back({&CLSID_JpegToBgr});
    // The decoder's caps query promises every raw format, but it only
    // decodes to the JPEG's own layout: a converter always follows it.
    chains.push_back({&CLSID_MjpegDec, &CLSID_Colour});
  }
  if (major != MEDIATYPE_Video) chains.push_back({&CLSID_AudioConverter});
  for (const auto& chain : chains) {
    std::vector<ComPtr<Filter>> added;
    Pin* from = out;
    bool ok = true;
    for (const CLSID* clsid : chain) {
      ComPtr<Filter> conv = MakeStockFilter(*clsid);
      if (!conv || FAILED(AddFilter(conv.Get(), StockFilterName(*clsid)))) {
        ok = false;
        break;
      }
      added.push_back(conv);
      Pin* convIn = conv->FindPinBy(PINDIR_INPUT, GUID_NULL, GUID_NULL, true);
      if (!convIn || FAILED(from->Connect(convIn, nullptr))) {
        ok = false;
        break;
      }
      // A converter without a free output ends this chain, not the next link.
      if (!(from = conv->FindPinBy(PINDIR_OUTPUT, GUID_NULL, GUID_NULL, true))) {
        ok = false;
        break;
      }
    }
    if (ok && from && SUCCEEDED(from->Connect(in, nullptr))) return S_OK;
    for (auto& f : added) RemoveFilter(f.Get());
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Render(IPin* out) {
  auto* o = dynamic_cast<Pin*>(out);
  if (!o) return out ? E_INVALIDARG : E_POINTER;
  const CLSID& clsid = o->MajorType() == MEDIATYPE_Audio ? CLSID_AudioRenderer : CLSID_VideoRenderer;
  ComPtr<Filter> renderer = MakeStockFilter(clsid);
  if (!renderer) return VFW_E_CANNOT_RENDER;
  HRESULT hr = AddFilter(renderer.Get(), StockFilterName(clsid));
  if (FAILED(hr)) return hr;
  hr = ConnectWithConverters(o, renderer->FindPinBy(PINDIR_INPUT, GUID_NULL, GUID_NULL, true));
  if (FAILED(hr)) {
    RemoveFilter(renderer.Get());
    return VFW_E_CANNOT_RENDER;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Media control

void FilterGraph::LockUnconnectedFilters(bool lock) {
  // A filter with no connection (the audio device in a preview graph) must
  // not stream: its unlinked pads would abort the graph.
  for (const auto& e : m_filters) {
    const auto& pins = e.filter->Pins();
    // One connected pin is enough to keep a filter in the stream; a filter without pins counts as
    // unconnected.
    const bool connected = std::any_of(pins.begin(), pins.end(), [](const Pin* p) { return p->IsConnected(); });
    if (connected) continue;
    // An element with locked state ignores its parent's state changes. That also means it misses
    // the pipeline's way down, so unlocking sets it to NULL explicitly.
    gst_element_set_locked_state(e.filter->Bin(), lock ? TRUE : FALSE);
    if (!lock) gst_element_set_state(e.filter->Bin(), GST_STATE_NULL);
  }
}

HRESULT FilterGraph::ChangeState(GstState target) {
  {
    std::lock_guard lock(m_eventMutex);
    m_transitionErrors.clear();
    m_inTransition = true;
  }
  bool timedOut = false;
  const GstStateChangeReturn ret = SetStateBounded(target, &timedOut);
  std::vector<Event> deferred;
  HRESULT firstError = E_FAIL;
  {
    std::lock_guard lock(m_eventMutex);
    m_inTransition = false;
    deferred.swap(m_transitionErrors);
  }
  if (timedOut) {
    // A source that did not start within the bound is a camera that sends no
    // pictures, reported as it would be while running (what its flushed wait
    // posted is part of that); the caller learns it from the event.
    for (const Event& e : deferred) FreeParams(e.code, e.param1, e.param2);
    {
      std::lock_guard lock(m_eventMutex);
      m_errorPosted = true;
    }
    QueueEvent(EC_ERRORABORT, HRESULT_DEVICE_FAILED, 0);
    return S_FALSE;
  }
  if (ret == GST_STATE_CHANGE_FAILURE) {
    for (const Event& e : deferred) {
      if (e.code == EC_ERRORABORT && firstError == E_FAIL) firstError = HRESULT(e.param1);
      FreeParams(e.code, e.param1, e.param2);
    }
    return firstError;
  }
  // The change's errors are this run's: one error abort, as while running.
  for (const Event& e : deferred) {
    bool post = false;
    {
      std::lock_guard lock(m_eventMutex);
      post = !m_errorPosted && !m_stopping;
      m_errorPosted = true;
    }
    if (post)
      QueueEvent(e.code, e.param1, e.param2);
    else
      FreeParams(e.code, e.param1, e.param2);
  }
  return S_OK;
}

// pipewiresrc waits inside READY -> PAUSED for its producer to stream, for
// up to 30 s (a stopped producer, or a crashed program's stale node, never
// does), and the UI thread must not wait that long. The change runs on a
// helper thread; past the bound the sources are flushed, which ends such a
// wait as a failure, and the change's end is waited for.
GstStateChangeReturn FilterGraph::SetStateBounded(GstState target, bool* timedOut) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  GstStateChangeReturn ret = GST_STATE_CHANGE_FAILURE;
  std::thread change([&] {
    const GstStateChangeReturn r = gst_element_set_state(m_pipeline.Get(), target);
    std::lock_guard lock(mutex);
    ret = r;
    finished = true;
    done.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    *timedOut = !done.wait_for(lock, std::chrono::milliseconds(m_startTimeoutMs), [&] { return finished; });
  }
  if (*timedOut) FlushSources();
  change.join();
  return ret;
}

// A flush-start sent into a source's pad (not through the element, whose
// state lock the change holds) ends any wait of the source's for its device.
void FilterGraph::FlushSources() {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(m_pipeline.Get()));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    if (!GST_IS_BIN(element) && GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SOURCE)) {
      gst_element_foreach_src_pad(
          element,
          [](GstElement*, GstPad* pad, gpointer) -> gboolean {
            gst_pad_send_event(pad, gst_event_new_flush_start());
            return TRUE;
          },
          nullptr);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

HRESULT FilterGraph::Run() {
  if (m_state == State_Running) return S_OK;
  if (m_state == State_Stopped) PrepareStart();
  const HRESULT hr = ChangeState(GST_STATE_PLAYING);
  // S_FALSE: the start was given up, and an error abort says why.
  if (hr != S_OK) {
    AbortStart();
    return hr;
  }
  m_state = State_Running;
  return S_OK;
}

HRESULT FilterGraph::Pause() {
  if (m_state == State_Paused) return S_OK;
  if (m_state == State_Stopped) PrepareStart();
  const HRESULT hr = ChangeState(GST_STATE_PAUSED);
  if (hr != S_OK) {
    AbortStart();
    return hr;
  }
  m_state = State_Paused;
  return S_OK;
}

// Clears what the last run left behind. This has to come before the state change, since bus
// messages can arrive from other threads as soon as elements start.
void FilterGraph::PrepareStart() {
  {
    std::lock_guard lock(m_eventMutex);
    m_errorPosted = false;
    m_lostFilters.clear();
    m_lostThisRun.clear();
  }
  {
    std::lock_guard lock(m_eosMutex);
    m_eosSeen = false;
    m_writeFailed = false;
    m_draining = false;
  }
  for (const auto& e : m_filters) e.filter->OnGraphStarting();
  LockUnconnectedFilters(true);
}

void FilterGraph::AbortStart() {
  gst_element_set_state(m_pipeline.Get(), GST_STATE_NULL);
  LockUnconnectedFilters(false);
  for (const auto& e : m_filters) e.filter->OnGraphStopped();
  m_state = State_Stopped;
}

HRESULT FilterGraph::Stop() {
  if (m_state == State_Stopped) return S_OK;
  const bool drain = std::any_of(m_filters.begin(), m_filters.end(),
                                 [](const Entry& e) { return e.filter->NeedsDrainOnStop(); });
  if (drain) DrainEndOfStream();
  {
    std::lock_guard lock(m_eventMutex);
    m_stopping = true;
  }
  gst_element_set_state(m_pipeline.Get(), GST_STATE_NULL);
  for (std::thread& t : m_drainThreads) t.join();
  m_drainThreads.clear();
  {
    std::lock_guard lock(m_eventMutex);
    m_stopping = false;
  }
  LockUnconnectedFilters(false);
  m_state = State_Stopped;
  for (const auto& e : m_filters) e.filter->OnGraphStopped();
  return S_OK;
}

void FilterGraph::DrainEndOfStream() {
  {
    std::lock_guard lock(m_eosMutex);
    if (m_writeFailed) return;  // the file cannot be finished; do not wait for it
    m_draining = true;
    m_eosSeen = false;
  }
  // Sinks post end-of-stream only while playing.
  if (m_state == State_Paused) gst_element_set_state(m_pipeline.Get(), GST_STATE_PLAYING);
  bool sourcesLost = false;
  {
    std::lock_guard lock(m_eventMutex);
    sourcesLost = !m_lostFilters.empty();
  }
  for (const auto& e : m_filters) e.filter->BeforeDrain(sourcesLost);
  // Push end-of-stream in just below every source, so a source whose device
  // is gone (its streaming thread stopped) cannot hold the drain up. Each
  // push runs on a thread of its own: a branch blocked behind a multiplexer
  // that waits for another stream must not keep that stream's end from being
  // sent. Going to NULL afterwards releases any push still blocked.
  for (const auto& e : m_filters) {
    const auto& pins = e.filter->Pins();
    if (std::any_of(pins.begin(), pins.end(), [](const Pin* p) { return p->Direction() == PINDIR_INPUT; }))
      continue;
    for (const Pin* p : pins) {
      GstRef peer(gst_pad_get_peer(p->Pad()));
      if (!peer) continue;
      m_drainThreads.emplace_back([peer = std::move(peer)] { gst_pad_send_event(peer.Get(), gst_event_new_eos()); });
    }
  }
  std::unique_lock lock(m_eosMutex);
  m_eosCv.wait_for(lock, std::chrono::milliseconds(m_drainTimeoutMs), [this] { return m_eosSeen || m_writeFailed; });
  m_draining = false;
}

HRESULT FilterGraph::GetState(LONG, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_state;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Events

void FilterGraph::FreeParams(LONG code, LONG_PTR param1, LONG_PTR) {
  // Of all the event codes only EC_DEVICE_LOST carries a reference; for the others the parameters
  // are plain numbers.
  if (code == EC_DEVICE_LOST && param1) reinterpret_cast<IUnknown*>(param1)->Release();
}

// Puts an event in the queue, wakes GetEvent and posts to the window, from whichever thread calls.
// The event is stored before the message is posted, so the receiver can find it. The window
// details are copied under the lock and used after it is released.
void FilterGraph::QueueEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  HWND hwnd = nullptr;
  UINT msg = 0;
  LONG_PTR data = 0;
  {
    std::lock_guard lock(m_eventMutex);
    if (m_inTransition && code == EC_ERRORABORT) {
      m_transitionErrors.push_back({code, param1, param2});
      return;
    }
    m_events.push_back({code, param1, param2});
    hwnd = m_notifyWindow;
    msg = m_notifyMessage;
    data = m_notifyData;
  }
  m_eventCv.notify_all();
  if (hwnd) PostMessageW(hwnd, msg, 0, data);
}

void FilterGraph::OnDeviceLost(Filter* filter, bool lost) {
  {
    std::lock_guard lock(m_eventMutex);
    // A stopped graph reports nothing; one starting does (Run's state change
    // may be where the source finds its device gone).
    if (m_state == State_Stopped && !m_stopping && !m_inTransition) return;
    auto it = std::find(m_lostFilters.begin(), m_lostFilters.end(), filter);
    if (lost == (it != m_lostFilters.end())) return;  // once per change
    if (lost) {
      m_lostFilters.push_back(filter);
      if (std::find(m_lostThisRun.begin(), m_lostThisRun.end(), filter) == m_lostThisRun.end())
        m_lostThisRun.push_back(filter);
    } else {
      m_lostFilters.erase(it);
    }
  }
  IUnknown* unk = static_cast<IBaseFilter*>(filter);
  unk->AddRef();  // released by FreeEventParams
  QueueEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(unk), lost ? 0 : 1);
}

// A sync handler runs on the thread that posts the message, often a streaming thread, so
// HandleMessage can run on several threads at once and guards shared state with the two mutexes.
GstBusSyncReply FilterGraph::BusSyncHandler(GstBus*, GstMessage* message, gpointer self) {
  // Nothing pops the bus: every message is handled here and dropped, and a
  // dropped message is the handler's to free (it holds its source element,
  // and through it the whole pipeline).
  const GstRef<GstMessage> owned(message);
  static_cast<FilterGraph*>(self)->HandleMessage(message);
  return GST_BUS_DROP;
}

void FilterGraph::HandleMessage(GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GOwned<GError> owned;
      gst_message_parse_error(message, owned.Out(), nullptr);
      const GError* error = owned.Get();
      Filter* filter = FilterFromElement(GST_MESSAGE_SRC(message));
      if (filter && filter->NeedsDrainOnStop()) {
        std::lock_guard lock(m_eosMutex);
        m_writeFailed = true;  // the file writer or multiplexer cannot go on
        m_eosCv.notify_all();
      }
      const bool deviceLoss = filter && (filter->IsDeviceLost() || filter->IsDeviceLossError(error));
      bool lostEarlier = false;
      if (filter && !deviceLoss) {
        std::lock_guard lock(m_eventMutex);
        lostEarlier = std::find(m_lostThisRun.begin(), m_lostThisRun.end(), filter) != m_lostThisRun.end();
      }
      if (deviceLoss) {
        filter->MarkDeviceLost();
        OnDeviceLost(filter, true);
      } else if (lostEarlier) {
        // The stream of a pulled device ended with the removal, already
        // reported; its source's late error (a loaded machine may deliver it
        // after the device is back) is part of that loss, not a new failure.
      } else {
        bool post = false;
        {
          std::lock_guard lock(m_eventMutex);
          if (!m_stopping && (m_inTransition || !m_errorPosted)) {
            post = true;
            if (!m_inTransition) m_errorPosted = true;
          }
        }
        if (post) QueueEvent(EC_ERRORABORT, ErrorToHResult(error, filter), 0);
      }
      break;
    }
    case GST_MESSAGE_EOS:
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(m_pipeline.Get())) {
        std::unique_lock lock(m_eosMutex);
        if (m_draining) {
          m_eosSeen = true;
          m_eosCv.notify_all();
        } else {
          lock.unlock();
          QueueEvent(EC_COMPLETE, 0, 0);
        }
      }
      break;
    case GST_MESSAGE_ELEMENT: {
      const GstStructure* s = gst_message_get_structure(message);
      if (s && gst_structure_has_name(s, "quor-device-lost")) {
        gboolean available = FALSE;
        gst_structure_get_boolean(s, "available", &available);
        if (Filter* filter = FilterFromElement(GST_MESSAGE_SRC(message))) filter->ReportDeviceLost(!available);
      }
      break;
    }
    default:
      break;
  }
}

// Takes the oldest event; a negative timeout waits without limit, and zero does not wait. Any
// reference in the event passes to the caller, who gives it back through FreeEventParams. Stopping
// the graph does not end an unlimited wait, only a new event does.
HRESULT FilterGraph::GetEvent(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
  if (!eventCode || !param1 || !param2) return E_POINTER;
  std::unique_lock lock(m_eventMutex);
  auto ready = [this] { return !m_events.empty(); };
  if (msTimeout < 0)
    m_eventCv.wait(lock, ready);
  else if (msTimeout > 0)
    m_eventCv.wait_for(lock, std::chrono::milliseconds(msTimeout), ready);
  if (m_events.empty()) {
    *eventCode = 0;
    *param1 = *param2 = 0;
    return E_ABORT;
  }
  const Event e = m_events.front();
  m_events.pop_front();
  *eventCode = e.code;
  *param1 = e.param1;
  *param2 = e.param2;
  return S_OK;
}

HRESULT FilterGraph::FreeEventParams(LONG eventCode, LONG_PTR param1, LONG_PTR param2) {
  FreeParams(eventCode, param1, param2);
  return S_OK;
}

HRESULT FilterGraph::SetNotifyWindow(OAHWND hwnd, LONG msg, LONG_PTR instanceData) {
  std::size_t pending = 0;
  {
    std::lock_guard lock(m_eventMutex);
    m_notifyWindow = reinterpret_cast<HWND>(hwnd);
    m_notifyMessage = UINT(msg);
    m_notifyData = instanceData;
    pending = m_events.size();
  }
  // One message stands for everything waiting: with three events queued, a single message is
  // posted. The receiver should therefore call GetEvent until it returns E_ABORT, and accept
  // finding the queue empty.
  if (hwnd && pending) PostMessageW(reinterpret_cast<HWND>(hwnd), UINT(msg), 0, instanceData);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Video window

HRESULT FilterGraph::put_Owner(OAHWND owner) {
  if (owner == m_owner) return S_OK;
  if (!owner) {
    m_surface->Set(nullptr);
    m_owner = 0;
    return S_OK;
  }
  // A new surface is made for each new owner. If that fails, the old surface and owner stay in
  // place.
  const auto& hooks = GetWindowSystemHooks();
  IVideoSurface* surface = hooks.createVideoSurface ? hooks.createVideoSurface(reinterpret_cast<HWND>(owner)) : nullptr;
  if (!surface) return E_FAIL;
  // The remembered position and visibility are applied before the surface goes into the slot, so
  // the first frame already meets the right geometry.
  surface->SetPosition(m_left, m_top, m_width, m_height);
  surface->SetVisible(m_visible != OAFALSE);
  // Waits for a frame being drawn into the old surface, then destroys that surface.
  m_surface->Set(std::unique_ptr<IVideoSurface>(surface));
  m_owner = owner;
  return S_OK;
}

HRESULT FilterGraph::get_Owner(OAHWND* owner) {
  if (!owner) return E_POINTER;
  *owner = m_owner;
  return S_OK;
}

HRESULT FilterGraph::put_WindowStyle(LONG style) {
  // The style is only remembered for get_WindowStyle; it is not passed to the surface.
  m_style = style;
  return S_OK;
}

HRESULT FilterGraph::get_WindowStyle(LONG* style) {
  if (!style) return E_POINTER;
  *style = m_style;
  return S_OK;
}

HRESULT FilterGraph::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  // Zero sizes are allowed. The values are kept even without a surface, so that put_Owner can
  // apply them later.
  if (width < 0 || height < 0) return E_INVALIDARG;
  m_left = left;
  m_top = top;
  m_width = width;
  m_height = height;
  m_surface->SetPosition(left, top, width, height);
  return S_OK;
}

HRESULT FilterGraph::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  *left = m_left;
  *top = m_top;
  *width = m_width;
  *height = m_height;
  return S_OK;
}

HRESULT FilterGraph::put_Visible(LONG visible) {
  // The value is kept as given, and anything but OAFALSE shows the window: after put_Visible(1),
  // get_Visible returns 1, not OATRUE.
  m_visible = visible;
  m_surface->SetVisible(visible != OAFALSE);
  return S_OK;
}

HRESULT FilterGraph::get_Visible(LONG* visible) {
  if (!visible) return E_POINTER;
  *visible = m_visible;
  return S_OK;
}

HRESULT CreateFilterGraph(REFIID riid, void** ppv) {
  auto* g = new FilterGraph;
  const HRESULT hr = g->QueryInterface(riid, ppv);
  // Drops the creation reference. After a successful QueryInterface the caller's reference keeps
  // the graph alive; after a failed one this destroys it.
  g->Release();
  return hr;
}

}  // namespace quor::media
