// The Exif block a photo carries: when it was taken and with which camera.
#pragma once

#include <string_view>
#include <vector>

#include "platform/os/Kernel.h"

namespace quor::utility {

// The longest camera name kept in the block, in bytes (cut on a UTF-8
// character boundary): a device name is short, a segment must stay < 64 KiB.
inline constexpr std::size_t kExifMaxModelBytes = 255;

// A complete APP1 segment (0xFF 0xE1, length, "Exif\0\0", a little-endian
// TIFF structure) holding IFD0 Model (when `model` is not empty) and
// DateTime, and an Exif IFD with ExifVersion 0232, DateTimeOriginal and
// SubSecTimeOriginal (the milliseconds, three digits). Time fields outside
// their ranges are written as they are, clamped to the field's digits.
std::vector<unsigned char> BuildExifSegment(const SYSTEMTIME& time, std::string_view model);

}  // namespace quor::utility
