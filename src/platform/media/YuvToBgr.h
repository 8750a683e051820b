// Stands in for the colour converter's fast paths: packed YUY2 and planar I420
// to 24-bit BGR in plain C++ (exact integer matrix; the plain loops vectorised
// by the compiler, the AVX2 ones written out, the widest instruction set
// chosen at run time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/CpuLevel.h"
#include "pixels/PixelLayout.h"

namespace quor::media {

// Y'CbCr -> R'G'B' as 16.16 fixed-point factors, built from the matrix's
// luma weights (Kr, Kb) and the range (limited: Y 16..235, C 16..240).
struct YuvMatrix {
  std::int32_t y, rv, gu, gv, bu;
  bool cosited;  // chroma samples sit on the even pixels (HD), else between pairs
  pixels::CpuLevel level;  // the row loops' instruction set, chosen by Make for this CPU
  static YuvMatrix Make(double kr, double kb, bool fullRange, bool cosited);
};

// Scratch rows for frames up to one width. The converter element sizes them
// when its format is set, so converting a frame allocates nothing.
struct YuvRows {
  void Reserve(int width);  // grows only
  int width = 0;
  std::vector<std::int16_t> chroma;  // per pixel: U - 128, then V - 128
  std::vector<std::uint8_t> bytes;   // a packed row's luma, then its U and V (one sample a pair)
};

// One frame. Rows are stride bytes apart; width and height are in pixels.
// Chroma is upsampled linearly along the rows; I420 chroma rows serve two
// luma rows each. Rows narrower than the frame are grown first.
void Yuy2ToBgr(const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint8_t* dst, std::ptrdiff_t dstStride,
               int width, int height, const YuvMatrix& m, YuvRows& rows);
// What to convert of a width x height frame so that every pixel of `asked`
// (inside the frame) comes out as a whole conversion gives it: grown by the
// pixels the chroma upsampling looks at (one pair each side) and kept to
// whole pairs and chroma rows. Rows start at the part's top-left pixel.
pixels::PixelRect YuvPartFor(const pixels::PixelRect& asked, int width, int height);

void I420ToBgr(const std::uint8_t* y, std::ptrdiff_t yStride, const std::uint8_t* u, std::ptrdiff_t uStride,
               const std::uint8_t* v, std::ptrdiff_t vStride, std::uint8_t* dst, std::ptrdiff_t dstStride, int width,
               int height, const YuvMatrix& m, YuvRows& rows);

}  // namespace quor::media
