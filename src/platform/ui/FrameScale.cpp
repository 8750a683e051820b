#include "platform/ui/FrameScale_p.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUOR_SURFACE_SSSE3 1
#endif

namespace quor::ui {

namespace {

// Weights in 1/64 steps: a weight of a whole (64) still fits the signed
// bytes of the vector rows' multiply-add.
constexpr std::uint32_t kShift = 6, kOne = 1u << kShift;

// out = (a * (64 - f) + b * f + 32) / 64 for n bytes; f in 1..63.
void BlendRows(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t f, std::uint8_t* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i wa = _mm_set1_epi16(static_cast<short>(kOne - f));
  const __m128i wb = _mm_set1_epi16(static_cast<short>(f));
  const __m128i half = _mm_set1_epi16(kOne / 2);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                                   _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb)),
                                     half);
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                                   _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb)),
                                     half);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_srli_epi16(lo, kShift), _mm_srli_epi16(hi, kShift)));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>((a[i] * (kOne - f) + b[i] * f + kOne / 2) >> kShift);
}

// A 3-byte BGR row widened to opaque 32-bit pixels (Qt's RGB32 is 0xffRRGGBB,
// the same bytes as BGRx with 0xff in the unused one).
void WidenBgrRowPlain(const std::uint8_t* src, std::uint32_t* dst, int width) {
  for (int x = 0; x < width; ++x, src += 3)
    dst[x] = 0xFF000000u | (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[1]} << 8) | std::uint32_t{src[0]};
}

#ifdef QUOR_SURFACE_SSSE3
// Four pixels a step with one byte shuffle; a 16-byte load takes 12 bytes of
// the row, so the step stops while 16 bytes still lie inside it.
__attribute__((target("ssse3"))) void WidenBgrRowSsse3(const std::uint8_t* src, std::uint32_t* dst, int width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  for (; x + 6 <= width; x += 4) {
    const __m128i bgr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_or_si128(_mm_shuffle_epi8(bgr, spread), alpha));
  }
  WidenBgrRowPlain(src + 3 * x, dst + x, width - x);
}

// Eight pixels a step: the 24 bytes are spread over both 128-bit lanes by a
// dword permute (12 bytes each), then shuffled as above; a 32-byte load takes
// 24 bytes of the row, so the step of 16 stops while its second load still
// lies inside it.
__attribute__((target("avx2"))) void WidenBgrRowAvx2(const std::uint8_t* src, std::uint32_t* dst, int width) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  for (; x + 19 <= width; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 3 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 3 * x + 24));
    const __m256i wa = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(a, lanes), spread);
    const __m256i wb = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(b, lanes), spread);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_or_si256(wa, alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x + 8), _mm256_or_si256(wb, alpha));
  }
  // The compiler leaves the upper halves dirty before a tail call; legacy
  // SSE code after it (the tail's, the scaler's, Qt's) would pay for that.
  _mm256_zeroupper();
  WidenBgrRowSsse3(src + 3 * x, dst + x, width - x);
}
#endif

using WidenRow = void (*)(const std::uint8_t*, std::uint32_t*, int);

WidenRow PickWidenRow() {
#ifdef QUOR_SURFACE_SSSE3
  if (__builtin_cpu_supports("avx2")) return &WidenBgrRowAvx2;
  if (__builtin_cpu_supports("ssse3")) return &WidenBgrRowSsse3;
#endif
  return &WidenBgrRowPlain;
}

// One output row from a vertically blended source row, columns [from, to).
template <int Bpp>
void ScaleRowPlain(const std::uint8_t* row, const FrameScaler::Column* columns, int from, int to, std::uint32_t* out) {
  for (int x = from; x < to; ++x) {
    const FrameScaler::Column c = columns[x];
    const std::uint8_t* p = row + c.offset;
    const std::uint8_t* q = p + c.step;
    const std::uint32_t f = c.weights[1], g = kOne - f;
    const auto mix = [&](int i) { return (p[i] * g + q[i] * f + kOne / 2) >> kShift; };
    out[x] = 0xFF000000u | (mix(2) << 16) | (mix(1) << 8) | mix(0);
  }
}

#ifdef QUOR_SURFACE_SSSE3
// Two output pixels a register: each pixel's two neighbours are one 8-byte
// load, their channels paired by a shuffle and weighted by one multiply-add
// of bytes (pixel bytes unsigned, weights signed). Columns whose
// load would pass the row's end or that have one neighbour only are left
// to the plain loop (FrameScaler::m_vectorEnd).
__attribute__((target("ssse3"))) inline __m128i TwoPixels(const std::uint8_t* row, const FrameScaler::Column* c,
                                                            __m128i pair) {
  const __m128i px = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + c[0].offset)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + c[1].offset)));
  const __m128i w = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c[0].weights)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c[1].weights)));
  const __m128i sum = _mm_maddubs_epi16(_mm_shuffle_epi8(px, pair), w);
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(kOne / 2)), kShift);
}

template <int Bpp>
__attribute__((target("ssse3"))) void ScaleRowSsse3(const std::uint8_t* row, const FrameScaler::Column* columns,
                                                     int from, int to, std::uint32_t* out) {
  const __m128i pair = Bpp == 3 ? _mm_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 8, 11, 9, 12, 10, 13, -1, -1)
                                : _mm_setr_epi8(0, 4, 1, 5, 2, 6, -1, -1, 8, 12, 9, 13, 10, 14, -1, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int x = from;
  for (; x + 4 <= to; x += 4) {
    const __m128i four = _mm_packus_epi16(TwoPixels(row, columns + x, pair), TwoPixels(row, columns + x + 2, pair));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(four, alpha));
  }
  ScaleRowPlain<Bpp>(row, columns, x, to, out);
}
#endif

}  // namespace

void WidenToRgb32(const std::uint8_t* src, std::ptrdiff_t srcStride, int bytesPerPixel, int width, int height,
                  std::uint32_t* dst, std::ptrdiff_t dstStride) {
  static const WidenRow widen = PickWidenRow();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = src + y * srcStride;
    auto* out = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(dst) + y * dstStride);
    if (bytesPerPixel == 4) {
      std::memcpy(out, in, static_cast<std::size_t>(width) * 4);
      for (int x = 0; x < width; ++x) out[x] |= 0xFF000000u;
    } else {
      widen(in, out, width);
    }
  }
}

PictureRect FitPictureRect(int frameWidth, int frameHeight, int viewWidth, int viewHeight) {
  const long long fw = frameWidth, fh = frameHeight;
  // As wide as the view, unless that makes it taller than the view.
  long long w = viewWidth, h = (viewWidth * fh * 2 + fw) / (2 * fw);
  if (h > viewHeight) h = viewHeight, w = std::min<long long>(viewWidth, (viewHeight * fw * 2 + fh) / (2 * fh));
  w = std::max(w, 1LL), h = std::max(h, 1LL);
  const int cw = static_cast<int>(w), ch = static_cast<int>(h);
  return {(viewWidth - cw) / 2, (viewHeight - ch) / 2, cw, ch};
}

std::vector<FrameScaler::Tap> FrameScaler::Taps(int from, int to) {
  std::vector<Tap> taps(static_cast<std::size_t>(to));
  for (int i = 0; i < to; ++i) {
    // (i + 0.5) * from / to - 0.5 in weight steps, rounded down.
    const long long num = (2LL * i + 1) * from - to;
    long long pos = num < 0 ? 0 : num * kOne / (2LL * to);
    int first = static_cast<int>(pos >> kShift);
    std::uint32_t frac = static_cast<std::uint32_t>(pos & (kOne - 1));
    if (first >= from - 1) first = from - 1, frac = 0;
    taps[static_cast<std::size_t>(i)] = {first, std::min(first + 1, from - 1), frac};
  }
  return taps;
}

bool FrameScaler::Matches(int srcWidth, int srcHeight, int bytesPerPixel, int dstWidth, int dstHeight) const {
  return srcWidth == m_srcWidth && srcHeight == m_srcHeight && bytesPerPixel == m_bpp && dstWidth == m_dstWidth &&
         dstHeight == m_dstHeight;
}

void FrameScaler::Configure(int srcWidth, int srcHeight, int bytesPerPixel, int dstWidth, int dstHeight) {
  if (Matches(srcWidth, srcHeight, bytesPerPixel, dstWidth, dstHeight)) return;
  m_srcWidth = srcWidth, m_srcHeight = srcHeight, m_bpp = bytesPerPixel;
  m_dstWidth = dstWidth, m_dstHeight = dstHeight;
  m_columns.clear();
  for (const Tap& t : Taps(srcWidth, dstWidth)) {
    const auto g = static_cast<std::uint8_t>(kOne - t.frac), f = static_cast<std::uint8_t>(t.frac);
    m_columns.push_back({t.first * bytesPerPixel, (t.second - t.first) * bytesPerPixel, {g, f, g, f, g, f, 0, 0}});
  }
  m_rows = Taps(srcHeight, dstHeight);
  // The vector rows load 8 bytes from each left neighbour and take the right
  // one from the next pixel: they stop before the first column where either
  // does not hold. Offsets only grow, so that is a prefix.
  const auto rowBytes = static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(bytesPerPixel);
  m_vectorEnd = 0;
  while (m_vectorEnd < dstWidth && m_columns[static_cast<std::size_t>(m_vectorEnd)].step == bytesPerPixel &&
         static_cast<std::size_t>(m_columns[static_cast<std::size_t>(m_vectorEnd)].offset) + 8 <= rowBytes)
    ++m_vectorEnd;
  m_plainRow = bytesPerPixel == 3 ? &ScaleRowPlain<3> : &ScaleRowPlain<4>;
  m_vectorRow = m_plainRow;
#ifdef QUOR_SURFACE_SSSE3
  if (m_vector && __builtin_cpu_supports("ssse3")) m_vectorRow = bytesPerPixel == 3 ? &ScaleRowSsse3<3> : &ScaleRowSsse3<4>;
#endif
  m_blended.assign(static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(bytesPerPixel), 0);
}

void FrameScaler::Scale(const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint32_t* dst,
                        std::ptrdiff_t dstStride) {
  const std::size_t rowBytes = m_blended.size();
  for (int y = 0; y < m_dstHeight; ++y) {
    const Tap& r = m_rows[static_cast<std::size_t>(y)];
    const std::uint8_t* row = src + r.first * srcStride;
    if (r.frac != 0) {
      BlendRows(row, src + r.second * srcStride, r.frac, m_blended.data(), rowBytes);
      row = m_blended.data();
    }
    auto* out = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(dst) + y * dstStride);
    m_vectorRow(row, m_columns.data(), 0, m_vectorEnd, out);
    m_plainRow(row, m_columns.data(), m_vectorEnd, m_dstWidth, out);
  }
}

}  // namespace quor::ui
