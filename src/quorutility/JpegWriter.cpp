#include "quorutility/JpegWriter.h"

#include <turbojpeg.h>

#include <limits>
#include <memory>
#include <span>

#include "quorutility/AtomicFile.h"
#include "quorutility/ExifBlock.h"

namespace quor::utility {
namespace {

struct TjHandleDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
struct TjBufferDeleter {
  void operator()(unsigned char* p) const { tjFree(p); }
};

// The encoder's output: SOI first, then JFIF APP0 (TurboJPEG always writes one).
struct Encoded {
  std::unique_ptr<unsigned char, TjBufferDeleter> data;
  unsigned long size = 0;
};

bool Encode(const unsigned char* bgr, int width, int height, int quality, bool fullChroma, Encoded& out) {
  if (!bgr || width <= 0 || height <= 0 || quality < 1 || quality > 100) return false;
  // TurboJPEG counts the pitch in int; JPEG itself stops at 65535.
  if (width > 65535 || height > 65535 || std::size_t(width) * 3 > std::size_t(std::numeric_limits<int>::max()))
    return false;
  std::unique_ptr<void, TjHandleDeleter> tj(tjInitCompress());
  if (!tj) return false;
  const int samp = fullChroma ? TJSAMP_444 : TJSAMP_420;
  // A buffer of the worst-case size: the encoder never reallocates, and
  // untouched pages of it cost nothing.
  const unsigned long room = tjBufSize(width, height, samp);
  if (room == static_cast<unsigned long>(-1) || room > static_cast<unsigned long>(std::numeric_limits<int>::max()))
    return false;
  out.data.reset(tjAlloc(static_cast<int>(room)));
  if (!out.data) return false;
  unsigned char* dst = out.data.get();
  out.size = room;
  if (tjCompress2(tj.get(), bgr, width, width * 3, height, TJPF_BGR, &dst, &out.size, samp, quality,
                  TJFLAG_NOREALLOC) != 0)
    return false;
  return out.size >= 4;
}

// Where the Exif segment goes: after SOI and a leading APP0 (JFIF first,
// Exif right behind it, as cameras and editors that write both do).
std::size_t ExifInsertPoint(const unsigned char* jpeg, std::size_t size) {
  std::size_t at = 2;
  if (size >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) {
    const std::size_t len = (std::size_t(jpeg[4]) << 8) | jpeg[5];
    if (at + 2 + len <= size) at += 2 + len;
  }
  return at;
}

}  // namespace

bool EncodeBgrJpeg(const unsigned char* bgr, int width, int height, int quality, bool fullChroma,
                   const JpegExif* exif, std::vector<unsigned char>& out) {
  out.clear();
  Encoded enc;
  if (!Encode(bgr, width, height, quality, fullChroma, enc)) return false;
  const unsigned char* p = enc.data.get();
  const std::size_t at = ExifInsertPoint(p, enc.size);
  out.assign(p, p + at);
  if (exif) {
    const std::vector<unsigned char> segment = BuildExifSegment(exif->time, exif->model);
    out.insert(out.end(), segment.begin(), segment.end());
  }
  out.insert(out.end(), p + at, p + enc.size);
  return true;
}

bool WriteBgrJpeg(const std::string& path, const unsigned char* bgr, int width, int height, int quality,
                  bool fullChroma, const JpegExif* exif) {
  Encoded enc;
  if (!Encode(bgr, width, height, quality, fullChroma, enc)) return false;
  const unsigned char* p = enc.data.get();
  const std::size_t at = ExifInsertPoint(p, enc.size);
  std::vector<unsigned char> segment;
  if (exif) segment = BuildExifSegment(exif->time, exif->model);
  // Written in three pieces straight from the encoder's buffer: no copy of the picture.
  return WriteFileAtomically(path, {std::span<const unsigned char>(p, at), std::span<const unsigned char>(segment),
                                    std::span<const unsigned char>(p + at, enc.size - at)});
}

}  // namespace quor::utility
