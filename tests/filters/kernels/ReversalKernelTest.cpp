#include <gtest/gtest.h>

#include "filters/FilterTestImages.h"
#include "filters/kernels/Reversal.h"

namespace {

using namespace quor::filters::testing;
using quor::kernels::ReversalKernel;
using quor::kernels::ReversalSettings;

constexpr PixelLayout kLayouts[] = {quor::kernels::kBgr24, quor::kernels::kBgrx32};

Image Reverse(const Image& src, const ReversalSettings& s) {
  Image out = src;
  ReversalKernel k;
  k.Configure(src.layout.bytesPerPixel, src.width, src.height, s);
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
  Image src(5, 3, quor::kernels::kBgr24);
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
  const Image src = RandomImage(16, 9, quor::kernels::kBgrx32, 3);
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
  const Image src = RandomImage(40, 30, quor::kernels::kBgr24, 9);
  EXPECT_TRUE(ImagesMatch(Reverse(src, {false, false, 0, 0}), src, "zoom0_is_off"));
  EXPECT_TRUE(ImagesMatch(Reverse(src, {false, false, 0, -3}), src, "zoom_negative_is_off"));
  EXPECT_TRUE(ImagesMatch(Reverse(src, {false, false, 0, 9}), Reverse(src, {false, false, 0, 4}), "zoom9_is_4"));
}

TEST(ReversalKernel, Reconfigure_FollowsSizeAndSettingChanges) {
  ReversalKernel k;
  Image a = CoordinateImage(20, 10, quor::kernels::kBgr24);
  const Image a0 = a;
  k.Configure(3, 20, 10, {false, true, 0, 1});
  k.Process(a.View());
  EXPECT_TRUE(ImagesMatch(a, FlipReference(a0, false, true), "reconfigure_first"));
  // A new size and layout with new settings: tables rebuilt, no stale state.
  Image b = CoordinateImage(13, 17, quor::kernels::kBgrx32);
  const Image b0 = b;
  k.Configure(4, 13, 17, {true, false, 3, 2});
  k.Process(b.View());
  EXPECT_TRUE(ImagesMatch(b, MosaicReference(FlipReference(ZoomReference(b0, 2), true, false), 3), "reconfigure_second", 1));
  // A frame of a size it was not configured for is left alone.
  Image c = CoordinateImage(20, 10, quor::kernels::kBgrx32);
  const Image c0 = c;
  k.Process(c.View());
  EXPECT_TRUE(ImagesMatch(c, c0, "reconfigure_wrong_size"));
}

TEST(ReversalKernel, Stride_PaddingBetweenRowsIsUntouched) {
  // Rows 4-byte aligned with padding, as video frames of 24-bit pixels are.
  const int w = 9, h = 7, stride = 28;
  std::vector<std::uint8_t> buf(stride * h, 0xEE);
  const Image src = CoordinateImage(w, h, quor::kernels::kBgr24);
  for (int y = 0; y < h; ++y) std::copy_n(src.At(0, y), w * 3, &buf[y * stride]);
  ReversalKernel k;
  k.Configure(3, w, h, {true, true, 2, 2});
  k.Process({buf.data(), w, h, stride});
  Image out(w, h, quor::kernels::kBgr24);
  for (int y = 0; y < h; ++y) {
    std::copy_n(&buf[y * stride], w * 3, out.At(0, y));
    for (int p = w * 3; p < stride; ++p) EXPECT_EQ(buf[y * stride + p], 0xEE);
  }
  EXPECT_TRUE(ImagesMatch(out, MosaicReference(FlipReference(ZoomReference(src, 2), true, true), 2), "stride", 1));
}

}  // namespace
