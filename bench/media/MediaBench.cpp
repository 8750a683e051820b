// The preview chain (virtual camera -> smart tee -> pass-through effect
// positions -> converter -> grabber -> renderer) built through the media
// layer, against the same shape as one plain GStreamer pipeline, in one run;
// and the recording path's conversion and encoder per frame; and an MJPEG
// camera's frame decoded into BGR by jpegdec + videoconvert and by ours.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/check/gstharness.h>
#include <gst/video/video.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/com/ComPtr.h"
#include "platform/media/Media.h"
#include "platform/media/VirtualDevices.h"
#include "platform/media/devices/VirtualCamera.h"
#include "platform/media/internal/BgrConverter.h"
#include "platform/media/internal/FrameRegion.h"
#include "platform/media/internal/StockFilters.h"
#include "platform/media/testing/MediaTesting.h"
#include "quorutility/QuorDS.h"
#include "quorutility/SampleGrabberCB.h"

namespace {

using namespace quor::media;
using namespace quor::media::testing;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

constexpr int kWarmFrames = 15;
constexpr int kFrames = 90;  // 3 s of a 30 fps camera

struct Size {
  int w, h;
};
const Size kSizes[] = {{640, 480}, {1920, 1080}};

// Counts frames; the program's callback sees each one (no still requested).
class Counter : public ISampleGrabberCB {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  STDMETHOD(SampleCB)(double, IMediaSample*) override { return S_OK; }
  STDMETHOD(BufferCB)(double t, BYTE* b, LONG n) override {
    ++frames;
    return cb.BufferCB(t, b, n);
  }
  std::atomic<int> frames{0};
  CSampleGrabberCB cb;
};

template <class I>
ComPtr<I> Query(IUnknown* u) {
  ComPtr<I> p;
  u->QueryInterface(I::kIid, reinterpret_cast<void**>(p.GetAddressOf()));
  return p;
}

ComPtr<IMoniker> Camera(int index) {
  const std::string name = index == 1 ? "Quor Virtual Camera" : "Quor Virtual Camera " + std::to_string(index);
  for (int attempt = 0; attempt < 200; ++attempt) {
    ComPtr<ICreateDevEnum> devEnum;
    CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, ICreateDevEnum::kIid,
                     reinterpret_cast<void**>(devEnum.GetAddressOf()));
    ComPtr<IEnumMoniker> e;
    if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.GetAddressOf(), 0) == S_OK) {
      for (IMoniker* m = nullptr; e->Next(1, &m, nullptr) == S_OK;) {
        auto mon = ComPtr<IMoniker>::Attach(m);
        IPropertyBag* bag = nullptr;
        mon->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag));
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        const bool match = bag && SUCCEEDED(bag->Read("FriendlyName", &v, nullptr)) && name == v.bstrVal;
        VariantClear(&v);
        if (bag) bag->Release();
        if (match) return mon;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// CPU seconds the process spends while `frames` passes from warm to warm + kFrames.
template <class Frames>
double CpuPerFrame(Frames frames) {
  while (frames() < kWarmFrames) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const int f0 = frames();
  const double c0 = ProcessCpuSeconds();
  while (frames() < f0 + kFrames) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return (ProcessCpuSeconds() - c0) / (frames() - f0);
}

void BM_PreviewChain(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  FakeWindowSystem windows;
  double perFrame = 0;
  for (auto _ : state) {
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::kIid,
                     reinterpret_cast<void**>(graph.GetAddressOf()));
    CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, ICaptureGraphBuilder2::kIid,
                     reinterpret_cast<void**>(builder.GetAddressOf()));
    builder->SetFiltergraph(graph.Get());
    ComPtr<IMoniker> moniker = Camera(int(state.range(0)) + 1);
    if (!moniker) {
      state.SkipWithError("virtual camera not found");
      return;
    }
    ComPtr<IBaseFilter> cam, overlay, reversal, grabber;
    moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(cam.GetAddressOf()));
    graph->AddFilter(cam.Get(), "Camera");
    QuorDS::AddFilterByCLSID(graph.Get(), CLSID_QuorReversal, "Quor Reversal", reversal.GetAddressOf());
    builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, cam.Get(), nullptr, reversal.Get());
    QuorDS::AddFilterByCLSID(graph.Get(), CLSID_QuorOverlay, "Quor Overlay", overlay.GetAddressOf());
    QuorDS::ConnectFilters(graph.Get(), reversal.Get(), overlay.Get());
    QuorDS::AddFilterByCLSID(graph.Get(), CLSID_SampleGrabber, "Grabber", grabber.GetAddressOf());
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    auto sg = Query<ISampleGrabber>(grabber.Get());
    sg->SetMediaType(&mt);
    Counter counter;
    counter.cb.SetSize(TestWindow(), size.w, size.h);
    sg->SetCallback(&counter, 1);
    if (builder->RenderStream(nullptr, &MEDIATYPE_Video, overlay.Get(), grabber.Get(), nullptr) != S_OK) {
      state.SkipWithError("chain not built");
      return;
    }
    auto vw = Query<IVideoWindow>(graph.Get());
    vw->put_Owner(reinterpret_cast<OAHWND>(TestWindow(2)));
    vw->SetWindowPosition(0, 0, 640, 480);
    vw->put_Visible(OATRUE);
    auto mc = Query<IMediaControl>(graph.Get());
    mc->Run();
    perFrame = CpuPerFrame([&] { return counter.frames.load(); });
    mc->Stop();
    sg->SetCallback(nullptr, 1);
    vw->put_Owner(0);
  }
  state.counters["cpu_ms_per_frame"] = perFrame * 1e3;
}

// The same shape as one plain pipeline: camera ! tee ! queue ! identity !
// identity ! videoconvert ! BGR ! appsink, a probe where the grabber is.
GstPadProbeReturn CountProbe(GstPad*, GstPadProbeInfo*, gpointer counter) {
  ++*static_cast<std::atomic<int>*>(counter);
  return GST_PAD_PROBE_OK;
}

GstFlowReturn Present(GstAppSink* sink, gpointer surface) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  GstVideoInfo info;
  gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
  GstVideoFrame frame;
  if (gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
    static_cast<FakeSurface*>(surface)->PresentFrame(static_cast<const BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                                     GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                                                     GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), SurfaceFormat::BGR24);
    gst_video_frame_unmap(&frame);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void BM_PlainPipeline(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  double perFrame = 0;
  for (auto _ : state) {
    VirtualDeviceInfo info;
    info.index = 9;
    info.width = size.w;
    info.height = size.h;
    auto node = PlugVirtualCamera(info);
    GstElement* pipeline = gst_parse_launch(
        "tee name=t ! queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! identity ! "
        "identity ! videoconvert ! capsfilter name=grab caps=video/x-raw,format=BGR ! "
        "appsink name=out sync=true async=false max-buffers=1 drop=true qos=false enable-last-sample=false",
        nullptr);
    GstElement* src = MakeVirtualCameraSource(node, "camera");
    gst_bin_add(GST_BIN(pipeline), src);
    GstElement* tee = gst_bin_get_by_name(GST_BIN(pipeline), "t");
    gst_element_link(src, tee);
    gst_object_unref(tee);
    std::atomic<int> frames{0};
    GstElement* grab = gst_bin_get_by_name(GST_BIN(pipeline), "grab");
    GstPad* pad = gst_element_get_static_pad(grab, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &CountProbe, &frames, nullptr);
    gst_object_unref(pad);
    gst_object_unref(grab);
    FakeSurface surface;
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstAppSinkCallbacks cb{};
    cb.new_sample = &Present;
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &cb, &surface, nullptr);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    perFrame = CpuPerFrame([&] { return frames.load(); });
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    UnplugVirtualCamera(info.Key());
  }
  state.counters["cpu_ms_per_frame"] = perFrame * 1e3;
}

// One frame (size index = Arg) to I420, through a harness around `launch`.
void ConvertToI420(benchmark::State& state, const char* launch, const char* format) {
  const Size size = kSizes[state.range(0)];
  GstHarness* h = gst_harness_new_parse(launch);
  gchar* in = g_strdup_printf("video/x-raw,format=%s,width=%d,height=%d,framerate=30/1", format, size.w, size.h);
  gchar* out = g_strdup_printf("video/x-raw,format=I420,width=%d,height=%d,framerate=30/1", size.w, size.h);
  gst_harness_set_caps_str(h, in, out);
  g_free(in);
  g_free(out);
  GstVideoInfo info;
  gst_video_info_set_format(&info, gst_video_format_from_string(format), size.w, size.h);
  GstBuffer* frame = gst_harness_create_buffer(h, info.size);
  GstMapInfo map;
  gst_buffer_map(frame, &map, GST_MAP_WRITE);
  for (gsize i = 0; i < map.size; ++i) map.data[i] = BYTE(i * 7 + (i >> 9));
  gst_buffer_unmap(frame, &map);
  for (auto _ : state) {
    gst_harness_push(h, gst_buffer_ref(frame));
    gst_buffer_unref(gst_harness_pull(h));
  }
  gst_buffer_unref(frame);
  gst_harness_teardown(h);
}

// videoconvert on both sides, no code of ours: from YUY2 as the builder
// inserts it on the recording path (camera format -> encoder), and from BGRx
// for scale (a 32-bit frame is twice the bytes and takes a slower path).
void BM_Videoconvert_Yuy2ToI420(benchmark::State& state) { ConvertToI420(state, "videoconvert", "YUY2"); }
void BM_Videoconvert_BGRxToI420(benchmark::State& state) { ConvertToI420(state, "videoconvert", "BGRx"); }

// An MJPEG camera's 1080p frame (the virtual camera's bars, made by jpegenc)
// to the preview's BGR: jpegdec + videoconvert (Arg 0) against our decoder
// straight into BGR (Arg 1), and ours asked for the part a 2x zoom reads
// (Arg 2, the centre half each way), in a harness, the same frame each time.
void BM_JpegToBgr1080(benchmark::State& state) {
  if (state.range(0) >= 1) {
    GstElement* probe = MakeJpegToBgrElement();  // registers the element for the parser
    if (probe) gst_object_unref(probe);
  }
  GstHarness* enc = gst_harness_new_parse(
      "videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,format=I420,width=1920,height=1080 ! jpegenc");
  gst_harness_play(enc);
  GstBuffer* jpeg = gst_harness_pull(enc);
  GstHarness* h = gst_harness_new_parse(state.range(0) ? "quorjpegtobgr" : "jpegdec ! videoconvert");
  if (state.range(0) == 2) gst_harness_add_propose_allocation_meta(h, region_meta::Api(), nullptr);  // takes parts
  gst_harness_set_caps_str(h, "image/jpeg,width=1920,height=1080,framerate=30/1",
                           "video/x-raw,format=BGR,width=1920,height=1080,framerate=30/1");
  if (state.range(0) == 2) gst_harness_push_upstream_event(h, MakeNeededRegionEvent({479, 269, 962, 542}));
  for (auto _ : state) {
    gst_harness_push(h, gst_buffer_ref(jpeg));
    gst_buffer_unref(gst_harness_pull(h));
  }
  gst_buffer_unref(jpeg);
  gst_harness_teardown(h);
  gst_harness_teardown(enc);
}

// The mp42 encoder's option sets (index = options arg): the recording
// graph's own for the frame size first, then its defaults and single changes
// against a fixed base (qmin 2, qmax 6, a key frame a second), at 640 x 480
// and 1920 x 1080 (size 0, 1), on two seconds of the virtual camera's moving
// bars (content 0) and of the same bars with a camera's sensor noise added
// (content 1: flat areas are what make bars cheap to code): CPU per frame,
// bit rate at 30 fps and the luma PSNR of the decoded picture against the
// source frames.
const char* const kMp42Options[] = {
    nullptr,  // the recording graph's
    "",
    "qmin=2 qmax=6 gop-size=30",
    "qmin=2 qmax=4 gop-size=30",
    "qmin=2 qmax=8 gop-size=30",
    "qmin=2 qmax=10 gop-size=30",
    "qmin=2 qmax=6 gop-size=300",
    "qmin=2 qmax=6 gop-size=30 motion-est=zero",
    "qmin=2 qmax=6 gop-size=30 me-range=16",
    "qmin=2 qmax=6 gop-size=30 mbd=rd",
    "qmin=2 qmax=6 gop-size=30 trellis=1",
    "qmin=2 qmax=6 gop-size=30 mpv-flags=mv0",
    "pass=quant quantizer=4 gop-size=30",
    "pass=quant quantizer=6 gop-size=30",
};

// Adds noise of about 2.5 grey levels (uniform -4..4) to every sample, the
// same noise for a frame each run.
void AddSensorNoise(GstBuffer* frame, unsigned seed) {
  GstMapInfo map;
  if (!gst_buffer_map(frame, &map, GST_MAP_READWRITE)) return;
  std::uint32_t x = seed * 2654435761u + 1;
  for (gsize i = 0; i < map.size; ++i) {
    x = x * 1664525u + 1013904223u;
    const int v = int(map.data[i]) + int((x >> 24) % 9) - 4;
    map.data[i] = BYTE(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  gst_buffer_unmap(frame, &map);
}

void BM_Mp42Encoder(benchmark::State& state) {
  const Size size = kSizes[state.range(1)];
  const bool noisy = state.range(2) != 0;
  const char* options = kMp42Options[state.range(0)];
  const std::string launch =
      std::string(kMp42EncoderFactory) + " " + (options ? options : Mp42EncoderOptions().c_str());
  const std::string dims = ",width=" + std::to_string(size.w) + ",height=" + std::to_string(size.h);
  const std::string raw = "video/x-raw,format=I420" + dims + ",framerate=30/1";
  GstHarness* h = gst_harness_new_parse(launch.c_str());
  gst_harness_set_src_caps_str(h, raw.c_str());
  // Two seconds of the virtual camera's moving bars, made before timing.
  GstElement* gen = gst_parse_launch(
      ("videotestsrc pattern=smpte horizontal-speed=4 num-buffers=60 ! " + raw + " ! appsink name=sink sync=false")
          .c_str(),
      nullptr);
  GstElement* appsink = gst_bin_get_by_name(GST_BIN(gen), "sink");
  gst_element_set_state(gen, GST_STATE_PLAYING);
  std::vector<GstBuffer*> frames;
  while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink))) {
    GstBuffer* frame = gst_buffer_copy_deep(gst_sample_get_buffer(sample));
    if (noisy) AddSensorNoise(frame, unsigned(frames.size()));
    frames.push_back(frame);
    gst_sample_unref(sample);
  }
  gst_element_set_state(gen, GST_STATE_NULL);
  gst_object_unref(appsink);
  gst_object_unref(gen);
  std::size_t bytes = 0, n = 0;
  std::vector<GstBuffer*> coded;
  GstClockTime pts = 0;
  for (auto _ : state) {
    GstBuffer* in = gst_buffer_copy(frames[n % frames.size()]);
    GST_BUFFER_PTS(in) = pts;
    GST_BUFFER_DURATION(in) = GST_SECOND / 30;
    pts += GST_SECOND / 30;
    gst_harness_push(h, in);
    while (GstBuffer* c = gst_harness_try_pull(h)) {
      bytes += gst_buffer_get_size(c);
      if (coded.size() < frames.size()) coded.push_back(c);
      else gst_buffer_unref(c);
    }
    ++n;
  }
  // Decode the first frames again and compare their luma with the source.
  GstHarness* dec = gst_harness_new_parse("avdec_msmpeg4v2");
  gst_harness_set_src_caps_str(dec, ("video/x-msmpeg,msmpegversion=42" + dims + ",framerate=30/1").c_str());
  const gsize lumaBytes = gsize(size.w) * size.h;
  double mse = 0;
  std::size_t compared = 0;
  for (GstBuffer* c : coded) {
    gst_harness_push(dec, c);
    while (GstBuffer* d = gst_harness_try_pull(dec)) {
      GstMapInfo a, b;
      gst_buffer_map(d, &a, GST_MAP_READ);
      gst_buffer_map(frames[compared % frames.size()], &b, GST_MAP_READ);
      for (gsize i = 0; i < lumaBytes; ++i) {
        const double diff = double(a.data[i]) - double(b.data[i]);
        mse += diff * diff;
      }
      gst_buffer_unmap(d, &a);
      gst_buffer_unmap(frames[compared % frames.size()], &b);
      gst_buffer_unref(d);
      ++compared;
    }
  }
  gst_harness_teardown(dec);
  for (GstBuffer* f : frames) gst_buffer_unref(f);
  state.counters["kbit_per_s"] = n ? double(bytes) * 8 * 30 / double(n) / 1000 : 0;
  state.counters["luma_psnr_db"] =
      compared ? 10 * std::log10(255.0 * 255.0 / (mse / (double(lumaBytes) * compared))) : 0;
  gst_harness_teardown(h);
}

// Three runs each: the figures are means, with their spread.
BENCHMARK(BM_PreviewChain)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPipeline)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Videoconvert_Yuy2ToI420)->Arg(0)->Arg(1)->ArgName("size")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Videoconvert_BGRxToI420)->Arg(0)->Arg(1)->ArgName("size")->Unit(benchmark::kMicrosecond);
// Interleaved rounds, medians: jpegdec + videoconvert against ours.
// (with --benchmark_enable_random_interleaving=true).
BENCHMARK(BM_JpegToBgr1080)->Arg(0)->Arg(1)->Arg(2)->ArgName("ours")->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mp42Encoder)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(kMp42Options)) - 1, 1), {0, 1}, {0, 1}})
    ->ArgNames({"options", "size", "content"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() / ("quor-media-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "devices.txt").string();
  std::ofstream(file) << "camera 1 640x480@30\ncamera 2 1920x1080@30\n";
  setenv("QUOR_VIRTUAL_DEVICES_FILE", file.c_str(), 1);
  CoInitialize(nullptr);
  RegisterMediaClasses();
  RegisterPassThroughEffectFilters();
  EnableVirtualDevices(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
