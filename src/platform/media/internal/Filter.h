// The media layer's filter and pin base on GStreamer: a filter is a GstBin,
// its pins are ghost pads on that bin, a graph is a GstPipeline.
//
// Private to src/platform/media and src/filters (it includes GStreamer).
// How the parts fit:
// - A Filter owns one GstBin (`Bin()`) holding its elements. Subclasses build
//   the bin in their constructor and call AddPin() once per pad they expose:
//   AddPin makes a ghost pad on the bin for an inner element's pad.
// - IFilterGraph::AddFilter adds the bin to the graph's pipeline;
//   RemoveFilter unlinks it and takes it out again (the filter keeps its bin,
//   so a removed filter can join another graph).
// - IPin::Connect / IFilterGraph::ConnectDirect link the two ghost pads with
//   gst_pad_link after checking that the pads' caps intersect (and the given
//   media type, as caps). IGraphBuilder::Connect and RenderStream insert
//   converter filters (videoconvert, jpegdec, audioconvert) when they do not.
// - Formats are negotiated by GStreamer when the graph runs; a failure then
//   reaches the program as EC_ERRORABORT.
//
// Device loss (for the capture filters): a filter whose device goes away
// either calls ReportDeviceLost(true) from any thread, or has any element in
// its bin post an element message whose structure is named
// "quor-device-lost" with a boolean field "available" (FALSE when removed,
// TRUE when back). A GStreamer error from inside a filter for which
// IsDeviceLossError() answers true counts as a removal too. While the graph
// runs or is paused, the graph then queues EC_DEVICE_LOST with param1 the
// filter's IUnknown (one reference, freed by FreeEventParams) and param2 0
// (removed) or 1 (available again), once per change, and swallows the
// filter's further errors so no EC_ERRORABORT follows the loss. Stop after a
// loss still drains end-of-stream past the dead source, so a recording ends
// finalized.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/media/Devices.h"
#include "platform/media/Graph.h"
#include "platform/media/internal/GstRef.h"

namespace quor::media {

class Filter;
class FilterGraph;

// Reaches the C++ filter object behind any IBaseFilter of the media layer.
// Answered by every Filter; fakes and foreign objects do not answer it.
struct IMediaLayerFilter : IUnknown {
  static constexpr IID kIid = MakeGuid("{B8E1F5C2-6A0B-4C5E-9C57-3E1D0A7C4F10}");
  virtual Filter* GetFilter() = 0;
};

// The Filter behind `filter`, or null (no reference is added).
Filter* FilterFromInterface(IUnknown* filter);
// The Filter whose bin holds `object` (an element or pad), or null.
Filter* FilterFromElement(GstObject* object);

// A pin: one ghost pad on its filter's bin. The filter owns its pins; a
// pin's reference count is its filter's (AddRef/Release go to the filter),
// so a pin reference keeps the filter alive, as in the capture framework.
//
// Output pins of category PIN_CATEGORY_CAPTURE answer IAMStreamControl: while
// held back their buffers are dropped by a pad probe (stream start now, hold,
// never stop).
//
// Subclasses that answer more interfaces (IAMStreamConfig, IAMDroppedFrames on
// a capture pin) derive from Pin and the interface, override QueryExtra to
// return the interface, and forward the interface's three IUnknown methods:
//   HRESULT QueryInterface(REFIID r, void** p) override { return Pin::QueryInterface(r, p); }
//   ULONG AddRef() override { return Pin::AddRef(); }
//   ULONG Release() override { return Pin::Release(); }
class Pin : public com::ComObject<IPin, IAMStreamControl> {
 public:
  // `pad` is the ghost pad (a reference is taken). `category` GUID_NULL for an
  // ordinary pin; `majorType` GUID_NULL when the pin's type depends on caps.
  Pin(Filter* owner, std::string id, PIN_DIRECTION dir, GstPad* pad, const GUID& category,
      const GUID& majorType);

  // IPin
  STDMETHOD(Connect)(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  STDMETHOD(Disconnect)() override;
  STDMETHOD(ConnectedTo)(IPin** pin) override;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* mt) override;
  STDMETHOD(QueryPinInfo)(PIN_INFO* info) override;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* dir) override;
  STDMETHOD(QueryId)(char** id) override;
  // IAMStreamControl
  STDMETHOD(StartAt)(const REFERENCE_TIME* start, DWORD cookie) override;
  STDMETHOD(StopAt)(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  Filter* Owner() const { return m_owner; }
  GstPad* Pad() const { return m_pad.Get(); }
  const std::string& Id() const { return m_id; }
  PIN_DIRECTION Direction() const { return m_dir; }
  const GUID& Category() const { return m_category; }
  // MEDIATYPE_Video / MEDIATYPE_Audio from the declared type or, when that is
  // GUID_NULL, from the pad's caps; GUID_NULL when unknown.
  GUID MajorType() const;
  bool IsConnected() const;
  Pin* Peer() const;  // no reference added; null when unconnected
  // The pad's possible caps (a reference for the caller).
  GstCaps* QueryCaps() const;

 protected:
  ~Pin() override;

 private:
  friend class Filter;
  static GstPadProbeReturn HoldProbe(GstPad*, GstPadProbeInfo*, gpointer self);

  Filter* m_owner;
  std::string m_id;
  PIN_DIRECTION m_dir;
  GstRef<GstPad> m_pad;
  GUID m_category;
  GUID m_majorType;
  std::atomic<bool> m_held{false};
  gulong m_holdProbe = 0;
};

// A filter of the media layer. QueryInterface answers IBaseFilter,
// IMediaLayerFilter and whatever QueryExtra returns.
class Filter : public com::ComObject<IBaseFilter, IMediaLayerFilter> {
 public:
  // Makes an empty bin for the subclass to fill.
  explicit Filter(const CLSID& clsid);

  // IBaseFilter
  STDMETHOD(GetClassID)(CLSID* clsid) override;
  STDMETHOD(EnumPins)(IEnumPins** pins) override;
  STDMETHOD(FindPin)(const char* id, IPin** pin) override;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) override;
  STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, const char* name) override;
  // IMediaLayerFilter
  Filter* GetFilter() override { return this; }

  GstElement* Bin() const { return m_bin.Get(); }
  const std::vector<Pin*>& Pins() const { return m_pins; }
  Pin* FindPinById(const std::string& id) const;
  // The first pin of that direction (and category / major type, GUID_NULL = any)
  // that is free (unconnected) when `freeOnly`.
  Pin* FindPinBy(PIN_DIRECTION dir, const GUID& category, const GUID& majorType, bool freeOnly) const;
  const std::string& Name() const { return m_name; }
  FilterGraph* Graph() const { return m_graph; }  // not a reference; null outside a graph

  // Any thread. See the device-loss contract at the top of this file.
  void ReportDeviceLost(bool lost);
  bool IsDeviceLost() const { return m_deviceLost.load(); }

  // --- hooks for subclasses ---
  // A GStreamer error from an element of this filter means its device went
  // away (a capture filter answers true for read/open errors of its source).
  virtual bool IsDeviceLossError(const GError* error) const;
  // The graph drains end-of-stream into this filter's inputs before it
  // stops (multiplexers and file writers: the file must be finalized).
  virtual bool NeedsDrainOnStop() const { return false; }
  // Called on the UI thread before the graph's pipeline goes from stopped to
  // paused/running (reset counters) and after it has gone down to stopped.
  virtual void OnGraphStarting() {}
  virtual void OnGraphStopped() {}
  // UI thread, in Stop of a running graph just before end-of-stream is sent:
  // a multiplexer may wait (bounded) for its first picture, so that a stop
  // right after the start still gives a playable file. `sourcesLost`: a
  // device has gone, nothing more will come.
  virtual void BeforeDrain(bool /*sourcesLost*/) {}

 protected:
  ~Filter() override;

  // Exposes `target` (a pad of an element already in the bin) as a pin named
  // `id`. Returns the pin (owned by the filter).
  Pin* AddPin(const std::string& id, PIN_DIRECTION dir, GstPad* target, const GUID& category = GUID_NULL,
              const GUID& majorType = GUID_NULL);
  // For subclasses with their own pin class (constructed over MakeGhostPad()).
  Pin* AddPinObject(Pin* pin);  // the filter owns the pin from now on
  GstPad* MakeGhostPad(const std::string& id, GstPad* target);
  // Adds an element to the bin (takes the floating reference); null-safe.
  GstElement* AddElement(GstElement* element);
  // Makes an element from a factory; null when the factory is missing.
  static GstElement* MakeElement(const char* factory, const char* name = nullptr);

 private:
  friend class FilterGraph;
  void SetGraph(FilterGraph* graph, const std::string& name);
  void MarkDeviceLost();

  CLSID m_clsid;
  GstRef<GstElement> m_bin;
  std::vector<Pin*> m_pins;  // owned
  mutable std::mutex m_graphMutex;  // guards m_graph against ReportDeviceLost from other threads
  FilterGraph* m_graph = nullptr;
  std::string m_name;
  std::atomic<bool> m_deviceLost{false};
};

// Wraps one GStreamer element as a filter: each of its always-pads becomes a
// pin (sink pads "In", src pads "Out"; numbered "In1", "Out1"… when there are
// several). QueryInterface answers IBaseFilter and, for `riid`, delegates to
// `privateInterfaceOwner` (the filter holds one reference on it for its whole
// life; the owner must not hold a reference on the filter). `riid` GUID_NULL
// and a null owner: nothing extra. Takes the element's floating reference.
// The filter's class id is `clsid`. Returns the filter's IBaseFilter in *ppv
// through QueryInterface(IID_IBaseFilter); E_POINTER, E_INVALIDARG.
HRESULT WrapElementAsFilter(GstElement* element, REFCLSID clsid, IUnknown* privateInterfaceOwner, REFIID riid,
                            void** ppv);

// ---------------------------------------------------------------------------
// Media types <-> caps. Video raw formats map to their subtypes (BGR =
// RGB24, BGRx = RGB32, YUY2, I420, NV12), image/jpeg to MJPG, MP42 to MP42;
// audio/x-raw S16LE to PCM with a WAVEFORMATEX.

// Fills `mt` (fresh, FreeMediaType later) from fixed or unfixed caps (the
// first structure, fixated). E_FAIL for caps it cannot describe.
HRESULT CapsToMediaType(const GstCaps* caps, AM_MEDIA_TYPE* mt);
// Caps that accept `mt` (GUID_NULL fields widen it); a reference for the caller.
GstCaps* MediaTypeToCaps(const AM_MEDIA_TYPE* mt);

// Initialises GStreamer once (safe from any thread).
void EnsureGstInitialized();

// Display names "@device:…" other than the compressor category are handed to
// this parser (set by the device code). Null parser: MK_E_NOOBJECT.
using MonikerParser = HRESULT (*)(const char* displayName, IMoniker** moniker);
void SetDeviceMonikerParser(MonikerParser parser);

// Registered by the device code (enumerator, notifications); called from
// RegisterMediaClasses.
void RegisterDeviceClasses();

}  // namespace quor::media
