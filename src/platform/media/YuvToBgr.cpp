// Stands in for the colour converter's fast paths: YUY2 / I420 -> BGR in plain
// C++; each row loop is built for the baseline and for AVX2, and the matrix
// carries the choice made for this CPU when it was built.
#include "platform/media/YuvToBgr.h"

#include <cmath>
#include <vector>

namespace quor::media {

namespace {

constexpr int kShift = 16;
constexpr std::int32_t kRound = 1 << (kShift - 1);

inline std::uint8_t Clamp(std::int32_t v) {
  v >>= kShift;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Luma scaled about mid-grey, as videoconvert's 8-bit matrix does (Y 128
// gives 128 in all three channels), so pictures match what it shows.
inline std::int32_t Luma(std::uint8_t y, const YuvMatrix& m) { return (std::int32_t(y) - 128) * m.y + (128 << kShift) + kRound; }

// Horizontal chroma upsampling as GStreamer's linear resampler does it. Centred
// chroma: pixels 2k-1 and 2k blend the chroma of pairs k-1 and k 3:1 and 1:3.
// Cosited chroma: pixel 2k takes pair k's, pixel 2k-1 the rounded mean of both.
// The first pixel, and the last when it has no partner, take their own.
inline std::int32_t Blend(std::int32_t near, std::int32_t far) { return ((3 * near + far + 2) >> 2) - 128; }
inline std::int32_t Mean(std::int32_t a, std::int32_t b) { return ((a + b + 1) >> 1) - 128; }

// The loops below are inlined into one function per instruction set.
#define QUOR_ROW_LOOP inline __attribute__((always_inline))

// Each row goes through three planar rows (luma, chroma - 128 per pixel), so
// that both passes are plain loops the compiler vectorises; narrow types keep
// them in the first-level cache.
struct RowBuffers {
  std::uint8_t* luma;
  std::int16_t* cu;
  std::int16_t* cv;
  std::uint8_t* u;  // a packed row's chroma, one sample a pair
  std::uint8_t* v;
};

QUOR_ROW_LOOP
void StoreBgr(const std::uint8_t* __restrict y, const std::int16_t* __restrict cu, const std::int16_t* __restrict cv,
              std::uint8_t* __restrict d, int n, YuvMatrix m) {
  for (int i = 0; i < n; ++i) {
    const std::int32_t l = Luma(y[i], m), u = cu[i], v = cv[i];
    d[3 * i + 0] = Clamp(l + m.bu * u);
    d[3 * i + 1] = Clamp(l - m.gu * u - m.gv * v);
    d[3 * i + 2] = Clamp(l + m.rv * v);
  }
}

QUOR_ROW_LOOP
void UpsampleChroma(const std::uint8_t* __restrict c, std::int16_t* __restrict out, int width, bool cosited) {
  out[0] = std::int16_t(c[0] - 128);
  const int inner = (width - 1) / 2;
  if (cosited) {
    for (int k = 1; k <= inner; ++k) {
      out[2 * k - 1] = std::int16_t(Mean(c[k - 1], c[k]));
      out[2 * k] = std::int16_t(c[k] - 128);
    }
  } else {
    for (int k = 1; k <= inner; ++k) {
      out[2 * k - 1] = std::int16_t(Blend(c[k - 1], c[k]));
      out[2 * k] = std::int16_t(Blend(c[k], c[k - 1]));
    }
  }
  if (width > 1 && (width & 1) == 0) out[width - 1] = std::int16_t(c[width / 2 - 1] - 128);
}

QUOR_ROW_LOOP
void RowPacked(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int width, YuvMatrix m, RowBuffers b) {
  const int pairs = width / 2;
  for (int k = 0; k < pairs; ++k) {
    b.luma[2 * k] = src[4 * k];
    b.luma[2 * k + 1] = src[4 * k + 2];
    b.u[k] = src[4 * k + 1];
    b.v[k] = src[4 * k + 3];
  }
  if (width & 1) {
    b.luma[width - 1] = src[4 * pairs];
    b.u[pairs] = src[4 * pairs + 1];
    b.v[pairs] = src[4 * pairs + 3];
  }
  UpsampleChroma(b.u, b.cu, width, m.cosited);
  UpsampleChroma(b.v, b.cv, width, m.cosited);
  StoreBgr(b.luma, b.cu, b.cv, dst, width, m);
}

// I420: videoconvert's fast path for it repeats each chroma sample, so do we.
QUOR_ROW_LOOP
void RowPlanar(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u, const std::uint8_t* __restrict v,
               std::uint8_t* __restrict dst, int width, YuvMatrix m, RowBuffers b) {
  for (int k = 0; k < width / 2; ++k) {
    b.cu[2 * k] = b.cu[2 * k + 1] = std::int16_t(u[k] - 128);
    b.cv[2 * k] = b.cv[2 * k + 1] = std::int16_t(v[k] - 128);
  }
  if (width & 1) {
    b.cu[width - 1] = std::int16_t(u[width / 2] - 128);
    b.cv[width - 1] = std::int16_t(v[width / 2] - 128);
  }
  StoreBgr(y, b.cu, b.cv, dst, width, m);
}

void RowPackedScalar(const std::uint8_t* src, std::uint8_t* dst, int width, YuvMatrix m, RowBuffers b) {
  RowPacked(src, dst, width, m, b);
}
void RowPlanarScalar(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* dst,
                     int width, YuvMatrix m, RowBuffers b) {
  RowPlanar(y, u, v, dst, width, m, b);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void RowPackedAvx2(const std::uint8_t* src, std::uint8_t* dst, int width,
                                                   YuvMatrix m, RowBuffers b) {
  RowPacked(src, dst, width, m, b);
}
__attribute__((target("avx2"))) void RowPlanarAvx2(const std::uint8_t* y, const std::uint8_t* u,
                                                   const std::uint8_t* v, std::uint8_t* dst, int width,
                                                   YuvMatrix m, RowBuffers b) {
  RowPlanar(y, u, v, dst, width, m, b);
}
#endif

using PackedRowFn = void (*)(const std::uint8_t*, std::uint8_t*, int, YuvMatrix, RowBuffers);
using PlanarRowFn = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int,
                             YuvMatrix, RowBuffers);

PackedRowFn PackedRow(const YuvMatrix& m) {
#if defined(__x86_64__) || defined(__i386__)
  if (m.level >= kernels::CpuLevel::kAvx2) return &RowPackedAvx2;
#endif
  (void)m;
  return &RowPackedScalar;
}

PlanarRowFn PlanarRow(const YuvMatrix& m) {
#if defined(__x86_64__) || defined(__i386__)
  if (m.level >= kernels::CpuLevel::kAvx2) return &RowPlanarAvx2;
#endif
  (void)m;
  return &RowPlanarScalar;
}

}  // namespace

YuvMatrix YuvMatrix::Make(double kr, double kb, bool fullRange, bool cosited) {
  const double kg = 1.0 - kr - kb;
  const double ys = fullRange ? 1.0 : 255.0 / 219.0;
  const double cs = fullRange ? 1.0 : 255.0 / 224.0;
  auto fix = [](double f) { return std::int32_t(std::lround(f * (1 << kShift))); };
  YuvMatrix m{};
  m.cosited = cosited;
  m.level = kernels::BestCpuLevel();
  m.y = fix(ys);
  m.rv = fix(2.0 * (1.0 - kr) * cs);
  m.bu = fix(2.0 * (1.0 - kb) * cs);
  m.gu = fix(2.0 * kb * (1.0 - kb) / kg * cs);
  m.gv = fix(2.0 * kr * (1.0 - kr) / kg * cs);
  return m;
}

void Yuy2ToBgr(const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint8_t* dst, std::ptrdiff_t dstStride,
               int width, int height, const YuvMatrix& m) {
  if (width <= 0) return;
  std::vector<std::int16_t> chroma(std::size_t(width) * 2);
  std::vector<std::uint8_t> bytes(std::size_t(width) + std::size_t(width + 1) / 2 * 2);
  const RowBuffers b{bytes.data(), chroma.data(), chroma.data() + width, bytes.data() + width,
                     bytes.data() + width + (width + 1) / 2};
  const PackedRowFn rowFn = PackedRow(m);
  for (int row = 0; row < height; ++row) rowFn(src + row * srcStride, dst + row * dstStride, width, m, b);
}

void I420ToBgr(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u, std::ptrdiff_t uStride,
               const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* dst, std::ptrdiff_t dstStride, int width,
               int height, const YuvMatrix& m) {
  if (width <= 0) return;
  std::vector<std::int16_t> chroma(std::size_t(width) * 2);
  const RowBuffers b{nullptr, chroma.data(), chroma.data() + width, nullptr, nullptr};
  // Each chroma row serves its two luma rows as it is: videoconvert does not
  // blend I420 chroma rows either.
  const PlanarRowFn rowFn = PlanarRow(m);
  for (int row = 0; row < height; ++row)
    rowFn(y + row * yStride, u + (row / 2) * uStride, v + (row / 2) * vStride, dst + row * dstStride, width, m, b);
}

}  // namespace quor::media
