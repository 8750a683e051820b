// The video surface's frame scaling: a BGR24 or BGRx frame made into opaque
// 32-bit pixels (0xffRRGGBB, Qt's RGB32) at a size no larger than the frame.
// A preview shows a 1080p camera in a far smaller view; scaling while
// widening keeps the surface's images at the view's size instead of the
// frame's, and the UI thread then only blits them. Plain C++ (SSE2 where the
// compiler targets it); private to src/platform/ui and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quor::ui {

// Bilinear, with pixel centres mapped onto each other (the source point of
// output pixel x is (x + 0.5) * srcW / dstW - 0.5, clamped to the frame),
// the filter Qt's smooth drawing uses; weights in 1/256 steps. Configure
// once per change of size; Scale allocates nothing.
class FrameScaler {
 public:
  // bytesPerPixel 3 (B, G, R) or 4 (B, G, R, unused). Sizes must be positive.
  void Configure(int srcWidth, int srcHeight, int bytesPerPixel, int dstWidth, int dstHeight);
  bool Matches(int srcWidth, int srcHeight, int bytesPerPixel, int dstWidth, int dstHeight) const;
  // Rows start at src + y * srcStride (a negative stride walks a bottom-up
  // frame) and dst + y * dstStride bytes.
  void Scale(const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint32_t* dst, std::ptrdiff_t dstStride);

 private:
  struct Tap {
    int first;           // pixel (column or row) of the left or upper neighbour
    int second;          // the right or lower one: first + 1, or first at the frame's edge
    std::uint32_t frac;  // weight of the second, 0..255 (of 256)
  };
  static std::vector<Tap> Taps(int from, int to);

  int m_srcWidth = 0, m_srcHeight = 0, m_bpp = 0, m_dstWidth = 0, m_dstHeight = 0;
  std::vector<Tap> m_columns, m_rows;
  std::vector<std::uint8_t> m_blended;  // one source row blended vertically
};

}  // namespace quor::ui
