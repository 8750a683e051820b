// Frame names and the frame-bitmap reader.
#include "effects/PhotoFrameFile.h"

#include <cstdint>
#include <cstring>

#include "photo/Resample.h"
#include "platform/os/File.h"

namespace quor::effects {
namespace {

// Finds frame bitmaps in a folder by name and loads one as raw 4-byte pixels, scaled to the video
// when needed. FrameNameOf holds the naming rule: ListFrameFiles filters with it, and
// FindFrameFile searches that list to turn a frame name back into the spelling on disk.
// ReadFrameBitmap checks the headers before it allocates, then fills the FrameBitmap that
// FitFrameToVideo takes. No state is kept between calls, and failure comes back as false or an
// empty result.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::int64_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize;

// Builds the value from little-endian bytes, whatever the host's byte order or the pointer's
// alignment: 36 00 00 00 in hex gives 54. Each byte is widened before its shift, so a high top
// byte does not overflow int.
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int32_t I32(const unsigned char* p) { return static_cast<std::int32_t>(U32(p)); }

bool EqualsBmpIgnoringCase(std::string_view s) {
  if (s.size() != 4) return false;
  const char* want = ".bmp";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

// A short read counts as failure, so a truncated file is refused. The cast to DWORD loses nothing
// here: the largest request is 16384 x 16384 x 4 bytes, which is 2^30.
bool ReadExactly(HANDLE file, unsigned char* buffer, std::size_t size) {
  DWORD read = 0;
  return ReadFile(file, buffer, static_cast<DWORD>(size), &read, nullptr) && read == size;
}

// Closes the file on every path out of the reader.
struct FileCloser {
  HANDLE h;
  ~FileCloser() { CloseHandle(h); }
};

}  // namespace

bool FrameNameOf(std::string_view fileName, std::string* frameName) {
  const std::size_t dot = fileName.find('.');
  if (dot == std::string_view::npos || dot == 0 || !EqualsBmpIgnoringCase(fileName.substr(dot))) return false;
  // A null frameName asks only whether the file is a frame, as ListFrameFiles does. On false the
  // caller's string is left as it was.
  if (frameName != nullptr) frameName->assign(fileName.substr(0, dot));
  return true;
}

bool IsSafeFrameName(std::string_view name) {
  // The length 3 is given explicitly because the set contains a NUL, at which a plain literal
  // would end.
  return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::vector<std::string> ListFrameFiles(const std::string& folder) {
  std::vector<std::string> files;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(folder + "*.*", &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  // FindFirstFileW has already filled in the first entry, so the body runs before FindNextFileW is
  // asked for another.
  do {
    if (data.cFileName == "." || data.cFileName == "..") continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (FrameNameOf(data.cFileName, nullptr)) files.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return files;
}

std::string FindFrameFile(const std::string& folder, const std::string& frameName) {
  std::string found;
  for (const std::string& file : ListFrameFiles(folder)) {
    std::string name;
    if (!FrameNameOf(file, &name) || name != frameName) continue;
    // The plain ".bmp" spelling wins even when another comes earlier, so the loop goes on after a
    // first match: with "Sea.BMP" before "Sea.bmp", the second is returned.
    if (file == frameName + ".bmp") return file;
    if (found.empty()) found = file;
  }
  return found;
}

bool ReadFrameBitmap(const std::string& path, FrameBitmap* out) {
  if (out == nullptr) return false;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const FileCloser closer{file};
  unsigned char fileHeader[kFileHeaderSize];
  unsigned char infoHeader[kInfoHeaderSize];
  if (!ReadExactly(file, fileHeader, sizeof fileHeader) || !ReadExactly(file, infoHeader, sizeof infoHeader))
    return false;
  // Held in 64 bits so that the subtraction below can go negative instead of wrapping: bfSize 0
  // with bfOffBits 54 claims -54 bytes and is refused.
  const std::int64_t bfSize = U32(fileHeader + 2);
  const std::int64_t bfOffBits = U32(fileHeader + 10);
  const std::int64_t width = I32(infoHeader + 4);
  std::int64_t height = I32(infoHeader + 8);
  if (height < 0) height = -height;  // 64-bit, so INT32_MIN is no overflow
  // This has to precede the multiplication and the allocation, since it caps the buffer at 1 GiB.
  if (width < kMinFrameSide || width > kMaxFrameSide || height < kMinFrameSide || height > kMaxFrameSide) return false;
  // The pixel byte count the headers claim must cover the picture and lie in the file.
  const std::int64_t claimed = bfSize - bfOffBits;
  // At 640 x 480 this is 1,228,800 bytes, so with the 54 header bytes the file must hold at least
  // 1,228,854.
  const std::int64_t needed = width * height * 4;
  std::int64_t fileSize = 0;
  if (!GetFileSizeEx(file, &fileSize) || claimed < needed || claimed > fileSize - kPixelOffset) return false;
  // The pixels start right after the two headers, whatever bfOffBits says;
  // bytes past the picture are never used, so they are not read.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(needed));
  if (!ReadExactly(file, pixels.data(), pixels.size())) return false;
  // The output is first written here, after the last check that can return false.
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->pixels = std::move(pixels);
  return true;
}

std::vector<unsigned char> FitFrameToVideo(const FrameBitmap& frame, int videoWidth, int videoHeight) {
  if (videoWidth <= 0 || videoHeight <= 0) return {};
  if (frame.width == videoWidth && frame.height == videoHeight) return frame.pixels;
  const std::size_t need = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 4;
  // Keeps the resampler from reading past a pixel buffer smaller than the frame's stated size.
  if (frame.pixels.size() < need) return {};
  std::vector<unsigned char> fitted(static_cast<std::size_t>(videoWidth) * static_cast<std::size_t>(videoHeight) * 4);
  ResampleBilinear32(fitted.data(), frame.pixels.data(), frame.width, frame.height, videoWidth, videoHeight);
  return fitted;
}

}  // namespace quor::effects
