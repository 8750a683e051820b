// The resampler's kernels, selectable one by one so tests can hold each of them to
// the byte-exact result and benchmarks can time them side by side.
#pragma once

#include <cstdint>

namespace quor::photo {

enum class ResampleKernel {
  Best,    // the fastest one this processor runs
  Direct,  // every term recomputed per pixel; needs no memory (used when tables cannot be had)
  Table,   // per-column tables of source offsets and weight factors, scalar integer loop
  Avx2,    // the same tables, one pixel per step in SSE/AVX2 registers (Table when unsupported)
};

struct ResampleOptions {
  ResampleKernel kernel = ResampleKernel::Best;
  int threads = 0;  // 0: chosen from the image size and the processor count
};

// True when this processor runs the AVX2 kernel.
bool Avx2KernelAvailable();

// The thread count that threads = 0 gives for a destination of dw × dh.
int AutoThreadCount(int dw, int dh);

// bytesPerPixel is 3 or 4 (anything else writes nothing); the rest as ResampleBilinear24.
void Resample(int bytesPerPixel, std::uint8_t* dst, const std::uint8_t* src, int sw, int sh, int dw, int dh,
              const ResampleOptions& options = {});

}  // namespace quor::photo
