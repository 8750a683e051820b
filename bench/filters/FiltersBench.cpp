// CPU time per frame of the two effect filters at 640x480 and 1920x1080, for
// each effect and all at once, beside the stock GStreamer elements doing the
// same effects and the memory floor, in one run. Every case reads a ring of
// distinct frames together larger than twice the last-level cache, so each
// frame arrives cold as a camera's do:
//   Floor/inplace/<format>/<size>     each byte of a cold frame read and written back (in-place effects' floor)
//   Floor/copy/<format>/<size>        memcpy of a cold frame into another (the zoom's floor: input to output)
//   Kernel/<effect>/<format>/<size>   our pixel loops alone (the zoom writes into a second ring)
//   Element/<effect>/<format>/<size>  our element in a GstHarness (caps, allocation, pool, mapping)
//   Stock/<effect>/BGRx/<size>        stock elements in a GstHarness (32-bit: pixeliz0r takes nothing else)
//   Pipeline/<effect>/<format>/<size> our element in a playing pipeline, appsrc ! element ! fakesink, CPU
//                                     of the whole process ("passthrough": identity, the pipeline's own cost)
//   Kernel/yuy2_to_bgr/BGR/<size>     the preview's colour converter, a cold YUY2 frame into a cold BGR one
//   Kernel/chain_whole|chain_region/BGR/<size>  converter, reversal and overlay with every effect on (zoom 2),
//                                     the whole frame converted or the part the zoom reads
// Rounds of all cases are interleaved in random order and the medians kept;
// ratio lines at the end compare them. Run it on one core:
//   taskset -c 2 build/default/bench/filters_bench
// `--callgrind=<kernel case> --frames=N` runs one kernel case N times between
// callgrind's start/stop marks instead (see callgrind_kernels.sh); `--tiers`
// runs the reversal kernel at 1920x1080 at each instruction set instead.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsrc.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <valgrind/callgrind.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchImages.h"
#include "BenchRounds.h"
#include "filters/GstQuorFilters.h"
#include "filters/GstQuorOverlay.h"
#include "filters/GstQuorReversal.h"
#include "filters/kernels/Overlay.h"
#include "filters/kernels/Reversal.h"
#include "platform/media/YuvToBgr.h"

namespace {

namespace k = quor::kernels;
namespace px = quor::pixels;

struct Size {
  const char* name;
  int width, height;
};
const Size kSizes[] = {{"640x480", 640, 480}, {"1920x1080", 1920, 1080}};

struct Format {
  const char* name;
  px::PixelLayout layout;
};
const Format kFormats[] = {{"BGR", px::kBgr24}, {"BGRx", px::kBgrx32}};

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

// Distinct frames, together at least twice the last-level cache (one or two
// when `small`, for callgrind, where only instructions count).
struct Ring {
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t next = 0;
  Ring(std::size_t bytes, bool small, unsigned seed) {
    long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
    if (llc <= 0) llc = 32L << 20;
    const std::size_t n = small ? 2 : std::max<std::size_t>(3, (2 * static_cast<std::size_t>(llc)) / bytes + 1);
    const auto noise = quor::bench::NoiseBytes(bytes, seed);
    frames.assign(n, noise);
    for (std::size_t i = 0; i < n; ++i) frames[i][i % bytes] ^= 0x5A;  // distinct pages, same picture statistics
  }
  std::uint8_t* Next() {
    std::uint8_t* p = frames[next].data();
    next = (next + 1) % frames.size();
    return p;
  }
};

// The ring's next frame as a 30 fps buffer wrapped round it (no copy), time
// stamped after the one before.
GstBuffer* NextBuffer(Ring& ring, gsize bytes, GstClockTime& pts) {
  GstBuffer* buf =
      gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), ring.Next(), bytes, 0, bytes, nullptr, nullptr);
  GST_BUFFER_PTS(buf) = pts;
  GST_BUFFER_DURATION(buf) = GST_SECOND / 30;
  pts += GST_SECOND / 30;
  return buf;
}

// --simd=scalar|ssse3 caps the instruction set of every case (kernels,
// converter, elements), to weigh each tier on one machine.
px::CpuLevel g_simdLimit = px::CpuLevel::kAvx2;

#if defined(__x86_64__) || defined(__i386__)
// The floors' fastest forms: 32-byte steps, four at a time, and stores that
// bypass the cache (no read of a destination line that is only written;
// a frame bigger than the cache would not stay there anyway). Frames here
// are multiples of 128 bytes.
__attribute__((target("avx2"))) void StreamCopyAvx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && (reinterpret_cast<std::uintptr_t>(dst + i) & 31) != 0; ++i) dst[i] = src[i];
  for (; i + 128 <= n; i += 128) {
    const auto* s = reinterpret_cast<const __m256i*>(src + i);
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    const __m256i a = _mm256_loadu_si256(s), b = _mm256_loadu_si256(s + 1), c = _mm256_loadu_si256(s + 2),
                  e = _mm256_loadu_si256(s + 3);
    _mm256_stream_si256(d, a);
    _mm256_stream_si256(d + 1, b);
    _mm256_stream_si256(d + 2, c);
    _mm256_stream_si256(d + 3, e);
  }
  for (; i < n; ++i) dst[i] = src[i];
  _mm_sfence();
  _mm256_zeroupper();
}

// Every byte read and written back changed (so nothing can skip the write).
__attribute__((target("avx2"))) void InvertInPlaceAvx2(std::uint8_t* p, std::size_t n, bool stream) {
  const __m256i ones = _mm256_set1_epi8(-1);
  std::size_t i = 0;
  for (; i < n && (reinterpret_cast<std::uintptr_t>(p + i) & 31) != 0; ++i) p[i] = static_cast<std::uint8_t>(~p[i]);
  for (; i + 128 <= n; i += 128) {
    auto* v = reinterpret_cast<__m256i*>(p + i);
    const __m256i a = _mm256_xor_si256(_mm256_load_si256(v), ones), b = _mm256_xor_si256(_mm256_load_si256(v + 1), ones),
                  c = _mm256_xor_si256(_mm256_load_si256(v + 2), ones), e = _mm256_xor_si256(_mm256_load_si256(v + 3), ones);
    if (stream) {
      _mm256_stream_si256(v, a);
      _mm256_stream_si256(v + 1, b);
      _mm256_stream_si256(v + 2, c);
      _mm256_stream_si256(v + 3, e);
    } else {
      _mm256_store_si256(v, a);
      _mm256_store_si256(v + 1, b);
      _mm256_store_si256(v + 2, c);
      _mm256_store_si256(v + 3, e);
    }
  }
  for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(~p[i]);
  if (stream) _mm_sfence();
  _mm256_zeroupper();
}
#endif

// One kernel case as a callable over frames it owns.
std::function<void()> MakeKernel(const std::string& effect, const Format& f, const Size& s, bool small = false,
                                 px::CpuLevel level = g_simdLimit) {
  const px::CpuLevelCap cap(level);  // for everything configured here
  const int bpp = f.layout.bytesPerPixel;
  const std::size_t bytes = static_cast<std::size_t>(s.width) * s.height * bpp;
  auto in = std::make_shared<Ring>(bytes, small, 1);
  auto view = [s, bpp](std::uint8_t* p) {
    return px::FrameView{p, s.width, s.height, static_cast<std::ptrdiff_t>(s.width) * bpp};
  };
  for (const ReversalCase& c : kReversalCases)
    if (effect == c.name) {
      auto kernel = std::make_shared<k::ReversalKernel>();
      kernel->Configure(bpp, s.width, s.height, c.settings);
      if (!kernel->WantsSeparateOutput()) return [kernel, in, view] { kernel->Process(view(in->Next())); };
      auto out = std::make_shared<Ring>(bytes, small, 2);
      return [kernel, in, out, view] { kernel->Process(view(in->Next()), view(out->Next())); };
    }
  for (const OverlayCase& c : kOverlayCases)
    if (effect == c.name) {
      OverlayInputs pictures(s.width, s.height);
      auto frameP = std::make_shared<k::FramePicturePlan>();
      auto capP = std::make_shared<k::CaptionPlan>();
      if (c.frame)
        *frameP = k::FramePicturePlan::Build({pictures.picture.data(), s.width, s.height}, f.layout, s.width, s.height);
      if (c.caption)
        *capP = k::CaptionPlan::Build({pictures.mask.data(), pictures.maskW, pictures.maskH, 0x0000FFFF}, f.layout,
                                      s.width, s.height);
      return [frameP, capP, in, view] {
        const px::FrameView v = view(in->Next());
        frameP->Apply(v);
        capP->Apply(v);
      };
    }
  if (effect == "yuy2_to_bgr") {  // the preview's colour converter: a cold YUY2 frame into a cold BGR frame
    if (bpp != 3) return nullptr;
    auto yuy2 = std::make_shared<Ring>(static_cast<std::size_t>(s.width) * s.height * 2, small, 4);
    auto out = std::make_shared<Ring>(bytes, small, 2);
    auto matrix = std::make_shared<quor::media::YuvMatrix>(quor::media::YuvMatrix::Make(0.2126, 0.0722, false, false));
    auto rows = std::make_shared<quor::media::YuvRows>();
    return [yuy2, out, matrix, rows, s] {
      quor::media::Yuy2ToBgr(yuy2->Next(), static_cast<std::ptrdiff_t>(s.width) * 2, out->Next(),
                             static_cast<std::ptrdiff_t>(s.width) * 3, s.width, s.height, *matrix, *rows);
    };
  }
  if (effect == "chain_whole" || effect == "chain_region") {
    // The preview chain's pixel work with every effect on (zoom 2): YUY2 to
    // BGR, reversal into the output frame, frame picture and caption on that
    // output; the whole frame converted, or only the part the zoom reads
    // (and what the converter adds to it).
    if (bpp != 3) return nullptr;
    auto yuy2 = std::make_shared<Ring>(static_cast<std::size_t>(s.width) * s.height * 2, small, 4);
    auto out = std::make_shared<Ring>(bytes, small, 2);
    auto matrix = std::make_shared<quor::media::YuvMatrix>(quor::media::YuvMatrix::Make(0.2126, 0.0722, false, false));
    auto rows = std::make_shared<quor::media::YuvRows>();
    auto kernel = std::make_shared<k::ReversalKernel>();
    kernel->Configure(bpp, s.width, s.height, {true, true, 8, 2});
    OverlayInputs pictures(s.width, s.height);
    auto frameP = std::make_shared<k::FramePicturePlan>(
        k::FramePicturePlan::Build({pictures.picture.data(), s.width, s.height}, f.layout, s.width, s.height));
    auto capP = std::make_shared<k::CaptionPlan>(k::CaptionPlan::Build(
        {pictures.mask.data(), pictures.maskW, pictures.maskH, 0x0000FFFF}, f.layout, s.width, s.height));
    px::PixelRect part{0, 0, s.width, s.height};
    if (effect == "chain_region") part = quor::media::YuvPartFor(kernel->SourceRegion(), s.width, s.height);
    return [=] {
      std::uint8_t* bgr = in->Next();
      const std::ptrdiff_t ds = static_cast<std::ptrdiff_t>(s.width) * 3, ss = static_cast<std::ptrdiff_t>(s.width) * 2;
      quor::media::Yuy2ToBgr(yuy2->Next() + part.y * ss + part.x * 2, ss, bgr + part.y * ds + part.x * 3, ds,
                             part.width, part.height, *matrix, *rows);
      const px::FrameView shown = view(out->Next());
      kernel->Process(view(bgr), shown);
      frameP->Apply(shown);
      capP->Apply(shown);
    };
  }
  if (effect == "copy") {
    auto out = std::make_shared<Ring>(bytes, small, 2);
    return [in, out, bytes] { std::memcpy(out->Next(), in->Next(), bytes); };
  }
#if defined(__x86_64__) || defined(__i386__)
  if (effect == "copy_nt" || effect == "inplace_avx2" || effect == "inplace_nt") {
    if (px::BestCpuLevel() < px::CpuLevel::kAvx2) return nullptr;
    if (effect == "copy_nt") {
      auto out = std::make_shared<Ring>(bytes, small, 2);
      return [in, out, bytes] { StreamCopyAvx2(in->Next(), out->Next(), bytes); };
    }
    const bool stream = effect == "inplace_nt";
    return [in, bytes, stream] { InvertInPlaceAvx2(in->Next(), bytes, stream); };
  }
#endif
  if (effect == "inplace") {
    return [in, bytes] {
      // 16 bytes a step (frame sizes here are multiples of 16): bandwidth, next to no work.
      using Vec = std::uint8_t __attribute__((vector_size(16)));
      std::uint8_t* p = in->Next();
      for (std::size_t i = 0; i + 16 <= bytes; i += 16) {
        Vec v;
        std::memcpy(&v, p + i, 16);
        v = ~v;
        std::memcpy(p + i, &v, 16);
      }
    };
  }
  return nullptr;
}

void KernelBench(benchmark::State& state, std::string effect, Format f, Size s) {
  auto run = MakeKernel(effect, f, s);
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The reversal kernel at one instruction set (--tiers): what each tier gains.
void TierBench(benchmark::State& state, std::string effect, Format f, Size s, px::CpuLevel level) {
  auto run = MakeKernel(effect, f, s, false, level);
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

// Pushes the ring's frames in turn, each wrapped in a buffer no one else
// holds (writable, so in-place elements work on it as they would on a
// camera's), and drops what comes out; no source and no allocation of the
// input is measured.
void RunHarness(benchmark::State& state, GstHarness* h, const Format& f, const Size& s) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, gst_video_format_from_string(f.name), s.width, s.height);
  GstCaps* caps = gst_video_info_to_caps(&info);
  gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
  gst_harness_set_src_caps(h, caps);
  const gsize bytes = GST_VIDEO_INFO_SIZE(&info);
  Ring ring(bytes, false, 3);
  GstClockTime pts = 0;
  for (auto _ : state) {
    GstBuffer* buf = NextBuffer(ring, bytes, pts);
    if (gst_harness_push(h, buf) != GST_FLOW_OK) {
      state.SkipWithError("push failed");
      break;
    }
    gst_buffer_unref(gst_harness_pull(h));
  }
  gst_harness_teardown(h);
  state.SetItemsProcessed(state.iterations());
}

// Our element for one effect, configured as the program sets it.
GstElement* MakeEffectElement(const std::string& effect, const Size& s) {
  for (const ReversalCase& c : kReversalCases)
    if (effect == c.name) {
      GstElement* e = gst_element_factory_make("quorreversal", nullptr);
      g_object_set(e, "vertical-flip", c.settings.verticalFlip, "horizontal-flip", c.settings.horizontalFlip,
                   "mosaic-width", c.settings.mosaicWidth, "zoom-factor", c.settings.zoomFactor, nullptr);
      return e;
    }
  for (const OverlayCase& c : kOverlayCases)
    if (effect == c.name) {
      GstElement* e = gst_element_factory_make("quoroverlay", nullptr);
      OverlayInputs in(s.width, s.height);
      if (c.frame) gst_quor_overlay_set_frame_image(GST_QUOR_OVERLAY(e), in.picture.data(), s.width, s.height);
      if (c.caption) gst_quor_overlay_set_text_mask(GST_QUOR_OVERLAY(e), in.mask.data(), in.maskW, in.maskH, 0x0000FFFF);
      return e;
    }
  return nullptr;
}

void ElementBench(benchmark::State& state, std::string effect, Format f, Size s) {
  GstElement* e = MakeEffectElement(effect, s);
  GstHarness* h = gst_harness_new_with_element(e, "sink", "src");
  gst_object_unref(e);
  RunHarness(state, h, f, s);
}

// The element in a playing pipeline, appsrc ! element ! fakesink: the ring's
// frames go through the element on appsrc's streaming thread, as a camera's
// frames go through the preview's threads; CPU of the whole process per
// frame. Each push waits until the sink has the frame, so every timed
// iteration is one whole frame.
struct Delivered {
  std::mutex mutex;
  std::condition_variable cv;
  long frames = 0;
  static void Handoff(GstElement*, GstBuffer*, GstPad*, gpointer self) {
    auto* d = static_cast<Delivered*>(self);
    {
      std::lock_guard lock(d->mutex);
      ++d->frames;
    }
    d->cv.notify_one();
  }
};

void PipelineBench(benchmark::State& state, std::string effect, Format f, Size s) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, gst_video_format_from_string(f.name), s.width, s.height);
  GstCaps* caps = gst_video_info_to_caps(&info);
  gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstElement* element = effect == "passthrough" ? gst_element_factory_make("identity", nullptr) : MakeEffectElement(effect, s);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "block", TRUE, "max-buffers", guint64(2), nullptr);
  g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
  gst_caps_unref(caps);
  Delivered delivered;
  g_signal_connect(sink, "handoff", G_CALLBACK(&Delivered::Handoff), &delivered);
  gst_bin_add_many(GST_BIN(pipeline), src, element, sink, nullptr);
  if (!gst_element_link_many(src, element, sink, nullptr) ||
      gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    state.SkipWithError("pipeline did not start");
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return;
  }
  const gsize bytes = GST_VIDEO_INFO_SIZE(&info);
  Ring ring(bytes, false, 3);
  GstClockTime pts = 0;
  long pushed = 0;
  for (auto _ : state) {
    GstBuffer* buf = NextBuffer(ring, bytes, pts);
    if (gst_app_src_push_buffer(GST_APP_SRC(src), buf) != GST_FLOW_OK) {
      state.SkipWithError("push failed");
      break;
    }
    ++pushed;
    std::unique_lock lock(delivered.mutex);
    if (!delivered.cv.wait_for(lock, std::chrono::seconds(10), [&] { return delivered.frames >= pushed; })) {
      state.SkipWithError("a frame did not reach the sink");
      break;
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  state.SetItemsProcessed(state.iterations());
}

std::string StockLine(const std::string& effect, const Size& s) {
  const std::string w = std::to_string(s.width), h = std::to_string(s.height);
  const std::string zoom = "videocrop left=" + std::to_string(s.width / 4) + " right=" + std::to_string(s.width / 4) +
                           " top=" + std::to_string(s.height / 4) + " bottom=" + std::to_string(s.height / 4) +
                           " ! videoscale method=bilinear ! capsfilter caps=\"video/x-raw,width=" + w + ",height=" + h + "\"";
  char block[96];
  // pixeliz0r's blocks come out 8 pixels wide at 15/width (8/width gives 5).
  std::snprintf(block, sizeof block, "block-width=%.8f block-height=%.8f", 15.0 / s.width, 15.0 / s.height);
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

void RegisterTiers() {
  const Size& s = kSizes[1];
  for (const ReversalCase& c : kReversalCases)
    for (const Format& f : kFormats)
      for (px::CpuLevel level : {px::CpuLevel::kScalar, px::CpuLevel::kSsse3, px::CpuLevel::kAvx2})
        if (level <= px::BestCpuLevel())
          benchmark::RegisterBenchmark((std::string("Tier/") + px::CpuLevelName(level) + "/" + c.name + "/" + f.name +
                                        "/" + s.name).c_str(),
                                       TierBench, std::string(c.name), f, s, level)
              ->Unit(benchmark::kMicrosecond);
}

// Each floor in every form this machine runs; the ratios take the fastest.
constexpr const char* kFloorForms[] = {"inplace", "inplace_avx2", "inplace_nt", "copy", "copy_nt"};
bool FloorFormRuns(const std::string& form) {
  return form == "inplace" || form == "copy" || px::BestCpuLevel() >= px::CpuLevel::kAvx2;
}

void RegisterAll() {
  std::vector<std::string> effects;
  for (const ReversalCase& c : kReversalCases) effects.push_back(c.name);
  for (const OverlayCase& c : kOverlayCases) effects.push_back(c.name);
  for (const Size& s : kSizes) {
    for (const char* floor : kFloorForms)
      for (const Format& f : kFormats)
        if (FloorFormRuns(floor))
        benchmark::RegisterBenchmark((std::string("Floor/") + floor + "/" + f.name + "/" + s.name).c_str(),
                                     KernelBench, std::string(floor), f, s)
            ->Unit(benchmark::kMicrosecond);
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
    for (const Format& f : kFormats)
      for (const std::string& e : effects)
        benchmark::RegisterBenchmark(("Pipeline/" + e + "/" + f.name + "/" + s.name).c_str(), PipelineBench, e, f, s)
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMicrosecond);
    for (const Format& f : kFormats)
      benchmark::RegisterBenchmark((std::string("Pipeline/passthrough/") + f.name + "/" + s.name).c_str(),
                                   PipelineBench, std::string("passthrough"), f, s)
          ->MeasureProcessCPUTime()
          ->Unit(benchmark::kMicrosecond);
    for (const char* e : {"yuy2_to_bgr", "chain_whole", "chain_region"})
      benchmark::RegisterBenchmark((std::string("Kernel/") + e + "/BGR/" + s.name).c_str(), KernelBench,
                                   std::string(e), kFormats[0], s)
          ->Unit(benchmark::kMicrosecond);
  }
}

// --callgrind=<effect>/<format>/<size> --frames=N
int RunUnderCallgrind(const std::string& caseName, int frames) {
  for (const Size& s : kSizes)
    for (const Format& f : kFormats) {
      const std::string suffix = std::string("/") + f.name + "/" + s.name;
      if (caseName.size() <= suffix.size() || caseName.compare(caseName.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      auto run = MakeKernel(caseName.substr(0, caseName.size() - suffix.size()), f, s, true);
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

// Ratio lines from the medians: each effect against the floors and, for the
// element, the stock elements against ours.
void PrintRatios(const std::map<std::string, double>& m) {
  auto get = [&](const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? 0.0 : it->second;
  };
  std::printf("\nRatios of medians (CPU per frame):\n");
  for (const ReversalCase& c : kReversalCases)
    for (const Format& f : kFormats) {
      const std::string tail = std::string("/") + c.name + "/" + f.name + "/" + kSizes[1].name;
      const double scalar = get("Tier/scalar" + tail), ssse3 = get("Tier/ssse3" + tail), avx2 = get("Tier/avx2" + tail);
      if (scalar && ssse3 && avx2)
        std::printf("%-34s scalar %5.2fx ssse3, ssse3 %5.2fx avx2\n", tail.c_str() + 1, scalar / ssse3, ssse3 / avx2);
    }
  std::vector<std::string> effects;
  for (const ReversalCase& c : kReversalCases) effects.push_back(c.name);
  for (const OverlayCase& c : kOverlayCases) effects.push_back(c.name);
  for (const Size& s : kSizes)
    for (const Format& f : kFormats) {
      const std::string tail = std::string("/") + f.name + "/" + s.name;
      // The floors: the fastest form of each, measured in this run.
      const auto fastest = [&](const char* kind, std::string* which) {
        double best = 0;
        for (const char* form : kFloorForms)
          if (std::string(form).rfind(kind, 0) == 0)
            if (const double t = get(std::string("Floor/") + form + tail); t && (!best || t < best)) {
              best = t;
              *which = form;
            }
        return best;
      };
      std::string inplaceForm, copyForm;
      const double inplace = fastest("inplace", &inplaceForm), copy = fastest("copy", &copyForm);
      if (inplace && copy)
        std::printf("%-34s in place %7.1f us (%s), copy %7.1f us (%s)\n", ("floors" + tail).c_str(), inplace,
                    inplaceForm.c_str(), copy, copyForm.c_str());
      for (const std::string& e : effects) {
        const double kernel = get("Kernel/" + e + tail), element = get("Element/" + e + tail);
        const double stock = f.layout.bytesPerPixel == 4 ? get("Stock/" + e + tail) : 0.0;
        if (!kernel || !element || !inplace || !copy) continue;
        std::printf("%-34s kernel %5.2fx in-place floor, element %5.2fx in-place floor, %5.2fx copy floor", (e + tail).c_str(),
                    kernel / inplace, element / inplace, element / copy);
        if (stock) std::printf(", stock %5.1fx ours", stock / element);
        if (const double live = get("Pipeline/" + e + tail))
          std::printf(", in a pipeline %5.2fx in-place floor", live / inplace);
        std::printf("\n");
      }
      if (const double convert = get("Kernel/yuy2_to_bgr" + tail); convert && copy)
        std::printf("%-34s kernel %5.2fx copy floor\n", ("yuy2_to_bgr" + tail).c_str(), convert / copy);
      if (const double whole = get("Kernel/chain_whole" + tail), part = get("Kernel/chain_region" + tail); whole && part)
        std::printf("%-34s whole frames %5.2fx the zoom's part\n", ("chain" + tail).c_str(), whole / part);
      if (const double pass = get("Pipeline/passthrough" + tail); pass && inplace)
        std::printf("%-34s %5.2fx in-place floor (the pipeline's own cost)\n", ("passthrough" + tail).c_str(),
                    pass / inplace);
    }
}

}  // namespace

int main(int argc, char** argv) {
  std::string callgrind;
  int frames = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--callgrind=", 12) == 0) callgrind = argv[i] + 12;
    if (std::strncmp(argv[i], "--frames=", 9) == 0) frames = std::atoi(argv[i] + 9);
    if (std::strcmp(argv[i], "--simd=scalar") == 0) g_simdLimit = px::CpuLevel::kScalar;
    if (std::strcmp(argv[i], "--simd=ssse3") == 0) g_simdLimit = px::CpuLevel::kSsse3;
  }
  const px::CpuLevelCap simd(g_simdLimit);
  if (!callgrind.empty()) return RunUnderCallgrind(callgrind, frames);

  gst_init(&argc, &argv);
  quor_filters_register_elements();
  bool tiers = false;
  for (int i = 1; i < argc; ++i) tiers |= std::strcmp(argv[i], "--tiers") == 0;
  if (tiers)
    RegisterTiers();  // instead of the usual cases
  else
    RegisterAll();
  quor::bench::InitializeInterleaved(argc, argv, 9);
  quor::bench::MedianReporter reporter(
      [](const benchmark::BenchmarkReporter::Run& r) { return r.GetAdjustedCPUTime(); });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.medians);
  benchmark::Shutdown();
  for (const Size& s : kSizes) {
    const auto p = std::filesystem::temp_directory_path() /
                   ("quor-filters-bench-" + std::to_string(getpid()) + "-" + std::to_string(s.width) + ".png");
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
  return 0;
}
