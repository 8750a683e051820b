// GoogleMock fakes of the filter-graph interfaces: the graph manager (with
// its media control, event queue and video window), the capture graph
// builder, the Sample Grabber and the two effect filters. Each mock's default
// actions behave like the real object on fake filters (filters join and
// leave the graph, pins connect, RenderStream inserts a smart tee and a
// renderer) and write one line per call to a shared CallLog, so a test can
// override one call with EXPECT_CALL/ON_CALL and compare the order of calls.
#pragma once

#include <gmock/gmock.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "contracts/QuorFilters.h"
#include "mocks/CallLog.h"
#include "mocks/FakeFilters.h"
#include "platform/media/Media.h"

namespace quor::fakes {

inline std::string CategoryName(const GUID* category) {
  if (!category) return "-";
  if (*category == PIN_CATEGORY_PREVIEW) return "Preview";
  if (*category == PIN_CATEGORY_CAPTURE) return "Capture";
  return "?";
}
inline std::string TypeName(const GUID* type) {
  if (!type) return "-";
  if (*type == MEDIATYPE_Video) return "Video";
  if (*type == MEDIATYPE_Audio) return "Audio";
  return "?";
}
inline std::string TimeName(const REFERENCE_TIME* t) {
  if (!t) return "null";
  return *t == MAXLONGLONG ? "never" : std::to_string(*t);
}

// ---------------------------------------------------------------------------
// The filter graph manager.
class MockFilterGraph : public TestComObject<IGraphBuilder, IMediaControl, IMediaEventEx, IVideoWindow> {
 public:
  explicit MockFilterGraph(CallLog& log);
  ~MockFilterGraph() override;
  // The last reference from outside the test goes: the graph lets go of its
  // filters, as a destroyed graph would.
  ULONG STDMETHODCALLTYPE Release() override;

  MOCK_METHOD(HRESULT, AddFilter, (IBaseFilter*, const char*), (override));
  MOCK_METHOD(HRESULT, RemoveFilter, (IBaseFilter*), (override));
  MOCK_METHOD(HRESULT, EnumFilters, (IEnumFilters**), (override));
  MOCK_METHOD(HRESULT, FindFilterByName, (const char*, IBaseFilter**), (override));
  MOCK_METHOD(HRESULT, ConnectDirect, (IPin*, IPin*, const AM_MEDIA_TYPE*), (override));
  MOCK_METHOD(HRESULT, Disconnect, (IPin*), (override));
  MOCK_METHOD(HRESULT, Connect, (IPin*, IPin*), (override));
  MOCK_METHOD(HRESULT, Render, (IPin*), (override));
  MOCK_METHOD(HRESULT, Run, (), (override));
  MOCK_METHOD(HRESULT, Pause, (), (override));
  MOCK_METHOD(HRESULT, Stop, (), (override));
  MOCK_METHOD(HRESULT, GetState, (LONG, FILTER_STATE*), (override));
  MOCK_METHOD(HRESULT, GetEvent, (LONG*, LONG_PTR*, LONG_PTR*, LONG), (override));
  MOCK_METHOD(HRESULT, FreeEventParams, (LONG, LONG_PTR, LONG_PTR), (override));
  MOCK_METHOD(HRESULT, SetNotifyWindow, (OAHWND, LONG, LONG_PTR), (override));
  MOCK_METHOD(HRESULT, put_Owner, (OAHWND), (override));
  MOCK_METHOD(HRESULT, get_Owner, (OAHWND*), (override));
  MOCK_METHOD(HRESULT, put_WindowStyle, (LONG), (override));
  MOCK_METHOD(HRESULT, get_WindowStyle, (LONG*), (override));
  MOCK_METHOD(HRESULT, SetWindowPosition, (LONG, LONG, LONG, LONG), (override));
  MOCK_METHOD(HRESULT, GetWindowPosition, (LONG*, LONG*, LONG*, LONG*), (override));
  MOCK_METHOD(HRESULT, put_Visible, (LONG), (override));
  MOCK_METHOD(HRESULT, get_Visible, (LONG*), (override));

  // Queues an event for GetEvent (EC_DEVICE_LOST: param1 gets a reference).
  void QueueEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Labels of the filters in the graph, in the order added.
  std::vector<std::string> FilterLabels() const;
  bool HasFilter(IBaseFilter* filter) const;
  FILTER_STATE State() const { return m_state; }
  OAHWND NotifyWindow() const { return m_notifyWindow; }
  LONG NotifyMessage() const { return m_notifyMessage; }
  OAHWND Owner() const { return m_owner; }
  LONG Visible() const { return m_visible; }
  const RECT& Position() const { return m_position; }
  size_t PendingEvents() const { return m_events.size(); }
  // Whether AddFilter takes filters that are not fakes (real media-layer
  // filters such as the mp42 compressor); refused with E_INVALIDARG unless set.
  bool acceptForeignFilters = false;
  CallLog& Log() { return m_log; }

  // The behaviour behind the defaults, for tests that wrap it.
  HRESULT DoAddFilter(IBaseFilter* filter, const char* name);
  HRESULT DoRemoveFilter(IBaseFilter* filter);

 private:
  void ReleaseFilters();
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::string name;
  };
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  CallLog& m_log;
  std::vector<Entry> m_filters;
  std::deque<Event> m_events;
  FILTER_STATE m_state = State_Stopped;
  OAHWND m_notifyWindow = 0;
  LONG m_notifyMessage = 0;
  OAHWND m_owner = 0;
  LONG m_style = 0;
  LONG m_visible = OAFALSE;
  RECT m_position{};
};

// ---------------------------------------------------------------------------
// The capture graph builder. RenderStream connects fake filters the way the
// real builder does: the preview category takes a "Preview" pin, or splits
// the capture pin with a smart tee and answers VFW_S_NOPREVIEWPIN; the
// capture category takes the capture pin (through the tee when there is one);
// a null sink gets a new video renderer.
class MockCaptureGraphBuilder : public TestComObject<ICaptureGraphBuilder2> {
 public:
  explicit MockCaptureGraphBuilder(CallLog& log);
  ~MockCaptureGraphBuilder() override;
  // The last reference from outside the test goes: the builder lets go of its graph.
  ULONG STDMETHODCALLTYPE Release() override;

  MOCK_METHOD(HRESULT, SetFiltergraph, (IGraphBuilder*), (override));
  MOCK_METHOD(HRESULT, GetFiltergraph, (IGraphBuilder**), (override));
  MOCK_METHOD(HRESULT, SetOutputFileName, (const GUID*, const char*, IBaseFilter**, IFileSinkFilter**), (override));
  MOCK_METHOD(HRESULT, FindInterface, (const GUID*, const GUID*, IBaseFilter*, REFIID, void**), (override));
  MOCK_METHOD(HRESULT, RenderStream, (const GUID*, const GUID*, IUnknown*, IBaseFilter*, IBaseFilter*), (override));
  MOCK_METHOD(HRESULT, ControlStream,
              (const GUID*, const GUID*, IBaseFilter*, const REFERENCE_TIME*, const REFERENCE_TIME*, WORD, WORD),
              (override));
  MOCK_METHOD(HRESULT, AllocCapFile, (const char*, ULONGLONG), (override));

  // FindInterface answers `riid` on `filter` with `object`.
  void AnswerInterface(IBaseFilter* filter, REFIID riid, IUnknown* object);
  void ForgetInterfaces(IBaseFilter* filter);
  IGraphBuilder* Graph() const { return m_graph.Get(); }
  CallLog& Log() { return m_log; }
  // The multiplexer of the last SetOutputFileName, null before.
  FakeFilterBase* Mux() const { return m_mux; }
  // Lets go of the graph and every filter it made (before the graph goes).
  void Reset();

  HRESULT DoRenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                         IBaseFilter* sink);

 private:
  struct Answer {
    IBaseFilter* filter;
    GUID riid;
    IUnknown* object;
  };
  FakeFilterBase* Make(const std::string& label);
  HRESULT Link(FakePin* out, FakeFilterBase* to, FakeFilterBase** downstream);

  CallLog& m_log;
  ComPtr<IGraphBuilder> m_graph;
  std::vector<Answer> m_answers;
  std::vector<std::unique_ptr<FakeFilter<>>> m_made;
  FakeFilterBase* m_mux = nullptr;
};

// ---------------------------------------------------------------------------
// The Sample Grabber.
class MockSampleGrabber : public FakeFilter<ISampleGrabber> {
 public:
  explicit MockSampleGrabber(CallLog& log);
  MOCK_METHOD(HRESULT, SetOneShot, (BOOL), (override));
  MOCK_METHOD(HRESULT, SetMediaType, (const AM_MEDIA_TYPE*), (override));
  MOCK_METHOD(HRESULT, GetConnectedMediaType, (AM_MEDIA_TYPE*), (override));
  MOCK_METHOD(HRESULT, SetBufferSamples, (BOOL), (override));
  MOCK_METHOD(HRESULT, GetCurrentBuffer, (LONG*, LONG*), (override));
  MOCK_METHOD(HRESULT, SetCallback, (ISampleGrabberCB*, LONG), (override));

  // The type the last SetMediaType gave.
  AM_MEDIA_TYPE LastType() const { return m_type; }
  ISampleGrabberCB* Callback() const { return m_callback; }

 private:
  AM_MEDIA_TYPE m_type{};
  ISampleGrabberCB* m_callback = nullptr;
};

// ---------------------------------------------------------------------------
// The effect filters ("Quor Overlay" with IQuorFilter, "Quor Reversal" with
// IQuorReversal). Calls are logged as "Overlay.SetImageSize 640x480".
class MockQuorOverlay : public FakeFilter<IQuorFilter> {
 public:
  explicit MockQuorOverlay(CallLog& log);
  MOCK_METHOD(HRESULT, SetFrameImage, (BYTE*, int, int), (override));
  MOCK_METHOD(HRESULT, GetImageSize, (int*, int*), (override));
  MOCK_METHOD(HRESULT, SetImageSize, (int, int), (override));
  MOCK_METHOD(HRESULT, SetTextMask, (BYTE*, int, int, COLORREF), (override));
};

class MockQuorReversal : public FakeFilter<IQuorReversal> {
 public:
  explicit MockQuorReversal(CallLog& log);
  MOCK_METHOD(HRESULT, SetImageSize, (int, int), (override));
  MOCK_METHOD(HRESULT, SetVerticalFlip, (int), (override));
  MOCK_METHOD(HRESULT, SetHorizontalFlip, (int), (override));
  MOCK_METHOD(HRESULT, SetMosaicWidth, (int), (override));
  MOCK_METHOD(HRESULT, SetZoomFactor, (int), (override));
};

}  // namespace quor::fakes
