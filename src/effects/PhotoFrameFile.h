// Photo-frame files: which names in Effects/ are frames, and reading a frame
// bitmap (a 14-byte file header, a 40-byte info header, 4-byte pixels from
// byte 54) without trusting what its headers claim. Plain C++ over the
// platform's file calls, so the fuzz target runs it alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::effects {

inline constexpr int kMinFrameSide = 2;
inline constexpr int kMaxFrameSide = 16384;

// A file is a frame when its name, from its first dot on, is ".bmp" in any
// letter case; the frame name is the part before that dot, case kept
// ("Sea.BMP" is Sea, "a.b.bmp" is no frame). A name with nothing before the
// dot is no frame here: on this system it is a hidden file.
bool FrameNameOf(std::string_view fileName, std::string* frameName);

// A stored frame name that can only name a file inside the frame folder: not
// empty, no '/' or '\\', no "..", no NUL.
bool IsSafeFrameName(std::string_view name);

// The file names in `folder` (ending in '/') that are frames, in the
// folder search's order; sub-folders are skipped.
std::vector<std::string> ListFrameFiles(const std::string& folder);

// The file in `folder` that is the frame `frameName` (exact case), as it is
// spelled on disk; on this case-sensitive file system "Sea.BMP" is opened as
// it is, not as a re-spelled "Sea.bmp". Several spellings: ".bmp" first,
// else the first in search order. "" when there is none.
std::string FindFrameFile(const std::string& folder, const std::string& frameName);

struct FrameBitmap {
  int width = 0;
  int height = 0;                     // |biHeight|; the rows stay in the file's order
  std::vector<unsigned char> pixels;  // width x height x 4 bytes, as stored from byte 54 on
};

// Reads the frame bitmap at `path`. false, with `out` untouched, when the
// file cannot be opened or read, or when its headers do not describe pixel
// data it holds: a width or height below 2 or above 16384, bfSize -
// bfOffBits (the pixel byte count) below width x height x 4 or beyond the
// bytes after the headers. Nothing past the bytes read is ever looked at.
bool ReadFrameBitmap(const std::string& path, FrameBitmap* out);

// The frame's pixels at the video size: as read when the sizes agree, else
// scaled with ResampleBilinear32. Empty for a video size of 0 or less.
std::vector<unsigned char> FitFrameToVideo(const FrameBitmap& frame, int videoWidth, int videoHeight);

}  // namespace quor::effects
