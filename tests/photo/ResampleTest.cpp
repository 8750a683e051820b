/*
 * Holds the photo resampler to the bytes of ReferenceResample and, in several tests, to values
 * that follow directly from the rules, so an error shared with the reference would still show. The
 * runner table puts the public functions and the chosen kernel and thread combinations behind the
 * reference's own signature, which lets one loop try them on the same source. Random sources come
 * from fixed seeds, so a failure repeats. Pages without access and buffers filled with a known
 * byte expose reads and writes outside the images. Sizes the resampler must refuse are not given
 * to the reference, which does not check its source size.
 */
#include "photo/Resample.h"
#include "photo/ResampleKernel.h"
#include "photo/ResampleReference.h"
#include "pixels/CpuLevel.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using quor::photo::ResampleKernel;
using quor::photo::ResampleOptions;
using quor::test::ReferenceResample;

// Memory that faults on any access: handed to calls that must neither read nor write.
class NoAccessPage {
 public:
  // mmap reports failure as MAP_FAILED, not as null. A constructor cannot use the fatal gtest
  // assertions, which return from the function, so a failed mapping ends the process.
  NoAccessPage() {
    m_pBase = mmap(nullptr, PageSize(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_pBase == MAP_FAILED) std::abort();
  }
  ~NoAccessPage() { munmap(m_pBase, PageSize()); }
  // Each object owns its mapping; a copy would unmap the same address twice.
  NoAccessPage(const NoAccessPage&) = delete;
  NoAccessPage& operator=(const NoAccessPage&) = delete;
  std::uint8_t* data() const { return static_cast<std::uint8_t*>(m_pBase); }
  static std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

 private:
  void* m_pBase;
};

// `size` bytes that end exactly where an inaccessible page begins, so a read one byte
// past the end faults in every build, not only under AddressSanitizer.
class GuardedBuffer {
 public:
  // Rounds the size up to whole pages and adds one page as the guard. With 4096-byte pages a 7 × 5
  // image of 3 bytes takes 105 bytes: 8192 are mapped, the guard starts at 4096 and the data at
  // 3991. The unused bytes lie before the data, so a read just before the start does not fault
  // here.
  explicit GuardedBuffer(std::size_t size) : m_size(size) {
    const std::size_t page = NoAccessPage::PageSize();
    m_mapped = (size + page - 1) / page * page + page;
    m_pBase = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_pBase == MAP_FAILED) std::abort();
    std::uint8_t* guard = static_cast<std::uint8_t*>(m_pBase) + m_mapped - page;
    // mprotect needs an address on a page boundary, which is why the mapping is measured in whole
    // pages and the data is moved up against the guard, not the guard to the data.
    if (mprotect(guard, page, PROT_NONE) != 0) std::abort();
    m_pData = guard - size;
  }
  // m_mapped includes the guard page, so one call releases both parts.
  ~GuardedBuffer() { munmap(m_pBase, m_mapped); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  std::uint8_t* data() const { return m_pData; }
  std::size_t size() const { return m_size; }

 private:
  std::size_t m_size;
  std::size_t m_mapped;
  void* m_pBase;
  std::uint8_t* m_pData;
};

// The standard fixes the output of mt19937, so a seed gives the same bytes on every machine. The
// shift keeps the top 8 of its 32 bits.
void FillRandom(std::uint8_t* p, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(rng() >> 24);
}

// Widens before multiplying, so the product is not formed in int. Call it with sizes of 0 or more:
// a negative one would turn into a huge count.
std::size_t Bytes(int w, int h, int n) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * n; }

// Writes an image as PPM (3 bytes) or PAM (4 bytes) into the test's scratch folder.
void WriteImage(const std::string& name, const std::uint8_t* p, int w, int h, int n) {
  // Without this variable no image is written; the failed comparison still reports the pixel and
  // both values.
  const char* dir = std::getenv("QUOR_TEST_TMP");
  if (dir == nullptr) return;
  std::ofstream f(std::string(dir) + "/" + name + (n == 3 ? ".ppm" : ".pam"), std::ios::binary);
  if (n == 3) {
    f << "P6\n" << w << " " << h << "\n255\n";
  } else {
    f << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  }
  f.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(Bytes(w, h, n)));
}

// Compares two destination images byte for byte; on a difference names the first
// pixel and writes both images beside the test.
::testing::AssertionResult SameImage(const std::uint8_t* expected, const std::uint8_t* actual, int w, int h, int n,
                                     const std::string& name) {
  const std::size_t size = Bytes(w, h, n);
  if (std::memcmp(expected, actual, size) == 0) return ::testing::AssertionSuccess();
  // The scan needs no bound: memcmp has just shown that some byte differs.
  std::size_t i = 0;
  while (expected[i] == actual[i]) ++i;
  WriteImage(name + "_expected", expected, w, h, n);
  WriteImage(name + "_actual", actual, w, h, n);
  // Turns the byte index back into a position. For i = 100 with n = 3 and w = 7 the pixel is 33,
  // hence x 5, y 4, channel 1.
  const std::size_t pixel = i / static_cast<std::size_t>(n);
  return ::testing::AssertionFailure() << "first difference at x " << pixel % static_cast<std::size_t>(w) << " y "
                                       << pixel / static_cast<std::size_t>(w) << " channel " << i % n << ": expected "
                                       << int{expected[i]} << ", got " << int{actual[i]};
}

struct Runner {
  const char* name;
  void (*run)(int n, std::uint8_t* dst, const std::uint8_t* src, int sw, int sh, int dw, int dh);
};

// Kernel and thread count are template arguments because Runner holds a plain function pointer,
// which cannot carry captured values.
template <ResampleKernel K, int Threads>
void RunKernel(int n, std::uint8_t* dst, const std::uint8_t* src, int sw, int sh, int dw, int dh) {
  quor::photo::Resample(n, dst, src, sw, sh, dw, dh, ResampleOptions{K, Threads});
}

// Any n other than 3 goes to the 4-byte function, so callers pass just 3 or 4.
void RunPublic(int n, std::uint8_t* dst, const std::uint8_t* src, int sw, int sh, int dw, int dh) {
  if (n == 3) {
    ResampleBilinear24(dst, src, sw, sh, dw, dh);
  } else {
    ResampleBilinear32(dst, src, sw, sh, dw, dh);
  }
}

// Every form the program can take, including worker bands of uneven height.
const Runner kRunners[] = {
    {"public", &RunPublic},
    {"direct", &RunKernel<ResampleKernel::Direct, 1>},
    {"table", &RunKernel<ResampleKernel::Table, 1>},
    {"avx2", &RunKernel<ResampleKernel::Avx2, 1>},
    {"best_3_threads", &RunKernel<ResampleKernel::Best, 3>},
    {"table_5_threads", &RunKernel<ResampleKernel::Table, 5>},
};

// Source sides must be at least 2 in each row of the table: the reference clamps to sw - 2 and sh
// - 2, which would be negative for a side of 1.
struct SizeCase {
  int sw, sh, dw, dh;
  bool both;  // both pixel sizes; the largest case runs with 3 bytes only, as the photo path does
};

// Up and down, integer and fractional factors, odd sizes, the 2 × 2 minimum, 1-pixel
// destinations, same size, and widths where the last source column is reached.
const SizeCase kSizes[] = {
    {640, 480, 5160, 3870, false}, {320, 240, 1280, 1024, true}, {640, 480, 160, 120, true},
    {1920, 1080, 640, 480, true},  {640, 4, 2592, 7, true},      {176, 144, 5160, 9, true},
    {1280, 720, 1920, 1080, true}, {1000, 700, 333, 211, true},  {7, 5, 23, 17, true},
    {23, 17, 7, 5, true},          {13, 11, 12, 10, true},       {2, 2, 9, 7, true},
    {2, 2, 2, 2, true},            {2, 2, 1, 1, true},           {3, 3, 1, 1, true},
    {5, 4, 1, 7, true},            {5, 4, 7, 1, true},           {101, 3, 1000, 2, true},
    {37, 29, 37, 29, true},        {640, 480, 641, 481, true},   {2, 9, 3, 40, true},
    {4, 4, 1000, 3, true},         {3, 2, 5, 1, true},           {17, 2, 16, 3, true},
};

TEST(Resample, EveryFormAndSize_MatchesReferenceBytes) {
  if (!quor::photo::Avx2KernelAvailable()) {
    std::printf("note: no AVX2 on this processor; the avx2 form runs as the table form\n");
  }
  // Room on both sides of the destination, each as wide as two 32-byte AVX2 registers, to catch a
  // vector store that runs over an end.
  constexpr std::size_t kGuard = 64;
  for (const SizeCase& c : kSizes) {
    for (int n : {3, 4}) {
      if (n == 4 && !c.both) continue;
      const std::string what = std::to_string(c.sw) + "x" + std::to_string(c.sh) + "_to_" + std::to_string(c.dw) +
                               "x" + std::to_string(c.dh) + "_" + std::to_string(n);
      SCOPED_TRACE(what);
      // The source ends at the guard page, so a form that loads beyond the last pixel crashes even
      // if the extra bytes would not change its result.
      GuardedBuffer src(Bytes(c.sw, c.sh, n));
      FillRandom(src.data(), src.size(), static_cast<unsigned>(c.sw * 31 + c.dw * 7 + n));
      const std::size_t size = Bytes(c.dw, c.dh, n);
      std::vector<std::uint8_t> expected(size);
      ReferenceResample(n, expected.data(), src.data(), c.sw, c.sh, c.dw, c.dh);

      std::vector<std::uint8_t> actual(size + 2 * kGuard);
      for (const Runner& r : kRunners) {
        SCOPED_TRACE(r.name);
        // Refilled for each form; otherwise pixels a form failed to write would still hold the
        // right bytes from the form before it.
        std::memset(actual.data(), 0xA5, actual.size());
        r.run(n, actual.data() + kGuard, src.data(), c.sw, c.sh, c.dw, c.dh);
        // A fatal assertion: the first mismatch ends the whole test, and the size and form in the
        // name tell which images were written.
        ASSERT_TRUE(SameImage(expected.data(), actual.data() + kGuard, c.dw, c.dh, n, what + "_" + r.name));
        for (std::size_t i = 0; i < kGuard; ++i) {
          ASSERT_EQ(actual[i], 0xA5) << "written before the destination";
          ASSERT_EQ(actual[kGuard + size + i], 0xA5) << "written after the destination";
        }
      }
    }
  }
}

// The CPU-level cap reaches the resampler: under a plain cap the AVX2 form is
// not offered and asking for it runs the table form, byte for byte the same.
TEST(Resample, PlainCpuLevel_RunsTheAvx2FormAsTheTableForm) {
  constexpr int sw = 97, sh = 61, dw = 256, dh = 190, n = 3;
  std::vector<std::uint8_t> src(Bytes(sw, sh, n));
  FillRandom(src.data(), src.size(), 5);
  std::vector<std::uint8_t> expected(Bytes(dw, dh, n));
  ReferenceResample(n, expected.data(), src.data(), sw, sh, dw, dh);
  // Stays in scope to the end of the test, so both calls below run under the cap. Equal bytes
  // alone could not show that the cap took effect; the check of Avx2KernelAvailable does that.
  const quor::pixels::CpuLevelCap plain(quor::pixels::CpuLevel::kScalar);
  EXPECT_FALSE(quor::photo::Avx2KernelAvailable());
  std::vector<std::uint8_t> actual(expected.size());
  for (const ResampleKernel k : {ResampleKernel::Avx2, ResampleKernel::Best}) {
    quor::photo::Resample(n, actual.data(), src.data(), sw, sh, dw, dh, ResampleOptions{k, 1});
    EXPECT_TRUE(SameImage(expected.data(), actual.data(), dw, dh, n, "plain_cap"));
  }
}

// At x = 1 the source position is 640 / 2592 = 0.2469, so the weights are 771.16 and 252.84, cut
// to 771 and 252. They add up to 1023, and 255 * 1023 >> 10 is 254. Rounding the weights, or
// giving the lost unit back, would make white stay 255 and break this test.
TEST(Resample, WhiteWidth640To2592_SeparateTruncationGives254) {
  constexpr int sw = 640, sh = 480, dw = 2592, dh = 1944;
  // The weights at x = 1 of the first row, from the reference computation.
  const auto w = quor::test::ReferenceWeightsAt(sw, sh, dw, dh, 1, 0);
  EXPECT_EQ(w.wP, 771);
  EXPECT_EQ(w.wQ, 252);
  EXPECT_EQ(w.wR, 0);
  EXPECT_EQ(w.wS, 0);

  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> src(Bytes(sw, sh, n), 255);
    std::vector<std::uint8_t> dst(Bytes(dw, dh, n), 0);
    RunPublic(n, dst.data(), src.data(), sw, sh, dw, dh);
    for (int c = 0; c < n; ++c) EXPECT_EQ(dst[static_cast<std::size_t>(n + c)], 254) << "channel " << c;
    // Most interpolated positions of the first row lose a unit; none loses more.
    int count254 = 0;
    // In the first row v is 0, so just two weights count. Cutting both loses less than 2 from a
    // total of 1024, which leaves 1023 or 1024 and so 254 or 255.
    for (int x = 0; x < dw; ++x) {
      const std::uint8_t value = dst[static_cast<std::size_t>(x) * n];
      ASSERT_GE(value, 254) << "x " << x;
      if (value == 254) ++count254;
    }
    EXPECT_GT(count254, dw / 2);
    EXPECT_EQ(dst[0], 255) << "x = 0 has u = 0: P alone, weight 1024";
  }
}

// The factor is exactly 4, so both fractions are 0 and P has the full weight of 1024: each output
// pixel is a plain copy. The clamp does not come into play, as the last column reads 4 * 159 =
// 636, below the limit of 638.
TEST(Resample, IntegerReductionBy4_SamplesPixel4xOfRow4y) {
  constexpr int sw = 640, sh = 480, dw = 160, dh = 120;
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> src(Bytes(sw, sh, n));
    FillRandom(src.data(), src.size(), 4);
    std::vector<std::uint8_t> dst(Bytes(dw, dh, n));
    RunPublic(n, dst.data(), src.data(), sw, sh, dw, dh);
    for (int y = 0; y < dh; ++y) {
      for (int x = 0; x < dw; ++x) {
        const std::size_t out = (static_cast<std::size_t>(y) * dw + x) * n;
        const std::size_t in = (static_cast<std::size_t>(4 * y) * sw + 4 * x) * n;
        ASSERT_EQ(0, std::memcmp(&dst[out], &src[in], static_cast<std::size_t>(n))) << "x " << x << " y " << y;
      }
    }
  }
}

// Complements the guard page: AddressSanitizer also reports reads just before the block, and
// writes outside the destination, which is an exact heap block too.
TEST(Resample, Enlarge320x240To1280x1024FromExactHeapBlock_ReadsNothingOutside) {
  constexpr int sw = 320, sh = 240, dw = 1280, dh = 1024;
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    // Exactly the source's bytes on the heap: AddressSanitizer reports any read past them.
    std::unique_ptr<std::uint8_t[]> src(new std::uint8_t[Bytes(sw, sh, n)]);
    FillRandom(src.get(), Bytes(sw, sh, n), 320);
    std::unique_ptr<std::uint8_t[]> dst(new std::uint8_t[Bytes(dw, dh, n)]);
    std::vector<std::uint8_t> expected(Bytes(dw, dh, n));
    ReferenceResample(n, expected.data(), src.get(), sw, sh, dw, dh);
    for (const Runner& r : kRunners) {
      SCOPED_TRACE(r.name);
      r.run(n, dst.get(), src.get(), sw, sh, dw, dh);
      ASSERT_TRUE(SameImage(expected.data(), dst.get(), dw, dh, n, std::string("exact_heap_") + r.name));
    }
  }
}

// With a factor of 1 the fractions are 0, yet the position is still clamped to the last but one
// column and row. Output column 36 therefore shows source column 35, and row 28 shows row 27; a
// shortcut that copied the image for equal sizes would fail here.
TEST(Resample, SameSize_RepeatsColumnAndRowBeforeTheLast) {
  constexpr int w = 37, h = 29;
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> src(Bytes(w, h, n));
    FillRandom(src.data(), src.size(), 37);
    std::vector<std::uint8_t> dst(src.size());
    RunPublic(n, dst.data(), src.data(), w, h, w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int sx = std::min(x, w - 2);
        const int sy = std::min(y, h - 2);
        const std::size_t out = (static_cast<std::size_t>(y) * w + x) * n;
        const std::size_t in = (static_cast<std::size_t>(sy) * w + sx) * n;
        ASSERT_EQ(0, std::memcmp(&dst[out], &src[in], static_cast<std::size_t>(n))) << "x " << x << " y " << y;
      }
    }
  }
}

// For (3, 3) both positions are 1.2, so u and v are 0.2 and the clamp moves the pixel to 0. The
// sum is 0 * 655 + 200 * 163 + 100 * 163 + 50 * 40 = 50900, and shifted by 10 that is 49.
TEST(Resample, Grey2x2To5x5_EdgeRulesGiveHandComputedValues) {
  // Source pixels 0 200 / 100 50; k = 0.4 on both axes.
  const std::uint8_t grey[] = {0, 200, 100, 50};
  struct Expect {
    int x, y, value;
    const char* why;
  };
  // Hand-computed from the rules; the comments say which rule a wrong value would break.
  const Expect expects[] = {
      {3, 0, 39, "u = 0.2 kept from 1.2 before the clamp (819, 204)"},
      {4, 0, 0, "last column: Q is P (without the rule 119)"},
      {0, 3, 19, "v = 0.2 kept before the clamp (819, 204)"},
      {0, 4, 0, "last row: the lower row is the upper row (without the rule 59)"},
      {3, 3, 49, "four weights 655 163 163 40, truncated one by one"},
  };
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> src;
    // Repeats each grey value n times, so all channels must agree and one table of expected values
    // serves both pixel sizes.
    for (std::uint8_t g : grey) src.insert(src.end(), static_cast<std::size_t>(n), g);
    std::vector<std::uint8_t> dst(Bytes(5, 5, n));
    for (const Runner& r : kRunners) {
      SCOPED_TRACE(r.name);
      r.run(n, dst.data(), src.data(), 2, 2, 5, 5);
      for (const Expect& e : expects) {
        for (int c = 0; c < n; ++c) {
          EXPECT_EQ(dst[(static_cast<std::size_t>(e.y) * 5 + e.x) * n + c], e.value)
              << "x " << e.x << " y " << e.y << ": " << e.why;
        }
      }
    }
  }
}

// The first round passes by not crashing. INT_MIN is included because negating it, or multiplying
// by it before the size check, would overflow.
TEST(Resample, DestinationSizeZeroOrLess_TouchesNothing) {
  // Any access to these pages faults, so a call that reads or writes anything crashes.
  NoAccessPage src, dst;
  // Widths and heights of 0 or less, alone and together, down to the smallest int.
  const int sizes[][2] = {{0, 5}, {5, 0}, {0, 0}, {-1, 5}, {5, -1}, {-7, -7}, {INT_MIN, 3}, {3, INT_MIN}};
  for (const auto& s : sizes) {
    for (int n : {3, 4}) {
      for (const Runner& r : kRunners) r.run(n, dst.data(), src.data(), 640, 480, s[0], s[1]);
      // And with a real destination, for a visible check.
      std::vector<std::uint8_t> in(Bytes(640, 480, n), 9);
      // A fixed length, since the refused sizes cannot be used to size a buffer.
      std::vector<std::uint8_t> out(4096, 0x5A);
      for (const Runner& r : kRunners) r.run(n, out.data(), in.data(), 640, 480, s[0], s[1]);
      EXPECT_EQ(std::vector<std::uint8_t>(out.size(), 0x5A), out) << s[0] << " x " << s[1];
    }
  }
}

TEST(Resample, SourceSmallerThan2x2_RefusedWithoutReading) {
  NoAccessPage src, dst;
  // One side below 2, both, zero and negative sizes.
  const int sizes[][2] = {{1, 5}, {5, 1}, {1, 1}, {0, 0}, {0, 8}, {-2, 4}, {4, -2}, {INT_MIN, INT_MIN}};
  for (const auto& s : sizes) {
    for (int n : {3, 4}) {
      for (const Runner& r : kRunners) r.run(n, dst.data(), src.data(), s[0], s[1], 8, 8);
      std::vector<std::uint8_t> out(Bytes(8, 8, n), 0x5A);
      // The page named dst serves as the source here; it is just as inaccessible, so a read still
      // faults while the real output shows any write.
      for (const Runner& r : kRunners) r.run(n, out.data(), dst.data(), s[0], s[1], 8, 8);
      EXPECT_EQ(std::vector<std::uint8_t>(out.size(), 0x5A), out) << s[0] << " x " << s[1];
    }
  }
  // A null source with sizes that would otherwise need reading.
  for (int n : {3, 4}) {
    std::vector<std::uint8_t> out(Bytes(8, 8, n), 0x5A);
    for (const Runner& r : kRunners) r.run(n, out.data(), nullptr, 1, 1, 8, 8);
    // The 4 × 4 source is large enough, so the null pointer is the one ground for refusing this
    // call; the 1 × 1 call before it could be refused by size alone.
    for (const Runner& r : kRunners) r.run(n, out.data(), nullptr, 4, 4, 8, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(out.size(), 0x5A), out) << "destination written without a source";
    std::vector<std::uint8_t> in(Bytes(4, 4, n), 1);
    // The opposite case, a null destination with a valid source: there is no output to compare, so
    // returning without a crash is the check.
    for (const Runner& r : kRunners) r.run(n, nullptr, in.data(), 4, 4, 8, 8);
  }
}

}  // namespace
