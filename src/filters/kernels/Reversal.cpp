// Reversal kernel: tables built on a format or settings change, one fused pass per frame.
#include "filters/kernels/Reversal.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define QUOR_KERNELS_X86 1
#endif

namespace quor::kernels {
namespace {

#ifdef QUOR_KERNELS_X86
// Byte shuffles need SSSE3; every x86-64 CPU of the last fifteen years has
// it, the scalar loops stay for the rest.
bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

constexpr int kMaxMosaicWidth = 255;  // keeps a band's column sums within 16 bits (255 x 255)
constexpr int kMaxZoomFactor = 4;
constexpr int kAverageShift = 40;     // exact rounded division for sums up to 255 x 255 x 255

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

constexpr int kChunk = 16;

std::uint64_t Reciprocal(std::uint64_t n) { return ((std::uint64_t{1} << kAverageShift) + n - 1) / n; }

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

#ifdef QUOR_KERNELS_X86
// Five 3-byte pixels per shuffle. Loads start one byte before the group and
// stores write one byte past it (overwritten by the next group), so neither
// leaves the row.
__attribute__((target("ssse3"))) void ReverseCopy3Ssse3(const std::uint8_t* __restrict src,
                                                         std::uint8_t* __restrict dst, int width) {
  alignas(16) static const std::int8_t kMask[16] = {13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, -1};
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask));
  int x = 0;
  for (; x + 6 <= width && width - 5 - x >= 1; x += 5) {
    const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(width - 5 - x) * 3 - 1;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<std::ptrdiff_t>(x) * 3), _mm_shuffle_epi8(v, mask));
  }
  for (; x < width; ++x) CopyPixel<3>(dst + static_cast<std::ptrdiff_t>(x) * 3, src + static_cast<std::ptrdiff_t>(width - 1 - x) * 3);
}
#endif

template <int Bpp>
void FastReverseCopy(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int width) {
#ifdef QUOR_KERNELS_X86
  if constexpr (Bpp == 3) {
    if (HasSsse3()) return ReverseCopy3Ssse3(src, dst, width);
  }
#endif
  ReverseCopy<Bpp>(src, dst, width);
}

#if defined(QUOR_KERNELS_X86) && defined(__GNUC__) && !defined(__clang__)
// The row loops below are plain loops the compiler vectorises; on CPUs with
// AVX2 a second copy with twice the lane width is picked at load time.
#define QUOR_ROW_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define QUOR_ROW_LOOP
#endif

// out = (a x (256 - f) + b x f + 128) / 256, in 16-bit lanes (the sum fits).
QUOR_ROW_LOOP void Lerp(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, unsigned f,
                        std::uint8_t* __restrict out, int n) {
  const auto fb = static_cast<std::uint16_t>(f);
  const auto fa = static_cast<std::uint16_t>(256 - f);
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a[i] * fa + b[i] * fb + 128) >> 8);
}

// sums (+)= row, for a band of at most 255 rows (the sums stay within 16 bits).
QUOR_ROW_LOOP void AccumulateRow(const std::uint8_t* __restrict row, std::uint16_t* __restrict sums, int n,
                                 bool first) {
  if (first) {
    for (int i = 0; i < n; ++i) sums[i] = row[i];
  } else {
    for (int i = 0; i < n; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + row[i]);
  }
}

// The two above fused: the zoomed row goes straight into the band's sums.
QUOR_ROW_LOOP void LerpAccumulateRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, unsigned f,
                                     std::uint16_t* __restrict sums, int n, bool first) {
  const auto fb = static_cast<std::uint16_t>(f);
  const auto fa = static_cast<std::uint16_t>(256 - f);
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::uint16_t>(a[i] * fa + b[i] * fb + 128) >> 8);
    sums[i] = static_cast<std::uint16_t>((first ? 0 : sums[i]) + v);
  }
}

}  // namespace

int NormalizeMosaicWidth(int width) { return width < 2 ? 0 : std::min(width, kMaxMosaicWidth); }

int ClampZoomFactor(int factor) { return std::clamp(factor, 1, kMaxZoomFactor); }

void ReversalKernel::Configure(int bytesPerPixel, int width, int height, const ReversalSettings& settings) {
  ReversalSettings s = settings;
  s.mosaicWidth = NormalizeMosaicWidth(s.mosaicWidth);
  s.zoomFactor = ClampZoomFactor(s.zoomFactor);
  if (bytesPerPixel == m_bpp && width == m_width && height == m_height && s == m_settings) return;
  m_bpp = bytesPerPixel;
  m_width = std::max(0, width);
  m_height = std::max(0, height);
  m_settings = s;
  BuildTables();
}

bool ReversalKernel::IsIdentity() const {
  return !m_settings.verticalFlip && !m_settings.horizontalFlip && m_settings.mosaicWidth == 0 &&
         m_settings.zoomFactor == 1;
}

void ReversalKernel::BuildTables() {
  const int w = m_width, h = m_height, bpp = m_bpp;
  if (w <= 0 || h <= 0 || (bpp != 3 && bpp != 4)) return;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * bpp;
  m_rowBuffer.resize(rowBytes);

  if (m_settings.zoomFactor > 1) {
    std::vector<int> xs, ys;
    std::vector<std::uint16_t> xf, yf;
    ZoomAxis(w, m_settings.zoomFactor, xs, xf);
    ZoomAxis(h, m_settings.zoomFactor, ys, yf);
    m_regionX = *std::min_element(xs.begin(), xs.end());
    m_regionY = *std::min_element(ys.begin(), ys.end());
    m_regionW = std::min(*std::max_element(xs.begin(), xs.end()) + 2, w) - m_regionX;
    m_regionH = std::min(*std::max_element(ys.begin(), ys.end()) + 2, h) - m_regionY;
    // One spare pixel per row and one spare row, copies of the last, so the
    // "next sample" of the last position is always readable.
    m_regionStride = static_cast<std::size_t>(m_regionW + 1) * bpp;
    m_region.resize(m_regionStride * (m_regionH + 1) + kChunk);  // chunk loads may run past the last row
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
    for (auto& row : m_scaled) row.resize(rowBytes + kChunk);  // the last chunk may spill past the row
    BuildChunks();
  }

  if (m_settings.mosaicWidth >= 2) {
    const int block = m_settings.mosaicWidth;
    const std::size_t blocks = static_cast<std::size_t>((w + block - 1) / block);
    const std::size_t bands = static_cast<std::size_t>((h + block - 1) / block);
    m_sums.resize(rowBytes);
    m_blockRow.resize(rowBytes);
    m_averages.resize(bands * blocks * bpp);
  }
}

void ReversalKernel::Process(const FrameView& frame) {
  if (IsIdentity() || frame.width != m_width || frame.height != m_height || !frame.data) return;
  if (m_bpp == 3)
    ProcessAs<3>(frame);
  else if (m_bpp == 4)
    ProcessAs<4>(frame);
}

template <int Bpp>
void ReversalKernel::ProcessAs(const FrameView& frame) {
  if (m_settings.zoomFactor > 1)
    Zoom<Bpp>(frame);  // flips and mosaic ride along
  else if (m_settings.mosaicWidth >= 2)
    Mosaic<Bpp>(frame);  // flips ride along
  else
    Flip<Bpp>(frame);
}

void ReversalKernel::BuildChunks() {
  m_chunked = false;
#ifdef QUOR_KERNELS_X86
  if (!HasSsse3()) return;
  const int n = m_width * m_bpp;
  const int chunks = (n + kChunk - 1) / kChunk;
  m_chunkBase.assign(chunks, 0);
  m_chunkShuffles.assign(static_cast<std::size_t>(chunks) * 2 * kChunk, 0x80);
  m_chunkWeights.assign(static_cast<std::size_t>(chunks) * kChunk, 0);
  for (int k = 0; k < chunks; ++k) {
    const int first = k * kChunk, last = std::min(first + kChunk, n);
    int lo = INT32_MAX, hi = 0;
    for (int j = first; j < last; ++j) {
      const int a = m_colOffset[j / m_bpp] + j % m_bpp;
      lo = std::min(lo, a);
      hi = std::max(hi, a + m_bpp);
    }
    if (hi - lo >= kChunk) return;  // a sample window wider than one load: keep the scalar loop
    m_chunkBase[k] = lo;
    for (int j = first; j < last; ++j) {
      const int a = m_colOffset[j / m_bpp] + j % m_bpp;
      m_chunkShuffles[k * 2 * kChunk + (j - first)] = static_cast<std::uint8_t>(a - lo);
      m_chunkShuffles[k * 2 * kChunk + kChunk + (j - first)] = static_cast<std::uint8_t>(a + m_bpp - lo);
      m_chunkWeights[k * kChunk + (j - first)] = m_colWeight[j / m_bpp];
    }
  }
  m_chunked = true;
#endif
}

#ifdef QUOR_KERNELS_X86
namespace {
// 16 output bytes per step: two shuffles pick the left and right samples,
// out = (256 a + (b - a) w + 128) >> 8 in wrapping 16-bit arithmetic (the
// true result fits 16 bits, so the wrap cancels).
__attribute__((target("ssse3"))) void ScaleRowSsse3(const std::uint8_t* src, std::uint8_t* dst, int chunks,
                                                     const std::int32_t* base, const std::uint8_t* shuffles,
                                                     const std::uint16_t* weights) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  for (int k = 0; k < chunks; ++k, shuffles += 2 * kChunk, weights += kChunk) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[k]));
    const __m128i a = _mm_shuffle_epi8(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffles)));
    const __m128i b = _mm_shuffle_epi8(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffles + kChunk)));
    const __m128i wlo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
    const __m128i whi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8));
    const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
    const __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
    __m128i lo = _mm_add_epi16(_mm_slli_epi16(alo, 8), _mm_mullo_epi16(_mm_sub_epi16(blo, alo), wlo));
    __m128i hi = _mm_add_epi16(_mm_slli_epi16(ahi, 8), _mm_mullo_epi16(_mm_sub_epi16(bhi, ahi), whi));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k * kChunk), _mm_packus_epi16(lo, hi));
  }
}
}  // namespace
#endif

template <int Bpp>
const std::uint8_t* ReversalKernel::ScaledRow(int regionRow, int keepRow) {
  for (int i = 0; i < 2; ++i)
    if (m_scaledRow[i] == regionRow) return m_scaled[i].data();
  const int slot = m_scaledRow[0] == keepRow ? 1 : 0;
  m_scaledRow[slot] = regionRow;
  const std::uint8_t* src = &m_region[static_cast<std::size_t>(regionRow) * m_regionStride];
  std::uint8_t* dst = m_scaled[slot].data();
#ifdef QUOR_KERNELS_X86
  if (m_chunked) {
    ScaleRowSsse3(src, dst, static_cast<int>(m_chunkBase.size()), m_chunkBase.data(), m_chunkShuffles.data(),
                  m_chunkWeights.data());
    return dst;
  }
#endif
  const std::int32_t* offsets = m_colOffset.data();
  const std::uint16_t* weights = m_colWeight.data();
  for (int x = 0; x < m_width; ++x, dst += Bpp) {
    const std::uint8_t* p = src + offsets[x];
    const unsigned f1 = weights[x], f0 = 256 - f1;
    for (int c = 0; c < Bpp; ++c) dst[c] = static_cast<std::uint8_t>((p[c] * f0 + p[c + Bpp] * f1 + 128) >> 8);
  }
  return m_scaled[slot].data();
}

template <int Bpp>
void ReversalKernel::Zoom(const FrameView& frame) {
  // The region the zoom reads, copied before any of it is overwritten
  // (1/z^2 of the frame).
  const std::size_t regionBytes = static_cast<std::size_t>(m_regionW) * Bpp;
  for (int r = 0; r < m_regionH; ++r) {
    std::uint8_t* dst = &m_region[r * m_regionStride];
    std::memcpy(dst, frame.Row(m_regionY + r) + static_cast<std::size_t>(m_regionX) * Bpp, regionBytes);
    CopyPixel<Bpp>(dst + regionBytes, dst + regionBytes - Bpp);
  }
  std::memcpy(&m_region[m_regionH * m_regionStride], &m_region[(m_regionH - 1) * m_regionStride], m_regionStride);
  m_scaledRow[0] = m_scaledRow[1] = -1;

  const int n = m_width * Bpp;
  const int block = m_settings.mosaicWidth;
  int bandStart = 0;
  for (int y = 0; y < m_height; ++y) {
    const int r = m_rowIndex[y];
    const unsigned f = m_rowWeight[y];
    const std::uint8_t* upper = ScaledRow<Bpp>(r, f ? r + 1 : r);
    if (!block) {
      if (f)
        Lerp(upper, ScaledRow<Bpp>(r + 1, r), f, frame.Row(y), n);
      else
        std::memcpy(frame.Row(y), upper, n);
      continue;
    }
    if (f)
      LerpAccumulateRow(upper, ScaledRow<Bpp>(r + 1, r), f, m_sums.data(), n, y == bandStart);
    else
      Accumulate(upper, y == bandStart);
    if (y - bandStart + 1 == block || y == m_height - 1) {
      const int rows = y - bandStart + 1;
      AverageBand<Bpp>(m_sums.data(), rows, false, m_averages.data());
      WriteBand<Bpp>(frame, bandStart, rows, m_averages.data());
      bandStart = y + 1;
    }
  }
}

void ReversalKernel::Accumulate(const std::uint8_t* row, bool first) {
  AccumulateRow(row, m_sums.data(), m_width * m_bpp, first);
}

template <int Bpp>
void ReversalKernel::AverageBand(const std::uint16_t* sums, int bandRows, bool mirrored,
                                 std::uint8_t* averages) const {
  const int block = m_settings.mosaicWidth;
  const int blocks = (m_width + block - 1) / block;
  const int lastWidth = m_width - (blocks - 1) * block;
  const std::uint64_t fullInverse = Reciprocal(static_cast<std::uint64_t>(block) * bandRows);
  const std::uint64_t lastInverse = Reciprocal(static_cast<std::uint64_t>(lastWidth) * bandRows);
  for (int bx = 0; bx < blocks; ++bx) {
    const int xs = bx * block;
    const int xe = std::min(xs + block, m_width);
    const int first = mirrored ? m_width - xe : xs;  // the output block's columns in the source
    std::uint32_t s[Bpp] = {};
    const std::uint16_t* p = sums + static_cast<std::size_t>(first) * Bpp;
    for (int x = xs; x < xe; ++x, p += Bpp)
      for (int c = 0; c < Bpp; ++c) s[c] += p[c];
    const std::uint64_t count = static_cast<std::uint64_t>(xe - xs) * bandRows;
    const std::uint64_t inverse = xe - xs == block ? fullInverse : lastInverse;
    for (int c = 0; c < Bpp; ++c)
      averages[bx * Bpp + c] = static_cast<std::uint8_t>(((s[c] + count / 2) * inverse) >> kAverageShift);
  }
}

template <int Bpp>
void ReversalKernel::WriteBand(const FrameView& frame, int firstRow, int rows, const std::uint8_t* averages) {
  const int block = m_settings.mosaicWidth;
  std::uint8_t* q = m_blockRow.data();
  for (int xs = 0, bx = 0; xs < m_width; xs += block, ++bx) {
    const int xe = std::min(xs + block, m_width);
    for (int x = xs; x < xe; ++x, q += Bpp) CopyPixel<Bpp>(q, averages + bx * Bpp);
  }
  const std::size_t n = static_cast<std::size_t>(m_width) * Bpp;
  for (int r = 0; r < rows; ++r) std::memcpy(frame.Row(firstRow + r), m_blockRow.data(), n);
}

template <int Bpp>
void ReversalKernel::Mosaic(const FrameView& frame) {
  const int block = m_settings.mosaicWidth;
  const bool vflip = m_settings.verticalFlip;
  const std::size_t bandStride = static_cast<std::size_t>((m_width + block - 1) / block) * Bpp;
  // Without a vertical flip each band reads only its own rows, so it is
  // written at once while they are still in cache; a vertical flip reads the
  // mirrored band, so every average is taken before any row is written.
  const int bands = (m_height + block - 1) / block;
  for (int b = 0; b < bands; ++b) {
    const int ys = b * block;
    const int rows = std::min(block, m_height - ys);
    for (int y = ys; y < ys + rows; ++y) Accumulate(frame.Row(vflip ? m_height - 1 - y : y), y == ys);
    std::uint8_t* averages = &m_averages[vflip ? b * bandStride : 0];
    AverageBand<Bpp>(m_sums.data(), rows, m_settings.horizontalFlip, averages);
    if (!vflip) WriteBand<Bpp>(frame, ys, rows, averages);
  }
  if (!vflip) return;
  for (int b = 0; b < bands; ++b) {
    const int ys = b * block;
    WriteBand<Bpp>(frame, ys, std::min(block, m_height - ys), &m_averages[b * bandStride]);
  }
}

template <int Bpp>
void ReversalKernel::Flip(const FrameView& frame) {
  const int h = m_height, w = m_width;
  const std::size_t n = static_cast<std::size_t>(w) * Bpp;
  std::uint8_t* tmp = m_rowBuffer.data();
  if (m_settings.verticalFlip) {
    for (int y = 0; y < h / 2; ++y) {
      std::uint8_t* a = frame.Row(y);
      std::uint8_t* b = frame.Row(h - 1 - y);
      if (m_settings.horizontalFlip) {
        FastReverseCopy<Bpp>(b, tmp, w);
        FastReverseCopy<Bpp>(a, b, w);
      } else {
        std::memcpy(tmp, b, n);
        std::memcpy(b, a, n);
      }
      std::memcpy(a, tmp, n);
    }
    if (m_settings.horizontalFlip && (h & 1)) {
      FastReverseCopy<Bpp>(frame.Row(h / 2), tmp, w);
      std::memcpy(frame.Row(h / 2), tmp, n);
    }
  } else if (m_settings.horizontalFlip && Bpp == 4) {
    for (int y = 0; y < h; ++y) ReverseInPlace<Bpp>(frame.Row(y), w);  // the compiler vectorises 4-byte swaps
  } else if (m_settings.horizontalFlip) {
    // Through a row buffer that stays in the first-level cache.
    for (int y = 0; y < h; ++y) {
      FastReverseCopy<Bpp>(frame.Row(y), tmp, w);
      std::memcpy(frame.Row(y), tmp, n);
    }
  }
}

}  // namespace quor::kernels
