// Packed RGB pixel layouts the effect kernels and the colour converter work on,
// and a view of one frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quor::pixels {

// Where the colour bytes of one pixel sit. Flips, zoom and mosaic treat every
// byte of a pixel alike; only the overlay needs to know which byte is which.
struct PixelLayout {
  int bytesPerPixel = 3;  // 3 or 4
  int red = 2;
  int green = 1;
  int blue = 0;
  int fourth = -1;  // offset of the fourth byte (padding or alpha), -1 when there is none

  friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};

inline constexpr PixelLayout kBgr24{3, 2, 1, 0, -1};
inline constexpr PixelLayout kRgb24{3, 0, 1, 2, -1};
inline constexpr PixelLayout kBgrx32{4, 2, 1, 0, 3};   // also BGRA
inline constexpr PixelLayout kRgbx32{4, 0, 1, 2, 3};   // also RGBA
inline constexpr PixelLayout kXrgb32{4, 1, 2, 3, 0};   // also ARGB
inline constexpr PixelLayout kXbgr32{4, 3, 2, 1, 0};   // also ABGR

// A part of a frame, in pixels.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;

  bool Contains(const PixelRect& r) const {
    return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
  }
  bool CoversFrame(int frameWidth, int frameHeight) const { return Contains({0, 0, frameWidth, frameHeight}); }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// One writable frame: rows of width pixels, `stride` bytes apart (top row first).
struct FrameView {
  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;

  std::uint8_t* Row(int y) const { return data + y * stride; }
};

}  // namespace quor::pixels
