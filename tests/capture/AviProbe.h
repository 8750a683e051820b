// Reads what an AVI file says about its streams (RIFF headers), and plays a
// file to its end with GStreamer, for tests of recordings.
#pragma once

#include <string>
#include <vector>

namespace quor::capture_test {

struct AviStream {
  std::string type;         // "vids", "auds"
  std::string compression;  // video: the FourCC of BITMAPINFOHEADER.biCompression
  int width = 0, height = 0;
  int formatTag = 0;  // audio: WAVEFORMATEX.wFormatTag (1 = PCM)
};

struct AviInfo {
  bool ok = false;
  std::string error;
  std::vector<AviStream> streams;
};

AviInfo ReadAvi(const std::string& path);

struct PlayResult {
  bool ok = false;
  std::string error;
  double seconds = 0;  // the stream time reached at the end
  int audioPeak = -1;  // largest magnitude of a 16-bit sound sample; -1 without sound
};

// Decodes every stream of the file to the end (playbin with fake sinks).
PlayResult PlayToEnd(const std::string& path);

}  // namespace quor::capture_test
