// Reversal kernel: digital zoom, vertical flip, horizontal mirror and mosaic,
// applied in that order, in place, in as few passes over the frame as the
// combination allows.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/kernels/PixelLayout.h"

namespace quor::kernels {

// Effect values as the program sets them.
//  - Zoom factor z: the centre 1/z of the picture in each direction is scaled
//    back to the full size with bilinear interpolation (pixel centres map as
//    x' = W/2 + (x + 1/2 - W/2) / z, weights in 1/256 steps); 1 is off and
//    other values are clamped to 1 … 4.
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
  // one of them changed, so it is cheap to call before every frame.
  void Configure(int bytesPerPixel, int width, int height, const ReversalSettings& settings);

  bool IsIdentity() const;
  const ReversalSettings& Settings() const { return m_settings; }

  // Applies the effects to the frame in place. The frame must have the
  // configured size; another size is left alone.
  void Process(const FrameView& frame);

 private:
  template <int Bpp>
  void ProcessAs(const FrameView& frame);
  template <int Bpp>
  void Zoom(const FrameView& frame);
  template <int Bpp>
  void Mosaic(const FrameView& frame);
  template <int Bpp>
  void Flip(const FrameView& frame);
  template <int Bpp>
  const std::uint8_t* ScaledRow(int regionRow, int keepRow);
  template <int Bpp>
  void AverageBand(const std::uint16_t* sums, int bandRows, bool mirrored, std::uint8_t* averages) const;
  template <int Bpp>
  void WriteBand(const FrameView& frame, int firstRow, int rows, const std::uint8_t* averages);
  void Accumulate(const std::uint8_t* row, bool first);
  void BuildTables();
  void BuildChunks();

  int m_bpp = 0;
  int m_width = 0;
  int m_height = 0;
  ReversalSettings m_settings;

  // Zoom: the source region the zoom reads (copied out of the frame before
  // the frame is overwritten), and per output column / row the region
  // position and the 1/256 weight of the next sample; the flips are folded
  // into these tables by mirroring the output coordinate.
  int m_regionX = 0, m_regionY = 0, m_regionW = 0, m_regionH = 0;
  std::size_t m_regionStride = 0;
  std::vector<std::uint8_t> m_region;
  std::vector<std::int32_t> m_colOffset;  // byte offset of the left sample in a region row
  std::vector<std::uint16_t> m_colWeight;
  std::vector<std::int32_t> m_rowIndex;   // upper sample row in the region
  std::vector<std::uint16_t> m_rowWeight;
  // The same column tables cut into 16-byte output chunks for byte shuffles:
  // per chunk the region offset it loads from, the shuffles that pick the
  // left and right samples of each byte, and each byte's weight.
  bool m_chunked = false;
  std::vector<std::int32_t> m_chunkBase;
  std::vector<std::uint8_t> m_chunkShuffles;  // 32 bytes a chunk
  std::vector<std::uint16_t> m_chunkWeights;  // 16 a chunk
  // Two horizontally scaled region rows; consecutive output rows share them.
  std::vector<std::uint8_t> m_scaled[2];
  int m_scaledRow[2] = {-1, -1};

  // Mosaic: per band, the column sums of its rows, and its block averages.
  std::vector<std::uint16_t> m_sums;
  std::vector<std::uint8_t> m_averages;  // all bands, when a vertical flip needs two phases
  std::vector<std::uint8_t> m_blockRow;  // one output row of a band
  std::vector<std::uint8_t> m_rowBuffer;
};

}  // namespace quor::kernels
