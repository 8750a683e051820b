// The video surface's pixel work: a BGR24 or BGRx frame made into opaque
// 32-bit pixels (0xffRRGGBB, Qt's RGB32), at its own size or scaled down.
// A preview shows a 1080p camera in a far smaller view; scaling while
// widening keeps the surface's images at the view's size instead of the
// frame's, and the UI thread then only blits them. Plain C++ (SSE2, and
// SSSE3 where the CPU has it); private to src/platform/ui, its tests and
// benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quor::ui {

// Where a frame is shown in a view: the largest rectangle of the frame's
// aspect that fits (each side rounded to the nearest pixel, at least one),
// centred; the rest of the view is bars. Sizes must be positive.
struct PictureRect {
  int x, y, width, height;
};
PictureRect FitPictureRect(int frameWidth, int frameHeight, int viewWidth, int viewHeight);

// The frame at its own size: each pixel made opaque 32-bit (a BGRx frame's
// unused byte becomes 0xFF, a BGR one is widened, SSSE3 where the CPU has
// it). Rows as for FrameScaler::Scale.
void WidenToRgb32(const std::uint8_t* src, std::ptrdiff_t srcStride, int bytesPerPixel, int width, int height,
                  std::uint32_t* dst, std::ptrdiff_t dstStride);

// Bilinear, with pixel centres mapped onto each other (the source point of
// output pixel x is (x + 0.5) * srcW / dstW - 0.5, clamped to the frame),
// the filter Qt's smooth drawing uses; weights in 1/64 steps. Configure
// once per change of size; Scale allocates nothing.
class FrameScaler {
 public:
  // vector false: the plain loops alone (tests hold the vector rows to them).
  explicit FrameScaler(bool vector = true) : m_vector(vector) {}
  // bytesPerPixel 3 (B, G, R) or 4 (B, G, R, unused). Sizes must be positive.
  void Configure(int srcWidth, int srcHeight, int bytesPerPixel, int dstWidth, int dstHeight);
  bool Matches(int srcWidth, int srcHeight, int bytesPerPixel, int dstWidth, int dstHeight) const;
  // Rows start at src + y * srcStride (a negative stride walks a bottom-up
  // frame) and dst + y * dstStride bytes.
  void Scale(const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint32_t* dst, std::ptrdiff_t dstStride);

  // A column's taps as byte offsets into a row.
  struct Column {
    int offset;               // of the left neighbour
    int step;                 // from it to the right one: bytesPerPixel, or 0 at the frame's edge
    std::uint8_t weights[8];  // left, right (of 64), three times, then 0, 0
  };
  using RowFunction = void (*)(const std::uint8_t* row, const Column* columns, int from, int to, std::uint32_t* out);

 private:
  struct Tap {
    int first;           // pixel (column or row) of the left or upper neighbour
    int second;          // the right or lower one: first + 1, or first at the frame's edge
    std::uint32_t frac;  // weight of the second, 0..63 (of 64)
  };
  static std::vector<Tap> Taps(int from, int to);

  int m_srcWidth = 0, m_srcHeight = 0, m_bpp = 0, m_dstWidth = 0, m_dstHeight = 0;
  std::vector<Column> m_columns;
  std::vector<Tap> m_rows;
  std::vector<std::uint8_t> m_blended;  // one source row blended vertically
  bool m_vector;
  int m_vectorEnd = 0;  // columns [0, m_vectorEnd) may take m_vectorRow
  RowFunction m_vectorRow = nullptr, m_plainRow = nullptr;
};

}  // namespace quor::ui
