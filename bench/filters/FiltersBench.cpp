// Time per frame of the two effect filters at 640x480 and 1920x1080, for each
// effect and all at once, beside the stock GStreamer elements doing the same
// effects and one memcpy of the frame, in one run:
//   Memcpy/<format>/<size>            one copy of the frame (the floor of a one-pass filter)
//   Kernel/<effect>/<format>/<size>   our pixel loops alone
//   Element/<effect>/<format>/<size>  our element in a GstHarness (what a pipeline pays)
//   Stock/<effect>/BGRx/<size>        stock elements in a GstHarness (32-bit: pixeliz0r takes nothing else)
// Run it on one core: taskset -c 2 build/default/bench/filters_bench
// `--callgrind=<kernel case> --frames=N` runs one kernel case N times between
// callgrind's start/stop marks instead (see callgrind_kernels.sh).
#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchImages.h"
#include "filters/GstQuorFilters.h"
#include "filters/GstQuorOverlay.h"
#include "filters/GstQuorReversal.h"
#include "filters/kernels/Overlay.h"
#include "filters/kernels/Reversal.h"

namespace {

namespace k = quor::kernels;

struct Size {
  const char* name;
  int width, height;
};
const Size kSizes[] = {{"640x480", 640, 480}, {"1920x1080", 1920, 1080}};

struct Format {
  const char* name;
  k::PixelLayout layout;
};
const Format kFormats[] = {{"BGR", k::kBgr24}, {"BGRx", k::kBgrx32}};

// Reversal effects as benchmarked: mosaic blocks of 8 pixels, zoom 2.
struct ReversalCase {
  const char* name;
  k::ReversalSettings settings;
};
const ReversalCase kReversalCases[] = {{"vflip", {true, false, 0, 1}},
                                       {"hflip", {false, true, 0, 1}},
                                       {"mosaic8", {false, false, 8, 1}},
                                       {"zoom2", {false, false, 0, 2}},
                                       {"reversal_all", {true, true, 8, 2}}};

struct OverlayCase {
  const char* name;
  bool frame, caption;
};
const OverlayCase kOverlayCases[] = {{"frame", true, false}, {"caption", false, true}, {"overlay_all", true, true}};

const char* kCaptionText = "QuorCamera caption 2024";

// --- Kernels ---

struct OverlayInputs {
  int maskW = 0, maskH = 0;
  std::vector<std::uint8_t> picture, mask;
  OverlayInputs(int w, int h) : picture(quor::bench::BorderPicture(w, h)), mask(quor::bench::CaptionMask(w, h, maskW, maskH)) {}
};

// One kernel case as a callable over a frame it owns.
std::function<void()> MakeKernel(const std::string& effect, const Format& f, const Size& s,
                                 std::vector<std::uint8_t>& frame) {
  frame = quor::bench::NoiseBytes(static_cast<std::size_t>(s.width) * s.height * f.layout.bytesPerPixel, 1);
  const k::FrameView view{frame.data(), s.width, s.height, static_cast<std::ptrdiff_t>(s.width) * f.layout.bytesPerPixel};
  for (const ReversalCase& c : kReversalCases)
    if (effect == c.name) {
      auto kernel = std::make_shared<k::ReversalKernel>();
      kernel->Configure(f.layout.bytesPerPixel, s.width, s.height, c.settings);
      return [kernel, view] { kernel->Process(view); };
    }
  for (const OverlayCase& c : kOverlayCases)
    if (effect == c.name) {
      OverlayInputs in(s.width, s.height);
      auto frameP = std::make_shared<k::FramePicturePlan>();
      auto capP = std::make_shared<k::CaptionPlan>();
      if (c.frame) *frameP = k::FramePicturePlan::Build({in.picture.data(), s.width, s.height}, f.layout, s.width, s.height);
      if (c.caption) *capP = k::CaptionPlan::Build({in.mask.data(), in.maskW, in.maskH, 0x0000FFFF}, f.layout, s.width, s.height);
      return [frameP, capP, view] {
        frameP->Apply(view);
        capP->Apply(view);
      };
    }
  if (effect == "memcpy") {
    auto copy = std::make_shared<std::vector<std::uint8_t>>(frame.size());
    return [copy, &frame] { std::memcpy(copy->data(), frame.data(), frame.size()); };
  }
  return nullptr;
}

void KernelBench(benchmark::State& state, std::string effect, Format f, Size s) {
  std::vector<std::uint8_t> frame;
  auto run = MakeKernel(effect, f, s, frame);
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// --- GStreamer elements in a harness ---

std::string g_pngPath;

// The border picture as a PNG for gdkpixbufoverlay (top row first, RGBA), made with pngenc.
const std::string& BorderPng(int w, int h) {
  static std::string last;
  static int lw = 0, lh = 0;
  if (lw == w && lh == h) return last;
  const auto bgra = quor::bench::BorderPicture(w, h);
  GstHarness* hp = gst_harness_new("pngenc");
  gst_harness_set_src_caps_str(hp, ("video/x-raw,format=RGBA,width=" + std::to_string(w) + ",height=" +
                                    std::to_string(h) + ",framerate=1/1").c_str());
  GstBuffer* in = gst_buffer_new_allocate(nullptr, static_cast<gsize>(w) * h * 4, nullptr);
  GstMapInfo map;
  gst_buffer_map(in, &map, GST_MAP_WRITE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* s = &bgra[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4];
      std::uint8_t* d = map.data + (static_cast<std::size_t>(y) * w + x) * 4;
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
  gst_buffer_unmap(in, &map);
  gst_harness_push(hp, in);
  GstBuffer* png = gst_harness_pull(hp);
  last = (std::filesystem::temp_directory_path() / ("quor-filters-bench-" + std::to_string(getpid()) + "-" +
                                                    std::to_string(w) + ".png")).string();
  gst_buffer_map(png, &map, GST_MAP_READ);
  std::ofstream(last, std::ios::binary).write(reinterpret_cast<const char*>(map.data), static_cast<std::streamsize>(map.size));
  gst_buffer_unmap(png, &map);
  gst_buffer_unref(png);
  gst_harness_teardown(hp);
  lw = w, lh = h;
  g_pngPath = last;
  return last;
}

// Pushes one pre-made frame and pushes back whatever comes out, so neither
// the source nor buffer allocation is measured (in-place elements get a
// writable buffer every time).
void RunHarness(benchmark::State& state, GstHarness* h, const Format& f, const Size& s) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, gst_video_format_from_string(f.name), s.width, s.height);
  GstCaps* caps = gst_video_info_to_caps(&info);
  gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
  gst_harness_set_src_caps(h, caps);
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  const auto noise = quor::bench::NoiseBytes(GST_VIDEO_INFO_SIZE(&info), 3);
  gst_buffer_fill(buf, 0, noise.data(), noise.size());
  GstClockTime pts = 0;
  for (auto _ : state) {
    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DURATION(buf) = GST_SECOND / 30;
    pts += GST_SECOND / 30;
    if (gst_harness_push(h, buf) != GST_FLOW_OK) {
      state.SkipWithError("push failed");
      break;
    }
    buf = gst_harness_pull(h);
  }
  if (buf) gst_buffer_unref(buf);
  gst_harness_teardown(h);
  state.SetItemsProcessed(state.iterations());
}

void ElementBench(benchmark::State& state, std::string effect, Format f, Size s) {
  GstHarness* h = nullptr;
  for (const ReversalCase& c : kReversalCases)
    if (effect == c.name) {
      h = gst_harness_new("quorreversal");
      g_object_set(h->element, "vertical-flip", c.settings.verticalFlip, "horizontal-flip", c.settings.horizontalFlip,
                   "mosaic-width", c.settings.mosaicWidth, "zoom-factor", c.settings.zoomFactor, nullptr);
    }
  for (const OverlayCase& c : kOverlayCases)
    if (effect == c.name) {
      h = gst_harness_new("quoroverlay");
      OverlayInputs in(s.width, s.height);
      if (c.frame) gst_quor_overlay_set_frame_image(GST_QUOR_OVERLAY(h->element), in.picture.data(), s.width, s.height);
      if (c.caption)
        gst_quor_overlay_set_text_mask(GST_QUOR_OVERLAY(h->element), in.mask.data(), in.maskW, in.maskH, 0x0000FFFF);
    }
  RunHarness(state, h, f, s);
}

std::string StockLine(const std::string& effect, const Size& s) {
  const std::string w = std::to_string(s.width), h = std::to_string(s.height);
  const std::string zoom = "videocrop left=" + std::to_string(s.width / 4) + " right=" + std::to_string(s.width / 4) +
                           " top=" + std::to_string(s.height / 4) + " bottom=" + std::to_string(s.height / 4) +
                           " ! videoscale method=bilinear ! capsfilter caps=\"video/x-raw,width=" + w + ",height=" + h + "\"";
  char block[96];
  std::snprintf(block, sizeof block, "block-width=%.8f block-height=%.8f", 8.0 / s.width, 8.0 / s.height);
  const std::string mosaic = std::string("frei0r-filter-pixeliz0r ") + block;
  const std::string caption = std::string("textoverlay text=\"") + kCaptionText +
                              "\" valignment=bottom halignment=center font-desc=\"Sans " +
                              std::to_string(s.height / 38) + "\"";
  const std::string frame = "gdkpixbufoverlay location=" + BorderPng(s.width, s.height);
  if (effect == "vflip") return "videoflip video-direction=vert";
  if (effect == "hflip") return "videoflip video-direction=horiz";
  if (effect == "mosaic8") return mosaic;
  if (effect == "zoom2") return zoom;
  if (effect == "reversal_all") return zoom + " ! videoflip video-direction=180 ! " + mosaic;
  if (effect == "frame") return frame;
  if (effect == "caption") return caption;
  // textoverlay first: its unused text pad must not become the harness's sink.
  if (effect == "overlay_all") return caption + " ! " + frame;
  return "";
}

void StockBench(benchmark::State& state, std::string effect, Format f, Size s) {
  GstHarness* h = gst_harness_new_parse(StockLine(effect, s).c_str());
  if (!h) {
    state.SkipWithError("stock element missing");
    return;
  }
  RunHarness(state, h, f, s);
}

void RegisterAll() {
  std::vector<std::string> effects;
  for (const ReversalCase& c : kReversalCases) effects.push_back(c.name);
  for (const OverlayCase& c : kOverlayCases) effects.push_back(c.name);
  for (const Size& s : kSizes) {
    for (const Format& f : kFormats)
      benchmark::RegisterBenchmark((std::string("Memcpy/") + f.name + "/" + s.name).c_str(), KernelBench,
                                   std::string("memcpy"), f, s)->Unit(benchmark::kMicrosecond);
    for (const std::string& e : effects) {
      for (const Format& f : kFormats)
        benchmark::RegisterBenchmark(("Kernel/" + e + "/" + f.name + "/" + s.name).c_str(), KernelBench, e, f, s)
            ->Unit(benchmark::kMicrosecond);
      for (const Format& f : kFormats)
        benchmark::RegisterBenchmark(("Element/" + e + "/" + f.name + "/" + s.name).c_str(), ElementBench, e, f, s)
            ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("Stock/" + e + "/BGRx/" + s.name).c_str(), StockBench, e, kFormats[1], s)
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

// --callgrind=<effect>/<format>/<size> --frames=N
int RunUnderCallgrind(const std::string& caseName, int frames) {
  for (const Size& s : kSizes)
    for (const Format& f : kFormats) {
      const std::string suffix = std::string("/") + f.name + "/" + s.name;
      if (caseName.size() <= suffix.size() || caseName.compare(caseName.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      std::vector<std::uint8_t> frame;
      auto run = MakeKernel(caseName.substr(0, caseName.size() - suffix.size()), f, s, frame);
      if (!run) break;
      run();  // warm up: first touches, lazy allocations
      CALLGRIND_START_INSTRUMENTATION;
      for (int i = 0; i < frames; ++i) run();
      CALLGRIND_STOP_INSTRUMENTATION;
      return 0;
    }
  std::fprintf(stderr, "unknown case %s\n", caseName.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string callgrind;
  int frames = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--callgrind=", 12) == 0) callgrind = argv[i] + 12;
    if (std::strncmp(argv[i], "--frames=", 9) == 0) frames = std::atoi(argv[i] + 9);
  }
  if (!callgrind.empty()) return RunUnderCallgrind(callgrind, frames);

  gst_init(&argc, &argv);
  quor_filters_register_elements();
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Size& s : kSizes) {
    const auto p = std::filesystem::temp_directory_path() /
                   ("quor-filters-bench-" + std::to_string(getpid()) + "-" + std::to_string(s.width) + ".png");
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
  return 0;
}
