// The AVI rebuild on any file content, in memory: it writes nothing past the
// file and the index it announced, a rebuilt file is one it then calls
// finished with the same counts, and a second rebuild writes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/media/avi/AviRepair.h"

namespace avi = quor::media::avi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  avi::MemoryAviIo io(std::vector<std::uint8_t>(data, data + size), 0);
  const avi::AviSummary seen = avi::InspectAvi(io);
  if (io.writes != 0) std::abort();
  io.limit = std::max<std::uint64_t>(size, seen.state == avi::AviState::Unfinished ? std::uint64_t(seen.end) : 0);
  const avi::AviSummary first = avi::RepairAvi(io);
  if (io.refused) std::abort();
  if (first.state != avi::AviState::Repaired && first.state != avi::AviState::Failed && io.writes != 0) std::abort();
  if (first.state != avi::AviState::Repaired) return 0;
  if (seen.state != avi::AviState::Unfinished || first.end != seen.end || first.videoFrames != seen.videoFrames ||
      io.data.size() != std::size_t(first.end))
    std::abort();
  io.writes = 0;
  const avi::AviSummary again = avi::RepairAvi(io);
  if (again.state != avi::AviState::Finished || io.writes != 0 || again.videoFrames != first.videoFrames ||
      again.audioBytes != first.audioBytes || again.end != first.end)
    std::abort();
  return 0;
}
