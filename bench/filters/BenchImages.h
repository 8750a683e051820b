// Frames, frame pictures and caption masks the filter benchmarks share.
#pragma once

#include <cstdint>
#include <vector>

namespace quor::bench {

inline std::vector<std::uint8_t> NoiseBytes(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return v;
}

// A decorative border: opaque band (1/12 of the height), a soft inner edge
// (1/40 of the height) blending down to transparent, transparent centre.
// B, G, R, opacity, bottom row first, as the program hands pictures over.
inline std::vector<std::uint8_t> BorderPicture(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
  const int band = h / 12, soft = h / 40 + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int d = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
      int a = d < band ? 255 : d < band + soft ? 255 - 255 * (d - band + 1) / (soft + 1) : 0;
      std::uint8_t* q = &p[(static_cast<std::size_t>(y) * w + x) * 4];
      q[0] = static_cast<std::uint8_t>(40 + (x * 3) % 160);
      q[1] = static_cast<std::uint8_t>(90 + (y * 5) % 120);
      q[2] = static_cast<std::uint8_t>(200 - (x + y) % 100);
      q[3] = static_cast<std::uint8_t>(a);
    }
  return p;
}

// A caption-like mask: 5/8 of the width and 1/22 of the height, strokes of
// 2 to 6 pixels with gaps, about a third of it set.
inline std::vector<std::uint8_t> CaptionMask(int frameW, int frameH, int& mw, int& mh) {
  mw = frameW * 5 / 8;
  mh = frameH / 22;
  std::vector<std::uint8_t> m(static_cast<std::size_t>(mw) * mh, 0);
  unsigned seed = 1234;
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw;) {
      seed = seed * 1103515245u + 12345u;
      const int gap = 2 + static_cast<int>((seed >> 16) % 9), run = 2 + static_cast<int>((seed >> 24) % 5);
      x += gap;
      for (int i = 0; i < run && x < mw; ++i, ++x) m[static_cast<std::size_t>(y) * mw + x] = 1;
    }
  return m;
}

}  // namespace quor::bench
