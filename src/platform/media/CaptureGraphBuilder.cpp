// The capture framework's capture graph builder (preview/capture rendering
// with smart tee, converters, AVI output, stream control, file
// preallocation) over the media layer's graph; GStreamer and POSIX.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <set>
#include <string>

#include "platform/media/internal/FilterGraph.h"
#include "platform/media/internal/StockFilters.h"

namespace quor::media {

namespace {

// Builds recording and preview chains in a filter graph that the caller supplies first through
// SetFiltergraph. RenderStream picks an output pin, runs it through an optional intermediate
// filter and ends at a given sink or at whatever the graph renders to. When a camera has no
// preview pin, a smart tee on its capture pin feeds both branches, and the capture, preview and
// stream control code all look for that tee. AllocCapFile remembers the file it created so that a
// later SetOutputFileName for the same path can hand responsibility for it to the writer.
const GUID& OrNull(const GUID* g) { return g ? *g : GUID_NULL; }

HRESULT ErrnoToHResult(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return HRESULT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return HRESULT_DISK_FULL;
    default:
      return E_FAIL;
  }
}

// The space is reserved past the file's end (its size stays what is
// written), so the writer keeps it for the index; a file system without that
// gets the file enlarged instead, and the writer cuts the zeros at the end.
HRESULT Preallocate(int fd, ULONGLONG size) {
  if (size == 0) return S_OK;
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) == 0) return S_OK;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return ErrnoToHResult(errno);
  const int err = ::posix_fallocate(fd, 0, off_t(size));
  if (err == EOPNOTSUPP || err == EINVAL) return ::ftruncate(fd, off_t(size)) == 0 ? S_OK : ErrnoToHResult(errno);
  return err == 0 ? S_OK : ErrnoToHResult(err);
}

class CaptureGraphBuilder : public com::ComObject<ICaptureGraphBuilder2> {
 public:
  STDMETHOD(SetFiltergraph)(IGraphBuilder* graph) override {
    if (!graph) return E_POINTER;
    // The builder uses FilterGraph methods beyond the interface, so another implementation of
    // IGraphBuilder is refused.
    auto* g = dynamic_cast<FilterGraph*>(graph);
    if (!g) return E_INVALIDARG;
    m_graph = ComPtr<FilterGraph>(g);
    return S_OK;
  }

  STDMETHOD(GetFiltergraph)(IGraphBuilder** graph) override {
    if (!graph) return E_POINTER;
    *graph = m_graph.Get();
    if (!*graph) return E_UNEXPECTED;
    (*graph)->AddRef();
    return S_OK;
  }

  STDMETHOD(SetOutputFileName)(const GUID* type, const char* fileName, IBaseFilter** mux,
                               IFileSinkFilter** sink) override {
    if (mux) *mux = nullptr;
    if (sink) *sink = nullptr;
    if (!type || !fileName) return E_POINTER;
    if (*type != MEDIASUBTYPE_Avi || !*fileName) return E_INVALIDARG;
    if (!m_graph) return E_UNEXPECTED;
    ComPtr<Filter> m = m_graph->MakeStockFilter(CLSID_AviDest);
    ComPtr<Filter> w = m_graph->MakeStockFilter(CLSID_FileWriter);
    if (!m || !w) return E_FAIL;
    ComPtr<IFileSinkFilter> fs;
    w.As(&fs);
    HRESULT hr = fs->SetFileName(fileName, nullptr);
    if (FAILED(hr)) return hr;
    // The file preallocated for this recording is the writer's to remove
    // should the recording come to nothing.
    if (!m_made.path.empty() && m_made.path == fileName) {
      MarkFileMadeForRecording(w.Get(), m_made.device, m_made.inode);
      m_made = {};
    }
    if (FAILED(hr = m_graph->AddFilter(m.Get(), StockFilterName(CLSID_AviDest)))) return hr;
    if (FAILED(hr = m_graph->AddFilter(w.Get(), fileName))) {
      m_graph->RemoveFilter(m.Get());
      return hr;
    }
    Pin* muxOut = m->FindPinBy(PINDIR_OUTPUT, GUID_NULL, GUID_NULL, true);
    Pin* writerIn = w->FindPinBy(PINDIR_INPUT, GUID_NULL, GUID_NULL, true);
    hr = muxOut && writerIn ? muxOut->Connect(writerIn, nullptr) : VFW_E_NOT_FOUND;
    if (FAILED(hr)) {
      m_graph->RemoveFilter(w.Get());
      m_graph->RemoveFilter(m.Get());
      return hr;
    }
    if (mux) *mux = static_cast<IBaseFilter*>(m.Detach());
    if (sink) *sink = fs.Detach();
    return S_OK;
  }

  // The search runs from near to far: the pin of the given category, the filter itself, its other
  // pins, then the connected filters. The two LOOK_ categories skip the near part and allow one
  // direction only.
  STDMETHOD(FindInterface)(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                           void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    Filter* f = FilterFromInterface(filter);
    if (!filter) return E_POINTER;
    const GUID& cat = OrNull(category);
    const bool upOnly = cat == LOOK_UPSTREAM_ONLY, downOnly = cat == LOOK_DOWNSTREAM_ONLY;
    // A filter from outside this layer has no pins that can be walked here, so its own answer is
    // final.
    if (!f) return filter->QueryInterface(riid, out);
    if (!upOnly && !downOnly) {
      if (cat != GUID_NULL) {
        if (Pin* p = f->FindPinBy(PINDIR_OUTPUT, cat, OrNull(type), false))
          if (SUCCEEDED(p->QueryInterface(riid, out))) return S_OK;
      }
      if (SUCCEEDED(f->QueryInterface(riid, out))) return S_OK;
      for (const auto& p : f->Pins())
        if (SUCCEEDED(p->QueryInterface(riid, out))) return S_OK;
    }
    // Then along the connections: downstream first, unless told otherwise.
    if (!upOnly && SUCCEEDED(Search(f, PINDIR_OUTPUT, riid, out))) return S_OK;
    if (!downOnly && SUCCEEDED(Search(f, PINDIR_INPUT, riid, out))) return S_OK;
    return E_NOINTERFACE;
  }

  STDMETHOD(RenderStream)(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                          IBaseFilter* sink) override {
    if (!source) return E_POINTER;
    if (!m_graph) return E_UNEXPECTED;
    const GUID& cat = OrNull(category);
    const GUID& major = OrNull(type);
    bool noPreviewPin = false;
    Pin* out = nullptr;
    HRESULT hr = S_OK;

    ComPtr<IPin> sourcePin;
    if (SUCCEEDED(source->QueryInterface(IPin::kIid, reinterpret_cast<void**>(sourcePin.GetAddressOf())))) {
      out = dynamic_cast<Pin*>(sourcePin.Get());
      if (!out || out->Direction() != PINDIR_OUTPUT) return E_INVALIDARG;
      if (out->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    } else {
      Filter* f = FilterFromInterface(source);
      if (!f || !m_graph->Contains(f)) return E_INVALIDARG;
      if (cat == PIN_CATEGORY_PREVIEW) {
        out = f->FindPinBy(PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW, major, true);
        if (!out) {
          // No preview pin: split the capture pin with a smart tee.
          Pin* tee = nullptr;
          if (FAILED(hr = TeeOutput(f, major, kTeePreview, &tee))) return hr;
          out = tee;
          noPreviewPin = true;
        }
      } else if (cat == PIN_CATEGORY_CAPTURE) {
        Pin* cap = StreamPin(f, major);
        if (!cap) return VFW_E_NOT_FOUND;
        if (cap->IsConnected()) {
          Filter* peer = cap->Peer() ? cap->Peer()->Owner() : nullptr;
          if (!IsSmartTee(peer)) return VFW_E_ALREADY_CONNECTED;
          out = peer->FindPinById(kTeeCapture);
          if (!out) return VFW_E_NOT_FOUND;
          if (out->IsConnected()) return VFW_E_ALREADY_CONNECTED;
        } else {
          out = cap;
        }
      } else if (cat == GUID_NULL) {
        out = f->FindPinBy(PINDIR_OUTPUT, GUID_NULL, major, true);
        if (!out) return VFW_E_NOT_FOUND;
      } else {
        out = f->FindPinBy(PINDIR_OUTPUT, cat, major, true);
        if (!out) return VFW_E_NOT_FOUND;
      }
    }

    if (intermediate) {
      Filter* mid = FilterFromInterface(intermediate);
      if (!mid) return E_INVALIDARG;
      if (!m_graph->Contains(mid) && FAILED(hr = m_graph->AddFilter(mid, nullptr))) return hr;
      Pin* in = mid->FindPinBy(PINDIR_INPUT, GUID_NULL, major, true);
      if (!in) return VFW_E_NOT_FOUND;
      if (FAILED(hr = m_graph->ConnectWithConverters(out, in))) return hr;
      out = mid->FindPinBy(PINDIR_OUTPUT, GUID_NULL, major, true);
      if (!out) return sink ? VFW_E_NOT_FOUND : S_OK;
    }

    if (sink) {
      Filter* s = FilterFromInterface(sink);
      if (!s) return E_INVALIDARG;
      if (!m_graph->Contains(s) && FAILED(hr = m_graph->AddFilter(s, nullptr))) return hr;
      GUID streamMajor = out->MajorType();
      if (streamMajor == GUID_NULL) streamMajor = major;
      Pin* in = s->FindPinBy(PINDIR_INPUT, GUID_NULL, streamMajor, true);
      if (!in) return VFW_E_NOT_FOUND;
      if (FAILED(hr = m_graph->ConnectWithConverters(out, in))) return hr;
    } else {
      hr = m_graph->Render(out);
      if (FAILED(hr)) return hr;
    }
    return noPreviewPin ? VFW_S_NOPREVIEWPIN : S_OK;
  }

  STDMETHOD(ControlStream)(const GUID* category, const GUID* type, IBaseFilter* filter, const REFERENCE_TIME* start,
                           const REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) override {
    if (!m_graph) return E_UNEXPECTED;
    const GUID& cat = OrNull(category);
    std::vector<Filter*> filters;
    if (filter) {
      Filter* f = FilterFromInterface(filter);
      if (!f) return E_INVALIDARG;
      filters.push_back(f);
    } else {
      for (const auto& f : m_graph->Filters())
        if (!IsSmartTee(f.Get())) filters.push_back(f.Get());
    }
    bool any = false;
    for (Filter* f : filters) {
      for (const auto& p : f->Pins()) {
        if (p->Direction() != PINDIR_OUTPUT) continue;
        // A pin split by a smart tee is controlled at the tee's capture
        // output, so the preview keeps flowing; that output is the capture
        // stream whatever the split pin's category.
        Pin* target = p;
        if (Pin* peer = p->Peer(); peer && IsSmartTee(peer->Owner())) target = peer->Owner()->FindPinById(kTeeCapture);
        if (cat != GUID_NULL && target->Category() != cat) continue;
        if (type && *type != GUID_NULL && p->MajorType() != *type) continue;
        ComPtr<IAMStreamControl> control;
        if (FAILED(target->QueryInterface(IAMStreamControl::kIid, reinterpret_cast<void**>(control.GetAddressOf()))))
          continue;
        HRESULT hr = control->StartAt(start, startCookie);
        if (SUCCEEDED(hr)) hr = control->StopAt(stop, FALSE, stopCookie);
        if (FAILED(hr)) return hr;
        any = true;
      }
    }
    return any ? S_OK : E_NOINTERFACE;
  }

  STDMETHOD(AllocCapFile)(const char* fileName, ULONGLONG size) override {
    if (!fileName) return E_POINTER;
    if (!*fileName) return E_INVALIDARG;
    // Without blocking: a FIFO with no reader would hold open() for ever.
    const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
      if (errno != EEXIST) return ErrnoToHResult(errno);
      // Already there: only a file the recording may be written into is
      // opened, and nothing is removed on failure.
      HRESULT hr = CheckRecordingTarget(fileName);
      if (FAILED(hr)) return hr;
      const int existing = ::open(fileName, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (existing < 0) return ErrnoToHResult(errno);
      // Nothing is stored in m_made on this path: a file that was there before is not the
      // recording's to remove.
      hr = Preallocate(existing, size);
      ::close(existing);
      return hr;
    }
    const HRESULT hr = Preallocate(fd, size);
    struct stat st {};
    // Taken from the open descriptor, so the identity is that of the file created here even if the
    // name changes hands meanwhile.
    if (SUCCEEDED(hr) && ::fstat(fd, &st) == 0) m_made = {fileName, st.st_dev, st.st_ino};
    ::close(fd);
    // A file that could not get its space is no recording: none is left behind.
    if (FAILED(hr)) ::unlink(fileName);
    return hr;
  }

 private:
  // The output pin `id` of the smart tee on `f`'s capture pin, adding the
  // tee when the capture pin is still free.
  HRESULT TeeOutput(Filter* f, const GUID& major, const char* id, Pin** out) {
    Pin* cap = StreamPin(f, major);
    if (!cap) return VFW_E_NOT_FOUND;
    Filter* tee = nullptr;
    if (cap->IsConnected()) {
      tee = cap->Peer() ? cap->Peer()->Owner() : nullptr;
      if (!IsSmartTee(tee)) return VFW_E_ALREADY_CONNECTED;
    } else {
      ComPtr<Filter> t = m_graph->MakeStockFilter(CLSID_SmartTee);
      if (!t) return E_FAIL;
      HRESULT hr = m_graph->AddFilter(t.Get(), StockFilterName(CLSID_SmartTee));
      if (FAILED(hr)) return hr;
      Pin* teeIn = t->FindPinById(kTeeInput);
      if (FAILED(hr = teeIn ? cap->Connect(teeIn, nullptr) : VFW_E_NOT_FOUND)) {
        m_graph->RemoveFilter(t.Get());
        return hr;
      }
      tee = t.Get();
    }
    *out = tee->FindPinById(id);
    if (!*out) return VFW_E_NOT_FOUND;
    return (*out)->IsConnected() ? VFW_E_ALREADY_CONNECTED : S_OK;
  }

  // The pin a smart tee splits: the capture pin, or the one output of a
  // filter inside the graph that has neither a capture nor a preview pin (a
  // recording taken after the effects).
  static Pin* StreamPin(Filter* f, const GUID& major) {
    if (Pin* cap = f->FindPinBy(PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE, major, false)) return cap;
    for (const auto& p : f->Pins())
      if (p->Direction() == PINDIR_OUTPUT && p->Category() != GUID_NULL) return nullptr;
    return f->FindPinBy(PINDIR_OUTPUT, GUID_NULL, major, false);
  }

  // Breadth-first along connections from `f` in one direction.
  static HRESULT Search(Filter* f, PIN_DIRECTION dir, REFIID riid, void** out) {
    std::deque<Filter*> todo{f};
    // Marks filters already reached, so a loop or two paths to one filter cannot repeat work. The
    // start is in it too and is never offered as a result.
    std::set<Filter*> seen{f};
    while (!todo.empty()) {
      Filter* cur = todo.front();
      todo.pop_front();
      for (const auto& p : cur->Pins()) {
        if (p->Direction() != dir) continue;
        Pin* peer = p->Peer();
        if (!peer || !seen.insert(peer->Owner()).second) continue;
        // The pin met first gets to answer before its filter does.
        if (SUCCEEDED(peer->QueryInterface(riid, out))) return S_OK;
        if (SUCCEEDED(peer->Owner()->QueryInterface(riid, out))) return S_OK;
        todo.push_back(peer->Owner());
      }
    }
    return E_NOINTERFACE;
  }

  // Null until SetFiltergraph succeeds; the methods that need a graph return E_UNEXPECTED until
  // then.
  ComPtr<FilterGraph> m_graph;
  struct Made {
    // Empty when there is no file to hand over. It is compared as plain text, so another spelling
    // of the same path does not match.
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
  } m_made;  // the last file AllocCapFile made
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(REFIID riid, void** ppv) {
  auto* b = new CaptureGraphBuilder;
  const HRESULT hr = b->QueryInterface(riid, ppv);
  // Drops the creation reference: the caller's is then the only one, or the builder goes away if
  // the interface was refused.
  b->Release();
  return hr;
}

}  // namespace quor::media
