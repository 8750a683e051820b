// Plain media-layer sequences for the integration tests: input filters, a
// preview chain and a recording chain built through the media layer's public
// interfaces, with pass-through stand-ins for the effect filters. They are not
// the program's own sequences: the real CMainFrame runs those on real
// pipelines in tests/capture (capture_virtual_test).
#pragma once

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/media/Media.h"
#include "platform/media/VirtualDevices.h"
#include "platform/media/testing/MediaTesting.h"
#include "quorutility/QuorDS.h"
#include "quorutility/SampleGrabberCB.h"
#include "support/AviChunks.h"

namespace quor::media::testing {

using quor::test::AviVideoFrames;
using quor::test::CountVideoChunks;
using quor::test::IndexedVideoChunks;
using quor::test::VideoChunks;

// Builds, runs and takes apart the test graphs, and supplies the helpers for finding devices and
// inspecting recorded files. TestGraph is used in a fixed order: CreateGraphObjects, then the
// input filters, then a preview or recording chain, then Run or StartRecording, and finally Stop.
// Steps that return void report through fatal assertions, which leave only the step itself, so
// callers have to check for failure before the next one. Devices come and go through a control
// file that PlugIn rewrites and FindDevice waits on. MediaEnvironment prepares all this once per
// test program.
inline constexpr const char* kMp42 = "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\mp42";

// Counts frames on the streaming thread and forwards them to the program's callback.
class CountingCB : public ISampleGrabberCB {
 public:
  // The next callback is borrowed and must outlive this object.
  explicit CountingCB(CSampleGrabberCB* next) : m_next(next) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == ISampleGrabberCB::kIid) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Constant counts: the object belongs to its TestGraph and is never deleted through a reference.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  STDMETHOD(SampleCB)(double, IMediaSample*) override { return S_OK; }
  // The increment gives the old count, so only the first frame sets firstTime. The time stamps go
  // into the vector under the lock because it can reallocate while another thread copies it.
  STDMETHOD(BufferCB)(double t, BYTE* buffer, LONG len) override {
    lastLen = len;
    if (frames++ == 0) firstTime = t;
    {
      std::lock_guard lock(m_timesMutex);
      m_times.push_back(t);
    }
    lastTime = t;
    return m_next->BufferCB(t, buffer, len);
  }
  // Atomic because the streaming thread writes these while the test thread reads them without the
  // lock.
  std::atomic<int> frames{0};
  std::atomic<LONG> lastLen{0};
  std::atomic<double> firstTime{0}, lastTime{0};
  // Returns a copy made under the lock, so the caller can walk through it while frames keep
  // arriving.
  std::vector<double> Times() const {
    std::lock_guard lock(m_timesMutex);
    return m_times;
  }

 private:
  CSampleGrabberCB* m_next;
  mutable std::mutex m_timesMutex;
  std::vector<double> m_times;  // every frame's time stamp
};

// Gives a path in the directory named by QUOR_TEST_TMP, or in the current one when the variable is
// not set, and creates that directory if needed. With /tmp/q in the variable, "big.avi" becomes
// /tmp/q/big.avi.
inline std::string TestTmp(const std::string& name) {
  const char* dir = std::getenv("QUOR_TEST_TMP");
  std::filesystem::create_directories(dir ? dir : ".");
  return std::string(dir ? dir : ".") + "/" + name;
}

// What a file holds, as GStreamer's discoverer reads it.
struct Discovered {
  // Stays false unless the discoverer read the file completely. The other fields then keep their
  // zero or empty defaults, so check this one first.
  bool ok = false;
  int videoStreams = 0, audioStreams = 0;
  std::string videoCaps, audioCaps;
  int width = 0, height = 0;
  double seconds = 0;
};

inline Discovered Discover(const std::string& path) {
  Discovered d;
  GError* err = nullptr;
  // The discoverer gives up on a file after 10 seconds.
  GstDiscoverer* disc = gst_discoverer_new(10 * GST_SECOND, &err);
  if (!disc) return d;
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  GstDiscovererInfo* info = gst_discoverer_discover_uri(disc, uri, &err);
  g_free(uri);
  // Only a full success counts. A timeout or a missing plugin also yields an info object, but with
  // another result.
  if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
    d.ok = true;
    // The duration is in nanoseconds, so 1500000000 becomes 1.5 seconds.
    d.seconds = double(gst_discoverer_info_get_duration(info)) / GST_SECOND;
    GList* v = gst_discoverer_info_get_video_streams(info);
    GList* a = gst_discoverer_info_get_audio_streams(info);
    d.videoStreams = int(g_list_length(v));
    d.audioStreams = int(g_list_length(a));
    // The size and caps describe the first video stream only, while the counts above cover all
    // streams.
    if (v) {
      auto* vi = GST_DISCOVERER_VIDEO_INFO(v->data);
      d.width = int(gst_discoverer_video_info_get_width(vi));
      d.height = int(gst_discoverer_video_info_get_height(vi));
      GstCaps* c = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(vi));
      gchar* s = gst_caps_to_string(c);
      d.videoCaps = s;
      g_free(s);
      gst_caps_unref(c);
    }
    if (a) {
      GstCaps* c = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(a->data));
      gchar* s = gst_caps_to_string(c);
      d.audioCaps = s;
      g_free(s);
      gst_caps_unref(c);
    }
    gst_discoverer_stream_info_list_free(v);
    gst_discoverer_stream_info_list_free(a);
  }
  // The info object can exist even when the result was not a success, so it is released outside
  // the block above.
  if (info) gst_discoverer_info_unref(info);
  if (err) g_error_free(err);
  g_object_unref(disc);
  return d;
}

// The virtual devices' control file: rewriting it plugs and unplugs them.
inline std::string ControlFile() { return TestTmp("virtual-devices.txt"); }
// The new text replaces the old in a single rename, so the list of devices is never read
// half-written. A line left out of the text unplugs its device.
inline void PlugIn(const std::string& text) {
  const std::string tmp = ControlFile() + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
  }
  std::rename(tmp.c_str(), ControlFile().c_str());
}

// The friendly name a moniker's property bag gives; empty when unreadable.
inline std::string FriendlyName(IMoniker* m) {
  std::string name;
  IPropertyBag* bag = nullptr;
  if (FAILED(m->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag)))) return name;
  VARIANT v;
  VariantInit(&v);
  // Asks for the name as a string. The type and pointer are checked again after Read, because a
  // std::string must not be built from a null pointer.
  v.vt = VT_BSTR;
  if (SUCCEEDED(bag->Read("FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal) name = v.bstrVal;
  VariantClear(&v);
  bag->Release();
  return name;
}

// The device of a category with that friendly name, enumerated as the Device
// menu does; waits up to `ms` for it to be plugged in.
inline ComPtr<IMoniker> FindDevice(REFCLSID category, const std::string& name, int ms = 3000) {
  // Uses the steady clock, so a change of the system time cannot shorten or stretch the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    // Each pass creates a new enumerator, so devices plugged in since the last pass can show up.
    // The loop tests its condition at the end and therefore searches at least once, even with ms =
    // 0.
    ComPtr<ICreateDevEnum> devEnum;
    CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, ICreateDevEnum::kIid,
                     reinterpret_cast<void**>(devEnum.GetAddressOf()));
    ComPtr<IEnumMoniker> e;
    // Compared with S_OK and not tested by SUCCEEDED, because an empty category answers S_FALSE, a
    // success code that comes without an enumerator.
    if (devEnum && devEnum->CreateClassEnumerator(category, e.GetAddressOf(), 0) == S_OK) {
      e->Reset();
      IMoniker* m = nullptr;
      while (e->Next(1, &m, nullptr) == S_OK) {
        // Attach takes over the reference that Next handed out, so each moniker that does not
        // match is released at the end of its turn. If two devices share a name, the first one is
        // returned.
        auto moniker = ComPtr<IMoniker>::Attach(m);
        if (FriendlyName(m) == name) return moniker;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return {};
}

inline constexpr const char* kCamera = "Quor Virtual Camera";
inline constexpr const char* kMicrophone = "Quor Virtual Microphone";

// Gives an empty pointer when the object is null or lacks the interface, so callers can test the
// result instead of an HRESULT.
template <class I>
ComPtr<I> Query(IUnknown* u) {
  ComPtr<I> p;
  if (u) u->QueryInterface(I::kIid, reinterpret_cast<void**>(p.GetAddressOf()));
  return p;
}

// A filter graph, its builder and the filters the sequences below add.
struct TestGraph {
  // Declared first so they outlive the graph: its grabber still holds the
  // callback while the graph releases its filters.
  CSampleGrabberCB grabberCB;
  // Takes the address of grabberCB, which therefore has to be declared above it.
  CountingCB counter{&grabberCB};
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> video, audio, overlay, reversal, grabber, compressor, mux;
  int width = 0, height = 0;
  HWND window = TestWindow(1);
  HWND view = TestWindow(2);

  // Comes before every other step: the builder finds interfaces and renders streams only in the
  // graph it is given here.
  void CreateGraphObjects() {
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, ICaptureGraphBuilder2::kIid,
                               reinterpret_cast<void**>(builder.GetAddressOf())), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::kIid,
                               reinterpret_cast<void**>(graph.GetAddressOf())), S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  }

  // The input filters from two monikers: name from the property bag, filter
  // from BindToObject, added under the name.
  void BuildInputFilters(IMoniker* cam, IMoniker* mic) {
    ASSERT_TRUE(cam);
    const std::string camName = FriendlyName(cam);
    IBaseFilter* v = nullptr;
    ASSERT_EQ(cam->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&v)), S_OK);
    IBaseFilter* a = nullptr;
    std::string micName;
    if (mic) {
      ASSERT_EQ(mic->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&a)), S_OK);
      micName = FriendlyName(mic);
    }
    // Without a microphone the filter is null and its name empty, and AddInputFilters then leaves
    // the audio part out.
    AddInputFilters(v, a, camName.c_str(), micName.c_str());
    // The graph object keeps its own reference in a ComPtr, so the one from BindToObject is given
    // back here.
    v->Release();
    if (a) a->Release();
  }

  // Input filters: add, find the stream configuration, read the format.
  void AddInputFilters(IBaseFilter* cam, IBaseFilter* mic, const char* camName = "Camera", const char* micName = "Microphone") {
    // Takes its own references, so the caller still has to release the filters it passes in.
    video = ComPtr<IBaseFilter>(cam);
    ASSERT_EQ(graph->AddFilter(video.Get(), camName), S_OK);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, video.Get(), IAMStreamConfig::kIid,
                                     reinterpret_cast<void**>(config.GetAddressOf())), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    ASSERT_TRUE(mt->formattype == FORMAT_VideoInfo);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    // The size read here is passed to the snapshot callback. The height is made positive because
    // its sign only tells the order of the rows.
    width = vih->bmiHeader.biWidth;
    height = std::abs(vih->bmiHeader.biHeight);
    DeleteMediaType(mt);
    grabberCB.SetSize(window, width, height);
    if (mic) {
      audio = ComPtr<IBaseFilter>(mic);
      ASSERT_EQ(graph->AddFilter(audio.Get(), micName), S_OK);
      // Only checks that the microphone offers a stream configuration. The interface itself is not
      // used further.
      ComPtr<IAMStreamConfig> aconfig;
      ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, audio.Get(), IAMStreamConfig::kIid,
                                       reinterpret_cast<void**>(aconfig.GetAddressOf())), S_OK);
    }
  }

  // Places the video in the view window and sends graph events to the other window as
  // WM_GRAPH_EVENT. Both chains call it last, when the renderer that owns the video window is in
  // the graph.
  void InitPlay() {
    auto vw = Query<IVideoWindow>(graph.Get());
    ASSERT_TRUE(vw);
    EXPECT_EQ(vw->put_Owner(reinterpret_cast<OAHWND>(view)), S_OK);
    EXPECT_EQ(vw->put_WindowStyle(LONG(WS_CHILD | WS_CLIPCHILDREN)), S_OK);
    EXPECT_EQ(vw->SetWindowPosition(0, 0, 640, 480), S_OK);
    EXPECT_EQ(vw->put_Visible(OATRUE), S_OK);
    auto ev = Query<IMediaEventEx>(graph.Get());
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->SetNotifyWindow(reinterpret_cast<OAHWND>(window), LONG(WM_GRAPH_EVENT), 0), S_OK);
  }

  // camera -> smart tee -> converter -> reversal -> overlay -> grabber -> renderer
  void BuildPreviewChain() {
    AddEffectChain(&PIN_CATEGORY_PREVIEW);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, overlay.Get(), grabber.Get(), nullptr), S_OK);
    InitPlay();
  }

  // camera -> converter -> reversal -> overlay, and the grabber set up: the
  // preview's chain on the camera's preview stream (a smart tee's), the
  // recording's on its capture stream.
  void AddEffectChain(const GUID* category) {
    ASSERT_EQ(QuorDS::AddFilterByCLSID(graph.Get(), CLSID_QuorReversal, "Quor Reversal", reversal.GetAddressOf()), S_OK);
    ASSERT_EQ(builder->RenderStream(category, &MEDIATYPE_Video, video.Get(), nullptr, reversal.Get()),
              *category == PIN_CATEGORY_PREVIEW ? VFW_S_NOPREVIEWPIN : S_OK);
    ASSERT_EQ(QuorDS::AddFilterByCLSID(graph.Get(), CLSID_QuorOverlay, "Quor Overlay", overlay.GetAddressOf()), S_OK);
    ASSERT_EQ(QuorDS::ConnectFilters(graph.Get(), reversal.Get(), overlay.Get()), S_OK);
    ASSERT_EQ(QuorDS::AddFilterByCLSID(graph.Get(), CLSID_SampleGrabber, "Grabber", grabber.GetAddressOf()), S_OK);
    AM_MEDIA_TYPE mt{};
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    auto sg = Query<ISampleGrabber>(grabber.Get());
    ASSERT_TRUE(sg);
    ASSERT_GE(sg->SetMediaType(&mt), 0);
    FreeMediaType(mt);
    EXPECT_EQ(sg->SetBufferSamples(FALSE), S_OK);
    EXPECT_EQ(sg->SetOneShot(FALSE), S_OK);
    EXPECT_EQ(sg->SetCallback(&counter, 1), S_OK);
  }

  // Hides the video window and removes every filter downstream of the inputs.
  void RemoveDownstream() {
    // Hides the window and clears its owner while the renderer still exists. The input filters
    // stay in the graph, so another chain can be built on them.
    auto vw = Query<IVideoWindow>(graph.Get());
    vw->put_Visible(OAFALSE);
    vw->put_Owner(0);
    if (video) QuorDS::NukeDownstream(graph.Get(), video.Get());
    if (audio) QuorDS::NukeDownstream(graph.Get(), audio.Get());
    // The graph has dropped these filters, and the references kept here are released too, so the
    // next chain starts with empty pointers.
    compressor.Reset();
    mux.Reset();
    overlay.Reset();
    reversal.Reset();
    grabber.Reset();
  }

  // The effect chain, a smart tee on the overlay: its preview -> grabber ->
  // renderer, its capture -> encoder (when installed) -> AVI file;
  // microphone -> AVI file. The file gets the picture after the effects.
  HRESULT BuildRecordingChain(const std::string& file, bool preallocate) {
    HRESULT hr;
    if (preallocate && FAILED(hr = builder->AllocCapFile(file.c_str(), 1048576ull))) return hr;
    mux.Reset();
    ComPtr<IFileSinkFilter> sink;
    if ((hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), mux.GetAddressOf(), sink.GetAddressOf())) != S_OK)
      return hr;
    AddEffectChain(&PIN_CATEGORY_CAPTURE);
    if (::testing::Test::HasFatalFailure()) return E_FAIL;
    hr = builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, overlay.Get(), grabber.Get(), nullptr);
    if (hr != VFW_S_NOPREVIEWPIN) return FAILED(hr) ? hr : E_FAIL;
    const HRESULT comp = QuorDS::AddFilterByDisplayName(graph.Get(), kMp42, compressor.GetAddressOf());
    if ((hr = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, overlay.Get(),
                                    SUCCEEDED(comp) ? compressor.Get() : nullptr, mux.Get())) != S_OK)
      return hr;
    if (audio && (hr = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, audio.Get(), nullptr, mux.Get())) != S_OK)
      return hr;
    InitPlay();
    return S_OK;
  }

  // Runs with the capture stream held back, then lets it through; a failed
  // run leaves the graph stopped.
  HRESULT StartRecording() {
    // A start time of MAXLONGLONG keeps the capture stream closed. Run can thus start the whole
    // graph, preview included, before anything reaches the file.
    const REFERENCE_TIME never = MAXLONGLONG;
    HRESULT hr = builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &never, nullptr, 0, 0);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = Run())) {
      Stop();
      return hr;
    }
    // A null start time opens the stream at once, and the stop time of MAXLONGLONG means that it
    // does not end until the graph is stopped.
    return builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, &never, 0, 0);
  }

  // Needs the graph from CreateGraphObjects, as does Stop, because the result of Query is used
  // without a test.
  HRESULT Run() { return Query<IMediaControl>(graph.Get())->Run(); }
  HRESULT Stop() { return Query<IMediaControl>(graph.Get())->Stop(); }

  int FilterCount() {
    ComPtr<IEnumFilters> e;
    graph->EnumFilters(e.GetAddressOf());
    int n = 0;
    for (ComPtr<IBaseFilter> f; e->Next(1, f.GetAddressOf(), nullptr) == S_OK;) ++n;
    return n;
  }
};

// Polls about every millisecond on the caller's thread. The condition is tested before the clock,
// so it runs at least once and a late success still counts. A condition that itself blocks can
// carry the wait past its limit.
inline bool WaitFor(const std::function<bool()>& cond, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Virtual camera 1 (640 x 480 YUY2), 2 (640 x 480 MJPEG), 3 (1280 x 720) and a microphone.
inline constexpr const char* kAllDevices =
    "camera 1 640x480@30\ncamera 2 640x480@30 mjpg\ncamera 3 1280x720@30\nmicrophone\n";

class MediaEnvironment : public ::testing::Environment {
 public:
  // The control file and the variable that names it are in place before virtual devices are
  // enabled. The effect filters registered here only pass frames through, so BuildPreviewChain can
  // create them by their class ids.
  void SetUp() override {
    setenv("QUOR_VIRTUAL_DEVICES_FILE", ControlFile().c_str(), 1);
    PlugIn(kAllDevices);
    CoInitialize(nullptr);
    RegisterMediaClasses();
    RegisterPassThroughEffectFilters();
    EnableVirtualDevices(true);
  }
};

}  // namespace quor::media::testing
