#include "platform/ui/FrameScale_p.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quor::ui {

namespace {

// out = (a * (256 - f) + b * f + 128) / 256 for n bytes; f in 1..255, so
// every sum fits 16 unsigned bits.
void BlendRows(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t f, std::uint8_t* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - f));
  const __m128i wb = _mm_set1_epi16(static_cast<short>(f));
  const __m128i half = _mm_set1_epi16(128);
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
                     _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>((a[i] * (256 - f) + b[i] * f + 128) >> 8);
}

inline std::uint32_t Mix(std::uint32_t p, std::uint32_t q, std::uint32_t f) { return (p * (256 - f) + q * f + 128) >> 8; }

}  // namespace

std::vector<FrameScaler::Tap> FrameScaler::Taps(int from, int to) {
  std::vector<Tap> taps(static_cast<std::size_t>(to));
  for (int i = 0; i < to; ++i) {
    // (i + 0.5) * from / to - 0.5 in 1/256 steps, rounded down.
    const long long num = (2LL * i + 1) * from - to;
    long long pos = num < 0 ? 0 : num * 256 / (2LL * to);
    int first = static_cast<int>(pos >> 8);
    std::uint32_t frac = static_cast<std::uint32_t>(pos & 255);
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
  m_columns = Taps(srcWidth, dstWidth);
  m_rows = Taps(srcHeight, dstHeight);
  m_blended.assign(static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(bytesPerPixel), 0);
}

void FrameScaler::Scale(const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint32_t* dst,
                        std::ptrdiff_t dstStride) {
  const std::size_t rowBytes = m_blended.size();
  const int bpp = m_bpp;
  for (int y = 0; y < m_dstHeight; ++y) {
    const Tap& r = m_rows[static_cast<std::size_t>(y)];
    const std::uint8_t* row = src + r.first * srcStride;
    if (r.frac != 0) {
      BlendRows(row, src + r.second * srcStride, r.frac, m_blended.data(), rowBytes);
      row = m_blended.data();
    }
    auto* out = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(dst) + y * dstStride);
    for (const Tap& c : m_columns) {
      const std::uint8_t* p = row + c.first * bpp;
      const std::uint8_t* q = row + c.second * bpp;
      *out++ = 0xFF000000u | (Mix(p[2], q[2], c.frac) << 16) | (Mix(p[1], q[1], c.frac) << 8) | Mix(p[0], q[0], c.frac);
    }
  }
}

}  // namespace quor::ui
