#include "quorutility/ExifBlock.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace quor::utility {
namespace {

constexpr unsigned short kTypeAscii = 2;
constexpr unsigned short kTypeLong = 4;
constexpr unsigned short kTypeUndefined = 7;

struct Entry {
  unsigned short tag;
  unsigned short type;
  std::string value;  // ASCII with its NUL, or the raw bytes; a LONG is filled in later
};

void Put16(std::vector<unsigned char>& b, std::size_t at, unsigned v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Put32(std::vector<unsigned char>& b, std::size_t at, unsigned v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Lays one IFD out at `ifdOffset` (TIFF offsets), its values that do not fit
// in four bytes right after it. Returns the offset of the first LONG entry's
// value field, for the Exif IFD pointer.
std::size_t WriteIfd(std::vector<unsigned char>& tiff, std::size_t ifdOffset, const std::vector<Entry>& entries) {
  const std::size_t ifdSize = 2 + 12 * entries.size() + 4;
  std::size_t dataOffset = ifdOffset + ifdSize;
  std::size_t total = ifdSize;
  for (const Entry& e : entries)
    if (e.value.size() > 4) total += (e.value.size() + 1) & ~std::size_t(1);  // values start on even offsets
  tiff.resize(ifdOffset + total, 0);
  Put16(tiff, ifdOffset, static_cast<unsigned>(entries.size()));
  std::size_t longField = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const std::size_t at = ifdOffset + 2 + 12 * i;
    Put16(tiff, at, e.tag);
    Put16(tiff, at + 2, e.type);
    Put32(tiff, at + 4, e.type == kTypeLong ? 1u : static_cast<unsigned>(e.value.size()));
    if (e.type == kTypeLong) {
      longField = at + 8;
    } else if (e.value.size() <= 4) {
      for (std::size_t k = 0; k < e.value.size(); ++k) tiff[at + 8 + k] = static_cast<unsigned char>(e.value[k]);
    } else {
      Put32(tiff, at + 8, static_cast<unsigned>(dataOffset));
      for (std::size_t k = 0; k < e.value.size(); ++k)
        tiff[dataOffset + k] = static_cast<unsigned char>(e.value[k]);
      dataOffset += (e.value.size() + 1) & ~std::size_t(1);
    }
  }
  Put32(tiff, ifdOffset + ifdSize - 4, 0);  // no next IFD
  return longField;
}

// The model cut to the limit without splitting a UTF-8 sequence; NULs end it.
std::string ModelText(std::string_view model) {
  std::string m(model.substr(0, model.find('\0')));
  if (m.size() > kExifMaxModelBytes) {
    std::size_t cut = kExifMaxModelBytes;
    while (cut > 0 && (static_cast<unsigned char>(m[cut]) & 0xC0) == 0x80) --cut;
    m.resize(cut);
  }
  return m;
}

unsigned Clamp(unsigned v, unsigned max) { return v > max ? max : v; }

}  // namespace

std::vector<unsigned char> BuildExifSegment(const SYSTEMTIME& t, std::string_view model) {
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%04u:%02u:%02u %02u:%02u:%02u", Clamp(t.wYear, 9999), Clamp(t.wMonth, 99),
                Clamp(t.wDay, 99), Clamp(t.wHour, 99), Clamp(t.wMinute, 99), Clamp(t.wSecond, 99));
  char subsec[8];
  std::snprintf(subsec, sizeof subsec, "%03u", Clamp(t.wMilliseconds, 999));
  const std::string dateTime(stamp, 20);  // 19 characters and the NUL
  const std::string subsecText(subsec, 4);

  // Tags in ascending order, as readers expect.
  std::vector<Entry> ifd0;
  if (const std::string m = ModelText(model); !m.empty()) ifd0.push_back({0x0110, kTypeAscii, m + '\0'});
  ifd0.push_back({0x0132, kTypeAscii, dateTime});
  ifd0.push_back({0x8769, kTypeLong, {}});
  const std::vector<Entry> exif = {
      {0x9000, kTypeUndefined, "0232"},
      {0x9003, kTypeAscii, dateTime},
      {0x9291, kTypeAscii, subsecText},
  };

  std::vector<unsigned char> tiff = {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
  const std::size_t pointerField = WriteIfd(tiff, 8, ifd0);
  const std::size_t exifOffset = tiff.size();
  Put32(tiff, pointerField, static_cast<unsigned>(exifOffset));
  WriteIfd(tiff, exifOffset, exif);

  static constexpr unsigned char kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  const std::size_t length = 2 + sizeof kHeader + tiff.size();
  // Sized once and filled: growing a small vector by insert trips a false
  // GCC 12 -Warray-bounds in its reallocation path.
  std::vector<unsigned char> segment(2 + length);
  segment[0] = 0xFF;
  segment[1] = 0xE1;
  segment[2] = static_cast<unsigned char>(length >> 8);
  segment[3] = static_cast<unsigned char>(length);
  std::copy(std::begin(kHeader), std::end(kHeader), segment.begin() + 4);
  std::copy(tiff.begin(), tiff.end(), segment.begin() + 4 + sizeof kHeader);
  return segment;
}

}  // namespace quor::utility
