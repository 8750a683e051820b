// Test images for the effect filters: frames whose pixels encode their own
// coordinates, reference effects written the slow, obvious way, and image
// comparisons that leave the actual and the expected image behind on failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pixels/PixelLayout.h"

namespace quor::filters::testing {

using pixels::PixelLayout;

struct Image {
  int width = 0;
  int height = 0;
  PixelLayout layout;
  std::vector<std::uint8_t> bytes;

  Image() = default;
  Image(int w, int h, PixelLayout l) : width(w), height(h), layout(l), bytes(static_cast<std::size_t>(w) * h * l.bytesPerPixel) {}

  std::size_t Stride() const { return static_cast<std::size_t>(width) * layout.bytesPerPixel; }
  std::uint8_t* At(int x, int y) { return &bytes[y * Stride() + static_cast<std::size_t>(x) * layout.bytesPerPixel]; }
  const std::uint8_t* At(int x, int y) const {
    return &bytes[y * Stride() + static_cast<std::size_t>(x) * layout.bytesPerPixel];
  }
  pixels::FrameView View() { return {bytes.data(), width, height, static_cast<std::ptrdiff_t>(Stride())}; }
  int Red(int x, int y) const { return At(x, y)[layout.red]; }
  int Green(int x, int y) const { return At(x, y)[layout.green]; }
  int Blue(int x, int y) const { return At(x, y)[layout.blue]; }
  void Set(int x, int y, int r, int g, int b, int fourth = 255) {
    std::uint8_t* p = At(x, y);
    p[layout.red] = static_cast<std::uint8_t>(r);
    p[layout.green] = static_cast<std::uint8_t>(g);
    p[layout.blue] = static_cast<std::uint8_t>(b);
    if (layout.fourth >= 0) p[layout.fourth] = static_cast<std::uint8_t>(fourth);
  }
};

// Red = row, green = column, blue and the fourth byte mix both, so any pixel
// tells where it came from.
inline Image CoordinateImage(int w, int h, PixelLayout l) {
  Image img(w, h, l);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.Set(x, y, y & 255, x & 255, (x * 7 + y * 13) & 255, (x + 3 * y) & 255);
  return img;
}

inline Image RandomImage(int w, int h, PixelLayout l, unsigned seed) {
  Image img(w, h, l);
  for (auto& b : img.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return img;
}

inline std::string TestTmpDir() {
  const char* d = std::getenv("QUOR_TEST_TMP");
  return d ? d : ".";
}

// Binary PPM of the colour bytes (the fourth byte is dropped).
inline void WritePpm(const Image& img, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << img.width << ' ' << img.height << "\n255\n";
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const char rgb[3] = {static_cast<char>(img.Red(x, y)), static_cast<char>(img.Green(x, y)),
                           static_cast<char>(img.Blue(x, y))};
      f.write(rgb, 3);
    }
}

// Every byte within `tolerance`; on failure writes <name>.actual.ppm and
// <name>.expected.ppm to QUOR_TEST_TMP and names the first differing pixel.
inline ::testing::AssertionResult ImagesMatch(const Image& actual, const Image& expected, const std::string& name,
                                              int tolerance = 0) {
  if (actual.width != expected.width || actual.height != expected.height ||
      actual.bytes.size() != expected.bytes.size())
    return ::testing::AssertionFailure() << name << ": size " << actual.width << "x" << actual.height << ", expected "
                                         << expected.width << "x" << expected.height;
  const int bpp = actual.layout.bytesPerPixel;
  for (std::size_t i = 0; i < actual.bytes.size(); ++i) {
    if (std::abs(int(actual.bytes[i]) - int(expected.bytes[i])) <= tolerance) continue;
    std::size_t n = 0;
    for (std::size_t j = i; j < actual.bytes.size(); ++j)
      if (std::abs(int(actual.bytes[j]) - int(expected.bytes[j])) > tolerance) ++n;
    const std::string base = TestTmpDir() + "/" + name;
    WritePpm(actual, base + ".actual.ppm");
    WritePpm(expected, base + ".expected.ppm");
    const std::size_t pixel = i / bpp;
    return ::testing::AssertionFailure()
           << name << ": " << n << " bytes differ; first at pixel (" << pixel % actual.width << ", "
           << pixel / actual.width << ") byte " << i % bpp << ": " << int(actual.bytes[i]) << " vs expected "
           << int(expected.bytes[i]) << " (images in " << base << ".*.ppm)";
  }
  return ::testing::AssertionSuccess();
}

// --- Reference effects, one obvious step at a time ---

inline Image FlipReference(const Image& src, bool vertical, bool horizontal) {
  Image out(src.width, src.height, src.layout);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const int sx = horizontal ? src.width - 1 - x : x;
      const int sy = vertical ? src.height - 1 - y : y;
      std::copy_n(src.At(sx, sy), src.layout.bytesPerPixel, out.At(x, y));
    }
  return out;
}

inline Image MosaicReference(const Image& src, int w) {
  Image out = src;
  const int bpp = src.layout.bytesPerPixel;
  for (int by = 0; by < src.height; by += w)
    for (int bx = 0; bx < src.width; bx += w) {
      const int ye = std::min(by + w, src.height), xe = std::min(bx + w, src.width);
      const int n = (ye - by) * (xe - bx);
      for (int c = 0; c < bpp; ++c) {
        long sum = 0;
        for (int y = by; y < ye; ++y)
          for (int x = bx; x < xe; ++x) sum += src.At(x, y)[c];
        const auto avg = static_cast<std::uint8_t>(std::floor(double(sum) / n + 0.5));
        for (int y = by; y < ye; ++y)
          for (int x = bx; x < xe; ++x) out.At(x, y)[c] = avg;
      }
    }
  return out;
}

// Centre 1/z of the picture, bilinear, in floating point.
inline Image ZoomReference(const Image& src, int z) {
  Image out(src.width, src.height, src.layout);
  const int bpp = src.layout.bytesPerPixel;
  auto pos = [z](int o, int n) {
    return std::clamp(n / 2.0 + (o + 0.5 - n / 2.0) / z - 0.5, 0.0, double(n - 1));
  };
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const double px = pos(x, src.width), py = pos(y, src.height);
      const int x0 = int(px), y0 = int(py);
      const int x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
      const double fx = px - x0, fy = py - y0;
      for (int c = 0; c < bpp; ++c) {
        const double top = src.At(x0, y0)[c] * (1 - fx) + src.At(x1, y0)[c] * fx;
        const double bottom = src.At(x0, y1)[c] * (1 - fx) + src.At(x1, y1)[c] * fx;
        out.At(x, y)[c] = static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  return out;
}

// The zoom as the filter computes it, in fixed point: per axis the lower
// sample and the 1/256 weight of the next one (the rounded fraction), rows
// scaled horizontally first and rounded to bytes, then blended vertically and
// rounded again. Exact, so fast paths can be compared byte for byte.
inline Image ZoomFixedPointReference(const Image& src, int z) {
  struct Tap { int lower, weight; };
  auto axis = [z](int n) {
    std::vector<Tap> taps(n);
    for (int o = 0; o < n; ++o) {
      const double pos = std::clamp(n / 2.0 + (o + 0.5 - n / 2.0) / z - 0.5, 0.0, double(n - 1));
      int i = int(std::floor(pos));
      int f = int(std::lround((pos - i) * 256));
      if (f == 256) ++i, f = 0;
      if (i >= n - 1) i = n - 1, f = 0;
      taps[o] = {i, f};
    }
    return taps;
  };
  const int bpp = src.layout.bytesPerPixel;
  const std::vector<Tap> xs = axis(src.width), ys = axis(src.height);
  auto lerp = [](int a, int b, int f) { return (a * (256 - f) + b * f + 128) >> 8; };
  Image wide(src.width, src.height, src.layout);  // every source row scaled horizontally
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const Tap t = xs[x];
      const int next = std::min(t.lower + 1, src.width - 1);
      for (int c = 0; c < bpp; ++c)
        wide.At(x, y)[c] = static_cast<std::uint8_t>(lerp(src.At(t.lower, y)[c], src.At(next, y)[c], t.weight));
    }
  Image out(src.width, src.height, src.layout);
  for (int y = 0; y < src.height; ++y) {
    const Tap t = ys[y];
    const int next = std::min(t.lower + 1, src.height - 1);
    for (int x = 0; x < src.width; ++x)
      for (int c = 0; c < bpp; ++c)
        out.At(x, y)[c] = static_cast<std::uint8_t>(lerp(wide.At(x, t.lower)[c], wide.At(x, next)[c], t.weight));
  }
  return out;
}

}  // namespace quor::filters::testing
