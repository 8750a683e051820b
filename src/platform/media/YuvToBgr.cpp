// Stands in for the colour converter's fast paths: YUY2 / I420 -> BGR in plain
// C++; each row loop is built for the baseline and for AVX2, and the matrix
// carries the choice made for this CPU when it was built. The AVX2 build's
// matrix-and-interleave step is written out (the compiler's stride-3 stores
// were its slowest part); it gives the same bytes.
#include "platform/media/YuvToBgr.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) || defined(__i386__)
// Byte shuffles that spread 16 pixels of one plane (B, G or R) over the 48
// bytes of packed BGR: mask [out vector][plane].
struct InterleaveMasks {
  alignas(16) std::int8_t m[3][3][16];
  InterleaveMasks() {
    for (int o = 0; o < 3; ++o)
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 16; ++j) {
          const int k = 16 * o + j;
          m[o][c][j] = static_cast<std::int8_t>(k % 3 == c ? k / 3 : -1);
        }
  }
};
const InterleaveMasks kInterleave;

// 8 pixels of one channel, 16.16 fixed point, as StoreBgr computes them.
struct Channels8 {
  __m256i b, g, r;
};

__attribute__((target("avx2"))) inline Channels8 Matrix8(const std::uint8_t* y, const std::int16_t* cu,
                                                         const std::int16_t* cv, const YuvMatrix& m) {
  const __m256i l = _mm256_add_epi32(
      _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y))),
                         _mm256_set1_epi32(m.y)),
      _mm256_set1_epi32((128 << kShift) + kRound - 128 * m.y));
  const __m256i u = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cu)));
  const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cv)));
  const __m256i b = _mm256_add_epi32(l, _mm256_mullo_epi32(u, _mm256_set1_epi32(m.bu)));
  const __m256i g = _mm256_sub_epi32(_mm256_sub_epi32(l, _mm256_mullo_epi32(u, _mm256_set1_epi32(m.gu))),
                                     _mm256_mullo_epi32(v, _mm256_set1_epi32(m.gv)));
  const __m256i r = _mm256_add_epi32(l, _mm256_mullo_epi32(v, _mm256_set1_epi32(m.rv)));
  return {_mm256_srai_epi32(b, kShift), _mm256_srai_epi32(g, kShift), _mm256_srai_epi32(r, kShift)};
}

// Two halves of 8 values to 16 bytes in order, clamped to 0..255 (the
// saturating packs are the scalar Clamp for these ranges).
__attribute__((target("avx2"))) inline __m128i Bytes16(__m256i lo, __m256i hi) {
  const __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
  return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

// StoreBgr, 16 pixels a step; the same bytes.
__attribute__((target("avx2"))) void StoreBgrAvx2(const std::uint8_t* __restrict y,
                                                  const std::int16_t* __restrict cu,
                                                  const std::int16_t* __restrict cv, std::uint8_t* __restrict d,
                                                  int n, YuvMatrix m) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const Channels8 a = Matrix8(y + i, cu + i, cv + i, m), c = Matrix8(y + i + 8, cu + i + 8, cv + i + 8, m);
    const __m128i planes[3] = {Bytes16(a.b, c.b), Bytes16(a.g, c.g), Bytes16(a.r, c.r)};
    for (int o = 0; o < 3; ++o) {
      __m128i out = _mm_setzero_si128();
      for (int p = 0; p < 3; ++p)
        out = _mm_or_si128(out, _mm_shuffle_epi8(planes[p], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                               kInterleave.m[o][p]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i + 16 * o), out);
    }
  }
  StoreBgr(y + i, cu + i, cv + i, d + 3 * i, n - i, m);
}
#endif

template <bool Avx2>
QUOR_ROW_LOOP void StoreRow(const std::uint8_t* __restrict y, const std::int16_t* __restrict cu,
                            const std::int16_t* __restrict cv, std::uint8_t* __restrict d, int n, YuvMatrix m) {
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (Avx2) return StoreBgrAvx2(y, cu, cv, d, n, m);
#endif
  StoreBgr(y, cu, cv, d, n, m);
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

template <bool Avx2>
QUOR_ROW_LOOP void RowPacked(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int width, YuvMatrix m,
                             RowBuffers b) {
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
  StoreRow<Avx2>(b.luma, b.cu, b.cv, dst, width, m);
}

// I420: videoconvert's fast path for it repeats each chroma sample, so do we.
template <bool Avx2>
QUOR_ROW_LOOP void RowPlanar(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u, const std::uint8_t* __restrict v,
               std::uint8_t* __restrict dst, int width, YuvMatrix m, RowBuffers b) {
  for (int k = 0; k < width / 2; ++k) {
    b.cu[2 * k] = b.cu[2 * k + 1] = std::int16_t(u[k] - 128);
    b.cv[2 * k] = b.cv[2 * k + 1] = std::int16_t(v[k] - 128);
  }
  if (width & 1) {
    b.cu[width - 1] = std::int16_t(u[width / 2] - 128);
    b.cv[width - 1] = std::int16_t(v[width / 2] - 128);
  }
  StoreRow<Avx2>(y, b.cu, b.cv, dst, width, m);
}

void RowPackedScalar(const std::uint8_t* src, std::uint8_t* dst, int width, YuvMatrix m, RowBuffers b) {
  RowPacked<false>(src, dst, width, m, b);
}
void RowPlanarScalar(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* dst,
                     int width, YuvMatrix m, RowBuffers b) {
  RowPlanar<false>(y, u, v, dst, width, m, b);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void RowPackedAvx2(const std::uint8_t* src, std::uint8_t* dst, int width,
                                                   YuvMatrix m, RowBuffers b) {
  RowPacked<true>(src, dst, width, m, b);
}
__attribute__((target("avx2"))) void RowPlanarAvx2(const std::uint8_t* y, const std::uint8_t* u,
                                                   const std::uint8_t* v, std::uint8_t* dst, int width,
                                                   YuvMatrix m, RowBuffers b) {
  RowPlanar<true>(y, u, v, dst, width, m, b);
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

void YuvRows::Reserve(int w) {
  if (w <= width) return;
  width = w;
  chroma.assign(std::size_t(w) * 2, 0);
  bytes.assign(std::size_t(w) + std::size_t(w + 1) / 2 * 2, 0);
}

void Yuy2ToBgr(const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint8_t* dst, std::ptrdiff_t dstStride,
               int width, int height, const YuvMatrix& m, YuvRows& rows) {
  if (width <= 0) return;
  rows.Reserve(width);
  const RowBuffers b{rows.bytes.data(), rows.chroma.data(), rows.chroma.data() + width, rows.bytes.data() + width,
                     rows.bytes.data() + width + (width + 1) / 2};
  const PackedRowFn rowFn = PackedRow(m);
  for (int row = 0; row < height; ++row) rowFn(src + row * srcStride, dst + row * dstStride, width, m, b);
}

void I420ToBgr(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u, std::ptrdiff_t uStride,
               const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* dst, std::ptrdiff_t dstStride, int width,
               int height, const YuvMatrix& m, YuvRows& rows) {
  if (width <= 0) return;
  rows.Reserve(width);
  const RowBuffers b{nullptr, rows.chroma.data(), rows.chroma.data() + width, nullptr, nullptr};
  // Each chroma row serves its two luma rows as it is: videoconvert does not
  // blend I420 chroma rows either.
  const PlanarRowFn rowFn = PlanarRow(m);
  for (int row = 0; row < height; ++row)
    rowFn(y + row * yStride, u + (row / 2) * uStride, v + (row / 2) * vStride, dst + row * dstStride, width, m, b);
}

}  // namespace quor::media
