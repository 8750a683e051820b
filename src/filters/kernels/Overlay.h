// Overlay kernels: the photo frame picture and the caption, each prepared once
// per change (or per frame-size or format change) into a plan of row spans, so
// that the per-frame work touches only the pixels that change.
#pragma once

#include <cstdint>
#include <vector>

#include "pixels/CpuLevel.h"
#include "pixels/PixelLayout.h"

namespace quor::kernels {

// A frame picture as the program hands it over: width x height pixels of
// blue, green, red and a fourth byte, rows of width x 4 bytes, bottom row
// first (bitmap-file order).
struct FramePictureSource {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// Opacity rule of a frame picture. The fourth byte is the opacity (0 lets the
// video through, 255 covers it, values between blend), except in a picture
// whose fourth bytes are all equal (a bitmap saved without transparency):
// that one is opaque except its pure magenta pixels RGB(255, 0, 255), which
// are transparent.
bool FramePictureIsColourKeyed(const FramePictureSource& picture);

// The frame picture laid over a frame of one layout and size. A picture of
// another size is scaled to the frame size (bilinear, on premultiplied
// colour, so keyed-out magenta does not bleed into the edges).
//
// Per frame: opaque runs are copied, transparent runs are skipped and only
// partly transparent pixels are blended, out = (picture x a + video x (255 - a)) / 255
// rounded; the fourth byte of a 4-byte video pixel is composited the same
// way (so BGRA video keeps a correct alpha, "over"). Runs of fewer than
// kMinRunPixels opaque or transparent pixels are blended instead (with the
// exact same result) so that a noisy picture costs one blend per row, not
// one span per pixel.
class FramePicturePlan {
 public:
  static constexpr int kMinRunPixels = 16;

  FramePicturePlan() = default;
  static FramePicturePlan Build(const FramePictureSource& picture, const pixels::PixelLayout& layout, int width, int height);

  // The frame must have the size the plan was built for; another size is left
  // alone. With `clip`, only the pixels inside it are touched.
  void Apply(const pixels::FrameView& frame, const pixels::PixelRect* clip = nullptr) const;

  bool Empty() const { return m_spans.empty(); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  std::size_t CopiedBytesPerFrame() const;
  std::size_t BlendedBytesPerFrame() const;

 private:
  enum class Kind : std::uint8_t { Copy, Blend };
  struct Span {
    std::int32_t row;
    std::int32_t byteOffset;
    std::int32_t byteCount;
    Kind kind;
    std::uint32_t data;  // index into m_copyBytes or the blend arrays
  };

  std::vector<Span> m_spans;
  std::vector<std::uint8_t> m_copyBytes;          // the picture in the video's layout
  std::vector<std::uint16_t> m_blendPremultiplied;  // picture byte x opacity, per video byte
  std::vector<std::uint8_t> m_blendInverse;         // 255 - opacity, per video byte
  // The blend loop of the CPU level when the plan was built.
  void (*m_blend)(std::uint8_t*, const std::uint16_t*, const std::uint8_t*, int) = nullptr;
  int m_width = 0;
  int m_height = 0;
  int m_bpp = 0;
};

// A caption as the program hands it over: width x height bytes, non-zero for
// a text pixel, row 0 the top of the text; the colour is 0x00BBGGRR.
struct CaptionSource {
  const std::uint8_t* mask = nullptr;
  int width = 0;
  int height = 0;
  std::uint32_t colour = 0;
};

// Caption placement: the mask is centred horizontally, its bottom row sits
// CaptionBottomMargin(frame height) rows above the bottom of the picture, and
// whatever falls outside the picture is cut off (both sides evenly when it is
// wider, the top when it is taller).
int CaptionBottomMargin(int frameHeight);
int CaptionLeft(int frameWidth, int maskWidth);
int CaptionTop(int frameHeight, int maskHeight);

// The caption's text pixels become runs of the text colour (fourth byte 255).
class CaptionPlan {
 public:
  CaptionPlan() = default;
  static CaptionPlan Build(const CaptionSource& caption, const pixels::PixelLayout& layout, int width, int height);

  void Apply(const pixels::FrameView& frame, const pixels::PixelRect* clip = nullptr) const;

  bool Empty() const { return m_spans.empty(); }
  std::size_t FilledBytesPerFrame() const;

 private:
  struct Span {
    std::int32_t row;
    std::int32_t byteOffset;
    std::int32_t byteCount;
  };
  std::vector<Span> m_spans;
  std::vector<std::uint8_t> m_colourRow;  // the text colour, one frame row long
  int m_width = 0;
  int m_height = 0;
  int m_bpp = 0;
};

}  // namespace quor::kernels
