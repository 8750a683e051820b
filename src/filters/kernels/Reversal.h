// Reversal kernel: digital zoom, vertical flip, horizontal mirror and mosaic,
// applied in that order in one pass over the frame: flips and mosaic in
// place, the zoom from the input frame into an output frame.
#pragma once

#include <cstdint>
#include <vector>

#include "pixels/CpuLevel.h"
#include "pixels/PixelLayout.h"

namespace quor::kernels {

// Effect values as the program sets them.
//  - Zoom factor z: the centre 1/z of the picture in each direction is scaled
//    back to the full size with bilinear interpolation (pixel centres map as
//    x' = W/2 + (x + 1/2 - W/2) / z, weights in 1/256 steps; rows are
//    scaled horizontally and rounded to bytes, then blended vertically and
//    rounded again); 1 is off and other values are clamped to 1 … 4.
//  - Flips: after the zoom, so zooming never moves the visible region.
//  - Mosaic width w: after the flips, so the blocks sit on the output's grid.
//    0 and 1 are off; otherwise the picture is divided into w x w blocks from
//    its top-left corner and each block is filled with its average colour,
//    rounded (edge blocks with the average of their part). Every byte of a
//    pixel is averaged, so an alpha channel is pixelated too. Widths above
//    255 act as 255, negative widths as 0.
struct ReversalSettings {
  bool verticalFlip = false;
  bool horizontalFlip = false;
  int mosaicWidth = 0;
  int zoomFactor = 1;

  friend bool operator==(const ReversalSettings&, const ReversalSettings&) = default;
};

int NormalizeMosaicWidth(int width);
int ClampZoomFactor(int factor);

// Streaming-thread object: its tables and scratch rows belong to one filter.
class ReversalKernel {
 public:
  // Takes the frame format and the settings; rebuilds the tables only when
  // one of them or the CPU level (pixels::BestCpuLevel) changed, so it is
  // cheap to call before every frame. Every level gives the same bytes.
  void Configure(int bytesPerPixel, int width, int height, const ReversalSettings& settings);

  bool IsIdentity() const;
  // The instruction set the loops of the last Configure use.
  pixels::CpuLevel Level() const { return m_level; }
  const ReversalSettings& Settings() const { return m_settings; }

  // Applies the effects to the frame in place. The frame must have the
  // configured size; another size is left alone. The zoom works from a copy
  // of the frame here: callers that can give it an output frame use the
  // form below.
  void Process(const pixels::FrameView& frame);

  // Writes the effects of `src` into `dst`, two frames of the configured
  // size that do not overlap (the same frame is processed in place). With
  // the zoom on this reads each source pixel and writes each output pixel
  // once; otherwise it copies and works in place.
  void Process(const pixels::FrameView& src, const pixels::FrameView& dst);

  // The zoom is on: Process(src, dst) saves the in-place form a copy.
  bool WantsSeparateOutput() const { return m_settings.zoomFactor > 1; }

  // The part of the source frame the output depends on, in pixels: the
  // zoom's samples; the whole configured frame when the zoom is off. Pixels
  // outside it may hold anything without changing a byte of the output.
  pixels::PixelRect SourceRegion() const { return m_source; }

 private:
  template <int Bpp>
  void InPlace(const pixels::FrameView& frame);
  template <int Bpp>
  void Zoom(const pixels::FrameView& src, const pixels::FrameView& dst);
  template <int Bpp>
  void Mosaic(const pixels::FrameView& frame);
  template <int Bpp>
  void Flip(const pixels::FrameView& frame);
  // One output row of the zoom: two scaled rows and the 1/256 weight of the lower.
  struct BlendRow {
    const std::uint8_t* upper;
    const std::uint8_t* lower;
    unsigned weight;
  };
  template <int Bpp>
  const std::uint8_t* ScaledRow(const pixels::FrameView& frame, int regionRow);
  template <int Bpp>
  BlendRow BlendRowFor(const pixels::FrameView& frame, int outputRow);
  bool SameScaledRows(int y1, int y2) const;
  // Block averages of the band's sums; also fills the block row when asked.
  template <int Bpp>
  void AverageBand(int bandRows, bool mirrored, std::uint8_t* averages, bool fill);
  template <int Bpp>
  void FillBlockRow(const std::uint8_t* averages);
  void CopyBlockRow(const pixels::FrameView& frame, int firstRow, int rows);
  // The band's column sums (+)= one or two frame rows (b may be null); the
  // band's last rows (last) leave them in column order.
  void AccumulateRows(const std::uint8_t* a, const std::uint8_t* b, bool first, bool last);
  // The same for one or two zoomed rows, blended on the fly; bandRows is the band's height.
  void LerpAccumulateRows(const BlendRow& a, const BlendRow* b, bool first, bool last, int bandRows);
  void LerpRow(const BlendRow& row, std::uint8_t* out) const;
  void BuildTables();
  void BuildChunks();

  int m_bpp = 0;
  int m_width = 0;
  int m_height = 0;
  ReversalSettings m_settings;
  pixels::CpuLevel m_level = pixels::CpuLevel::kScalar;  // what this kernel's loops use

  // Zoom: the source region it reads, and how far past a region row's
  // start the scaling loads reach (a row nearer the buffer's end than that
  // is scaled from a padded copy).
  int m_regionX = 0, m_regionY = 0;
  pixels::PixelRect m_source;
  std::size_t m_reach = 0;
  std::vector<std::uint8_t> m_edgeRow;
  std::vector<std::uint8_t> m_copy;  // the frame, for the in-place form of the zoom
  // Per output column / row the region position and the 1/256 weight of the
  // next sample; the flips are folded into these tables by mirroring the
  // output coordinate.
  std::vector<std::int32_t> m_colOffset;  // byte offset of the left sample in a region row
  std::vector<std::uint16_t> m_colWeight;
  std::vector<std::int32_t> m_rowIndex;   // upper sample row in the region
  std::vector<std::uint16_t> m_rowWeight;
  // The column tables cut into 16-byte output chunks (a multiple of four, the
  // last ones padding): per chunk the region offset of its 16-byte window,
  // and for its first and second 8 output bytes the shuffles that pick each
  // byte's (left, right) sample pair and the pair's weights (256 - f, f).
  // Those are kept per pair of chunks as patterns, each distinct one once.
  bool m_chunked = false;
  std::vector<std::int32_t> m_chunkBase;
  std::vector<std::int32_t> m_pairPattern;  // byte offset of each chunk pair's pattern
  std::vector<std::uint8_t> m_patterns;
  // Horizontally scaled region rows (value - 128), slot = region row mod 4:
  // two consecutive output rows read at most three consecutive region rows.
  static constexpr int kSlots = 4;
  std::vector<std::uint8_t> m_scaled[kSlots];
  int m_scaledRow[kSlots] = {-1, -1, -1, -1};

  // Mosaic: per band, the column sums of its rows, and its block averages.
  std::size_t m_rowBytes = 0;
  std::vector<std::uint16_t> m_sums;
  std::vector<std::uint8_t> m_averages;  // all bands, when a vertical flip needs two phases
  std::vector<std::uint8_t> m_blockRow;  // one output row of a band
  std::vector<std::uint8_t> m_rowBuffer;
};

}  // namespace quor::kernels
