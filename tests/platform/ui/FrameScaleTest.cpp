// The video surface's scaling of a frame to a smaller view: held to a plain
// bilinear reference, and to hand-worked pixels at the frame's edges; its
// widening of a frame at its own size, pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "pixels/CpuLevel.h"

#include "platform/ui/FrameScale_p.h"

using quor::ui::FrameScaler;
using quor::ui::WidenToRgb32;
using quor::pixels::CpuLevel;

namespace {

struct Frame {
  int width, height, bpp;
  std::ptrdiff_t stride;
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* Row0() const { return bytes.data() + (stride < 0 ? -stride * (height - 1) : 0); }
  const std::uint8_t* Pixel(int x, int y) const { return Row0() + y * stride + x * bpp; }
};

// Noise, so that a tap one pixel off shows as a large error; `pad` bytes
// after each row; stored bottom-up when asked.
Frame NoiseFrame(int w, int h, int bpp, int pad, bool bottomUp, unsigned seed) {
  const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(w) * bpp + pad;
  Frame f{w, h, bpp, bottomUp ? -rowBytes : rowBytes, std::vector<std::uint8_t>(static_cast<size_t>(rowBytes * h))};
  std::mt19937 rng(seed);
  for (auto& b : f.bytes) b = static_cast<std::uint8_t>(rng());
  return f;
}

// Bilinear with pixel centres mapped onto each other, the source point
// floored to 1/64 of a pixel, in doubles, rounded once.
std::vector<std::uint32_t> Reference(const Frame& f, int dw, int dh) {
  auto tap = [](int i, int from, int to, int& a, int& b, double& w) {
    double pos = std::floor(((i + 0.5) * from / to - 0.5) * 64.0) / 64.0;
    if (pos < 0) pos = 0;
    a = static_cast<int>(pos);
    w = pos - a;
    if (a >= from - 1) a = from - 1, w = 0;
    b = a + 1 < from ? a + 1 : a;
  };
  std::vector<std::uint32_t> out(static_cast<size_t>(dw * dh));
  for (int y = 0; y < dh; ++y) {
    int y0, y1;
    double wy;
    tap(y, f.height, dh, y0, y1, wy);
    for (int x = 0; x < dw; ++x) {
      int x0, x1;
      double wx;
      tap(x, f.width, dw, x0, x1, wx);
      std::uint32_t px = 0xFF000000u;
      for (int c = 0; c < 3; ++c) {
        const double top = f.Pixel(x0, y0)[c] * (1 - wx) + f.Pixel(x1, y0)[c] * wx;
        const double bottom = f.Pixel(x0, y1)[c] * (1 - wx) + f.Pixel(x1, y1)[c] * wx;
        px |= static_cast<std::uint32_t>(std::lround(top * (1 - wy) + bottom * wy)) << (8 * c);
      }
      out[static_cast<size_t>(y * dw + x)] = px;
    }
  }
  return out;
}

std::vector<std::uint32_t> Scaled(const Frame& f, int dw, int dh, int dstPad = 0, CpuLevel most = CpuLevel::kAvx2) {
  const quor::pixels::CpuLevelCap cap(most);
  FrameScaler scaler;
  scaler.Configure(f.width, f.height, f.bpp, dw, dh);
  if (most == CpuLevel::kScalar) {
    EXPECT_EQ(scaler.Level(), CpuLevel::kScalar);  // the cap reached the row loops
  }
  const int dstStride = dw + dstPad;
  std::vector<std::uint32_t> dst(static_cast<size_t>(dstStride * dh), 0x12345678u);
  scaler.Scale(f.Row0(), f.stride, dst.data(), dstStride * 4);
  for (int y = 0; y < dh; ++y)  // the row padding stays untouched
    for (int x = dw; x < dstStride; ++x) EXPECT_EQ(dst[static_cast<size_t>(y * dstStride + x)], 0x12345678u);
  std::vector<std::uint32_t> out;
  for (int y = 0; y < dh; ++y)
    out.insert(out.end(), dst.begin() + y * dstStride, dst.begin() + y * dstStride + dw);
  return out;
}

struct Case {
  int sw, sh, bpp, pad;
  bool bottomUp;
  int dw, dh;
};

// Factors below, at and above 2, odd widths (the vector blend's tail), one
// pixel out, padded and bottom-up rows, both pixel sizes, the camera's case.
const Case kCases[] = {
    {1920, 1080, 3, 0, false, 640, 480}, {1920, 1080, 4, 0, false, 1280, 1024}, {157, 97, 3, 5, false, 61, 43},
    {157, 97, 4, 12, false, 61, 43},     {64, 48, 3, 0, true, 32, 24},          {64, 48, 4, 4, true, 17, 11},
    {5, 3, 3, 0, false, 4, 3},           {33, 17, 3, 1, false, 1, 1},           {1280, 720, 3, 0, false, 1279, 719},
    {7, 1, 3, 0, false, 3, 1},           {1, 9, 4, 0, false, 1, 4},
};

TEST(FrameScaleTest, MatchesBilinearReference_WithinOneStep) {
  unsigned seed = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << "x" << c.bpp << " pad " << c.pad
                                    << (c.bottomUp ? " bottom-up" : "") << " -> " << c.dw << "x" << c.dh);
    const Frame f = NoiseFrame(c.sw, c.sh, c.bpp, c.pad, c.bottomUp, seed++);
    const auto want = Reference(f, c.dw, c.dh);
    const auto got = Scaled(f, c.dw, c.dh, c.pad % 3);
    // The vector rows (where the CPU has them) give the plain loops' bytes.
    EXPECT_EQ(got, Scaled(f, c.dw, c.dh, 0, CpuLevel::kScalar));
    int worst = 0, wrongAlpha = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      wrongAlpha += (got[i] >> 24) != 0xFF;
      for (int s = 0; s < 24; s += 8)
        worst = std::max(worst, std::abs(static_cast<int>((got[i] >> s) & 0xFF) - static_cast<int>((want[i] >> s) & 0xFF)));
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(wrongAlpha, 0);
  }
}

// Worked by hand: 4 x 2 to 2 x 1 averages each 2 x 2 block; 3 x 1 to 2 x 1
// puts its points at 0.25 and 1.75; a scaler used again at another size
// forgets the first one's tables.
TEST(FrameScaleTest, HandWorkedPixels_AndReconfigure) {
  // Blue, green, red = the same value; top row 0 100 200 255, bottom 50 150 250 255.
  const std::uint8_t v[2][4] = {{0, 100, 200, 255}, {50, 150, 250, 255}};
  Frame f{4, 2, 3, 12, {}};
  for (auto& row : v)
    for (std::uint8_t x : row) f.bytes.insert(f.bytes.end(), {x, x, x});
  FrameScaler scaler;
  std::uint32_t out[2] = {};
  scaler.Configure(4, 2, 3, 2, 1);
  scaler.Scale(f.Row0(), f.stride, out, 8);
  EXPECT_EQ(out[0], 0xFF4B4B4Bu);  // (0 + 100 + 50 + 150) / 4 = 75
  EXPECT_EQ(out[1], 0xFFF0F0F0u);  // (200 + 255 + 250 + 255) / 4 = 240

  // The top row alone, 3 of its pixels: 0 100 200 -> 0.75 * 0 + 0.25 * 100, 0.25 * 100 + 0.75 * 200.
  scaler.Configure(3, 1, 3, 2, 1);
  EXPECT_TRUE(scaler.Matches(3, 1, 3, 2, 1));
  scaler.Scale(f.Row0(), f.stride, out, 8);
  EXPECT_EQ(out[0], 0xFF191919u);  // 25
  EXPECT_EQ(out[1], 0xFFAFAFAFu);  // 175
}

// Each pixel's bytes in place and 0xFF in the fourth, for widths that end
// inside and at the edge of each vector step, rows packed tight (a load past
// a row's end reads the next row, past the frame's end outside it), both
// row orders, and output rows with a margin that must stay as it was.
TEST(FrameScaleTest, WidenToRgb32_EveryPixelOpaqueWithItsBytes_AtEveryCpuLevel) {
  for (const CpuLevel level : {CpuLevel::kScalar, CpuLevel::kSsse3, CpuLevel::kAvx2})
  for (const int w : {1, 2, 5, 6, 7, 15, 16, 18, 19, 20, 21, 34, 35, 36, 157, 1920})
    for (const int bpp : {3, 4})
      for (const bool bottomUp : {false, true}) {
        SCOPED_TRACE(testing::Message() << quor::pixels::CpuLevelName(level) << ", " << w << " wide, " << bpp
                                        << " bytes" << (bottomUp ? ", bottom-up" : ""));
        const quor::pixels::CpuLevelCap cap(level);  // a level above the CPU's runs as the CPU's
        const int h = 3, dstStride = w + 2;
        const Frame f = NoiseFrame(w, h, bpp, 0, bottomUp, static_cast<unsigned>(w * 8 + bpp));
        std::vector<std::uint32_t> dst(static_cast<size_t>(dstStride * h), 0x12345678u);
        WidenToRgb32(f.Row0(), f.stride, bpp, w, h, dst.data(), dstStride * 4);
        int wrong = 0, margin = 0;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = f.Pixel(x, y);
            const std::uint32_t want = 0xFF000000u | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
            wrong += dst[static_cast<size_t>(y * dstStride + x)] != want;
          }
          for (int x = w; x < dstStride; ++x) margin += dst[static_cast<size_t>(y * dstStride + x)] != 0x12345678u;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(margin, 0);
      }
}

}  // namespace
