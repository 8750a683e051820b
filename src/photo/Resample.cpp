// Bilinear scaler with 10-bit fixed-point weights, made fast without changing a byte.
//
// Every output byte must equal what the per-pixel formula gives, so the speed comes
// only from computing each term once and from wider registers, never from another
// formula:
// - the column terms (source offset, (1 − u)·1024 and u·1024) depend on x alone and
//   go into a table built once per call; the row terms (source rows, v and 1 − v)
//   depend on y alone and are computed once per row;
// - each weight stays one double product truncated on its own, exactly as the formula
//   has it. Pre-scaling a factor by 1024 changes no result: 1024 is a power of two, so
//   round(round(a·b)·1024) = round((a·1024)·b) as long as nothing overflows or becomes
//   subnormal, and these products stay between 2^-120 and 1024 (or are 0);
// - single-precision coordinates are computed with the same operations in the same
//   order (product in double, rounded to float), and the target is built with
//   -ffp-contract=off so no multiply-add is fused behind our back;
// - rows are independent, so large images are cut into bands of rows for a few threads.
#include "photo/Resample.h"

#include "photo/ResampleKernel.h"
#include "pixels/CpuLevel.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUOR_RESAMPLE_X86 1
#include <immintrin.h>
#endif

namespace quor::photo {
namespace {

// Eight threads bring the largest photo under 10 ms; more would take cores from the
// capture pipeline for little gain.
constexpr int kMaxThreads = 8;
// A thread costs some tens of microseconds to start; a band of this many output
// pixels takes about 0.1 ms in the AVX2 kernel, so fewer would not pay for the thread.
constexpr long long kPixelsPerThread = 1 << 16;

struct Scale {
  int sw, sh, dw, dh;
  float kx, ky;
};

struct Sample {
  int index;   // clamped to size − 2
  float frac;  // taken before the clamp
};

// One axis of the mapping: the coordinate i × k rounded to single precision, its
// whole part and fraction, then the clamp that keeps index + 1 inside the source.
inline Sample SampleAt(int i, float k, int size) {
  const float f = static_cast<float>(static_cast<double>(i) * static_cast<double>(k));
  const int whole = static_cast<int>(f);
  const float frac = static_cast<float>(static_cast<double>(f) - static_cast<double>(whole));
  return {std::min(whole, size - 2), frac};
}

struct Row {
  const std::uint8_t* upper;
  const std::uint8_t* lower;  // the upper row again on the last destination row
  double v;
  double oneMinusV;
};

inline Row RowAt(const std::uint8_t* src, std::ptrdiff_t stride, const Scale& s, int y) {
  const Sample sy = SampleAt(y, s.ky, s.sh);
  const std::uint8_t* upper = src + static_cast<std::ptrdiff_t>(sy.index) * stride;
  const double v = sy.frac;
  return {upper, y == s.dh - 1 ? upper : upper + stride, v, 1.0 - v};
}

template <int N>
inline void Blend(std::uint8_t* out, const std::uint8_t* p, const std::uint8_t* q, const std::uint8_t* r,
                  const std::uint8_t* s, int wP, int wQ, int wR, int wS) {
  for (int c = 0; c < N; ++c) {
    out[c] = static_cast<std::uint8_t>((p[c] * wP + q[c] * wQ + r[c] * wR + s[c] * wS) >> 10);
  }
}

struct Job {
  std::uint8_t* dst;
  const std::uint8_t* src;
  Scale scale;
  std::ptrdiff_t srcStride;
  std::ptrdiff_t dstStride;
  // Column tables (Table and Avx2 kernels).
  const double* colWeights = nullptr;        // 4 a column: (1 − u)·1024, u·1024, (1 − u)·1024, u·1024
  const std::ptrdiff_t* colOffsets = nullptr;  // byte offset of P within a row
  int wideEnd = 0;  // columns [0, wideEnd) have a right neighbour and 8 readable bytes at P
};

// --- Direct: the formula term by term, no memory needed --------------------------

template <int N>
void DirectRows(const Job& job, int y0, int y1) {
  const Scale& s = job.scale;
  for (int y = y0; y < y1; ++y) {
    const Row row = RowAt(job.src, job.srcStride, s, y);
    std::uint8_t* out = job.dst + static_cast<std::ptrdiff_t>(y) * job.dstStride;
    for (int x = 0; x < s.dw; ++x, out += N) {
      const Sample sx = SampleAt(x, s.kx, s.sw);
      const double u = sx.frac;
      const std::uint8_t* p = row.upper + static_cast<std::ptrdiff_t>(sx.index) * N;
      const std::uint8_t* r = row.lower + static_cast<std::ptrdiff_t>(sx.index) * N;
      const int step = x == s.dw - 1 ? 0 : N;
      Blend<N>(out, p, p + step, r, r + step, static_cast<int>((1.0 - u) * row.oneMinusV * 1024.0),
               static_cast<int>(u * row.oneMinusV * 1024.0), static_cast<int>((1.0 - u) * row.v * 1024.0),
               static_cast<int>(u * row.v * 1024.0));
    }
  }
}

// --- Table: column terms looked up, one double product per weight ----------------

template <int N>
inline void TableSpan(std::uint8_t* rowOut, const Job& job, const Row& row, int x0, int x1) {
  const int lastX = job.scale.dw - 1;
  for (int x = x0; x < x1; ++x) {
    const double a = job.colWeights[4 * x];
    const double u = job.colWeights[4 * x + 1];
    const std::uint8_t* p = row.upper + job.colOffsets[x];
    const std::uint8_t* r = row.lower + job.colOffsets[x];
    const int step = x == lastX ? 0 : N;
    Blend<N>(rowOut + static_cast<std::ptrdiff_t>(x) * N, p, p + step, r, r + step,
             static_cast<int>(a * row.oneMinusV), static_cast<int>(u * row.oneMinusV),
             static_cast<int>(a * row.v), static_cast<int>(u * row.v));
  }
}

template <int N>
void TableRows(const Job& job, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const Row row = RowAt(job.src, job.srcStride, job.scale, y);
    TableSpan<N>(job.dst + static_cast<std::ptrdiff_t>(y) * job.dstStride, job, row, 0, job.scale.dw);
  }
}

// --- Avx2: the table kernel in registers ------------------------------------------
//
// Per pixel: the four weights come from one 4-wide double multiply and one truncating
// conversion (the same IEEE product and truncation as the scalar code, lane by lane);
// P and Q (and R and S) are adjacent, so one 8-byte load per row, a byte shuffle into
// interleaved 16-bit pairs P0 Q0 P1 Q1 …, and one multiply-add of pairs gives
// P·wP + Q·wQ per channel in 32 bits. The last column (Q = P) and, for 3-byte pixels,
// the columns whose 8-byte load would run past the row end go through TableSpan.

#ifdef QUOR_RESAMPLE_X86

__attribute__((target("avx2"))) inline __m256i Load2(const std::uint8_t* a, const std::uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), 1);
}

template <int N>
__attribute__((target("avx2"))) void Avx2Rows(const Job& job, int y0, int y1) {
  // Zero-extends bytes P0..P(N-1) Q0..Q(N-1) of an 8-byte load into 16-bit lanes P0 Q0 P1 Q1 ...
  const __m256i pairs =
      N == 3 ? _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1)
             : _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  for (int y = y0; y < y1; ++y) {
    const Row row = RowAt(job.src, job.srcStride, job.scale, y);
    std::uint8_t* rowOut = job.dst + static_cast<std::ptrdiff_t>(y) * job.dstStride;
    const __m256d rowFactors = _mm256_setr_pd(row.oneMinusV, row.oneMinusV, row.v, row.v);
    const std::uint8_t* upper = row.upper;
    const std::uint8_t* lower = row.lower;
    int x = 0;
    // Two pixels a step: pixel x in the low 128-bit lane, x + 1 in the high one.
    for (; x + 1 < job.wideEnd; x += 2) {
      const __m128i w0 = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_loadu_pd(job.colWeights + 4 * x), rowFactors));
      const __m128i w1 = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_loadu_pd(job.colWeights + 4 * x + 4), rowFactors));
      const __m256i w32 = _mm256_inserti128_si256(_mm256_castsi128_si256(w0), w1, 1);
      const __m256i w16 = _mm256_packs_epi32(w32, w32);  // per lane: wP wQ wR wS wP wQ wR wS (each <= 1024)
      const __m256i wPQ = _mm256_shuffle_epi32(w16, 0x00);
      const __m256i wRS = _mm256_shuffle_epi32(w16, 0x55);
      const std::ptrdiff_t off0 = job.colOffsets[x];
      const std::ptrdiff_t off1 = job.colOffsets[x + 1];
      const __m256i pq = _mm256_shuffle_epi8(Load2(upper + off0, upper + off1), pairs);
      const __m256i rs = _mm256_shuffle_epi8(Load2(lower + off0, lower + off1), pairs);
      const __m256i sum =
          _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pq, wPQ), _mm256_madd_epi16(rs, wRS)), 10);
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(sum, sum), sum);
      // Four bytes each even for 3-byte pixels: a fourth byte lands on the next pixel
      // of this row, which is written after it.
      const std::uint32_t first = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(bytes));
      const std::uint32_t second = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
      std::memcpy(rowOut + static_cast<std::ptrdiff_t>(x) * N, &first, 4);
      std::memcpy(rowOut + static_cast<std::ptrdiff_t>(x + 1) * N, &second, 4);
    }
    TableSpan<N>(rowOut, job, row, x, job.scale.dw);
  }
}

bool CpuHasAvx2() { return pixels::BestCpuLevel() >= pixels::CpuLevel::kAvx2; }

#else

template <int N>
void Avx2Rows(const Job& job, int y0, int y1) {
  TableRows<N>(job, y0, y1);
}

bool CpuHasAvx2() { return false; }

#endif

// --- Running ----------------------------------------------------------------------

using RowsFn = void (*)(const Job&, int, int);

// Bands of rows, one per thread, the calling thread taking the first. A thread that
// cannot be started leaves its band to the calling thread.
void RunBands(RowsFn rows, const Job& job, int threads) {
  const int dh = job.scale.dh;
  const auto bandStart = [&](int i) { return static_cast<int>(static_cast<long long>(dh) * i / threads); };
  std::array<std::thread, kMaxThreads> workers;
  for (int i = 1; i < threads; ++i) {
    try {
      workers[static_cast<std::size_t>(i)] = std::thread(rows, std::cref(job), bandStart(i), bandStart(i + 1));
    } catch (...) {
      rows(job, bandStart(i), bandStart(i + 1));
    }
  }
  rows(job, 0, bandStart(1));
  for (std::thread& w : workers) {
    if (w.joinable()) w.join();
  }
}

template <int N>
void ResampleN(std::uint8_t* dst, const std::uint8_t* src, const Scale& s, const ResampleOptions& options) {
  Job job{dst, src, s, static_cast<std::ptrdiff_t>(s.sw) * N, static_cast<std::ptrdiff_t>(s.dw) * N};

  ResampleKernel kernel = options.kernel;
  if (kernel == ResampleKernel::Best) kernel = CpuHasAvx2() ? ResampleKernel::Avx2 : ResampleKernel::Table;
  if (kernel == ResampleKernel::Avx2 && !CpuHasAvx2()) kernel = ResampleKernel::Table;

  int threads = options.threads > 0 ? options.threads : AutoThreadCount(s.dw, s.dh);
  threads = std::clamp(threads, 1, std::min(kMaxThreads, s.dh));

  std::unique_ptr<double[]> weights;
  std::unique_ptr<std::ptrdiff_t[]> offsets;
  if (kernel != ResampleKernel::Direct) {
    const std::size_t columns = static_cast<std::size_t>(s.dw);
    weights.reset(new (std::nothrow) double[4 * columns]);
    offsets.reset(new (std::nothrow) std::ptrdiff_t[columns]);
    if (!weights || !offsets) {
      // No memory for the tables: the table-free form gives the same bytes.
      kernel = ResampleKernel::Direct;
      threads = 1;
    }
  }

  if (kernel != ResampleKernel::Direct) {
    const std::ptrdiff_t rowBytes = job.srcStride;
    bool wide = true;
    for (int x = 0; x < s.dw; ++x) {
      const Sample sx = SampleAt(x, s.kx, s.sw);
      const double u = sx.frac;
      const double a = (1.0 - u) * 1024.0;
      const double u1024 = u * 1024.0;
      double* w = weights.get() + 4 * static_cast<std::size_t>(x);
      w[0] = a;
      w[1] = u1024;
      w[2] = a;
      w[3] = u1024;
      offsets[static_cast<std::size_t>(x)] = static_cast<std::ptrdiff_t>(sx.index) * N;
      // The wide kernel reads 8 bytes at P; past the row end that could be past the source.
      wide = wide && x < s.dw - 1 && offsets[static_cast<std::size_t>(x)] + 8 <= rowBytes;
      if (wide) job.wideEnd = x + 1;
    }
    job.colWeights = weights.get();
    job.colOffsets = offsets.get();
  }

  RowsFn rows = kernel == ResampleKernel::Direct ? &DirectRows<N>
                : kernel == ResampleKernel::Table ? &TableRows<N>
                                                  : &Avx2Rows<N>;
  if (threads == 1) {
    rows(job, 0, s.dh);
  } else {
    RunBands(rows, job, threads);
  }
}

}  // namespace

bool Avx2KernelAvailable() { return CpuHasAvx2(); }

int AutoThreadCount(int dw, int dh) {
  if (dw <= 0 || dh <= 0) return 1;
  const long long byPixels = static_cast<long long>(dw) * dh / kPixelsPerThread;
  const unsigned hardware = std::thread::hardware_concurrency();
  const long long cap = std::min<long long>({kMaxThreads, hardware == 0 ? 1 : hardware, dh});
  return static_cast<int>(std::clamp<long long>(byPixels, 1, cap));
}

void Resample(int bytesPerPixel, std::uint8_t* dst, const std::uint8_t* src, int sw, int sh, int dw, int dh,
              const ResampleOptions& options) {
  if (dh <= 0 || dw <= 0) return;        // nothing to write
  if (sw < 2 || sh < 2) return;          // index + 1 would fall outside the source
  if (dst == nullptr || src == nullptr) return;
  const Scale s{sw, sh, dw, dh, static_cast<float>(static_cast<double>(sw) / static_cast<double>(dw)),
                static_cast<float>(static_cast<double>(sh) / static_cast<double>(dh))};
  if (bytesPerPixel == 3) {
    ResampleN<3>(dst, src, s, options);
  } else if (bytesPerPixel == 4) {
    ResampleN<4>(dst, src, s, options);
  }
}

}  // namespace quor::photo

void ResampleBilinear24(unsigned char* pDst, const unsigned char* pSrc, int nSrcWidth, int nSrcHeight,
                        int nDstWidth, int nDstHeight) {
  quor::photo::Resample(3, pDst, pSrc, nSrcWidth, nSrcHeight, nDstWidth, nDstHeight);
}

void ResampleBilinear32(unsigned char* pDst, const unsigned char* pSrc, int nSrcWidth, int nSrcHeight,
                        int nDstWidth, int nDstHeight) {
  quor::photo::Resample(4, pDst, pSrc, nSrcWidth, nSrcHeight, nDstWidth, nDstHeight);
}
