// Stands in for the colour converter's fast paths: YUY2 / I420 -> BGR in plain
// C++; each row loop is built for the baseline and for AVX2, and the matrix
// carries the choice made for this CPU when it was built. At AVX2 a YUY2 row
// goes to BGR in one written-out pass (no scratch rows); I420 rows keep the
// scratch rows and a written-out matrix-and-interleave step (the compiler's
// stride-3 stores were its slowest part). Every path gives the same bytes.
#include "platform/media/YuvToBgr.h"

#include <algorithm>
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

// One pixel of a packed row, chroma upsampled as UpsampleChroma does (the
// edges of the fused row below).
inline void PackedPixel(const std::uint8_t* src, int width, int x, std::uint8_t* d, const YuvMatrix& m) {
  auto chroma = [&](int c) -> std::int32_t {
    if (x == 0 || (x == width - 1 && (width & 1) == 0)) return src[4 * (x / 2) + c] - 128;
    const int k = (x + 1) / 2;  // odd x = 2k - 1 sits between pairs k - 1 and k; even x = 2k on pair k
    const std::int32_t a = src[4 * (k - 1) + c], b = src[4 * k + c];
    if (m.cosited) return (x & 1) ? Mean(a, b) : b - 128;
    return (x & 1) ? Blend(a, b) : Blend(b, a);
  };
  const std::int32_t l = Luma(src[2 * x], m), u = chroma(1), v = chroma(3);
  d[0] = Clamp(l + m.bu * u);
  d[1] = Clamp(l - m.gu * u - m.gv * v);
  d[2] = Clamp(l + m.rv * v);
}

// The packed row's interior in one pass, 8 pairs (16 pixels) a step, each
// pair a 32-bit lane (Y0 U Y1 V). Chroma is upsampled in 16-bit lanes from
// the neighbouring pairs' words; each product x * K of the matrix is one
// pmaddwd of the 16-bit pair (x, 8x) with (K & 7, K >> 3), exact in 32 bits,
// the -128 offsets folded into the constants: the same bytes as StoreBgr.
struct PackedMasks {
  // Bytes of (B, G) and of R, as packus leaves them per 128-bit lane (even
  // pixels' values first, then odd ones'), to 24 bytes of BGR: [first 16 | last 8][from BG | from R].
  alignas(32) std::int8_t m[2][2][32];
  PackedMasks() {
    for (int half = 0; half < 2; ++half)
      for (int lane = 0; lane < 2; ++lane)
        for (int j = 0; j < 16; ++j) {
          const int o = 16 * half + j, p = o / 3, c = o % 3;
          const int at = (p & 1) * 4 + p / 2;
          const bool inRow = o < 24;
          m[half][0][16 * lane + j] = static_cast<std::int8_t>(inRow && c < 2 ? at + 8 * c : -1);
          m[half][1][16 * lane + j] = static_cast<std::int8_t>(inRow && c == 2 ? at : -1);
        }
  }
};
const PackedMasks kPacked;

struct PackedConsts {
  __m256i y, bu, gu, gv, rv;  // (K & 7, K >> 3) per 32-bit lane
  __m256i kb, kg, kr;         // rounding, mid-grey and the -128 offsets
};

__attribute__((target("avx2"))) inline __m256i CoefficientPair(std::int32_t k) {
  return _mm256_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(k >> 3) << 16) | std::uint32_t(k & 7)));
}

__attribute__((target("avx2"))) PackedConsts MakePackedConsts(const YuvMatrix& m) {
  const std::int32_t c = (128 << kShift) + kRound - 128 * m.y;
  return {CoefficientPair(m.y),          CoefficientPair(m.bu),         CoefficientPair(m.gu),
          CoefficientPair(m.gv),         CoefficientPair(m.rv),         _mm256_set1_epi32(c - 128 * m.bu),
          _mm256_set1_epi32(c + 128 * (m.gu + m.gv)), _mm256_set1_epi32(c - 128 * m.rv)};
}

// (x, 8x) from x in the low 16 bits of each lane (the high 16 bits zero).
__attribute__((target("avx2"))) inline __m256i Pair(__m256i x) { return _mm256_or_si256(x, _mm256_slli_epi32(x, 19)); }

// B, G, R of 8 pixels (one per pair lane) as 32-bit values before clamping.
struct Bgr32 {
  __m256i b, g, r;
};

__attribute__((target("avx2"))) inline Bgr32 Matrix(__m256i y, __m256i chroma, const PackedConsts& k) {
  const __m256i lum = _mm256_madd_epi16(Pair(y), k.y);
  const __m256i u = Pair(_mm256_and_si256(chroma, _mm256_set1_epi32(0xFFFF)));
  const __m256i v = Pair(_mm256_srli_epi32(chroma, 16));
  const __m256i b = _mm256_add_epi32(_mm256_add_epi32(lum, k.kb), _mm256_madd_epi16(u, k.bu));
  const __m256i g = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(lum, k.kg), _mm256_madd_epi16(u, k.gu)),
                                     _mm256_madd_epi16(v, k.gv));
  const __m256i r = _mm256_add_epi32(_mm256_add_epi32(lum, k.kr), _mm256_madd_epi16(v, k.rv));
  return {_mm256_srai_epi32(b, kShift), _mm256_srai_epi32(g, kShift), _mm256_srai_epi32(r, kShift)};
}

__attribute__((target("avx2"))) inline __m256i PackedMask(int half, int from) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(kPacked.m[half][from]));
}

// Pairs k0 .. k0 + 7 of `src` to 48 bytes at `d`; reads pairs k0 - 1 .. k0 + 8.
template <bool Cosited>
__attribute__((target("avx2"))) inline void PackedStep(const std::uint8_t* src, std::uint8_t* d, const PackedConsts& k) {
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i c = _mm256_srli_epi16(w, 8);  // 16-bit lanes: U, V of each pair
  const __m256i right = _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4)), 8);
  __m256i even, odd;
  if constexpr (Cosited) {
    even = c;
    odd = _mm256_avg_epu16(c, right);  // (a + b + 1) >> 1
  } else {
    const __m256i left = _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src - 4)), 8);
    const __m256i near3 = _mm256_add_epi16(_mm256_add_epi16(c, _mm256_slli_epi16(c, 1)), _mm256_set1_epi16(2));
    even = _mm256_srli_epi16(_mm256_add_epi16(near3, left), 2);
    odd = _mm256_srli_epi16(_mm256_add_epi16(near3, right), 2);
  }
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const Bgr32 e = Matrix(_mm256_and_si256(w, lowByte), even, k);
  const Bgr32 o = Matrix(_mm256_and_si256(_mm256_srli_epi32(w, 16), lowByte), odd, k);
  const __m256i bg = _mm256_packus_epi16(_mm256_packs_epi32(e.b, o.b), _mm256_packs_epi32(e.g, o.g));
  const __m256i r16 = _mm256_packs_epi32(e.r, o.r);
  const __m256i rr = _mm256_packus_epi16(r16, r16);
  const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(bg, PackedMask(0, 0)), _mm256_shuffle_epi8(rr, PackedMask(0, 1)));
  const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(bg, PackedMask(1, 0)), _mm256_shuffle_epi8(rr, PackedMask(1, 1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(first));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_castsi256_si128(last));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm256_extracti128_si256(first, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(last, 1));
}

// A packed row: the first pair and what lies past the last whole step pixel
// by pixel, the rest in steps (the last step may overlap the one before:
// it writes the same bytes again). Loads stay within the row.
template <bool Cosited>
__attribute__((target("avx2"))) void PackedRowFused(const std::uint8_t* src, std::uint8_t* dst, int width,
                                                    const YuvMatrix& m, const PackedConsts& k) {
  const int chroma = (width + 1) / 2;
  const int lastStep = chroma - 9;  // the step at k0 reads pair k0 + 8, which must not be the last
  int interiorEnd = 1;  // pixels before 2 * interiorEnd .. are done by steps
  if (lastStep >= 1) {
    const std::uint8_t* s = src + 4;
    std::uint8_t* d = dst + 6;
    for (const std::uint8_t* end = src + 4 * lastStep; s < end; s += 32, d += 48) PackedStep<Cosited>(s, d, k);
    PackedStep<Cosited>(src + 4 * lastStep, dst + 6 * lastStep, k);
    interiorEnd = lastStep + 8;
  }
  const int first = lastStep >= 1 ? 2 : 0;
  for (int x = 0; x < first; ++x) PackedPixel(src, width, x, dst + 3 * x, m);
  for (int x = lastStep >= 1 ? 2 * interiorEnd : first; x < width; ++x) PackedPixel(src, width, x, dst + 3 * x, m);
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

__attribute__((target("avx2"))) void RowPlanarAvx2(const std::uint8_t* y, const std::uint8_t* u,
                                                   const std::uint8_t* v, std::uint8_t* dst, int width,
                                                   YuvMatrix m, RowBuffers b) {
  RowPlanar<true>(y, u, v, dst, width, m, b);
}
#endif

using PlanarRowFn = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int,
                             YuvMatrix, RowBuffers);

#if defined(__x86_64__) || defined(__i386__)
// Each factor's K >> 3 must fit 16 bits for the fused row's products.
bool FitsPackedRow(const YuvMatrix& m) {
  for (const std::int32_t k : {m.y, m.bu, m.gu, m.gv, m.rv})
    if (k < -(1 << 18) || k >= (1 << 18)) return false;
  return true;
}

template <bool Cosited>
__attribute__((target("avx2"))) void Yuy2FramesAvx2(const std::uint8_t* src, std::ptrdiff_t srcStride,
                                                    std::uint8_t* dst, std::ptrdiff_t dstStride, int width,
                                                    int height, const YuvMatrix& m) {
  const PackedConsts k = MakePackedConsts(m);
  for (int row = 0; row < height; ++row)
    PackedRowFused<Cosited>(src + row * srcStride, dst + row * dstStride, width, m, k);
}
#endif

PlanarRowFn PlanarRow(const YuvMatrix& m) {
#if defined(__x86_64__) || defined(__i386__)
  if (m.level >= pixels::CpuLevel::kAvx2) return &RowPlanarAvx2;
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
  m.level = pixels::BestCpuLevel();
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
#if defined(__x86_64__) || defined(__i386__)
  if (m.level >= pixels::CpuLevel::kAvx2 && FitsPackedRow(m))
    return m.cosited ? Yuy2FramesAvx2<true>(src, srcStride, dst, dstStride, width, height, m)
                     : Yuy2FramesAvx2<false>(src, srcStride, dst, dstStride, width, height, m);
#endif
  for (int row = 0; row < height; ++row) RowPackedScalar(src + row * srcStride, dst + row * dstStride, width, m, b);
}

pixels::PixelRect YuvPartFor(const pixels::PixelRect& asked, int width, int height) {
  const int x0 = std::max(0, (asked.x - 2) & ~1), y0 = asked.y & ~1;
  const int x1 = std::min(width, (asked.x + asked.width + 3) & ~1);
  const int y1 = std::min(height, (asked.y + asked.height + 1) & ~1);
  return {x0, y0, x1 - x0, y1 - y0};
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
