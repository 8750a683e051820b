// The filter graph manager, capture graph builder and sample grabber on
// real pipelines with test sources.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>

#include <cstring>

#include "integration/media/GraphSequences.h"
#include "platform/media/internal/Filter.h"
#include "platform/media/internal/FilterGraph.h"
#include "platform/media/internal/StockFilters.h"

namespace quor::media::testing {
namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

// Attach takes over the reference that CreateTestVideoCapture hands out; a plain copy would add a
// second one and the camera would outlive its last ComPtr. The check is an EXPECT because ASSERT
// macros return void and cannot be used in a function that returns a value.
ComPtr<IBaseFilter> NewCamera(const TestVideoFormat& f = {}) {
  IBaseFilter* cam = nullptr;
  EXPECT_EQ(CreateTestVideoCapture(f, &cam), S_OK);
  return ComPtr<IBaseFilter>::Attach(cam);
}

ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> g;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::kIid,
                             reinterpret_cast<void**>(g.GetAddressOf())), S_OK);
  return g;
}

ComPtr<IBaseFilter> NewFilter(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IBaseFilter::kIid,
                             reinterpret_cast<void**>(f.GetAddressOf())), S_OK);
  return f;
}

// Lists filter names in the order the graph enumerates them, which the tests rely on when they
// index the result. Next returns something other than S_OK once no filter is left, and that ends
// the loop.
std::vector<std::string> Names(IGraphBuilder* g) {
  std::vector<std::string> names;
  ComPtr<IEnumFilters> e;
  g->EnumFilters(e.GetAddressOf());
  for (ComPtr<IBaseFilter> f; e->Next(1, f.GetAddressOf(), nullptr) == S_OK;) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    // QueryFilterInfo returns pGraph with a reference added. Without this Release the graph would
    // never be destroyed, and tests that wait for its end would fail.
    if (info.pGraph) info.pGraph->Release();
    names.emplace_back(info.achName);
  }
  return names;
}

TEST(FilterGraph, AddFilter_UsedNameChangedWithSuccessCode_RemoveAndEnumerate) {
  auto g = NewGraph();
  auto a = NewCamera(), b = NewCamera(), c = NewCamera(), d = NewCamera();
  EXPECT_EQ(g->AddFilter(a.Get(), "Camera"), S_OK);
  // A taken name is not a failure: the filter joins as "Camera 0001" and the call returns a
  // different success code. Callers must therefore test for success and not compare with S_OK.
  EXPECT_EQ(g->AddFilter(b.Get(), "Camera"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(g->AddFilter(c.Get(), ""), S_OK);  // a device without a readable name
  EXPECT_EQ(g->AddFilter(d.Get(), nullptr), S_OK);
  const auto names = Names(g.Get());
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "Camera");
  EXPECT_EQ(names[1], "Camera 0001");
  // An empty name is kept as given, while a null name makes the graph choose one.
  EXPECT_EQ(names[2], "");
  EXPECT_FALSE(names[3].empty());
  // The renamed filter is in the graph under its new name.
  ComPtr<IBaseFilter> found;
  ASSERT_EQ(g->FindFilterByName("Camera 0001", found.GetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), b.Get());
  // A filter belongs to one graph at a time, so adding it again is refused, whether under a new
  // name in the same graph or in another graph.
  EXPECT_EQ(g->AddFilter(a.Get(), "Again"), E_INVALIDARG);
  auto other = NewGraph();
  EXPECT_EQ(other->AddFilter(a.Get(), "Camera"), E_INVALIDARG);

  EXPECT_EQ(g->RemoveFilter(b.Get()), S_OK);
  EXPECT_EQ(g->RemoveFilter(b.Get()), VFW_E_NOT_FOUND);
  EXPECT_EQ(g->FindFilterByName("Camera 0001", found.GetAddressOf()), VFW_E_NOT_FOUND);
  EXPECT_EQ(Names(g.Get()).size(), 3u);
  // A removed filter can join another graph; a name freed is free again.
  EXPECT_EQ(other->AddFilter(b.Get(), "Camera"), S_OK);
  FILTER_INFO info{};
  b->QueryFilterInfo(&info);
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(other.Get()));
  if (info.pGraph) info.pGraph->Release();
}

TEST(FilterGraph, GraphRelease_ReleasesFiltersAndSurface) {
  FakeWindowSystem windows;
  auto cam = NewCamera();
  {
    auto g = NewGraph();
    ASSERT_EQ(g->AddFilter(cam.Get(), "Camera"), S_OK);
    auto vw = Query<IVideoWindow>(g.Get());
    ASSERT_EQ(vw->put_Owner(reinterpret_cast<OAHWND>(TestWindow())), S_OK);
    // Setting the owner is what creates the surface. When the block ends, vw and g drop their
    // references, the graph dies, and the surface has to go with it.
    EXPECT_EQ(FakeSurface::alive.load(), 1);
  }
  EXPECT_EQ(FakeSurface::alive.load(), 0);
  FILTER_INFO info{};
  cam->QueryFilterInfo(&info);
  EXPECT_EQ(info.pGraph, nullptr);
  // Only our reference is left.
  cam->AddRef();
  // Release returns the count that remains, so the AddRef and Release pair reads the count without
  // changing it: 1 to 2 and back to 1.
  EXPECT_EQ(cam->Release(), 1u);
}

TEST(VideoWindow, SettingsReachTheSurfaceWhenItIsMade_OwnerZeroDestroysIt) {
  FakeWindowSystem windows;
  auto g = NewGraph();
  auto vw = Query<IVideoWindow>(g.Get());
  ASSERT_TRUE(vw);
  // No owner is set yet, so there is no surface to move or show. The graph has to remember
  // position and visibility and apply them when put_Owner makes the surface; later calls act on it
  // directly.
  EXPECT_EQ(vw->SetWindowPosition(0, 0, 352, 288), S_OK);
  EXPECT_EQ(vw->put_Visible(OATRUE), S_OK);
  EXPECT_EQ(vw->put_Owner(reinterpret_cast<OAHWND>(TestWindow())), S_OK);
  FakeSurface* s = windows.surface;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->cx, 352);
  EXPECT_EQ(s->cy, 288);
  EXPECT_TRUE(s->visible);
  EXPECT_EQ(vw->SetWindowPosition(0, 0, 800, 600), S_OK);
  EXPECT_EQ(s->cx, 800);
  EXPECT_EQ(vw->put_Visible(OAFALSE), S_OK);
  EXPECT_FALSE(s->visible);
  LONG l, t, w, h;
  EXPECT_EQ(vw->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ(w, 800);
  // s points to a destroyed surface from here on and must not be read again.
  EXPECT_EQ(vw->put_Owner(0), S_OK);
  EXPECT_EQ(FakeSurface::alive.load(), 0);
  // Without a window system there is no surface to make.
  SetWindowSystemHooks({});
  EXPECT_EQ(vw->put_Owner(reinterpret_cast<OAHWND>(TestWindow())), E_FAIL);
}

// The renderer keeps no frame itself (a sink's preroll frame would hold a
// whole frame of the pool before it for the rest of the run). The surface
// may hold the newest frame and paint from it instead of copying it: then
// each frame is given back when the next one is shown. A frame of a pool with
// a fixed number of buffers (a camera driver's) is never held: it goes back
// at once, or the source would starve.
TEST(VideoRenderer, SurfaceHoldsOnlyTheNewestFrame_NeverOneOfAFixedPool) {
  for (const bool fixedPool : {false, true}) {
    SCOPED_TRACE(fixedPool ? "a pool of one buffer" : "buffers of no pool");
    FakeWindowSystem windows;
    auto g = NewGraph();
    GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
    ASSERT_NE(appsrc, nullptr);
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGR,width=64,height=48,framerate=30/1");
    g_object_set(appsrc, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE, nullptr);
    gst_object_ref_sink(appsrc);  // ours to push into; the filter takes its own
    ComPtr<IBaseFilter> source;  // any class id: the wrapper only reports it
    ASSERT_EQ(WrapElementAsFilter(appsrc, CLSID_QuorOverlay, nullptr, IBaseFilter::kIid,
                                  reinterpret_cast<void**>(source.GetAddressOf())),
              S_OK);
    auto renderer = NewFilter(CLSID_VideoRenderer);
    ASSERT_EQ(g->AddFilter(source.Get(), "Frames"), S_OK);
    ASSERT_EQ(g->AddFilter(renderer.Get(), "Video Renderer"), S_OK);
    ComPtr<IPin> out, in;
    ASSERT_EQ(source->FindPin("Out", out.GetAddressOf()), S_OK);
    ASSERT_EQ(renderer->FindPin("Input", in.GetAddressOf()), S_OK);
    ASSERT_EQ(g->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
    ASSERT_EQ(Query<IVideoWindow>(g.Get())->put_Owner(reinterpret_cast<OAHWND>(TestWindow())), S_OK);
    FakeSurface* surface = windows.surface;
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(Query<IMediaControl>(g.Get())->Run(), S_OK);

    constexpr int kFrames = 3;
    constexpr gsize kSize = 64 * 3 * 48;
    GstBufferPool* pool = nullptr;
    if (fixedPool) {
      pool = gst_buffer_pool_new();
      GstStructure* config = gst_buffer_pool_get_config(pool);
      gst_buffer_pool_config_set_params(config, caps, kSize, 1, 1);
      ASSERT_TRUE(gst_buffer_pool_set_config(pool, config));
      ASSERT_TRUE(gst_buffer_pool_set_active(pool, TRUE));
    }
    static std::atomic<int> givenBack;
    givenBack = 0;
    for (int i = 0; i < kFrames; ++i) {
      GstBuffer* b = nullptr;
      if (fixedPool) {
        // The pool's one buffer: only there again once the last frame went back.
        const auto taken = [&] {
          GstBufferPoolAcquireParams dontWait{};
          dontWait.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
          return gst_buffer_pool_acquire_buffer(pool, &b, &dontWait) == GST_FLOW_OK;
        };
        ASSERT_TRUE(WaitFor(taken, 10000)) << "frame " << i - 1 << " was not given back to its pool";
      } else {
        auto* bytes = static_cast<guint8*>(g_malloc0(kSize));
        b = gst_buffer_new_wrapped_full(GstMemoryFlags(0), bytes, kSize, 0, kSize, bytes, [](gpointer p) {
          g_free(p);
          ++givenBack;
        });
      }
      ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(appsrc), b), GST_FLOW_OK);
      if (fixedPool) {
        EXPECT_TRUE(WaitFor([&] { return surface->frames == i + 1; }, 10000)) << "frame " << i << " not shown";
      } else {
        // Shown and held, and the one before it given back.
        EXPECT_TRUE(WaitFor([&] { return surface->heldFrames == i + 1 && givenBack == i; }, 10000))
            << "frame " << i << ": held " << surface->heldFrames << ", given back " << givenBack;
      }
    }
    EXPECT_EQ(surface->heldFrames, fixedPool ? 0 : kFrames);
    EXPECT_EQ(surface->lastWidth, 64);
    EXPECT_EQ(surface->lastFormat, SurfaceFormat::BGR24);
    EXPECT_EQ(Query<IMediaControl>(g.Get())->Stop(), S_OK);
    gst_caps_unref(caps);
    gst_object_unref(appsrc);
    if (pool) {
      gst_buffer_pool_set_active(pool, FALSE);
      gst_object_unref(pool);
    }
  }
}

// Starts each test with a stopped graph that has a camera rendered to a preview and a window set
// to receive WM_GRAPH_EVENT. Events queue up in the graph, and the window message only says that
// there is something to read.
class GraphEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    graph = NewGraph();
    ASSERT_TRUE(graph);
    builder = ComPtr<ICaptureGraphBuilder2>();
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, ICaptureGraphBuilder2::kIid,
                               reinterpret_cast<void**>(builder.GetAddressOf())), S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    cam = NewCamera();
    ASSERT_EQ(graph->AddFilter(cam.Get(), "Camera"), S_OK);
    // VFW_S_NOPREVIEWPIN is a success code: the camera has no preview pin of its own, so the
    // preview is fed from its capture pin.
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, cam.Get(), nullptr, nullptr),
              VFW_S_NOPREVIEWPIN);
    events = Query<IMediaEventEx>(graph.Get());
    ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(TestWindow()), LONG(WM_GRAPH_EVENT), 7), S_OK);
  }
  // Empties the event queue without waiting: the zero timeout makes GetEvent fail as soon as
  // nothing is left. For EC_DEVICE_LOST it keeps p2, the availability flag, because p1 is an
  // interface pointer whose reference FreeEventParams gives up. For other codes it keeps p1.
  std::vector<std::pair<LONG, LONG_PTR>> Take() {
    std::vector<std::pair<LONG, LONG_PTR>> out;
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      out.emplace_back(code, code == EC_DEVICE_LOST ? p2 : p1);
      events->FreeEventParams(code, p1, p2);
    }
    return out;
  }

  // Declared first, so it is destroyed last and the fake window system outlives the graph that
  // uses it.
  FakeWindowSystem windows;
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> cam;
  ComPtr<IMediaEventEx> events;
};

TEST_F(GraphEvents, GetEvent_NothingQueued_TimeoutZeroReturnsAtOnce) {
  LONG code;
  LONG_PTR p1, p2;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 50), E_ABORT);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // The two calls share one clock. The first should add almost nothing, so a total under 45 ms
  // would mean that the second returned well before its 50 ms were up.
  EXPECT_GE(ms, 45.0);
  EXPECT_LT(ms, 1000.0);
  EXPECT_EQ(windows.Count(WM_GRAPH_EVENT), 0);
}

TEST_F(GraphEvents, StreamingErrors_OneErrorAbortPostedToTheWindow) {
  ASSERT_EQ(Query<IMediaControl>(graph.Get())->Run(), S_OK);
  GstElement* src = TestCaptureSource(cam.Get());
  GST_ELEMENT_ERROR(src, STREAM, FAILED, ("broken"), (nullptr));
  GST_ELEMENT_ERROR(src, STREAM, FAILED, ("broken again"), (nullptr));
  // The bus is handled on the thread that posts: both errors are queued or
  // dropped by now.
  ASSERT_TRUE(windows.WaitForMessage(WM_GRAPH_EVENT, 0));
  const auto got = Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, EC_ERRORABORT);
  EXPECT_EQ(HRESULT(got[0].second), HRESULT_DEVICE_FAILED);
  EXPECT_EQ(windows.Count(WM_GRAPH_EVENT), 1);
  EXPECT_EQ(Query<IMediaControl>(graph.Get())->Stop(), S_OK);
}

// Runs `during` inside Run's state change: when the camera's source pad is
// activated (or just after), on the thread that changes the state.
class DuringStart {
 public:
  DuringStart(IBaseFilter* cam, std::function<void(GstElement*)> during, bool afterActivation = false)
      : m_pad(gst_element_get_static_pad(TestCaptureSource(cam), "src")),
        m_during(std::move(during)),
        m_after(afterActivation) {
    m_original = GST_PAD_ACTIVATEMODEFUNC(m_pad);
    m_data = m_pad->activatemodedata;
    gst_pad_set_activatemode_function_full(m_pad, &DuringStart::Activate, this, nullptr);
  }
  ~DuringStart() {
    gst_pad_set_activatemode_function_full(m_pad, m_original, m_data, nullptr);
    gst_object_unref(m_pad);
  }

 private:
  static gboolean Activate(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
    auto* self = static_cast<DuringStart*>(pad->activatemodedata);
    if (active && !self->m_after) self->m_during(GST_ELEMENT(parent));
    pad->activatemodedata = self->m_data;
    const gboolean ok = self->m_original(pad, parent, mode, active);
    pad->activatemodedata = self;
    if (active && self->m_after) self->m_during(GST_ELEMENT(parent));
    return ok;
  }
  GstPad* m_pad;
  std::function<void(GstElement*)> m_during;
  bool m_after;
  GstPadActivateModeFunction m_original = nullptr;
  gpointer m_data = nullptr;
};

// Errors while Run changes the state are the run's own: one error abort, as
// while running, not one for each.
TEST_F(GraphEvents, ErrorsWhileStarting_OneErrorAbort) {
  {
    DuringStart hook(cam.Get(), [](GstElement* src) {
      GST_ELEMENT_ERROR(src, STREAM, FAILED, ("broken"), (nullptr));
      GST_ELEMENT_ERROR(src, STREAM, FAILED, ("broken again"), (nullptr));
    });
    ASSERT_EQ(Query<IMediaControl>(graph.Get())->Run(), S_OK);
  }
  GST_ELEMENT_ERROR(TestCaptureSource(cam.Get()), STREAM, FAILED, ("and once running"), (nullptr));
  const auto got = Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, EC_ERRORABORT);
  EXPECT_EQ(Query<IMediaControl>(graph.Get())->Stop(), S_OK);
}

// A camera found gone while Run changes the state is reported: the graph
// must not run on a dead source without a word.
TEST_F(GraphEvents, DeviceLostWhileStarting_Reported) {
  {
    Filter* f = FilterFromInterface(cam.Get());
    DuringStart hook(cam.Get(), [f](GstElement*) { f->ReportDeviceLost(true); });
    ASSERT_EQ(Query<IMediaControl>(graph.Get())->Run(), S_OK);
  }
  const auto got = Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, EC_DEVICE_LOST);
  EXPECT_EQ(got[0].second, 0);
  EXPECT_EQ(Query<IMediaControl>(graph.Get())->Stop(), S_OK);
}

// A source that waits inside the state change for a device that never
// streams (as PipeWire's source waits for a stopped producer) until it is
// flushed: Run and Pause give up after their bound and flush it, the graph
// is stopped, one error abort says the camera sends no pictures, and the
// next start, with a source that starts, runs.
TEST_F(GraphEvents, SourceNeverStarting_StartGivenUpAfterTheBound_OneErrorAbort) {
  struct Flushed {
    std::mutex mutex;
    std::condition_variable cv;
    bool seen = false;
  };
  static_cast<FilterGraph*>(graph.Get())->SetStartTimeoutForTesting(100);
  auto control = Query<IMediaControl>(graph.Get());
  for (const bool run : {true, false}) {
    SCOPED_TRACE(run ? "Run" : "Pause");
    Flushed flushed;
    GstPad* pad = gst_element_get_static_pad(TestCaptureSource(cam.Get()), "src");
    const gulong probe = gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          auto* f = static_cast<Flushed*>(data);
          if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_START) {
            std::lock_guard lock(f->mutex);
            f->seen = true;
            f->cv.notify_all();
          }
          return GST_PAD_PROBE_OK;
        },
        &flushed, nullptr);
    {
      // Bounded only so that a graph that never flushes fails here, not by hanging.
      DuringStart hook(
          cam.Get(),
          [&flushed](GstElement*) {
            std::unique_lock lock(flushed.mutex);
            flushed.cv.wait_for(lock, std::chrono::seconds(30), [&] { return flushed.seen; });
          },
          true);
      EXPECT_EQ(run ? control->Run() : control->Pause(), S_FALSE);
    }
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
    EXPECT_TRUE(flushed.seen) << "the waiting source was not flushed";
    FILTER_STATE state = State_Running;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    const auto got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, EC_ERRORABORT);
    EXPECT_EQ(HRESULT(got[0].second), HRESULT_DEVICE_FAILED);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(run ? control->Run() : control->Pause(), S_OK);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(control->Stop(), S_OK);
  }
}

// An error is named by the filter that posted it: a camera's "no space left"
// (v4l2src's failed dequeue) is the camera's, only the file writer's is the disk's.
TEST(GraphErrors, NamedByThePostingFilter) {
  struct Case {
    const char* name;
    CLSID filter;  // GUID_NULL: the test camera
    GstResourceError code;
    HRESULT expected;
  } cases[] = {
      {"camera, no space left", GUID_NULL, GST_RESOURCE_ERROR_NO_SPACE_LEFT, HRESULT_DEVICE_FAILED},
      {"camera, busy", GUID_NULL, GST_RESOURCE_ERROR_BUSY, HRESULT_DEVICE_IN_USE},
      {"camera, read", GUID_NULL, GST_RESOURCE_ERROR_READ, HRESULT_DEVICE_FAILED},
      {"file writer, no space left", CLSID_FileWriter, GST_RESOURCE_ERROR_NO_SPACE_LEFT, HRESULT_DISK_FULL},
      {"file writer, not found", CLSID_FileWriter, GST_RESOURCE_ERROR_NOT_FOUND, HRESULT_PATH_NOT_FOUND},
      {"file writer, write", CLSID_FileWriter, GST_RESOURCE_ERROR_WRITE, E_FAIL},
      {"smart tee, no space left", CLSID_SmartTee, GST_RESOURCE_ERROR_NO_SPACE_LEFT, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = NewGraph();
    auto f = c.filter == GUID_NULL ? NewCamera() : NewFilter(c.filter);
    ASSERT_TRUE(f);
    ASSERT_EQ(g->AddFilter(f.Get(), "Posting"), S_OK);
    GstElement* bin = FilterFromInterface(f.Get())->Bin();
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, c.code, "x");
    gst_element_post_message(bin, gst_message_new_error(GST_OBJECT(bin), error, nullptr));
    g_error_free(error);
    LONG code;
    LONG_PTR p1, p2;
    auto events = Query<IMediaEventEx>(g.Get());
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(HRESULT(p1), c.expected);
  }
}

TEST_F(GraphEvents, DeviceLoss_OneEventPerChangeWithTheFilter_NoneWhileStopped) {
  Filter* f = FilterFromInterface(cam.Get());
  f->ReportDeviceLost(true);  // stopped: nothing to tell
  f->ReportDeviceLost(false);
  EXPECT_TRUE(Take().empty());
  ASSERT_EQ(Query<IMediaControl>(graph.Get())->Run(), S_OK);
  f->ReportDeviceLost(true);
  // Repeats the state already reported, so it must add no event. Lost, lost, available therefore
  // gives two events: p2 is 0 in the first and 1 in the second.
  f->ReportDeviceLost(true);
  // The bus route: an element of the filter says the device is back.
  GstElement* src = TestCaptureSource(cam.Get());
  gst_element_post_message(src, gst_message_new_element(GST_OBJECT(src), gst_structure_new("quor-device-lost", "available",
                                                                                       G_TYPE_BOOLEAN, TRUE, nullptr)));
  LONG code;
  LONG_PTR p1, p2;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_DEVICE_LOST);
  EXPECT_EQ(p2, 0);
  // COM promises equal pointers for one object only when both are queried for IUnknown, so the two
  // sides are converted before they are compared.
  EXPECT_EQ(Query<IUnknown>(reinterpret_cast<IUnknown*>(p1)).Get(), Query<IUnknown>(cam.Get()).Get());
  // The event holds a reference until FreeEventParams.
  cam->AddRef();
  // This count still includes the reference held by the event, which is why it has to be one lower
  // after FreeEventParams.
  const ULONG before = cam->Release();
  events->FreeEventParams(code, p1, p2);
  cam->AddRef();
  EXPECT_EQ(cam->Release(), before - 1);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_DEVICE_LOST);
  EXPECT_EQ(p2, 1);
  events->FreeEventParams(code, p1, p2);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(windows.Count(WM_GRAPH_EVENT), 2);
  // The message carries the instance data given to SetNotifyWindow.
  Query<IMediaControl>(graph.Get())->Stop();
}

TEST_F(GraphEvents, SetNotifyWindow_WithEventsQueued_PostsOnce_ZeroStops) {
  // Takes away the window that SetUp registered. The loss reported below is still queued but posts
  // nothing.
  events->SetNotifyWindow(0, 0, 0);
  ASSERT_EQ(Query<IMediaControl>(graph.Get())->Run(), S_OK);
  FilterFromInterface(cam.Get())->ReportDeviceLost(true);
  EXPECT_EQ(windows.Count(WM_GRAPH_EVENT), 0);
  // Registering a window while an event waits posts the message at once; otherwise the owner would
  // not learn of events queued earlier. The event itself stays in the queue for Take to read.
  events->SetNotifyWindow(reinterpret_cast<OAHWND>(TestWindow()), LONG(WM_GRAPH_EVENT), 0);
  EXPECT_EQ(windows.Count(WM_GRAPH_EVENT), 1);
  EXPECT_EQ(Take().size(), 1u);
  Query<IMediaControl>(graph.Get())->Stop();
}

TEST(CaptureGraphBuilder, Errors) {
  ComPtr<ICaptureGraphBuilder2> b;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, ICaptureGraphBuilder2::kIid,
                             reinterpret_cast<void**>(b.GetAddressOf())), S_OK);
  auto cam = NewCamera();
  // The builder has no graph yet, so the arguments do not matter. The same ControlStream call as
  // below succeeds once SetFiltergraph has been called.
  EXPECT_EQ(b->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, cam.Get(), nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(b->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, nullptr, 0, 0), E_UNEXPECTED);
  auto g = NewGraph();
  ASSERT_EQ(b->SetFiltergraph(g.Get()), S_OK);
  EXPECT_EQ(b->SetOutputFileName(&MEDIASUBTYPE_RGB24, "x.avi", nullptr, nullptr), E_INVALIDARG);
  // A filter outside the graph cannot be rendered.
  EXPECT_EQ(b->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, cam.Get(), nullptr, nullptr), E_INVALIDARG);
  ASSERT_EQ(g->AddFilter(cam.Get(), "Camera"), S_OK);
  // The category matches but the camera offers video and no audio, so no pin fits both conditions.
  EXPECT_EQ(b->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, cam.Get(), nullptr, nullptr), VFW_E_NOT_FOUND);
  EXPECT_EQ(b->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, nullptr, 0, 0), S_OK);
  void* p = nullptr;
  EXPECT_EQ(b->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cam.Get(), ISampleGrabber::kIid, &p),
            E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // The capture pin taken directly leaves no room for a preview split.
  auto renderer = NewFilter(CLSID_VideoRenderer);
  ASSERT_EQ(b->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cam.Get(), nullptr, renderer.Get()), S_OK);
  EXPECT_EQ(b->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, cam.Get(), nullptr, nullptr),
            VFW_E_ALREADY_CONNECTED);
}

// A filter of that class id with one input pin and no output (a fakesink).
ComPtr<Filter> InputOnlyFilter(REFCLSID clsid) {
  IBaseFilter* f = nullptr;
  EXPECT_EQ(WrapElementAsFilter(gst_element_factory_make("fakesink", nullptr), clsid, nullptr, GUID_NULL,
                                reinterpret_cast<void**>(&f)), S_OK);
  ComPtr<Filter> filter(FilterFromInterface(f));
  f->Release();
  return filter;
}

// A stock filter without the output pin it is expected to have is refused
// where it is looked for, never followed: a multiplexer for the file writer,
// the first link of the two-converter chain (JPEG decoder, converter).
TEST(CaptureGraphBuilder, StockFilterWithoutOutput_RefusedNotFollowed) {
  auto g = NewGraph();
  auto* graph = dynamic_cast<FilterGraph*>(g.Get());
  ASSERT_TRUE(graph);
  graph->SetStockFilterFactoryForTesting([](REFCLSID clsid) -> ComPtr<Filter> {
    if (clsid == CLSID_JpegToBgr) return {};  // so that the decoder chain is tried
    if (clsid == CLSID_AviDest || clsid == CLSID_MjpegDec) return InputOnlyFilter(clsid);
    return CreateStockFilter(clsid);
  });
  ComPtr<ICaptureGraphBuilder2> b;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, ICaptureGraphBuilder2::kIid,
                             reinterpret_cast<void**>(b.GetAddressOf())), S_OK);
  ASSERT_EQ(b->SetFiltergraph(g.Get()), S_OK);
  IBaseFilter* mux = nullptr;
  IFileSinkFilter* sink = nullptr;
  const std::string file = std::string(std::getenv("QUOR_TEST_TMP")) + "/no-output.avi";
  EXPECT_EQ(b->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), &mux, &sink), VFW_E_NOT_FOUND);
  EXPECT_EQ(mux, nullptr);
  EXPECT_EQ(sink, nullptr);
  EXPECT_TRUE(Names(g.Get()).empty());

  auto cam = NewCamera({64, 48, 30, "MJPG"});
  ASSERT_EQ(g->AddFilter(cam.Get(), "Camera"), S_OK);
  auto renderer = NewFilter(CLSID_VideoRenderer);
  ASSERT_EQ(g->AddFilter(renderer.Get(), "Renderer"), S_OK);
  Pin* out = FilterFromInterface(cam.Get())->FindPinBy(PINDIR_OUTPUT, GUID_NULL, GUID_NULL, true);
  Pin* in = FilterFromInterface(renderer.Get())->FindPinBy(PINDIR_INPUT, GUID_NULL, GUID_NULL, true);
  ASSERT_TRUE(out && in);
  EXPECT_EQ(g->Connect(out, in), VFW_E_CANNOT_CONNECT);
  EXPECT_EQ(Names(g.Get()), (std::vector<std::string>{"Camera", "Renderer"}));
}

// Runs `e` with the capture streams held back: the preview draws, the
// grabber on the capture branch gets nothing until they are let through.
void ExpectCaptureHeldThenLetThrough(TestGraph& e, FakeWindowSystem& windows) {
  e.InitPlay();
  const REFERENCE_TIME never = MAXLONGLONG;
  ASSERT_EQ(e.builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &never, nullptr, 0, 0), S_OK);
  ASSERT_EQ(e.Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return windows.surface.load() && windows.surface.load()->frames >= 10; }, 30000));
  EXPECT_EQ(e.counter.frames, 0);
  ASSERT_EQ(e.builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, &never, 0, 0), S_OK);
  EXPECT_TRUE(WaitFor([&] { return e.counter.frames >= 5; }, 30000));
  EXPECT_EQ(e.Stop(), S_OK);
}

// Stream control holds the capture branch back while the preview runs on.
TEST(CaptureGraphBuilder, ControlStream_HoldsCaptureBranch_PreviewKeepsRunning) {
  FakeWindowSystem windows;
  TestGraph e;
  e.CreateGraphObjects();
  auto cam = NewCamera();
  e.AddInputFilters(cam.Get(), nullptr);
  ASSERT_EQ(e.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, cam.Get(), nullptr, nullptr),
            VFW_S_NOPREVIEWPIN);
  ASSERT_EQ(QuorDS::AddFilterByCLSID(e.graph.Get(), CLSID_SampleGrabber, "Grabber", e.grabber.GetAddressOf()), S_OK);
  auto sg = Query<ISampleGrabber>(e.grabber.Get());
  sg->SetCallback(&e.counter, 1);
  ASSERT_EQ(e.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cam.Get(), e.grabber.Get(), nullptr),
            S_OK);
  ExpectCaptureHeldThenLetThrough(e, windows);
}

// A filter inside the graph with neither a capture nor a preview pin (the
// overlay) is split on its output: its preview and its capture stream both
// come from one smart tee there, and stream control holds that capture
// branch back as it does a camera's.
TEST(CaptureGraphBuilder, FilterWithoutCapturePin_SplitOnItsOutput_CaptureBranchHeld) {
  FakeWindowSystem windows;
  TestGraph e;
  e.CreateGraphObjects();
  auto cam = NewCamera();
  e.AddInputFilters(cam.Get(), nullptr);
  ComPtr<IBaseFilter> overlay;
  ASSERT_EQ(QuorDS::AddFilterByCLSID(e.graph.Get(), CLSID_QuorOverlay, "Overlay", overlay.GetAddressOf()), S_OK);
  ASSERT_EQ(e.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, cam.Get(), nullptr, overlay.Get()),
            VFW_S_NOPREVIEWPIN);
  ASSERT_EQ(e.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, overlay.Get(), nullptr, nullptr),
            VFW_S_NOPREVIEWPIN);
  ASSERT_EQ(QuorDS::AddFilterByCLSID(e.graph.Get(), CLSID_SampleGrabber, "Grabber", e.grabber.GetAddressOf()), S_OK);
  Query<ISampleGrabber>(e.grabber.Get())->SetCallback(&e.counter, 1);
  ASSERT_EQ(e.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, overlay.Get(), e.grabber.Get(), nullptr),
            S_OK);
  EXPECT_EQ(e.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, overlay.Get(), nullptr, nullptr),
            VFW_E_ALREADY_CONNECTED);
  int tees = 0;
  for (const std::string& name : Names(e.graph.Get())) tees += name.rfind("Smart Tee", 0) == 0;
  EXPECT_EQ(tees, 2) << "one on the camera, one on the overlay";
  ExpectCaptureHeldThenLetThrough(e, windows);
}

// Builds a small graph around the sample grabber, with one-shot and buffering chosen by the test.
// The counter in e receives the callbacks, and windows is declared before e so that it outlives
// the graph.
class GrabberPasses : public ::testing::Test {
 protected:
  // camera (plain red) -> grabber -> renderer
  void Build(BOOL oneShot, BOOL buffer) {
    e.CreateGraphObjects();
    // The camera delivers I420 while the grabber is set to accept RGB24 below, so the frames have
    // to be converted on the way.
    auto cam = NewCamera({64, 48, 30, "I420", 4});
    e.AddInputFilters(cam.Get(), nullptr);
    ASSERT_EQ(QuorDS::AddFilterByCLSID(e.graph.Get(), CLSID_SampleGrabber, "Grabber", e.grabber.GetAddressOf()), S_OK);
    sg = Query<ISampleGrabber>(e.grabber.Get());
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    // The type has to be set before RenderStream, since a connected grabber refuses a change with
    // VFW_E_ALREADY_CONNECTED.
    ASSERT_EQ(sg->SetMediaType(&mt), S_OK);
    sg->SetOneShot(oneShot);
    sg->SetBufferSamples(buffer);
    sg->SetCallback(&e.counter, 1);
    ASSERT_EQ(e.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, e.video.Get(), e.grabber.Get(), nullptr),
              S_OK);
    e.InitPlay();
  }
  FakeWindowSystem windows;
  TestGraph e;
  ComPtr<ISampleGrabber> sg;
};

TEST_F(GrabberPasses, Rgb24_BlueGreenRedBytes_KeptBufferAndConnectedType) {
  Build(FALSE, TRUE);
  ASSERT_EQ(e.Run(), S_OK);
  // Buffering keeps a frame only once one has passed, so the buffer must not be read before the
  // callback has counted some.
  ASSERT_TRUE(WaitFor([&] { return e.counter.frames >= 2; }, 30000));
  LONG size = 0;
  // A null buffer asks for the size alone; the second call then copies the data into memory of
  // that size.
  ASSERT_EQ(sg->GetCurrentBuffer(&size, nullptr), S_OK);
  ASSERT_EQ(size, 64 * 3 * 48);  // 192 bytes a row: already a multiple of 4
  // The interface fills a LONG buffer, so the size is rounded up to whole words: 64 * 3 * 48 =
  // 9216 bytes gives 2304 words.
  std::vector<LONG> words((size + 3) / 4);
  ASSERT_EQ(sg->GetCurrentBuffer(&size, words.data()), S_OK);
  const auto* px = reinterpret_cast<const BYTE*>(words.data());
  // The bounds leave room for rounding in the colour conversion, so red need not come out as
  // exactly 0, 0, 255. They are still tight enough to fail if red and blue are swapped.
  EXPECT_LT(px[0], 16);   // blue
  EXPECT_LT(px[1], 16);   // green
  EXPECT_GT(px[2], 230);  // red
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(sg->GetConnectedMediaType(&mt), S_OK);
  EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
  ASSERT_TRUE(mt.formattype == FORMAT_VideoInfo);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth, 64);
  // GetConnectedMediaType allocates the format block for the caller, who has to free it. The
  // header must be read before this line.
  FreeMediaType(mt);
  EXPECT_EQ(sg->SetMediaType(&mt), VFW_E_ALREADY_CONNECTED);
  // Frames pass on to the window.
  EXPECT_TRUE(WaitFor([&] { return windows.surface.load() && windows.surface.load()->frames >= 2; }, 30000));
  e.Stop();
}

TEST_F(GrabberPasses, OneShot_OneFrameThenComplete) {
  Build(TRUE, FALSE);
  // Frames are counted as they reach the grabber's input, on the streaming
  // thread that then takes them through its hand-off: once five arrived, at
  // least four passed the hand-off.
  std::atomic<int> arrived{0};
  GstPad* in = FilterFromInterface(e.grabber.Get())->FindPinBy(PINDIR_INPUT, GUID_NULL, GUID_NULL, false)->Pad();
  const gulong probe = gst_pad_add_probe(
      in, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer n) {
        ++*static_cast<std::atomic<int>*>(n);
        return GST_PAD_PROBE_OK;
      },
      &arrived, nullptr);
  ASSERT_EQ(e.Run(), S_OK);
  ASSERT_TRUE(windows.WaitForMessage(WM_GRAPH_EVENT, 30000));
  ASSERT_TRUE(WaitFor([&] { return arrived >= 5; }, 30000)) << "the camera stopped after the shot";
  gst_pad_remove_probe(in, probe);
  EXPECT_EQ(e.counter.frames, 1);
  LONG code;
  LONG_PTR p1, p2;
  auto ev = Query<IMediaEventEx>(e.graph.Get());
  ASSERT_EQ(ev->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  e.Stop();
}

TEST(SampleGrabber, RefusesOtherTypesAndModes) {
  auto f = NewFilter(CLSID_SampleGrabber);
  auto sg = Query<ISampleGrabber>(f.Get());
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  EXPECT_EQ(sg->SetMediaType(&mt), VFW_E_TYPE_NOT_ACCEPTED);
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_MJPG;
  EXPECT_EQ(sg->SetMediaType(&mt), VFW_E_TYPE_NOT_ACCEPTED);
  for (LONG mode : {0, 2}) EXPECT_EQ(sg->SetCallback(nullptr, mode), E_INVALIDARG) << mode;  // only mode 1
  LONG size = 0;
  // Nothing is connected and no frame has been kept, so even asking for the size fails instead of
  // returning 0.
  EXPECT_EQ(sg->GetCurrentBuffer(&size, nullptr), E_UNEXPECTED);
  EXPECT_EQ(sg->GetConnectedMediaType(&mt), VFW_E_NOT_CONNECTED);
}

// An owner object behind a wrapped element answers the private interface.
struct IPrivate : IUnknown {
  static constexpr IID kIid = MakeGuid("{414E80BF-864F-407A-9F33-A6DE03CC825E}");
  STDMETHOD(Ping)(int* out) = 0;
};
// Its Ping returns 7, a value the test can recognise as coming from the owner and not from the
// wrapper.
class Owner : public com::ComObject<IPrivate> {
 public:
  STDMETHOD(Ping)(int* out) override {
    *out = 7;
    return S_OK;
  }
};

TEST(WrapElementAsFilter, PinsFromPads_PrivateInterfaceFromOwner_OwnerReleasedWithFilter) {
  auto* owner = new Owner;
  ComPtr<IBaseFilter> f;
  // The IID names the interface that the filter passes on to the owner; it is not the interface
  // wanted back, since f receives the IBaseFilter.
  ASSERT_EQ(WrapElementAsFilter(gst_element_factory_make("identity", nullptr), CLSID_QuorOverlay, owner,
                                IPrivate::kIid, reinterpret_cast<void**>(f.GetAddressOf())),
            S_OK);
  auto priv = Query<IPrivate>(f.Get());
  ASSERT_TRUE(priv);
  int v = 0;
  priv->Ping(&v);
  EXPECT_EQ(v, 7);
  CLSID clsid;
  f->GetClassID(&clsid);
  EXPECT_TRUE(clsid == CLSID_QuorOverlay);
  ComPtr<IPin> in, out;
  EXPECT_EQ(f->FindPin("In", in.GetAddressOf()), S_OK);
  EXPECT_EQ(f->FindPin("Out", out.GetAddressOf()), S_OK);
  // Pins of a wrapped element do not offer stream control, so the query comes back empty.
  EXPECT_EQ(Query<IAMStreamControl>(out.Get()).Get(), nullptr);
  // These go before the count is read: priv holds a reference to the owner, and a pin keeps its
  // filter alive, which would keep the filter's reference to the owner as well.
  priv.Reset();
  in.Reset();
  out.Reset();
  owner->AddRef();
  // Creation gives 1, the filter adds 1 and AddRef makes 3, so Release returns 2. Wrapping
  // therefore takes its own reference and leaves the caller's to the caller.
  EXPECT_EQ(owner->Release(), 2u);  // ours and the filter's
  f.Reset();
  EXPECT_EQ(owner->Release(), 0u);
}

// The pin is a raw pointer that outlives the last ComPtr to its filter. QueryPinInfo must still
// return a working filter, and both references, the one in info and the one on the pin, have to be
// released by hand.
TEST(Pin, AReferenceKeepsItsFilterAlive) {
  IPin* pin = nullptr;
  {
    auto f = NewFilter(CLSID_SampleGrabber);
    ASSERT_EQ(f->FindPin("Output", &pin), S_OK);
  }
  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  CLSID clsid;
  info.pFilter->GetClassID(&clsid);
  EXPECT_TRUE(clsid == CLSID_SampleGrabber);
  info.pFilter->Release();
  pin->Release();  // the filter and its pins go now
}

TEST(MediaTypes, CopyFreeAndDelete) {
  auto* owner = new Owner;
  AM_MEDIA_TYPE a{};
  a.majortype = MEDIATYPE_Video;
  a.cbFormat = sizeof(VIDEOINFOHEADER);
  a.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(a.cbFormat));
  // A pattern other than zero makes the comparison below fail if the block is allocated but not
  // copied.
  std::memset(a.pbFormat, 0x5A, a.cbFormat);
  // Hands the creation reference over to a; FreeMediaType gives it up later, so the test does not
  // release it itself.
  a.pUnk = owner;
  // The copy is deep: it gets its own format block and its own reference to pUnk, which takes the
  // owner from 1 to 2. Freeing a then leaves b whole.
  AM_MEDIA_TYPE* b = CreateMediaType(&a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->pbFormat, a.pbFormat);
  EXPECT_EQ(std::memcmp(b->pbFormat, a.pbFormat, a.cbFormat), 0);
  // Clears the fields as well as freeing what they point to, so a holds no stale pointers
  // afterwards.
  FreeMediaType(a);
  EXPECT_EQ(a.pbFormat, nullptr);
  EXPECT_EQ(a.cbFormat, 0u);
  EXPECT_EQ(a.pUnk, nullptr);
  owner->AddRef();
  EXPECT_EQ(owner->Release(), 1u);  // the copy's reference
  // Frees the format block, the last reference to owner and the structure itself, so neither b nor
  // owner may be used after it. A null pointer is accepted and does nothing.
  DeleteMediaType(b);
  DeleteMediaType(nullptr);
}

}  // namespace
}  // namespace quor::media::testing
