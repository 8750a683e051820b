// Bilinear scaler for interleaved 8-bit images with 10-bit fixed-point weights.
#pragma once

// Scales the nSrcWidth × nSrcHeight image at pSrc into the nDstWidth × nDstHeight
// image at pDst: ResampleBilinear24 for 3 bytes a pixel, ResampleBilinear32 for 4.
// Rows are packed (width × bytes per pixel, no gap); the two blocks must not overlap.
// Each channel is interpolated on its own, so byte order within a pixel and the
// row order pass through unchanged.
//
// Writes nothing when a destination size is 0 or less. Reads and writes nothing
// when the source is smaller than 2 × 2 (every source index is clamped to
// size − 2) or when a pointer is null.
//
// Callable from any thread; returns when the whole destination is written. Large
// images are split by rows over a few short-lived worker threads.
void ResampleBilinear24(unsigned char* pDst, const unsigned char* pSrc, int nSrcWidth, int nSrcHeight,
                        int nDstWidth, int nDstHeight);
void ResampleBilinear32(unsigned char* pDst, const unsigned char* pSrc, int nSrcWidth, int nSrcHeight,
                        int nDstWidth, int nDstHeight);
