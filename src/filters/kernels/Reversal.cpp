// Reversal kernel: tables built on a format or settings change, one fused pass per frame.
#include "filters/kernels/Reversal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUOR_KERNELS_X86 1
// No -m flags for the whole build: the SIMD loops carry their instruction
// set and are picked at run time from what the CPU reports.
#define QUOR_SSSE3 __attribute__((target("ssse3")))
#define QUOR_AVX2 __attribute__((target("avx2")))
#endif

namespace quor::kernels {
namespace {

constexpr int kMaxMosaicWidth = 255;  // keeps a band's column sums within 16 bits (255 x 255)
constexpr int kMaxZoomFactor = 4;
constexpr int kAverageShift = 40;     // exact rounded division for sums up to 255 x 255 x 255
constexpr int kChunk = 16;            // output bytes per shuffle of the horizontal zoom
constexpr std::size_t kPad = 64;      // spare bytes after each scratch row for whole-vector loops
constexpr std::uint8_t kSignFlip = 0x80;

// Sample positions of n output pixels on an axis of n pixels zoomed by z about
// its centre: lower sample index and the 1/256 weight of the one above it.
void ZoomAxis(int n, int z, std::vector<int>& lower, std::vector<std::uint16_t>& weight) {
  lower.resize(n);
  weight.resize(n);
  for (int o = 0; o < n; ++o) {
    double pos = n / 2.0 + (o + 0.5 - n / 2.0) / z - 0.5;
    pos = std::clamp(pos, 0.0, static_cast<double>(n - 1));
    int i = static_cast<int>(std::floor(pos));
    int f = static_cast<int>(std::lround((pos - i) * 256));
    if (f == 256) {
      ++i;
      f = 0;
    }
    if (i >= n - 1) {
      i = n - 1;
      f = 0;
    }
    lower[o] = i;
    weight[o] = static_cast<std::uint16_t>(f);
  }
}

std::uint64_t Reciprocal(std::uint64_t n) { return ((std::uint64_t{1} << kAverageShift) + n - 1) / n; }

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The zoom's blend, (a (256 - f) + b f + 128) / 256, on plain byte values.
inline unsigned Blend(unsigned a, unsigned b, unsigned f) { return (a * (256 - f) + b * f + 128) >> 8; }

// The byte pair (256 - f, f) that pmaddubsw multiplies a (left, right) pair
// by. f = 0 would need 256, so it is (128, 128) on a pair of the same sample.
inline std::uint16_t WeightPair(unsigned f) {
  return static_cast<std::uint16_t>(f ? (256 - f) | (f << 8) : 0x8080);
}

// Asks for a row's cache lines ahead of use. Mirrored rows are read from
// their end, which the hardware's stream prefetch follows less well than a
// forward walk; touching a row two ahead forwards first keeps the mirror at
// the memory floor.
inline void PrefetchRow(const std::uint8_t* row, std::size_t bytes) {
  for (std::size_t o = 0; o < bytes; o += 64) __builtin_prefetch(row + o, 1);
}

template <int Bpp>
inline void CopyPixel(std::uint8_t* d, const std::uint8_t* s) {
  std::memcpy(d, s, Bpp);
}

// dst[x] = src[width - 1 - x]; the buffers do not overlap.
template <int Bpp>
void ReverseCopy(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int width) {
  const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(width - 1) * Bpp;
  for (int x = 0; x < width; ++x, s -= Bpp, dst += Bpp) CopyPixel<Bpp>(dst, s);
}

template <int Bpp>
void ReverseInPlace(std::uint8_t* row, int width) {
  std::uint8_t* a = row;
  std::uint8_t* b = row + static_cast<std::ptrdiff_t>(width - 1) * Bpp;
  for (; a < b; a += Bpp, b -= Bpp) {
    std::uint8_t t[Bpp];
    CopyPixel<Bpp>(t, a);
    CopyPixel<Bpp>(a, b);
    CopyPixel<Bpp>(b, t);
  }
}

// --- Scalar rows (any CPU; the reference the SIMD rows must equal) ---

// Scaled bytes are stored as value - 128.
template <int Bpp>
void ScaleRowScalar(const std::uint8_t* src, std::uint8_t* dst, int width, const std::int32_t* offsets,
                    const std::uint16_t* weights) {
  for (int x = 0; x < width; ++x, dst += Bpp) {
    const std::uint8_t* p = src + offsets[x];
    for (int c = 0; c < Bpp; ++c)
      dst[c] = static_cast<std::uint8_t>(Blend(p[c], p[c + Bpp], weights[x]) ^ kSignFlip);
  }
}

void LerpRowScalar(const std::uint8_t* u, const std::uint8_t* l, unsigned f, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(Blend(u[i] ^ kSignFlip, l[i] ^ kSignFlip, f));
}

void LerpAccumulateRowScalar(const std::uint8_t* u, const std::uint8_t* l, unsigned f, std::uint16_t* sums,
                             std::size_t n, bool first) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned v = Blend(u[i] ^ kSignFlip, l[i] ^ kSignFlip, f);
    sums[i] = static_cast<std::uint16_t>((first ? 0 : sums[i]) + v);
  }
}

// sums (+)= row, for a band of at most 255 rows (the sums stay within 16 bits).
void AccumulateRowScalar(const std::uint8_t* row, std::uint16_t* sums, std::size_t n, bool first) {
  if (first) {
    for (std::size_t i = 0; i < n; ++i) sums[i] = row[i];
  } else {
    for (std::size_t i = 0; i < n; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + row[i]);
  }
}

// One block's sums per byte of a pixel: `count` pixels from `p` (Bpp sums each).
template <int Bpp>
void BlockSumScalar(const std::uint16_t* p, int count, std::uint32_t* s) {
  for (int c = 0; c < Bpp; ++c) s[c] = 0;
  for (int x = 0; x < count; ++x, p += Bpp)
    for (int c = 0; c < Bpp; ++c) s[c] += p[c];
}

template <int Bpp>
void FillBlocksScalar(std::uint8_t* row, int width, int block, const std::uint8_t* averages) {
  for (int xs = 0, bx = 0; xs < width; xs += block, ++bx) {
    const int xe = std::min(xs + block, width);
    for (int x = xs; x < xe; ++x) CopyPixel<Bpp>(row + static_cast<std::size_t>(x) * Bpp, averages + bx * Bpp);
  }
}

#ifdef QUOR_KERNELS_X86
// --- SSSE3 rows: 16 bytes a step ---
//
// Blends use pmaddubsw on interleaved (left, right) byte pairs: the samples
// are taken as value - 128 (signed), the weights (256 - f, f) are unsigned,
// and (256 - f) l + f r stays within 16 bits, so nothing saturates. pmulhrsw
// by 128 is then (sum + 128) >> 8 arithmetic: the blend, as value - 128.
// Mosaic sums add these value - 128 terms and start at 128 x the band's rows.

// The column tables of a pair of chunks (chunk k is the half k & 1 of
// pattern pairPattern[k / 2]): 32 bytes each of the low and high shuffles,
// then of the low and high weights.
constexpr std::size_t kPatternBytes = 8 * kChunk;

QUOR_SSSE3 void ScaleRowSsse3(const std::uint8_t* src, std::uint8_t* dst, int chunks, const std::int32_t* base,
                              const std::int32_t* pairPattern, const std::uint8_t* patterns) {
  const __m128i round = _mm_set1_epi16(128);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(kSignFlip));
  for (int k = 0; k < chunks; ++k) {
    const std::size_t t = static_cast<std::size_t>(k) * kChunk;
    const std::uint8_t* p = patterns + pairPattern[k >> 1] + (k & 1) * kChunk;
    auto table = [p](int i) QUOR_SSSE3 { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * kChunk * i)); };
    const __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[k])), flip);
    const __m128i lo = _mm_shuffle_epi8(s, table(0));
    const __m128i hi = _mm_shuffle_epi8(s, table(1));
    const __m128i a = _mm_maddubs_epi16(table(2), lo);
    const __m128i b = _mm_maddubs_epi16(table(3), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + t),
                     _mm_packs_epi16(_mm_mulhrs_epi16(a, round), _mm_mulhrs_epi16(b, round)));
  }
}

// Vertical blend of 16 bytes: the low and high 8 as 16-bit value - 128.
QUOR_SSSE3 inline void Blend16(const std::uint8_t* u, const std::uint8_t* l, __m128i w, __m128i& lo, __m128i& hi) {
  const __m128i round = _mm_set1_epi16(128);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
  lo = _mm_mulhrs_epi16(_mm_maddubs_epi16(w, _mm_unpacklo_epi8(a, b)), round);
  hi = _mm_mulhrs_epi16(_mm_maddubs_epi16(w, _mm_unpackhi_epi8(a, b)), round);
}

// The output row is the frame's: no store passes its end. The inputs are
// scratch rows, so the last step may redo bytes already written.
QUOR_SSSE3 void LerpRowSsse3(const std::uint8_t* u, const std::uint8_t* l, unsigned f, std::uint8_t* out,
                             std::size_t n) {
  if (n < 16) return LerpRowScalar(u, l, f, out, n);
  const __m128i w = _mm_set1_epi16(static_cast<short>(WeightPair(f)));
  const __m128i flip = _mm_set1_epi8(static_cast<char>(kSignFlip));
  for (std::size_t i = 0;; i += 16) {
    if (i + 16 > n) i = n - 16;
    __m128i lo, hi;
    Blend16(u + i, l + i, w, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(_mm_packs_epi16(lo, hi), flip));
    if (i + 16 == n) break;
  }
}

// Sums and scaled rows are padded: whole steps past n touch only padding.
QUOR_SSSE3 void LerpAccumulateRowSsse3(const std::uint8_t* u, const std::uint8_t* l, unsigned f, std::uint16_t* sums,
                                       std::size_t n, bool first, int bandRows) {
  const __m128i w = _mm_set1_epi16(static_cast<short>(WeightPair(f)));
  const __m128i start = _mm_set1_epi16(static_cast<short>(128 * bandRows));
  for (std::size_t i = 0; i < n; i += 16) {
    __m128i lo, hi;
    Blend16(u + i, l + i, w, lo, hi);
    __m128i* s = reinterpret_cast<__m128i*>(sums + i);
    lo = _mm_add_epi16(lo, first ? start : _mm_loadu_si128(s));
    hi = _mm_add_epi16(hi, first ? start : _mm_loadu_si128(s + 1));
    _mm_storeu_si128(s, lo);
    _mm_storeu_si128(s + 1, hi);
  }
}

// Block rows are padded: a block's whole-vector stores may run into the
// next block (written after it) or the padding.
template <int Bpp>
QUOR_SSSE3 void FillBlocksSsse3(std::uint8_t* row, int width, int block, const std::uint8_t* averages) {
  const int blocks = (width + block - 1) / block;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * Bpp;
  for (int bx = 0; bx < blocks; ++bx) {
    std::uint32_t px = 0;
    std::memcpy(&px, averages + bx * Bpp, Bpp);
    const std::size_t start = static_cast<std::size_t>(bx) * block * Bpp;
    const std::size_t blockBytes = std::min(static_cast<std::size_t>(block) * Bpp, rowBytes - start);
    std::uint8_t* d = row + start;
    if constexpr (Bpp == 4) {
      const __m128i v = _mm_set1_epi32(static_cast<int>(px));
      for (std::size_t o = 0; o < blockBytes; o += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), v);
    } else {
      // 16 bytes hold 5 1/3 pixels: three phases repeat every 48 bytes.
      const __m128i p = _mm_cvtsi32_si128(static_cast<int>(px));
      const __m128i v0 = _mm_shuffle_epi8(p, _mm_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0));
      const __m128i v1 = _mm_shuffle_epi8(p, _mm_setr_epi8(1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1));
      const __m128i v2 = _mm_shuffle_epi8(p, _mm_setr_epi8(2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2));
      for (std::size_t o = 0; o < blockBytes; o += 48) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o + 16), v1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o + 32), v2);
      }
    }
  }
}

// --- AVX2 rows: 32 bytes a step, each 128-bit lane as in SSSE3 ---

// Two chunks a step, chunk k in the low lane and k + 1 in the high lane,
// with the tables of their pattern p.
QUOR_AVX2 inline void ScaleStepAvx2(const std::uint8_t* src, std::uint8_t* dst, int k, const std::int32_t* base,
                                    const std::uint8_t* p) {
  const std::size_t t = static_cast<std::size_t>(k) * kChunk;
  auto table = [p](int i) QUOR_AVX2 { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * kChunk * i)); };
  const __m256i s = _mm256_xor_si256(
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[k]))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[k + 1])), 1),
      _mm256_set1_epi8(static_cast<char>(kSignFlip)));
  const __m256i lo = _mm256_shuffle_epi8(s, table(0));
  const __m256i hi = _mm256_shuffle_epi8(s, table(1));
  const __m256i a = _mm256_maddubs_epi16(table(2), lo);
  const __m256i b = _mm256_maddubs_epi16(table(3), hi);
  const __m256i round = _mm256_set1_epi16(128);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + t),
                      _mm256_packs_epi16(_mm256_mulhrs_epi16(a, round), _mm256_mulhrs_epi16(b, round)));
}

QUOR_AVX2 void ScaleRowAvx2(const std::uint8_t* src, std::uint8_t* dst, int chunks, const std::int32_t* base,
                            const std::int32_t* pairPattern, const std::uint8_t* patterns) {
  for (int k = 0; k < chunks; k += 4) {  // the tables hold a multiple of four chunks
    ScaleStepAvx2(src, dst, k, base, patterns + pairPattern[k >> 1]);
    ScaleStepAvx2(src, dst, k + 2, base, patterns + pairPattern[(k >> 1) + 1]);
  }
}

// Vertical blends of 32 bytes: the (upper, lower) byte pairs, and from them
// the blend as 16-bit value - 128, in unpack order: lo = bytes 0-7 and
// 16-23, hi = bytes 8-15 and 24-31. Rows that share both scaled rows (most
// consecutive rows when zooming) share the pairs.
struct Pairs32 {
  __m256i lo, hi;
};

QUOR_AVX2 inline Pairs32 LoadPairs32(const std::uint8_t* u, const std::uint8_t* l) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l));
  return {_mm256_unpacklo_epi8(a, b), _mm256_unpackhi_epi8(a, b)};
}

QUOR_AVX2 inline __m256i SignedBlend(__m256i pairs, __m256i w) {
  return _mm256_mulhrs_epi16(_mm256_maddubs_epi16(w, pairs), _mm256_set1_epi16(128));
}

// Back in byte order as plain values.
QUOR_AVX2 inline void StoreBlend32(const Pairs32& p, __m256i w, std::uint8_t* out) {
  const __m256i v = _mm256_packs_epi16(SignedBlend(p.lo, w), SignedBlend(p.hi, w));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(kSignFlip))));
}

template <bool Two>
QUOR_AVX2 inline void LerpStep32(const std::uint8_t* u, const std::uint8_t* l, __m256i w1, __m256i w2,
                                 std::uint8_t* out1, std::uint8_t* out2, std::size_t i) {
  const Pairs32 p = LoadPairs32(u + i, l + i);
  StoreBlend32(p, w1, out1 + i);
  if constexpr (Two) StoreBlend32(p, w2, out2 + i);
}

// One output row, or (Two) a second one from the same scaled rows with its
// own weight. The outputs are frame rows: no store passes their end; the
// inputs are scratch rows, so the last step may redo bytes already written.
template <bool Two>
QUOR_AVX2 void LerpRowsAvx2(const std::uint8_t* u, const std::uint8_t* l, unsigned f1, unsigned f2,
                            std::uint8_t* out1, std::uint8_t* out2, std::size_t n) {
  const __m256i w1 = _mm256_set1_epi16(static_cast<short>(WeightPair(f1)));
  const __m256i w2 = _mm256_set1_epi16(static_cast<short>(WeightPair(f2)));
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) LerpStep32<Two>(u, l, w1, w2, out1, out2, i);
  if (i < n) LerpStep32<Two>(u, l, w1, w2, out1, out2, n - 32);
}

QUOR_AVX2 void LerpRowAvx2(const std::uint8_t* u, const std::uint8_t* l, unsigned f, std::uint8_t* out,
                           std::size_t n) {
  if (n < 32) return LerpRowSsse3(u, l, f, out, n);
  LerpRowsAvx2<false>(u, l, f, f, out, out, n);
}

// Sums are kept in unpack order (per 32 bytes: 0-7, 16-23, 8-15, 24-31)
// while a band accumulates; the band's last rows store them in column order.
template <bool Last>
QUOR_AVX2 inline void StoreSums(std::uint16_t* sums, __m256i lo, __m256i hi) {
  __m256i* s = reinterpret_cast<__m256i*>(sums);
  if constexpr (Last) {
    _mm256_storeu_si256(s, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(s + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
  } else {
    _mm256_storeu_si256(s, lo);
    _mm256_storeu_si256(s + 1, hi);
  }
}

// One or two blended rows (Rows = 1, 2, or 3 for two rows that blend the
// same scaled rows) added to the band's sums.
template <bool First, bool Last, int Rows>
QUOR_AVX2 void LerpAccumulateAvx2(const std::uint8_t* u1, const std::uint8_t* l1, unsigned f1, const std::uint8_t* u2,
                                  const std::uint8_t* l2, unsigned f2, std::uint16_t* sums, std::size_t n,
                                  int bandRows) {
  const __m256i w1 = _mm256_set1_epi16(static_cast<short>(WeightPair(f1)));
  const __m256i w2 = _mm256_set1_epi16(static_cast<short>(WeightPair(f2)));
  const __m256i start = _mm256_set1_epi16(static_cast<short>(128 * bandRows));
  for (std::size_t i = 0; i < n; i += 32) {
    const Pairs32 p = LoadPairs32(u1 + i, l1 + i);
    __m256i lo = SignedBlend(p.lo, w1), hi = SignedBlend(p.hi, w1);
    if constexpr (Rows > 1) {
      const Pairs32 q = Rows == 3 ? p : LoadPairs32(u2 + i, l2 + i);
      lo = _mm256_add_epi16(lo, SignedBlend(q.lo, w2));
      hi = _mm256_add_epi16(hi, SignedBlend(q.hi, w2));
    }
    const __m256i* s = reinterpret_cast<const __m256i*>(sums + i);
    lo = _mm256_add_epi16(lo, First ? start : _mm256_loadu_si256(s));
    hi = _mm256_add_epi16(hi, First ? start : _mm256_loadu_si256(s + 1));
    StoreSums<Last>(sums + i, lo, hi);
  }
}

// One or two frame rows added to the sums (two rows as byte pairs summed by
// pmaddubsw); the bytes after the last whole 32 go in column order, as the
// frame row may end there.
template <bool First, bool Last, bool Two>
QUOR_AVX2 void AccumulateAvx2(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t* sums, std::size_t n) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    __m256i lo, hi;
    if constexpr (Two) {
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), ones);
      hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), ones);
    } else {
      lo = _mm256_unpacklo_epi8(va, zero);
      hi = _mm256_unpackhi_epi8(va, zero);
    }
    const __m256i* s = reinterpret_cast<const __m256i*>(sums + i);
    if constexpr (!First) {
      lo = _mm256_add_epi16(lo, _mm256_loadu_si256(s));
      hi = _mm256_add_epi16(hi, _mm256_loadu_si256(s + 1));
    }
    StoreSums<Last>(sums + i, lo, hi);
  }
  for (; i < n; ++i)
    sums[i] = static_cast<std::uint16_t>((First ? 0 : sums[i]) + a[i] + (Two ? b[i] : 0));
}

// Up to kGroupRows frame rows added to the sums in one walk along them, the
// sums held in registers across the rows: one load and store of the sums per
// group instead of one per two rows. Same order rules as AccumulateAvx2.
constexpr int kGroupRows = 8;

template <bool First, bool Last, int Count>
QUOR_AVX2 void AccumulateGroupAvx2(const std::uint8_t* const* rows, std::uint16_t* sums, std::size_t n) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i lo, hi;
    if constexpr (First) {
      lo = hi = zero;
    } else {
      lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
      hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i) + 1);
    }
    for (int r = 0; r + 2 <= Count; r += 2) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + i));
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r + 1] + i));
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), ones));
      hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), ones));
    }
    if constexpr (Count & 1) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[Count - 1] + i));
      lo = _mm256_add_epi16(lo, _mm256_unpacklo_epi8(va, zero));
      hi = _mm256_add_epi16(hi, _mm256_unpackhi_epi8(va, zero));
    }
    StoreSums<Last>(sums + i, lo, hi);
  }
  for (; i < n; ++i) {
    unsigned v = First ? 0 : sums[i];
    for (int r = 0; r < Count; ++r) v += rows[r][i];
    sums[i] = static_cast<std::uint16_t>(v);
  }
}

using AccumulateGroupFn = void (*)(const std::uint8_t* const*, std::uint16_t*, std::size_t);

template <bool First, bool Last, int... C>
constexpr std::array<AccumulateGroupFn, sizeof...(C)> AccumulateGroupTable(std::integer_sequence<int, C...>) {
  return {AccumulateGroupAvx2<First, Last, C + 1>...};
}

// [first][last][rows - 1]
constexpr std::array<AccumulateGroupFn, kGroupRows> kAccumulateGroups[2][2] = {
    {AccumulateGroupTable<false, false>(std::make_integer_sequence<int, kGroupRows>{}),
     AccumulateGroupTable<false, true>(std::make_integer_sequence<int, kGroupRows>{})},
    {AccumulateGroupTable<true, false>(std::make_integer_sequence<int, kGroupRows>{}),
     AccumulateGroupTable<true, true>(std::make_integer_sequence<int, kGroupRows>{})}};

// One block's sums per byte of a pixel (lanes 0 .. Bpp - 1), widened to 32
// bits, two pixels a load. W is the block width when known at compile time
// (small blocks, where the loop would cost more than the sums), else 0. The
// sums row is padded, so the loads may read past the block's last pixel;
// those lanes are dropped.
QUOR_AVX2 inline __m256i Pixels2(const std::uint16_t* q) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}

template <int Bpp, int W>
QUOR_AVX2 inline __m128i BlockSumAvx2(const std::uint16_t* p, int count) {
  const int n = W ? W : count;
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  const std::uint16_t* const end4 = p + (n & ~3) * Bpp;
  for (; p != end4; p += 4 * Bpp) {
    acc0 = _mm256_add_epi32(acc0, Pixels2(p));
    acc1 = _mm256_add_epi32(acc1, Pixels2(p + 2 * Bpp));
  }
  if (n & 2) {
    acc0 = _mm256_add_epi32(acc0, Pixels2(p));
    p += 2 * Bpp;
  }
  const __m256i acc = _mm256_add_epi32(acc0, acc1);
  __m128i s;
  if constexpr (Bpp == 4) {
    s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  } else {  // lanes 0-2 hold the even pixels, lanes 3-5 the odd ones
    const __m256i odd = _mm256_permutevar8x32_epi32(acc, _mm256_setr_epi32(3, 4, 5, 7, 7, 7, 7, 7));
    s = _mm256_castsi256_si128(_mm256_add_epi32(acc, odd));
  }
  if (n & 1) s = _mm_add_epi32(s, _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  return s;
}

// Rounded block average in double precision: (s + n/2) and 1/n are exact
// or within 2^-53, so (s + n/2) / n lands within 2^-43 of its true value,
// and adding 2^-20 before truncating gives the exact floor (a non-integer
// quotient is at least 1/n >= 1/65025 from the next integer). Returns the
// average pixel in the low bytes and writes 4 bytes; for 3-byte pixels the
// fourth is the next block's (written after) or a spare byte.
QUOR_AVX2 inline __m128i StoreAverage(__m128i sum, __m128i half, __m256d inverse, std::uint8_t* out) {
  const __m256d q = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_add_epi32(sum, half)), inverse),
                                  _mm256_set1_pd(1.0 / (1 << 20)));
  const __m128i v = _mm256_cvttpd_epi32(q);
  const __m128i px = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
  const int bytes = _mm_cvtsi128_si32(px);
  std::memcpy(out, &bytes, 4);
  return px;
}

// One block's bytes of the block row filled with its pixel. Whole-vector
// stores may run into the next block (filled after it) or the row's padding.
template <int Bpp>
QUOR_AVX2 inline void FillBlockAvx2(__m128i px, std::uint8_t* d, std::size_t bytes) {
  if constexpr (Bpp == 4) {
    const __m256i v = _mm256_broadcastd_epi32(px);
    for (std::size_t o = 0; o < bytes; o += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + o), v);
  } else {
    // 16 bytes hold 5 1/3 pixels: three phases, in turn.
    __m128i v0 = _mm_shuffle_epi8(px, _mm_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0));
    __m128i v1 = _mm_shuffle_epi8(px, _mm_setr_epi8(1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1));
    __m128i v2 = _mm_shuffle_epi8(px, _mm_setr_epi8(2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2));
    for (std::size_t o = 0; o < bytes; o += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), v0);
      const __m128i t = v0;
      v0 = v1, v1 = v2, v2 = t;
    }
  }
}

// Output block bx covers columns [bx w, bx w + w); mirrored, it reads the
// source columns [width - bx w - w, width - bx w). The edge block (if any)
// is the last output block, at the source's left edge when mirrored. Fills
// the block row too when one is given.
template <int Bpp, int W>
QUOR_AVX2 void AverageBandAvx2(const std::uint16_t* sums, int width, int block, int rows, bool mirrored,
                               std::uint8_t* averages, std::uint8_t* fill) {
  const int fullBlocks = width / block;
  const int lastWidth = width - fullBlocks * block;
  const __m256d inverse = _mm256_set1_pd(1.0 / (static_cast<double>(block) * rows));
  const __m128i half = _mm_set1_epi32(block * rows / 2);
  const std::size_t blockBytes = static_cast<std::size_t>(block) * Bpp;
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(block) * Bpp * (mirrored ? -1 : 1);
  const std::uint16_t* p = mirrored ? sums + static_cast<std::ptrdiff_t>(width - block) * Bpp : sums;
  for (int bx = 0; bx < fullBlocks; ++bx, p += step) {
    const __m128i px = StoreAverage(BlockSumAvx2<Bpp, W>(p, block), half, inverse, averages + bx * Bpp);
    if (fill) FillBlockAvx2<Bpp>(px, fill + bx * blockBytes, W ? static_cast<std::size_t>(W) * Bpp : blockBytes);
  }
  if (lastWidth) {
    const __m128i px =
        StoreAverage(BlockSumAvx2<Bpp, 0>(mirrored ? sums : p, lastWidth), _mm_set1_epi32(lastWidth * rows / 2),
                     _mm256_set1_pd(1.0 / (static_cast<double>(lastWidth) * rows)), averages + fullBlocks * Bpp);
    if (fill) FillBlockAvx2<Bpp>(px, fill + fullBlocks * blockBytes, static_cast<std::size_t>(lastWidth) * Bpp);
  }
}

using AverageBandFn = void (*)(const std::uint16_t*, int, int, int, bool, std::uint8_t*, std::uint8_t*);

template <int Bpp, int... W>
constexpr std::array<AverageBandFn, sizeof...(W)> AverageBandTable(std::integer_sequence<int, W...>) {
  return {AverageBandAvx2<Bpp, W>...};
}

// Blocks up to 16 wide get a version with the width built in.
constexpr int kFixedBlockWidths = 17;

template <int Bpp>
AverageBandFn AverageBandFor(int block) {
  static constexpr auto kTable = AverageBandTable<Bpp>(std::make_integer_sequence<int, kFixedBlockWidths>{});
  return kTable[block < kFixedBlockWidths ? block : 0];
}
#endif  // QUOR_KERNELS_X86

}  // namespace

int NormalizeMosaicWidth(int width) { return width < 2 ? 0 : std::min(width, kMaxMosaicWidth); }

int ClampZoomFactor(int factor) { return std::clamp(factor, 1, kMaxZoomFactor); }

void ReversalKernel::Configure(int bytesPerPixel, int width, int height, const ReversalSettings& settings) {
  ReversalSettings s = settings;
  s.mosaicWidth = NormalizeMosaicWidth(s.mosaicWidth);
  s.zoomFactor = ClampZoomFactor(s.zoomFactor);
  const pixels::CpuLevel level = pixels::BestCpuLevel();
  if (bytesPerPixel == m_bpp && width == m_width && height == m_height && s == m_settings && level == m_level) return;
  m_bpp = bytesPerPixel;
  m_width = std::max(0, width);
  m_height = std::max(0, height);
  m_settings = s;
  m_level = level;
  BuildTables();
}

bool ReversalKernel::IsIdentity() const {
  return !m_settings.verticalFlip && !m_settings.horizontalFlip && m_settings.mosaicWidth == 0 &&
         m_settings.zoomFactor == 1;
}

void ReversalKernel::BuildTables() {
  const int w = m_width, h = m_height, bpp = m_bpp;
  m_source = {0, 0, w, h};
  if (w <= 0 || h <= 0 || (bpp != 3 && bpp != 4)) return;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * bpp;
  m_rowBytes = rowBytes;
  m_rowBuffer.resize(rowBytes);

  if (m_settings.zoomFactor > 1) {
    std::vector<int> xs, ys;
    std::vector<std::uint16_t> xf, yf;
    ZoomAxis(w, m_settings.zoomFactor, xs, xf);
    ZoomAxis(h, m_settings.zoomFactor, ys, yf);
    m_regionX = *std::min_element(xs.begin(), xs.end());
    m_regionY = *std::min_element(ys.begin(), ys.end());
    // Each output sample reads its lower sample and the next one (with a
    // weight of 0 at most); the flips only mirror which output reads which.
    const int lastX = std::min(w - 1, *std::max_element(xs.begin(), xs.end()) + 1);
    const int lastY = std::min(h - 1, *std::max_element(ys.begin(), ys.end()) + 1);
    m_source = {m_regionX, m_regionY, lastX + 1 - m_regionX, lastY + 1 - m_regionY};
    m_colOffset.resize(w);
    m_colWeight.resize(w);
    for (int x = 0; x < w; ++x) {
      const int src = m_settings.horizontalFlip ? w - 1 - x : x;
      m_colOffset[x] = (xs[src] - m_regionX) * bpp;
      m_colWeight[x] = xf[src];
    }
    m_rowIndex.resize(h);
    m_rowWeight.resize(h);
    for (int y = 0; y < h; ++y) {
      const int src = m_settings.verticalFlip ? h - 1 - y : y;
      m_rowIndex[y] = ys[src] - m_regionY;
      m_rowWeight[y] = yf[src];
    }
    for (auto& row : m_scaled) row.assign(RoundUp(rowBytes, 4 * kChunk) + kPad, 0);
    for (int& row : m_scaledRow) row = -1;
    BuildChunks();
    // Bytes a scaled row reads from its region row's start: the last
    // sample pair, or the last chunk's 16-byte window.
    m_reach = 0;
    for (int x = 0; x < w; ++x) m_reach = std::max<std::size_t>(m_reach, m_colOffset[x] + 2 * bpp);
    if (m_chunked)
      for (std::int32_t base : m_chunkBase) m_reach = std::max<std::size_t>(m_reach, base + kChunk);
    m_edgeRow.assign(m_reach + kPad, 0);
  }

  if (m_settings.mosaicWidth >= 2) {
    const int block = m_settings.mosaicWidth;
    const std::size_t blocks = static_cast<std::size_t>((w + block - 1) / block);
    const std::size_t bands = static_cast<std::size_t>((h + block - 1) / block);
    m_sums.assign(RoundUp(rowBytes, 32) + kPad, 0);
    m_blockRow.assign(rowBytes + kPad, 0);
    m_averages.assign(bands * blocks * bpp + 4, 0);  // 3-byte pixels are written 4 bytes at a time
  }
}

void ReversalKernel::Process(const pixels::FrameView& frame) {
  if (IsIdentity() || frame.width != m_width || frame.height != m_height || !frame.data) return;
  if (m_settings.zoomFactor > 1) {
    // The zoom reads rows it would overwrite: work from a copy.
    m_copy.resize(m_rowBytes * static_cast<std::size_t>(m_height));
    const pixels::FrameView copy{m_copy.data(), m_width, m_height, static_cast<std::ptrdiff_t>(m_rowBytes)};
    for (int y = 0; y < m_height; ++y) std::memcpy(copy.Row(y), frame.Row(y), m_rowBytes);
    return Process(copy, frame);
  }
  if (m_bpp == 3)
    InPlace<3>(frame);
  else if (m_bpp == 4)
    InPlace<4>(frame);
}

void ReversalKernel::Process(const pixels::FrameView& src, const pixels::FrameView& dst) {
  if (src.data == dst.data) return Process(dst);
  if (dst.width != m_width || dst.height != m_height || src.width != m_width || src.height != m_height || !src.data ||
      !dst.data)
    return;
  if (m_settings.zoomFactor == 1) {
    for (int y = 0; y < m_height; ++y) std::memcpy(dst.Row(y), src.Row(y), m_rowBytes);
    return Process(dst);
  }
  if (m_bpp == 3)
    Zoom<3>(src, dst);
  else if (m_bpp == 4)
    Zoom<4>(src, dst);
}

template <int Bpp>
void ReversalKernel::InPlace(const pixels::FrameView& frame) {
  if (m_settings.mosaicWidth >= 2)
    Mosaic<Bpp>(frame);  // flips ride along
  else
    Flip<Bpp>(frame);
}

void ReversalKernel::BuildChunks() {
  m_chunked = false;
  if (m_level == pixels::CpuLevel::kScalar) return;
  const int n = m_width * m_bpp;
  const int chunks = static_cast<int>(RoundUp(static_cast<std::size_t>(n), 4 * kChunk)) / kChunk;
  m_chunkBase.assign(chunks, 0);
  // Each pair of chunks' tables, laid out as one pattern (see kPatternBytes).
  const std::size_t pairs = static_cast<std::size_t>(chunks) / 2;
  std::vector<std::uint8_t> tables(pairs * kPatternBytes, 0);
  for (std::size_t p = 0; p < pairs; ++p)  // zero bytes past the row
    std::fill_n(tables.begin() + static_cast<std::ptrdiff_t>(p * kPatternBytes), 4 * kChunk, std::uint8_t{0x80});
  for (int k = 0; k * kChunk < n; ++k) {
    const int first = k * kChunk, last = std::min(first + kChunk, n);
    int lo = INT32_MAX, hi = 0;
    for (int j = first; j < last; ++j) {
      const int a = m_colOffset[j / m_bpp] + j % m_bpp;
      lo = std::min(lo, a);
      hi = std::max(hi, a + m_bpp);
    }
    if (hi - lo >= kChunk) return;  // a sample window wider than one load: keep the scalar loop
    m_chunkBase[k] = lo;
    std::uint8_t* pattern = tables.data() + static_cast<std::size_t>(k / 2) * kPatternBytes + (k & 1) * kChunk;
    for (int j = first; j < last; ++j) {
      const unsigned f = m_colWeight[j / m_bpp];
      const int a = m_colOffset[j / m_bpp] + j % m_bpp - lo;
      const std::uint16_t pair = WeightPair(f);
      const int half = (j - first) / 8;  // the low or high shuffle and weights
      std::uint8_t* shuffle = pattern + 2 * kChunk * half + 2 * ((j - first) % 8);
      std::uint8_t* weight = shuffle + 4 * kChunk;
      shuffle[0] = static_cast<std::uint8_t>(a);
      shuffle[1] = static_cast<std::uint8_t>(f ? a + m_bpp : a);
      weight[0] = static_cast<std::uint8_t>(pair & 0xFF);
      weight[1] = static_cast<std::uint8_t>(pair >> 8);
    }
  }
  // A row repeats a few patterns (the zoom's phases along it): kept once
  // each, they stay in the first-level cache beside the rows instead of
  // four tables as long as the row.
  std::map<std::string_view, std::int32_t> seen;  // keys view `tables`
  m_patterns.clear();
  m_pairPattern.assign(pairs, 0);
  for (std::size_t p = 0; p < pairs; ++p) {
    const std::string_view key(reinterpret_cast<const char*>(tables.data() + p * kPatternBytes), kPatternBytes);
    auto [at, added] = seen.try_emplace(key, static_cast<std::int32_t>(m_patterns.size()));
    if (added) m_patterns.insert(m_patterns.end(), key.begin(), key.end());
    m_pairPattern[p] = at->second;
  }
  m_chunked = true;
}

template <int Bpp>
const std::uint8_t* ReversalKernel::ScaledRow(const pixels::FrameView& frame, int regionRow) {
  const int slot = regionRow & (kSlots - 1);
  std::uint8_t* dst = m_scaled[slot].data();
  if (m_scaledRow[slot] == regionRow) return dst;
  m_scaledRow[slot] = regionRow;
  const int y = m_regionY + regionRow;
  const std::size_t left = static_cast<std::size_t>(m_regionX) * Bpp;
  const std::uint8_t* src = frame.Row(y) + left;
  if (m_settings.horizontalFlip) {  // mirrored, the samples are read from the row's end
    const int ahead = y + (m_settings.verticalFlip ? -2 : 2);
    if (ahead >= 0 && ahead < m_height - 1) PrefetchRow(frame.Row(ahead) + left, m_reach);
  }
  // The frame buffer may end right after the last row's pixels: a row too
  // near its end for the loads is copied first.
  const std::size_t available = static_cast<std::size_t>(m_height - 1 - y) * static_cast<std::size_t>(frame.stride) +
                                m_rowBytes - left;
  if (available < m_reach) {
    std::memcpy(m_edgeRow.data(), src, available);
    std::memset(m_edgeRow.data() + available, 0, m_edgeRow.size() - available);
    src = m_edgeRow.data();
  }
#ifdef QUOR_KERNELS_X86
  if (m_chunked) {
    const int chunks = static_cast<int>(m_chunkBase.size());
    if (m_level == pixels::CpuLevel::kAvx2)
      ScaleRowAvx2(src, dst, chunks, m_chunkBase.data(), m_pairPattern.data(), m_patterns.data());
    else
      ScaleRowSsse3(src, dst, chunks, m_chunkBase.data(), m_pairPattern.data(), m_patterns.data());
    return dst;
  }
#endif
  ScaleRowScalar<Bpp>(src, dst, m_width, m_colOffset.data(), m_colWeight.data());
  return dst;
}

bool ReversalKernel::SameScaledRows(int y1, int y2) const {
  return m_rowIndex[y1] == m_rowIndex[y2] && (m_rowWeight[y1] != 0) == (m_rowWeight[y2] != 0);
}

template <int Bpp>
ReversalKernel::BlendRow ReversalKernel::BlendRowFor(const pixels::FrameView& frame, int outputRow) {
  const int r = m_rowIndex[outputRow];
  const unsigned f = m_rowWeight[outputRow];
  const std::uint8_t* upper = ScaledRow<Bpp>(frame, r);
  return {upper, f ? ScaledRow<Bpp>(frame, r + 1) : upper, f};  // the f = 0 blend needs the same row twice
}

void ReversalKernel::LerpRow(const BlendRow& row, std::uint8_t* out) const {
#ifdef QUOR_KERNELS_X86
  if (m_level == pixels::CpuLevel::kAvx2) return LerpRowAvx2(row.upper, row.lower, row.weight, out, m_rowBytes);
  if (m_level == pixels::CpuLevel::kSsse3) return LerpRowSsse3(row.upper, row.lower, row.weight, out, m_rowBytes);
#endif
  LerpRowScalar(row.upper, row.lower, row.weight, out, m_rowBytes);
}

void ReversalKernel::LerpAccumulateRows(const BlendRow& a, const BlendRow* b, bool first, bool last, int bandRows) {
  std::uint16_t* sums = m_sums.data();
  const std::size_t n = m_rowBytes;
#ifdef QUOR_KERNELS_X86
  if (m_level == pixels::CpuLevel::kAvx2) {
    using Run = void (*)(const std::uint8_t*, const std::uint8_t*, unsigned, const std::uint8_t*, const std::uint8_t*,
                         unsigned, std::uint16_t*, std::size_t, int);
    // [first][last][one row, two rows, two rows of the same scaled rows]
    static constexpr Run kRuns[2][2][3] = {
        {{LerpAccumulateAvx2<false, false, 1>, LerpAccumulateAvx2<false, false, 2>,
          LerpAccumulateAvx2<false, false, 3>},
         {LerpAccumulateAvx2<false, true, 1>, LerpAccumulateAvx2<false, true, 2>, LerpAccumulateAvx2<false, true, 3>}},
        {{LerpAccumulateAvx2<true, false, 1>, LerpAccumulateAvx2<true, false, 2>, LerpAccumulateAvx2<true, false, 3>},
         {LerpAccumulateAvx2<true, true, 1>, LerpAccumulateAvx2<true, true, 2>, LerpAccumulateAvx2<true, true, 3>}}};
    const BlendRow& c = b ? *b : a;
    const int kind = !b ? 0 : (b->upper == a.upper && b->lower == a.lower) ? 2 : 1;
    return kRuns[first][last][kind](a.upper, a.lower, a.weight, c.upper, c.lower, c.weight, sums, n, bandRows);
  }
  if (m_level == pixels::CpuLevel::kSsse3) {
    LerpAccumulateRowSsse3(a.upper, a.lower, a.weight, sums, n, first, bandRows);
    if (b) LerpAccumulateRowSsse3(b->upper, b->lower, b->weight, sums, n, false, bandRows);
    return;
  }
#else
  (void)last;
  (void)bandRows;
#endif
  LerpAccumulateRowScalar(a.upper, a.lower, a.weight, sums, n, first);
  if (b) LerpAccumulateRowScalar(b->upper, b->lower, b->weight, sums, n, false);
}

void ReversalKernel::AccumulateRows(const std::uint8_t* a, const std::uint8_t* b, bool first, bool last) {
  std::uint16_t* sums = m_sums.data();
  const std::size_t n = m_rowBytes;
#ifdef QUOR_KERNELS_X86
  if (m_level == pixels::CpuLevel::kAvx2) {
    using Run = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint16_t*, std::size_t);
    static constexpr Run kRuns[2][2][2] = {
        {{AccumulateAvx2<false, false, false>, AccumulateAvx2<false, false, true>},
         {AccumulateAvx2<false, true, false>, AccumulateAvx2<false, true, true>}},
        {{AccumulateAvx2<true, false, false>, AccumulateAvx2<true, false, true>},
         {AccumulateAvx2<true, true, false>, AccumulateAvx2<true, true, true>}}};
    return kRuns[first][last][b != nullptr](a, b, sums, n);
  }
#else
  (void)last;
#endif
  // Below AVX2 the plain loop: the compiler vectorises it as well as SSSE3 would.
  AccumulateRowScalar(a, sums, n, first);
  if (b) AccumulateRowScalar(b, sums, n, false);
}

template <int Bpp>
void ReversalKernel::Zoom(const pixels::FrameView& src, const pixels::FrameView& dst) {
  for (int& row : m_scaledRow) row = -1;
  const int h = m_height;
  if (!m_settings.mosaicWidth) {
    for (int y = 0; y < h;) {
      const BlendRow a = BlendRowFor<Bpp>(src, y);
#ifdef QUOR_KERNELS_X86
      // Two rows that blend the same scaled rows share the loads.
      if (m_level == pixels::CpuLevel::kAvx2 && m_rowBytes >= 32 && y + 1 < h && SameScaledRows(y, y + 1)) {
        LerpRowsAvx2<true>(a.upper, a.lower, a.weight, m_rowWeight[y + 1], dst.Row(y), dst.Row(y + 1), m_rowBytes);
        y += 2;
        continue;
      }
#endif
      LerpRow(a, dst.Row(y++));
    }
    return;
  }
  // Mosaic bands: two output rows at a time into the band's sums (they read
  // at most three consecutive region rows, which the slots hold together),
  // paired so that rows blending the same scaled rows go together.
  const int block = m_settings.mosaicWidth;
  for (int first = 0; first < h; first += block) {
    const int end = std::min(first + block, h), rows = end - first;
    for (int y = first, done = 0; y < end;) {
      const BlendRow a = BlendRowFor<Bpp>(src, y);
      const int next = y + 1;
      if (next < end && (SameScaledRows(y, next) || next + 1 == end || !SameScaledRows(next, next + 1))) {
        const BlendRow b = BlendRowFor<Bpp>(src, next);
        LerpAccumulateRows(a, &b, done == 0, done + 2 == rows, rows);
        done += 2;
        y = next + 1;
      } else {
        LerpAccumulateRows(a, nullptr, done == 0, done + 1 == rows, rows);
        done += 1;
        y = next;
      }
    }
    AverageBand<Bpp>(rows, false, m_averages.data(), true);
    CopyBlockRow(dst, first, rows);
  }
}

template <int Bpp>
void ReversalKernel::AverageBand(int bandRows, bool mirrored, std::uint8_t* averages, bool fill) {
  const int block = m_settings.mosaicWidth;
  const std::uint16_t* sums = m_sums.data();
#ifdef QUOR_KERNELS_X86
  if (m_level == pixels::CpuLevel::kAvx2)
    return AverageBandFor<Bpp>(block)(sums, m_width, block, bandRows, mirrored, averages,
                                      fill ? m_blockRow.data() : nullptr);
#endif
  const int blocks = (m_width + block - 1) / block;
  const int lastWidth = m_width - (blocks - 1) * block;
  const std::uint64_t fullInverse = Reciprocal(static_cast<std::uint64_t>(block) * bandRows);
  const std::uint64_t lastInverse = Reciprocal(static_cast<std::uint64_t>(lastWidth) * bandRows);
  for (int bx = 0; bx < blocks; ++bx) {
    const int xs = bx * block;
    const int xe = std::min(xs + block, m_width);
    const int first = mirrored ? m_width - xe : xs;  // the output block's columns in the source
    std::uint32_t s[Bpp];
    BlockSumScalar<Bpp>(sums + static_cast<std::size_t>(first) * Bpp, xe - xs, s);
    const std::uint64_t count = static_cast<std::uint64_t>(xe - xs) * bandRows;
    const std::uint64_t inverse = xe - xs == block ? fullInverse : lastInverse;
    for (int c = 0; c < Bpp; ++c)
      averages[bx * Bpp + c] = static_cast<std::uint8_t>(((s[c] + count / 2) * inverse) >> kAverageShift);
  }
  if (fill) FillBlockRow<Bpp>(averages);
}

template <int Bpp>
void ReversalKernel::FillBlockRow(const std::uint8_t* averages) {
  const int block = m_settings.mosaicWidth;
#ifdef QUOR_KERNELS_X86
  if (m_level != pixels::CpuLevel::kScalar) return FillBlocksSsse3<Bpp>(m_blockRow.data(), m_width, block, averages);
#endif
  FillBlocksScalar<Bpp>(m_blockRow.data(), m_width, block, averages);
}

void ReversalKernel::CopyBlockRow(const pixels::FrameView& frame, int firstRow, int rows) {
  for (int r = 0; r < rows; ++r) std::memcpy(frame.Row(firstRow + r), m_blockRow.data(), m_rowBytes);
}

template <int Bpp>
void ReversalKernel::Mosaic(const pixels::FrameView& frame) {
  const int block = m_settings.mosaicWidth;
  const bool vflip = m_settings.verticalFlip;
  const std::size_t bandStride = static_cast<std::size_t>((m_width + block - 1) / block) * Bpp;
  // Without a vertical flip each band reads only its own rows, so it is
  // written at once while they are still in cache; a vertical flip reads the
  // mirrored band, so every average is taken before any row is written.
  const int bands = (m_height + block - 1) / block;
  auto source = [&](int y) { return frame.Row(vflip ? m_height - 1 - y : y); };
  for (int b = 0; b < bands; ++b) {
    const int ys = b * block;
    const int end = std::min(ys + block, m_height);
#ifdef QUOR_KERNELS_X86
    if (m_level == pixels::CpuLevel::kAvx2) {
      const std::uint8_t* rows[kGroupRows];
      for (int y = ys; y < end; y += kGroupRows) {
        const int count = std::min(kGroupRows, end - y);
        for (int r = 0; r < count; ++r) rows[r] = source(y + r);
        kAccumulateGroups[y == ys][y + count == end][count - 1](rows, m_sums.data(), m_rowBytes);
      }
    } else
#endif
    for (int y = ys; y < end; y += 2)
      AccumulateRows(source(y), y + 1 < end ? source(y + 1) : nullptr, y == ys, y + 2 >= end);
    AverageBand<Bpp>(end - ys, m_settings.horizontalFlip, &m_averages[vflip ? b * bandStride : 0], !vflip);
    if (!vflip) CopyBlockRow(frame, ys, end - ys);
  }
  if (!vflip) return;
  for (int b = 0; b < bands; ++b) {
    const int ys = b * block;
    FillBlockRow<Bpp>(&m_averages[b * bandStride]);
    CopyBlockRow(frame, ys, std::min(block, m_height - ys));
  }
}

#ifdef QUOR_KERNELS_X86
namespace {
// Swaps two rows in one pass, each byte read and written once (a copy
// through a row buffer would read and write the buffer twice more). The
// swap waits on memory: 16-byte steps keep up with it at every level.
QUOR_SSSE3 void SwapRowsSsse3(std::uint8_t* a, std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), b0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i + 16), b1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), a0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i + 16), a1);
  }
  for (; i < n; ++i) std::swap(a[i], b[i]);
}

// Five 3-byte pixels per shuffle. Loads start one byte before the group and
// stores write one byte past it (overwritten by the next group), so neither
// leaves the row.
QUOR_SSSE3 void ReverseCopy3Ssse3(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int width) {
  alignas(16) static const std::int8_t kMask[16] = {13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -1};
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask));
  // Groups start at x = 0, 5, 10, ... while x + 6 <= width; counted up front
  // and taken two a step, so the loop is pointer steps only.
  const int groups = width >= 6 ? (width - 6) / 5 + 1 : 0;
  const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(width - 5) * 3 - 1;
  std::uint8_t* d = dst;
  for (int g = 0; g + 2 <= groups; g += 2, s -= 30, d += 30) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(a, mask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 15), _mm_shuffle_epi8(b, mask));
  }
  if (groups & 1)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), mask));
  for (int x = groups * 5; x < width; ++x)
    CopyPixel<3>(dst + static_cast<std::ptrdiff_t>(x) * 3, src + static_cast<std::ptrdiff_t>(width - 1 - x) * 3);
}
}  // namespace
#endif

template <int Bpp>
void ReversalKernel::Flip(const pixels::FrameView& frame) {
  const int h = m_height, w = m_width;
  const std::size_t n = static_cast<std::size_t>(w) * Bpp;
  std::uint8_t* tmp = m_rowBuffer.data();
  auto reverseCopy = [this](const std::uint8_t* src, std::uint8_t* dst, int width) {
#ifdef QUOR_KERNELS_X86
    if (Bpp == 3 && m_level != pixels::CpuLevel::kScalar) return ReverseCopy3Ssse3(src, dst, width);
#endif
    ReverseCopy<Bpp>(src, dst, width);
  };
  if (m_settings.verticalFlip) {
    for (int y = 0; y < h / 2; ++y) {
      std::uint8_t* a = frame.Row(y);
      std::uint8_t* b = frame.Row(h - 1 - y);
      if (m_settings.horizontalFlip && y + 2 < h / 2) {
        PrefetchRow(frame.Row(y + 2), n);
        PrefetchRow(frame.Row(h - 3 - y), n);
      }
      if (m_settings.horizontalFlip) {
        reverseCopy(b, tmp, w);
        reverseCopy(a, b, w);
        std::memcpy(a, tmp, n);
        continue;
      }
#ifdef QUOR_KERNELS_X86
      if (m_level != pixels::CpuLevel::kScalar) {
        SwapRowsSsse3(a, b, n);
        continue;
      }
#endif
      std::memcpy(tmp, b, n);
      std::memcpy(b, a, n);
      std::memcpy(a, tmp, n);
    }
    if (m_settings.horizontalFlip && (h & 1)) {
      reverseCopy(frame.Row(h / 2), tmp, w);
      std::memcpy(frame.Row(h / 2), tmp, n);
    }
  } else if (m_settings.horizontalFlip && Bpp == 4) {
    for (int y = 0; y < h; ++y) {
      if (y + 2 < h) PrefetchRow(frame.Row(y + 2), n);
      ReverseInPlace<Bpp>(frame.Row(y), w);  // the compiler vectorises 4-byte swaps
    }
  } else if (m_settings.horizontalFlip) {
    // Through a row buffer that stays in the first-level cache.
    for (int y = 0; y < h; ++y) {
      if (y + 2 < h) PrefetchRow(frame.Row(y + 2), n);
      reverseCopy(frame.Row(y), tmp, w);
      std::memcpy(frame.Row(y), tmp, n);
    }
  }
}

}  // namespace quor::kernels
