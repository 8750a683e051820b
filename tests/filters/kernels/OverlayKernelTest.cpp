#include <gtest/gtest.h>

#include "filters/FilterTestImages.h"
#include "filters/kernels/Overlay.h"

namespace {

using namespace quor::filters::testing;
using quor::kernels::CaptionPlan;
using quor::kernels::CaptionSource;
using quor::pixels::CpuLevel;
using quor::pixels::CpuLevelCap;
using quor::kernels::FramePicturePlan;
using quor::kernels::FramePictureSource;

// A frame picture in the program's form: B, G, R, fourth byte, bottom row first.
struct Picture {
  int width, height;
  std::vector<std::uint8_t> bytes;
  Picture(int w, int h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 4) {}
  // (x, y) with y = 0 the top of the picture as seen.
  std::uint8_t* At(int x, int y) { return &bytes[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4]; }
  void Set(int x, int y, int r, int g, int b, int a) {
    std::uint8_t* p = At(x, y);
    p[0] = std::uint8_t(b), p[1] = std::uint8_t(g), p[2] = std::uint8_t(r), p[3] = std::uint8_t(a);
  }
  FramePictureSource Source() const { return {bytes.data(), width, height}; }
};

Picture RandomPicture(int w, int h, unsigned seed) {
  Picture p(w, h);
  for (auto& b : p.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return p;
}

int Blend(int picture, int video, int a) { return (picture * a + video * (255 - a) + 127) / 255; }

constexpr PixelLayout kLayouts[] = {quor::pixels::kBgr24, quor::pixels::kBgrx32, quor::pixels::kRgb24,
                                    quor::pixels::kXrgb32};

Image Apply(const FramePicturePlan& plan, Image frame) {
  plan.Apply(frame.View());
  return frame;
}

TEST(FramePicture, Opacity_0_128_255_AndTheMagentaKey) {
  // Per layout: fourth bytes 0 / 128 / 255 (mixed, so they are opacities), then
  // a picture whose fourth bytes are all equal (0 or 255), so magenta is the key.
  for (const PixelLayout& l : kLayouts) {
    const Image video = RandomImage(6, 4, l, 11);
    Picture pic(6, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) pic.Set(x, y, 200, 100, 50, x < 2 ? 0 : x < 4 ? 128 : 255);
    const Image out = Apply(FramePicturePlan::Build(pic.Source(), l, 6, 4), video);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        const int a = x < 2 ? 0 : x < 4 ? 128 : 255;
        ASSERT_EQ(out.Red(x, y), Blend(200, video.Red(x, y), a)) << x << "," << y;
        ASSERT_EQ(out.Green(x, y), Blend(100, video.Green(x, y), a));
        ASSERT_EQ(out.Blue(x, y), Blend(50, video.Blue(x, y), a));
      }
    for (int fourth : {0, 255}) {
      Picture keyed(6, 4);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
          if ((x + y) % 2)
            keyed.Set(x, y, 255, 0, 255, fourth);  // magenta: transparent
          else
            keyed.Set(x, y, 255, 1, 255, fourth);  // one off magenta: opaque
        }
      const Image k = Apply(FramePicturePlan::Build(keyed.Source(), l, 6, 4), video);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
          if ((x + y) % 2) {
            ASSERT_EQ(k.Red(x, y), video.Red(x, y));
            ASSERT_EQ(k.Green(x, y), video.Green(x, y));
          } else {
            ASSERT_EQ(k.Red(x, y), 255);
            ASSERT_EQ(k.Green(x, y), 1);
            ASSERT_EQ(k.Blue(x, y), 255);
          }
        }
    }
  }
}

TEST(FramePicture, RowsAreBottomUp) {
  // The first row handed in is the bottom row of the picture.
  Picture pic(3, 2);
  std::fill(pic.bytes.begin(), pic.bytes.end(), 0);
  for (int x = 0; x < 3; ++x) {
    std::uint8_t* first = &pic.bytes[x * 4];  // first row in memory
    first[2] = 255, first[3] = 255;           // opaque red
  }
  Image video(3, 2, quor::pixels::kBgr24);
  const Image out = Apply(FramePicturePlan::Build(pic.Source(), video.layout, 3, 2), video);
  EXPECT_EQ(out.Red(0, 1), 255);
  EXPECT_EQ(out.Red(0, 0), 0);
}

TEST(FramePicture, NoisyOpacity_EveryPixelFollowsTheBlendRuleAtEveryCpuLevel) {
  // Random opacities make short runs of every kind, which the plan merges into blends.
  for (const CpuLevel level : {CpuLevel::kScalar, quor::pixels::BestCpuLevel()})
  for (const PixelLayout& l : kLayouts) {
    const CpuLevelCap limit(level);  // the plan keeps the loop of its build
    const Image video = RandomImage(53, 9, l, 5);
    Picture pic = RandomPicture(53, 9, 6);
    // Long opaque and transparent stretches between the noise.
    for (int x = 0; x < 20; ++x) pic.At(x, 2)[3] = 255, pic.At(x, 3)[3] = 0;
    const Image out = Apply(FramePicturePlan::Build(pic.Source(), l, 53, 9), video);
    Image expected = video;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 53; ++x) {
        const std::uint8_t* p = pic.At(x, y);
        const int a = p[3];
        std::uint8_t* e = expected.At(x, y);
        e[l.red] = std::uint8_t(Blend(p[2], video.Red(x, y), a));
        e[l.green] = std::uint8_t(Blend(p[1], video.Green(x, y), a));
        e[l.blue] = std::uint8_t(Blend(p[0], video.Blue(x, y), a));
        // The video's fourth byte is composited "over": opacity a + fourth x (255 - a).
        if (l.fourth >= 0) e[l.fourth] = std::uint8_t(Blend(255, video.At(x, y)[l.fourth], a));
      }
    EXPECT_TRUE(ImagesMatch(out, expected, std::string("noisy_frame_") + quor::pixels::CpuLevelName(level) + "_" +
                                               std::to_string(l.bytesPerPixel * 8)));
  }
}

TEST(FramePicture, OtherSize_IsScaledToTheFrame) {
  // A uniform opaque 4x3 picture covers a 16x12 frame; a transparent one leaves it alone.
  Picture red(4, 3), clear(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) red.Set(x, y, 255, 0, 0, 255), clear.Set(x, y, 0, 0, 0, 0);
  red.At(0, 0)[3] = 254;  // not all equal, so the fourth byte is opacity
  clear.At(0, 0)[3] = 1;
  const Image video = RandomImage(16, 12, quor::pixels::kBgrx32, 2);
  const Image covered = Apply(FramePicturePlan::Build(red.Source(), video.layout, 16, 12), video);
  for (int y = 0; y < 12; ++y)
    for (int x = 4; x < 16; ++x) ASSERT_EQ(covered.Red(x, y), 255) << x << "," << y;
  const Image same = Apply(FramePicturePlan::Build(clear.Source(), video.layout, 16, 12), video);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_NEAR(same.Red(x, y), video.Red(x, y), 1);
}

TEST(FramePicture, EmptyOrWrongSize_ChangesNothing) {
  const Image video = RandomImage(8, 8, quor::pixels::kBgr24, 4);
  EXPECT_TRUE(FramePicturePlan::Build({nullptr, 0, 0}, video.layout, 8, 8).Empty());
  Picture pic(8, 8);
  std::fill(pic.bytes.begin(), pic.bytes.end(), 255);
  const FramePicturePlan plan = FramePicturePlan::Build(pic.Source(), video.layout, 8, 8);
  Image other = RandomImage(9, 8, quor::pixels::kBgr24, 4);
  const Image before = other;
  plan.Apply(other.View());
  EXPECT_TRUE(ImagesMatch(other, before, "frame_wrong_size"));
}

Image CaptionExpected(const Image& video, const std::vector<std::uint8_t>& mask, int mw, int mh, int r, int g, int b) {
  Image e = video;
  const int left = quor::kernels::CaptionLeft(video.width, mw);
  const int top = quor::kernels::CaptionTop(video.height, mh);
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      const int fx = left + x, fy = top + y;
      if (!mask[y * mw + x] || fx < 0 || fy < 0 || fx >= video.width || fy >= video.height) continue;
      e.Set(fx, fy, r, g, b, 255);
    }
  return e;
}

TEST(Caption, LaysItsColourExactlyWhereTheMaskIsOne) {
  // Masks smaller than the frame, wider, taller, and both; every layout.
  struct Case { int fw, fh, mw, mh; };
  const Case cases[] = {{40, 30, 13, 5}, {20, 30, 27, 4}, {40, 10, 9, 12}, {12, 8, 31, 17}, {40, 64, 40, 1}};
  int i = 0;
  for (const PixelLayout& l : kLayouts)
    for (const Case& c : cases) {
      const Image video = RandomImage(c.fw, c.fh, l, 30u + i);
      std::vector<std::uint8_t> mask(static_cast<std::size_t>(c.mw) * c.mh);
      unsigned seed = 77u + i;
      for (auto& m : mask) seed = seed * 1103515245u + 12345u, m = (seed >> 20) & 1;
      const std::uint32_t colour = 0x00123456;  // B = 0x12, G = 0x34, R = 0x56
      Image out = video;
      CaptionPlan::Build({mask.data(), c.mw, c.mh, colour}, l, c.fw, c.fh).Apply(out.View());
      EXPECT_TRUE(ImagesMatch(out, CaptionExpected(video, mask, c.mw, c.mh, 0x56, 0x34, 0x12),
                              "caption_" + std::to_string(i)));
      ++i;
    }
}

TEST(Caption, Placement_CentredNearTheBottom) {
  // 640x480: margin 15, so a 100x20 mask starts at column 270, row 445.
  EXPECT_EQ(quor::kernels::CaptionBottomMargin(480), 15);
  EXPECT_EQ(quor::kernels::CaptionLeft(640, 100), 270);
  EXPECT_EQ(quor::kernels::CaptionTop(480, 20), 445);
  EXPECT_EQ(quor::kernels::CaptionBottomMargin(40), 2);
  // Wider than the frame: cut evenly on both sides.
  EXPECT_EQ(quor::kernels::CaptionLeft(10, 15), -3);
}

}  // namespace

namespace {

TEST(OverlayPlans, Clipped_InsideAsUnclippedOutsideUntouched) {
  // The part of the frame the converter filled: inside it the picture and
  // the caption land as they do on the whole frame, outside not a byte moves.
  // Clips cut runs of every kind, start and end mid-span and miss the caption.
  const quor::pixels::PixelRect clips[] = {{10, 3, 21, 9}, {0, 0, 53, 20}, {1, 14, 3, 6}, {40, 0, 13, 2}, {5, 5, 0, 4},
                                                 {20, 13, 10, 3}};  // the last cuts the caption
  for (const CpuLevel level : {CpuLevel::kScalar, quor::pixels::BestCpuLevel()})
    for (const PixelLayout& l : kLayouts) {
      const CpuLevelCap limit(level);
      const Image video = RandomImage(53, 20, l, 8);
      Picture pic = RandomPicture(53, 20, 9);
      for (int x = 0; x < 30; ++x) pic.At(x, 4)[3] = 255, pic.At(x, 5)[3] = 0;
      std::vector<std::uint8_t> mask(31 * 6);
      unsigned seed = 4;
      for (auto& m : mask) seed = seed * 1103515245u + 12345u, m = (seed >> 20) & 1;
      const FramePicturePlan picture = FramePicturePlan::Build(pic.Source(), l, 53, 20);
      const CaptionPlan caption = CaptionPlan::Build({mask.data(), 31, 6, 0x00123456}, l, 53, 20);
      Image whole = video;
      picture.Apply(whole.View());
      caption.Apply(whole.View());
      for (const quor::pixels::PixelRect& c : clips) {
        Image clipped = video;
        picture.Apply(clipped.View(), &c);
        caption.Apply(clipped.View(), &c);
        Image expected = video;
        for (int y = c.y; y < c.y + c.height; ++y)
          for (int x = c.x; x < c.x + c.width; ++x) std::copy_n(whole.At(x, y), l.bytesPerPixel, expected.At(x, y));
        EXPECT_TRUE(ImagesMatch(clipped, expected, std::string("clip_") + quor::pixels::CpuLevelName(level) + "_" +
                                                       std::to_string(l.bytesPerPixel * 8) + "_" +
                                                       std::to_string(c.x) + "_" + std::to_string(c.y)));
      }
    }
}

}  // namespace
