// An AVI file's video chunks as the file and its index hold them, for tests
// of recordings: counted straight from the bytes, no demuxer in between.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace quor::test {

// The video frames an AVI file holds: dwTotalFrames of its main header; -1
// when the file has none.
inline int AviVideoFrames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t at = head.find("avih");
  if (head.compare(0, 4, "RIFF") != 0 || at == std::string::npos || at + 8 + 20 > head.size()) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(head.data() + at + 8 + 16);
  return int(p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24);
}

// The video chunks of an AVI file's first stream, walked through every
// RIFF part (AVI and the OpenDML AVIX), and how many are empty.
struct VideoChunks {
  int total = 0;
  int empty = 0;
};
inline VideoChunks CountVideoChunks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  VideoChunks chunks;
  const auto le32 = [&](std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
    return std::size_t(p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24);
  };
  const std::function<void(std::size_t, std::size_t, bool)> walk = [&](std::size_t pos, std::size_t end, bool movi) {
    while (pos + 8 <= end) {
      const std::string id = data.substr(pos, 4);
      const std::size_t size = le32(pos + 4);
      if (id == "RIFF" || id == "LIST") {
        walk(pos + 12, std::min(pos + 8 + size, end), data.compare(pos + 8, 4, "movi") == 0);
      } else if (movi && (id == "00dc" || id == "00db")) {
        ++chunks.total;
        if (size == 0) ++chunks.empty;
      }
      pos += 8 + size + (size & 1);
    }
  };
  walk(0, data.size(), false);
  return chunks;
}

// The video entries of an AVI file's legacy index (idx1, in the first RIFF
// part), and how many point to empty chunks; total -1 without an index.
inline VideoChunks IndexedVideoChunks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  VideoChunks chunks{-1, 0};
  const auto le32 = [&](std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
    return std::size_t(p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24);
  };
  if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0) return chunks;
  const std::size_t end = std::min(data.size(), 8 + le32(4));
  for (std::size_t pos = 12; pos + 8 <= end; pos += 8 + le32(pos + 4) + (le32(pos + 4) & 1)) {
    if (data.compare(pos, 4, "idx1") != 0) continue;
    chunks.total = 0;
    const std::size_t last = std::min(end, pos + 8 + le32(pos + 4));
    for (std::size_t e = pos + 8; e + 16 <= last; e += 16) {
      if (data.compare(e, 4, "00dc") != 0 && data.compare(e, 4, "00db") != 0) continue;
      ++chunks.total;
      if (le32(e + 12) == 0) ++chunks.empty;
    }
  }
  return chunks;
}

}  // namespace quor::test
