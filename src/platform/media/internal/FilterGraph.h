// The filter graph manager on a GstPipeline: filters, event queue, media
// control and the video window's surface slot.
// Private to src/platform/media and src/filters.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/internal/Filter.h"
#include "platform/media/internal/GstRef.h"

namespace quor::media {

// The video window's surface, shared by the graph and the renderers in it.
// PresentFrame runs on streaming threads; Set/Clear on the UI thread. A frame
// is presented outside the lock, so moving the window never waits for it;
// replacing the surface waits until no frame is being presented into the old one.
class SurfaceSlot {
 public:
  void Set(std::unique_ptr<IVideoSurface> surface);
  // keep: see IVideoSurface::PresentHeldFrame (null: the surface copies).
  void Present(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format,
               std::shared_ptr<const void> keep = nullptr);
  void SetPosition(int x, int y, int cx, int cy);
  void SetVisible(bool visible);
  bool HasSurface() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_idle;  // m_presenting dropped to 0
  int m_presenting = 0;            // PresentFrame calls under way on m_surface
  std::unique_ptr<IVideoSurface> m_surface;
};

class FilterGraph : public com::ComObject<IGraphBuilder, IMediaControl, IMediaEventEx, IVideoWindow> {
 public:
  FilterGraph();

  // IFilterGraph / IGraphBuilder
  STDMETHOD(AddFilter)(IBaseFilter* filter, const char* name) override;
  STDMETHOD(RemoveFilter)(IBaseFilter* filter) override;
  STDMETHOD(EnumFilters)(IEnumFilters** filters) override;
  STDMETHOD(FindFilterByName)(const char* name, IBaseFilter** filter) override;
  STDMETHOD(ConnectDirect)(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override;
  STDMETHOD(Disconnect)(IPin* pin) override;
  STDMETHOD(Connect)(IPin* out, IPin* in) override;
  STDMETHOD(Render)(IPin* out) override;
  // IMediaControl
  STDMETHOD(Run)() override;
  STDMETHOD(Pause)() override;
  STDMETHOD(Stop)() override;
  STDMETHOD(GetState)(LONG msTimeout, FILTER_STATE* state) override;
  // IMediaEvent(Ex)
  STDMETHOD(GetEvent)(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override;
  STDMETHOD(FreeEventParams)(LONG eventCode, LONG_PTR param1, LONG_PTR param2) override;
  STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG msg, LONG_PTR instanceData) override;
  // IVideoWindow
  STDMETHOD(put_Owner)(OAHWND owner) override;
  STDMETHOD(get_Owner)(OAHWND* owner) override;
  STDMETHOD(put_WindowStyle)(LONG style) override;
  STDMETHOD(get_WindowStyle)(LONG* style) override;
  STDMETHOD(SetWindowPosition)(LONG left, LONG top, LONG width, LONG height) override;
  STDMETHOD(GetWindowPosition)(LONG* left, LONG* top, LONG* width, LONG* height) override;
  STDMETHOD(put_Visible)(LONG visible) override;
  STDMETHOD(get_Visible)(LONG* visible) override;

  // --- for the builder, the filters and the tests ---
  GstElement* Pipeline() const { return m_pipeline.Get(); }
  FILTER_STATE State() const { return m_state.load(); }
  // Filters in the order added (references held by the graph).
  std::vector<ComPtr<Filter>> Filters() const;
  bool Contains(Filter* filter) const;
  std::shared_ptr<SurfaceSlot> Surface() const { return m_surface; }
  // Any thread: queues an event (taking over what its params hold) and posts
  // the notify message.
  void QueueEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Any thread, from Filter::ReportDeviceLost.
  void OnDeviceLost(Filter* filter, bool lost);
  // Connects out -> in, inserting converters when needed (IGraphBuilder::Connect).
  HRESULT ConnectWithConverters(Pin* out, Pin* in);
  // Upper bound for the end-of-stream drain on Stop, in milliseconds.
  void SetDrainTimeoutForTesting(int ms) { m_drainTimeoutMs = ms; }
  // Upper bound for Run's and Pause's state change, in milliseconds.
  void SetStartTimeoutForTesting(int ms) { m_startTimeoutMs = ms; }
  // The stock filters (converters, renderers, tee, multiplexer, writer) that
  // the graph and its builder add; tests stand in filters of other shapes.
  ComPtr<Filter> MakeStockFilter(REFCLSID clsid) const;
  void SetStockFilterFactoryForTesting(std::function<ComPtr<Filter>(REFCLSID)> factory) {
    m_stockFactory = std::move(factory);
  }

 protected:
  ~FilterGraph() override;

 private:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };
  struct Entry {
    ComPtr<Filter> filter;
    std::string name;
  };

  static GstBusSyncReply BusSyncHandler(GstBus*, GstMessage*, gpointer self);
  void HandleMessage(GstMessage* message);
  Filter* OwningFilter(GstObject* element) const;
  std::string UniqueName(const char* requested) const;
  void DrainEndOfStream();
  HRESULT ChangeState(GstState target);
  GstStateChangeReturn SetStateBounded(GstState target, bool* timedOut);
  void FlushSources();
  void PrepareStart();
  void AbortStart();
  void LockUnconnectedFilters(bool lock);
  static void FreeParams(LONG code, LONG_PTR param1, LONG_PTR param2);

  GstRef<GstElement> m_pipeline;
  std::vector<Entry> m_filters;  // UI thread only
  std::atomic<FILTER_STATE> m_state{State_Stopped};

  mutable std::mutex m_eventMutex;
  std::condition_variable m_eventCv;
  std::deque<Event> m_events;
  HWND m_notifyWindow = nullptr;
  UINT m_notifyMessage = 0;
  LONG_PTR m_notifyData = 0;
  bool m_errorPosted = false;  // one EC_ERRORABORT a run
  bool m_inTransition = false;  // errors while Run/Pause changes state become its result
  bool m_stopping = false;
  std::vector<Event> m_transitionErrors;
  std::vector<Filter*> m_lostFilters;  // EC_DEVICE_LOST queued this run
  std::vector<Filter*> m_lostThisRun;  // filters whose device went away this run, back or not

  std::mutex m_eosMutex;
  std::condition_variable m_eosCv;
  bool m_eosSeen = false;
  bool m_draining = false;
  bool m_writeFailed = false;
  int m_drainTimeoutMs = 5000;
  int m_startTimeoutMs = 5000;
  std::vector<std::thread> m_drainThreads;  // end-of-stream pushes; joined once the pipeline is down

  std::function<ComPtr<Filter>(REFCLSID)> m_stockFactory;  // null: CreateStockFilter
  std::shared_ptr<SurfaceSlot> m_surface = std::make_shared<SurfaceSlot>();
  OAHWND m_owner = 0;
  LONG m_style = 0;
  LONG m_left = 0, m_top = 0, m_width = 0, m_height = 0;
  LONG m_visible = OAFALSE;
};

// Factory of CLSID_FilterGraph.
HRESULT CreateFilterGraph(REFIID riid, void** ppv);

}  // namespace quor::media
