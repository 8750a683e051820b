// The companion library's JPEG writer: 24-bit frames to JPEG files over
// libjpeg-turbo's TurboJPEG API, written atomically.
#pragma once

#include <string>
#include <vector>

#include "platform/os/Kernel.h"

namespace quor::utility {

// How a photo is kept: quality 95 with full-resolution colour (4:4:4), so
// caption text and thin coloured edges stay sharp. At 640 × 480 that is about
// twice the bytes of quality 75 with 4:2:0, a price a kept photo is worth.
inline constexpr int kPhotoQuality = 95;
inline constexpr bool kPhotoFullChroma = true;

struct JpegExif {
  SYSTEMTIME time;    // capture time, local
  std::string model;  // camera name; empty: no Model tag
};

// Encodes `width` × `height` pixels of 3 bytes (blue, green, red), rows
// top-down with no gap, into a JPEG (JFIF, then the Exif segment when `exif`
// is given). `quality` 1..100; `fullChroma` 4:4:4, else 4:2:0. False, with
// `out` empty, on bad arguments or an encoder error. Any thread.
bool EncodeBgrJpeg(const unsigned char* bgr, int width, int height, int quality, bool fullChroma,
                   const JpegExif* exif, std::vector<unsigned char>& out);

// Encodes as above and writes the file through WriteFileAtomically: on any
// failure nothing new is left under `path` (and no temporary beside it).
bool WriteBgrJpeg(const std::string& path, const unsigned char* bgr, int width, int height, int quality,
                  bool fullChroma, const JpegExif* exif);

}  // namespace quor::utility
