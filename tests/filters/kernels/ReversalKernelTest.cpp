#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filters/FilterTestImages.h"
#include "filters/kernels/Reversal.h"

namespace {

using namespace quor::filters::testing;
using quor::kernels::ReversalKernel;
using quor::kernels::ReversalSettings;

constexpr PixelLayout kLayouts[] = {quor::pixels::kBgr24, quor::pixels::kBgrx32};

using quor::pixels::CpuLevel;

Image Reverse(const Image& src, const ReversalSettings& s, CpuLevel most = CpuLevel::kAvx2) {
  Image out = src;
  const quor::pixels::CpuLevelCap cap(most);
  ReversalKernel k;
  k.Configure(src.layout.bytesPerPixel, src.width, src.height, s);
  if (most <= quor::pixels::BestCpuLevel()) {
    EXPECT_EQ(k.Level(), most);  // the cap reached the kernel's loops
  }
  k.Process(out.View());
  return out;
}

std::string Name(const char* what, const Image& img, int i) {
  return std::string(what) + "_" + std::to_string(img.layout.bytesPerPixel * 8) + "bit_" + std::to_string(img.width) +
         "x" + std::to_string(img.height) + "_" + std::to_string(i);
}

TEST(ReversalKernel, Flips_MoveEveryPixelToItsMirror) {
  // Vertical, horizontal and both, on even and odd sizes (odd sizes have a middle row and column that stay).
  struct Case { bool v, h; int w, hgt; };
  const Case cases[] = {{true, false, 8, 6}, {false, true, 8, 6}, {true, true, 8, 6},
                        {true, false, 7, 5}, {false, true, 7, 5}, {true, true, 7, 5}, {true, true, 1, 1}};
  int i = 0;
  for (const PixelLayout& l : kLayouts)
    for (const Case& c : cases) {
      const Image src = CoordinateImage(c.w, c.hgt, l);
      const Image out = Reverse(src, {c.v, c.h, 0, 1});
      EXPECT_TRUE(ImagesMatch(out, FlipReference(src, c.v, c.h), Name("flip", src, i++)));
      // The marked corner pixel (0, 0) lands where the flips send it.
      const int x = c.h ? c.w - 1 : 0, y = c.v ? c.hgt - 1 : 0;
      EXPECT_EQ(out.Red(x, y), 0);
      EXPECT_EQ(out.Green(x, y), 0);
    }
}

TEST(ReversalKernel, Mosaic_BlocksHoldTheirRoundedAverage) {
  // A 5x3 picture in blocks of 2: four full-height-2 blocks and edge blocks of 1 column and/or 1 row.
  Image src(5, 3, quor::pixels::kBgr24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) src.Set(x, y, 10 * x + y, 0, 0);
  const Image out = Reverse(src, {false, false, 2, 1});
  // Block (0,0): 0, 10, 1, 11 -> 5.5 -> 6. Right edge block (4, 0..1): 40, 41 -> 41. Corner (4, 2): 42.
  EXPECT_EQ(out.Red(0, 0), 6);
  EXPECT_EQ(out.Red(1, 1), 6);
  EXPECT_EQ(out.Red(4, 0), 41);
  EXPECT_EQ(out.Red(4, 1), 41);
  EXPECT_EQ(out.Red(4, 2), 42);
  // Bottom edge block (2..3, 2): 22, 32 -> 27.
  EXPECT_EQ(out.Red(2, 2), 27);
  EXPECT_EQ(out.Red(3, 2), 27);
}

TEST(ReversalKernel, MosaicWithFlips_MatchesFlipThenMosaic) {
  // Block widths that divide the size, that leave edge blocks, and that exceed the picture, with every flip.
  const int widths[] = {2, 3, 8, 24, 100, 255};
  const std::pair<bool, bool> flips[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  int i = 0;
  for (const PixelLayout& l : kLayouts)
    for (int w : widths)
      for (auto [v, h] : flips) {
        const Image src = RandomImage(37, 29, l, 7u + i);
        const Image expected = MosaicReference(FlipReference(src, v, h), std::min(w, 255));
        EXPECT_TRUE(ImagesMatch(Reverse(src, {v, h, w, 1}), expected, Name("mosaic", src, i++)));
      }
}

TEST(ReversalKernel, MosaicWidth_OffValuesAndLargeValues) {
  const Image src = RandomImage(16, 9, quor::pixels::kBgrx32, 3);
  EXPECT_TRUE(ImagesMatch(Reverse(src, {false, false, 1, 1}), src, "mosaic_width1"));
  EXPECT_TRUE(ImagesMatch(Reverse(src, {false, false, -5, 1}), src, "mosaic_negative"));
  // 1000 acts as 255: one block, the whole-picture average.
  EXPECT_TRUE(ImagesMatch(Reverse(src, {false, false, 1000, 1}), MosaicReference(src, 255), "mosaic_1000"));
}

TEST(ReversalKernel, Zoom2_MapsTheCentreRegionOntoTheWholeFrame) {
  // A linear ramp stays linear under bilinear zoom: each output pixel holds
  // the coordinate it samples, the centre half of the picture spread out.
  for (const PixelLayout& l : kLayouts) {
    const Image src = CoordinateImage(64, 48, l);
    const Image out = Reverse(src, {false, false, 0, 2});
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        ASSERT_NEAR(out.Green(x, y), 16 + (x + 0.5) / 2 - 0.5, 0.51) << x << "," << y;
        ASSERT_NEAR(out.Red(x, y), 12 + (y + 0.5) / 2 - 0.5, 0.51) << x << "," << y;
      }
    // The corners show the corners of the centre region.
    EXPECT_EQ(out.Green(0, 0), 16);
    EXPECT_EQ(out.Green(63, 0), 47);
    EXPECT_EQ(out.Red(0, 47), 35);
  }
}

TEST(ReversalKernel, ZoomWithFlipsAndMosaic_MatchesZoomThenFlipThenMosaic) {
  // Every zoom factor with and without flips and mosaic, on sizes that are not multiples of the factor.
  struct Case { int z; bool v, h; int mosaic; };
  const Case cases[] = {{2, false, false, 0}, {3, false, false, 0}, {4, false, false, 0}, {2, true, false, 0},
                        {3, false, true, 0},  {4, true, true, 0},   {2, false, false, 4}, {3, true, true, 5},
                        {4, true, false, 7},  {2, false, true, 24}};
  int i = 0;
  for (const PixelLayout& l : kLayouts)
    for (const Case& c : cases) {
      const Image src = RandomImage(45, 31, l, 100u + i);
      Image expected = FlipReference(ZoomReference(src, c.z), c.v, c.h);
      if (c.mosaic) expected = MosaicReference(expected, c.mosaic);
      EXPECT_TRUE(ImagesMatch(Reverse(src, {c.v, c.h, c.mosaic, c.z}), expected, Name("zoom", src, i++), 1));
    }
}

TEST(ReversalKernel, ZoomFactor_ClampedToOneToFour) {
  const Image src = RandomImage(40, 30, quor::pixels::kBgr24, 9);
  EXPECT_TRUE(ImagesMatch(Reverse(src, {false, false, 0, 0}), src, "zoom0_is_off"));
  EXPECT_TRUE(ImagesMatch(Reverse(src, {false, false, 0, -3}), src, "zoom_negative_is_off"));
  EXPECT_TRUE(ImagesMatch(Reverse(src, {false, false, 0, 9}), Reverse(src, {false, false, 0, 4}), "zoom9_is_4"));
}

TEST(ReversalKernel, Reconfigure_FollowsSizeAndSettingChanges) {
  ReversalKernel k;
  Image a = CoordinateImage(20, 10, quor::pixels::kBgr24);
  const Image a0 = a;
  k.Configure(3, 20, 10, {false, true, 0, 1});
  k.Process(a.View());
  EXPECT_TRUE(ImagesMatch(a, FlipReference(a0, false, true), "reconfigure_first"));
  // A new size and layout with new settings: tables rebuilt, no stale state.
  Image b = CoordinateImage(13, 17, quor::pixels::kBgrx32);
  const Image b0 = b;
  k.Configure(4, 13, 17, {true, false, 3, 2});
  k.Process(b.View());
  EXPECT_TRUE(ImagesMatch(b, MosaicReference(FlipReference(ZoomReference(b0, 2), true, false), 3), "reconfigure_second", 1));
  // A frame of a size it was not configured for is left alone.
  Image c = CoordinateImage(20, 10, quor::pixels::kBgrx32);
  const Image c0 = c;
  k.Process(c.View());
  EXPECT_TRUE(ImagesMatch(c, c0, "reconfigure_wrong_size"));
}

TEST(ReversalKernel, Stride_PaddingBetweenRowsIsUntouched) {
  // Rows 4-byte aligned with padding, as video frames of 24-bit pixels are.
  const int w = 9, h = 7, stride = 28;
  std::vector<std::uint8_t> buf(stride * h, 0xEE);
  const Image src = CoordinateImage(w, h, quor::pixels::kBgr24);
  for (int y = 0; y < h; ++y) std::copy_n(src.At(0, y), w * 3, &buf[y * stride]);
  ReversalKernel k;
  k.Configure(3, w, h, {true, true, 2, 2});
  k.Process({buf.data(), w, h, stride});
  Image out(w, h, quor::pixels::kBgr24);
  for (int y = 0; y < h; ++y) {
    std::copy_n(&buf[y * stride], w * 3, out.At(0, y));
    for (int p = w * 3; p < stride; ++p) EXPECT_EQ(buf[y * stride + p], 0xEE);
  }
  EXPECT_TRUE(ImagesMatch(out, MosaicReference(FlipReference(ZoomReference(src, 2), true, true), 2), "stride", 1));
}

// Bytes of only 0 and 255: the largest steps between neighbours, where a
// fixed-point blend would first overflow or round differently.
Image ExtremesImage(int w, int h, PixelLayout l, unsigned seed) {
  Image img = RandomImage(w, h, l, seed);
  for (auto& b : img.bytes) b = (b & 16) ? 255 : 0;
  return img;
}

Image ReferenceChain(const Image& src, const ReversalSettings& s) {
  const int z = std::clamp(s.zoomFactor, 1, 4);
  Image out = FlipReference(z > 1 ? ZoomFixedPointReference(src, z) : src, s.verticalFlip, s.horizontalFlip);
  const int w = s.mosaicWidth < 2 ? 0 : std::min(s.mosaicWidth, 255);
  return w ? MosaicReference(out, w) : out;
}

// The instruction sets this machine can run, from plain loops up.
std::vector<CpuLevel> Levels() {
  std::vector<CpuLevel> levels;
  for (CpuLevel l : {CpuLevel::kScalar, CpuLevel::kSsse3, CpuLevel::kAvx2})
    if (l <= quor::pixels::BestCpuLevel()) levels.push_back(l);
  return levels;
}

std::string LevelName(CpuLevel l) { return quor::pixels::CpuLevelName(l); }

// A kernel already configured takes a new cap at its next Configure, even
// with nothing else changed (the element calls Configure before every frame).
TEST(ReversalKernel, SameSettingsUnderANewCap_RebuildsAtThatLevel) {
  const ReversalSettings s{true, true, 4, 2};
  Image src = RandomImage(64, 48, quor::pixels::kBgr24, 9);
  ReversalKernel k;
  k.Configure(3, src.width, src.height, s);
  EXPECT_EQ(k.Level(), quor::pixels::BestCpuLevel());
  {
    const quor::pixels::CpuLevelCap plain(CpuLevel::kScalar);
    k.Configure(3, src.width, src.height, s);
    EXPECT_EQ(k.Level(), CpuLevel::kScalar);
    Image out(src.width, src.height, quor::pixels::kBgr24);
    k.Process(src.View(), out.View());
    EXPECT_TRUE(ImagesMatch(out, Reverse(src, s), "plain_after_best"));
  }
  k.Configure(3, src.width, src.height, s);
  EXPECT_EQ(k.Level(), quor::pixels::BestCpuLevel());
}

TEST(ReversalKernel, EverySettingAtEveryCpuLevel_MatchesTheFixedPointReferenceExactly) {
  // Zoom 1..4 x every flip x mosaic widths that divide the size, leave edge blocks or exceed it, on tiny,
  // odd and thin sizes (rows shorter and longer than one vector), 24- and 32-bit, noise and 0/255 extremes.
  struct Size { int w, h; };
  const Size sizes[] = {{1, 1}, {2, 3}, {5, 2}, {17, 9}, {45, 31}, {64, 48}, {101, 7}, {3, 67}};
  const int mosaics[] = {0, 2, 3, 8, 13, 255};
  int i = 0;
  for (CpuLevel level : Levels())
    for (const PixelLayout& l : kLayouts)
      for (const Size& sz : sizes)
        for (int z = 1; z <= 4; ++z)
          for (int flips = 0; flips < 4; ++flips)
            for (int m : mosaics) {
              const ReversalSettings s{(flips & 1) != 0, (flips & 2) != 0, m, z};
              const Image src = (i & 1) ? ExtremesImage(sz.w, sz.h, l, 500u + i) : RandomImage(sz.w, sz.h, l, 500u + i);
              const std::string name = Name("exact", src, i++) + "_z" + std::to_string(z) + "_f" +
                                       std::to_string(flips) + "_m" + std::to_string(m) + "_" + LevelName(level);
              ASSERT_TRUE(ImagesMatch(Reverse(src, s, level), ReferenceChain(src, s), name));
            }
}

TEST(ReversalKernel, VideoSizesAtEveryCpuLevel_MatchTheFixedPointReferenceExactly) {
  // The benchmarked frame sizes and settings (every effect at once among them), with many SIMD chunks per row.
  struct Case { int w, h; ReversalSettings s; };
  const Case cases[] = {{1920, 1080, {true, true, 8, 2}}, {1280, 720, {false, false, 0, 2}},
                        {640, 480, {true, false, 5, 3}},  {641, 479, {false, true, 0, 3}},
                        {641, 479, {true, true, 16, 4}},  {640, 480, {false, false, 8, 1}},
                        {641, 479, {true, true, 7, 1}}};
  int i = 0;
  for (const PixelLayout& l : kLayouts)
    for (const Case& c : cases) {
      const Image src = RandomImage(c.w, c.h, l, 900u + i);
      const Image expected = ReferenceChain(src, c.s);
      for (CpuLevel level : Levels())
        ASSERT_TRUE(ImagesMatch(Reverse(src, c.s, level), expected, Name("video", src, i) + "_" + LevelName(level)));
      ++i;
    }
}

TEST(ReversalKernel, StrideWithEveryEffect_MatchesTheFixedPointReferenceExactly) {
  // Padded 24-bit rows, the buffer ending right after the last row's pixels (ASan sees any read past it):
  // results exact, padding untouched, at every level.
  for (CpuLevel level : Levels())
    for (const ReversalSettings& s : {ReversalSettings{true, true, 3, 2}, ReversalSettings{false, true, 0, 3},
                                      ReversalSettings{true, false, 4, 1}, ReversalSettings{false, false, 0, 4}}) {
      const int w = 37, h = 23, stride = 112;
      std::vector<std::uint8_t> buf(stride * (h - 1) + w * 3, 0xEE);
      const Image src = RandomImage(w, h, quor::pixels::kBgr24, 77);
      for (int y = 0; y < h; ++y) std::copy_n(src.At(0, y), w * 3, &buf[y * stride]);
      const quor::pixels::CpuLevelCap cap(level);
      ReversalKernel k;
      k.Configure(3, w, h, s);
      ASSERT_EQ(k.Level(), level);
      k.Process({buf.data(), w, h, stride});
      Image out(w, h, quor::pixels::kBgr24);
      for (int y = 0; y < h; ++y) {
        std::copy_n(&buf[y * stride], w * 3, out.At(0, y));
        for (int p = w * 3; p < stride && y < h - 1; ++p) ASSERT_EQ(buf[y * stride + p], 0xEE);
      }
      EXPECT_TRUE(ImagesMatch(out, ReferenceChain(src, s), "stride_exact_" + LevelName(level)));
    }
}

TEST(ReversalKernel, IntoASeparateFrame_OtherStridesSourceKeptExact) {
  // The element's input and pool frames may have different strides; the
  // source buffer ends right after its last pixel. Every setting goes through
  // the separate-output form: the result is exact, the source unchanged, the
  // output's padding untouched.
  const int w = 37, h = 23, srcStride = 116, dstStride = 124;
  const Image src = RandomImage(w, h, quor::pixels::kBgr24, 78);
  std::vector<std::uint8_t> in(srcStride * (h - 1) + w * 3, 0xEE);
  for (int y = 0; y < h; ++y) std::copy_n(src.At(0, y), w * 3, &in[y * srcStride]);
  const std::vector<std::uint8_t> inBefore = in;
  for (CpuLevel level : Levels())
    for (const ReversalSettings& s : {ReversalSettings{false, false, 0, 2}, ReversalSettings{true, true, 3, 3},
                                      ReversalSettings{true, false, 0, 4}, ReversalSettings{false, true, 5, 1}}) {
      std::vector<std::uint8_t> out(dstStride * h, 0xDD);
      const quor::pixels::CpuLevelCap cap(level);
      ReversalKernel k;
      k.Configure(3, w, h, s);
      ASSERT_EQ(k.Level(), level);
      EXPECT_EQ(k.WantsSeparateOutput(), s.zoomFactor > 1);
      k.Process({in.data(), w, h, srcStride}, {out.data(), w, h, dstStride});
      ASSERT_EQ(in, inBefore);
      Image got(w, h, quor::pixels::kBgr24);
      for (int y = 0; y < h; ++y) {
        std::copy_n(&out[y * dstStride], w * 3, got.At(0, y));
        for (int p = w * 3; p < dstStride; ++p) ASSERT_EQ(out[y * dstStride + p], 0xDD);
      }
      EXPECT_TRUE(ImagesMatch(got, ReferenceChain(src, s), "separate_" + LevelName(level) + "_z" +
                                                               std::to_string(s.zoomFactor)));
    }
}

}  // namespace

namespace {

TEST(ReversalKernel, SourceRegion_PixelsOutsideItChangeNoOutputByte) {
  // What upstream may leave unconverted: garbage outside the region must not
  // reach the output, at every level, with the flips and mosaic riding along;
  // and with the zoom on the region is about the centre 1/z, not the frame.
  struct Case { int w, h, z; bool v, hf; int mosaic; };
  const Case cases[] = {{64, 48, 2, false, false, 0}, {45, 31, 3, true, false, 0}, {37, 23, 4, false, true, 5},
                        {96, 54, 2, true, true, 8},   {7, 5, 4, false, false, 0},  {64, 48, 1, true, false, 4}};
  int i = 0;
  for (CpuLevel level : Levels())
    for (const PixelLayout& l : kLayouts)
      for (const Case& c : cases) {
        const ReversalSettings s{c.v, c.hf, c.mosaic, c.z};
        Image src = RandomImage(c.w, c.h, l, 300u + i);
        const quor::pixels::CpuLevelCap cap(level);
        ReversalKernel k;
        k.Configure(l.bytesPerPixel, c.w, c.h, s);
        ASSERT_EQ(k.Level(), level);
        const quor::pixels::PixelRect r = k.SourceRegion();
        ASSERT_GE(r.x, 0);
        ASSERT_GE(r.y, 0);
        ASSERT_LE(r.x + r.width, c.w);
        ASSERT_LE(r.y + r.height, c.h);
        if (c.z == 1) {
          EXPECT_EQ(r, (quor::pixels::PixelRect{0, 0, c.w, c.h}));
        } else {
          EXPECT_LE(r.width, c.w / c.z + 3) << Name("region", src, i);
          EXPECT_LE(r.height, c.h / c.z + 3) << Name("region", src, i);
        }
        Image garbled = RandomImage(c.w, c.h, l, 900u + i);
        for (int y = r.y; y < r.y + r.height; ++y)
          std::copy_n(src.At(r.x, y), std::size_t(r.width) * l.bytesPerPixel, garbled.At(r.x, y));
        Image expected(c.w, c.h, l), got(c.w, c.h, l);
        k.Process(src.View(), expected.View());
        k.Process(garbled.View(), got.View());
        EXPECT_TRUE(ImagesMatch(got, expected, Name(("region_" + LevelName(level)).c_str(), src, i++)));
      }
}

}  // namespace
