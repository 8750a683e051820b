// The photo resampler side by side with the plain per-pixel loop it must match byte
// for byte, and with GStreamer's bilinear scaler (the converter behind videoscale
// method=bilinear), which follows other rounding rules and is shown for scale only.
//
//   resample_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "photo/Resample.h"
#include "photo/ResampleKernel.h"
#include "photo/ResampleReference.h"

#include <benchmark/benchmark.h>
#include <gst/video/video.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using quor::photo::ResampleKernel;
using quor::photo::ResampleOptions;

struct Images {
  int sw, sh, dw, dh, n;
  std::vector<std::uint8_t> src, dst;
};

Images MakeImages(const benchmark::State& state) {
  Images im{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
            static_cast<int>(state.range(3)), static_cast<int>(state.range(4)), {}, {}};
  im.src.resize(static_cast<std::size_t>(im.sw) * im.sh * im.n);
  im.dst.resize(static_cast<std::size_t>(im.dw) * im.dh * im.n);
  std::mt19937 rng(7);
  for (std::uint8_t& b : im.src) b = static_cast<std::uint8_t>(rng() >> 24);
  return im;
}

void Finish(benchmark::State& state, const Images& im) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * im.dw * im.dh);
}

void BM_Reference(benchmark::State& state) {
  Images im = MakeImages(state);
  for (auto _ : state) {
    quor::test::ReferenceResample(im.n, im.dst.data(), im.src.data(), im.sw, im.sh, im.dw, im.dh);
    benchmark::DoNotOptimize(im.dst.data());
    benchmark::ClobberMemory();
  }
  Finish(state, im);
}

template <ResampleKernel K, int Threads>
void BM_Kernel(benchmark::State& state) {
  Images im = MakeImages(state);
  const ResampleOptions options{K, Threads};
  for (auto _ : state) {
    quor::photo::Resample(im.n, im.dst.data(), im.src.data(), im.sw, im.sh, im.dw, im.dh, options);
    benchmark::DoNotOptimize(im.dst.data());
    benchmark::ClobberMemory();
  }
  Finish(state, im);
}

// What the program calls: the best kernel with its own thread count.
void BM_Program(benchmark::State& state) {
  Images im = MakeImages(state);
  for (auto _ : state) {
    if (im.n == 3) {
      ResampleBilinear24(im.dst.data(), im.src.data(), im.sw, im.sh, im.dw, im.dh);
    } else {
      ResampleBilinear32(im.dst.data(), im.src.data(), im.sw, im.sh, im.dw, im.dh);
    }
    benchmark::DoNotOptimize(im.dst.data());
    benchmark::ClobberMemory();
  }
  Finish(state, im);
  state.counters["threads"] = quor::photo::AutoThreadCount(im.dw, im.dh);
}

// GstVideoConverter with the linear resampler on one thread, as videoscale sets it up.
void BM_GstLinear(benchmark::State& state) {
  Images im = MakeImages(state);
  const GstVideoFormat format = im.n == 3 ? GST_VIDEO_FORMAT_RGB : GST_VIDEO_FORMAT_RGBA;
  GstVideoInfo in, out;
  gst_video_info_set_format(&in, format, static_cast<guint>(im.sw), static_cast<guint>(im.sh));
  gst_video_info_set_format(&out, format, static_cast<guint>(im.dw), static_cast<guint>(im.dh));
  GstStructure* config = gst_structure_new("GstVideoConverter", GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD,
                                           GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_LINEAR,
                                           GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 1u, nullptr);
  GstVideoConverter* converter = gst_video_converter_new(&in, &out, config);
  if (converter == nullptr) {
    state.SkipWithError("no converter");
    return;
  }
  GstVideoFrame inFrame{}, outFrame{};
  // Rows of RGB are padded to 4 bytes in GstVideoInfo; size the buffers from it.
  im.src.resize(GST_VIDEO_INFO_SIZE(&in));
  im.dst.resize(GST_VIDEO_INFO_SIZE(&out));
  GstBuffer* inBuf = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, im.src.data(), im.src.size(), 0,
                                                 im.src.size(), nullptr, nullptr);
  GstBuffer* outBuf =
      gst_buffer_new_wrapped_full(GstMemoryFlags{}, im.dst.data(), im.dst.size(), 0, im.dst.size(), nullptr, nullptr);
  gst_video_frame_map(&inFrame, &in, inBuf, GST_MAP_READ);
  gst_video_frame_map(&outFrame, &out, outBuf, GST_MAP_WRITE);
  for (auto _ : state) {
    gst_video_converter_frame(converter, &inFrame, &outFrame);
    benchmark::DoNotOptimize(im.dst.data());
    benchmark::ClobberMemory();
  }
  gst_video_frame_unmap(&outFrame);
  gst_video_frame_unmap(&inFrame);
  gst_buffer_unref(outBuf);
  gst_buffer_unref(inBuf);
  gst_video_converter_free(converter);
  Finish(state, im);
}

// sw, sh, dw, dh, bytes per pixel: the photo path, a frame bitmap enlarged to the video
// size, and a reduction.
void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"sw", "sh", "dw", "dh", "n"});
  b->Args({640, 480, 5160, 3870, 3});
  b->Args({320, 240, 1280, 1024, 4});
  b->Args({1920, 1080, 640, 480, 3});
  b->Unit(benchmark::kMillisecond);
  b->UseRealTime();
}

BENCHMARK(BM_Reference)->Apply(Sizes);
BENCHMARK(BM_Kernel<ResampleKernel::Direct, 1>)->Apply(Sizes);
BENCHMARK(BM_Kernel<ResampleKernel::Table, 1>)->Apply(Sizes);
BENCHMARK(BM_Kernel<ResampleKernel::Avx2, 1>)->Apply(Sizes);
BENCHMARK(BM_Program)->Apply(Sizes);
BENCHMARK(BM_GstLinear)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
