// The resampler written as plainly as its rules read, one step per line. Tests hold
// every fast form of quor_resample to these bytes; the benchmark times it as the base.
// Build with -ffp-contract=off, like the kernel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quor::test {

struct ReferenceWeights {
  int wP, wQ, wR, wS;
};

// The four weights of destination pixel (x, y); fractions are taken before the clamp.
inline ReferenceWeights ReferenceWeightsAt(int sw, int sh, int dw, int dh, int x, int y) {
  const float ky = static_cast<float>(static_cast<double>(sh) / static_cast<double>(dh));
  const float kx = static_cast<float>(static_cast<double>(sw) / static_cast<double>(dw));
  const float fy = static_cast<float>(static_cast<double>(y) * static_cast<double>(ky));
  const int iy = static_cast<int>(fy);
  const float v = static_cast<float>(static_cast<double>(fy) - static_cast<double>(iy));
  const float fx = static_cast<float>(static_cast<double>(x) * static_cast<double>(kx));
  const int ix = static_cast<int>(fx);
  const float u = static_cast<float>(static_cast<double>(fx) - static_cast<double>(ix));
  const double du = u;
  const double dv = v;
  return {static_cast<int>((1.0 - du) * (1.0 - dv) * 1024.0), static_cast<int>(du * (1.0 - dv) * 1024.0),
          static_cast<int>((1.0 - du) * dv * 1024.0), static_cast<int>(du * dv * 1024.0)};
}

// n bytes a pixel. Needs sw, sh ≥ 2 (it does not check).
inline void ReferenceResample(int n, std::uint8_t* dst, const std::uint8_t* src, int sw, int sh, int dw, int dh) {
  if (dh <= 0) return;
  const float ky = static_cast<float>(static_cast<double>(sh) / static_cast<double>(dh));
  const float kx = static_cast<float>(static_cast<double>(sw) / static_cast<double>(dw));
  const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(sw) * n;
  std::uint8_t* out = dst;
  for (int y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(static_cast<double>(y) * static_cast<double>(ky));
    int iy = static_cast<int>(fy);
    const float v = static_cast<float>(static_cast<double>(fy) - static_cast<double>(iy));
    iy = std::min(iy, sh - 2);
    const std::uint8_t* upper = src + iy * rowBytes;
    const std::uint8_t* lower = y == dh - 1 ? upper : src + (iy + 1) * rowBytes;
    for (int x = 0; x < dw; ++x) {
      const float fx = static_cast<float>(static_cast<double>(x) * static_cast<double>(kx));
      int ix = static_cast<int>(fx);
      const float u = static_cast<float>(static_cast<double>(fx) - static_cast<double>(ix));
      ix = std::min(ix, sw - 2);
      const std::uint8_t* p = upper + static_cast<std::ptrdiff_t>(ix) * n;
      const std::uint8_t* q = upper + static_cast<std::ptrdiff_t>(ix + 1) * n;
      const std::uint8_t* r = lower + static_cast<std::ptrdiff_t>(ix) * n;
      const std::uint8_t* s = lower + static_cast<std::ptrdiff_t>(ix + 1) * n;
      if (x == dw - 1) {
        q = p;
        s = r;
      }
      const double du = u;
      const double dv = v;
      const int wP = static_cast<int>((1.0 - du) * (1.0 - dv) * 1024.0);
      const int wQ = static_cast<int>(du * (1.0 - dv) * 1024.0);
      const int wR = static_cast<int>((1.0 - du) * dv * 1024.0);
      const int wS = static_cast<int>(du * dv * 1024.0);
      for (int c = 0; c < n; ++c) {
        const std::int32_t sum = p[c] * wP + q[c] * wQ + r[c] * wR + s[c] * wS;
        out[c] = static_cast<std::uint8_t>(sum >> 10);
      }
      out += n;
    }
  }
}

}  // namespace quor::test
