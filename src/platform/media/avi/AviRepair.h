// The AVI files the recording graph writes, read back and finished: a file
// whose writer never finalized it (killed, or stopped by a full disk) gets
// its header and index rebuilt from the chunks it holds. Plain C++ over a
// small I/O interface, so tests and the fuzzer run it on memory; the file
// is untrusted input (an old recording, a stranger's file under the same
// name), so every size is checked against the file and a fixed bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quor::media::avi {

// Random access to one file. Each call is whole or fails.
class AviIo {
 public:
  virtual ~AviIo() = default;
  virtual std::int64_t Size() = 0;  // -1 when unknown
  virtual bool Read(std::int64_t offset, void* data, std::size_t size) = 0;
  virtual bool Write(std::int64_t offset, const void* data, std::size_t size) = 0;
  virtual bool Truncate(std::int64_t size) = 0;
};

// AviIo on an open descriptor (read-only use needs only O_RDONLY).
class FdAviIo : public AviIo {
 public:
  explicit FdAviIo(int fd) : m_fd(fd) {}
  std::int64_t Size() override;
  bool Read(std::int64_t offset, void* data, std::size_t size) override;
  bool Write(std::int64_t offset, const void* data, std::size_t size) override;
  bool Truncate(std::int64_t size) override;

 private:
  int m_fd;
};

// AviIo on memory, for tests and the fuzzer: counts writes, and refuses
// any that would reach past `limit` bytes.
class MemoryAviIo : public AviIo {
 public:
  explicit MemoryAviIo(std::vector<std::uint8_t> bytes, std::uint64_t limit = UINT64_MAX)
      : data(std::move(bytes)), limit(limit) {}
  std::int64_t Size() override { return std::int64_t(data.size()); }
  bool Read(std::int64_t offset, void* out, std::size_t size) override;
  bool Write(std::int64_t offset, const void* in, std::size_t size) override;
  bool Truncate(std::int64_t size) override;

  std::vector<std::uint8_t> data;
  std::uint64_t limit;
  int writes = 0;
  bool refused = false;  // a write or truncation past the limit was asked for
};

enum class AviState {
  NotAvi,      // not an AVI this reader knows (left alone)
  Finished,    // header and index agree with the chunks: nothing to do
  Unfinished,  // needs a rebuild (InspectAvi only)
  Repaired,    // rebuilt: header and index describe every complete chunk
  Failed,      // unfinished but not rebuilt: a write failed, or the file goes
               // on past its first part (over 1 GiB), which this does not rebuild
};

struct AviSummary {
  AviState state = AviState::NotAvi;
  std::uint32_t videoFrames = 0;   // chunks of the first video stream, dropped frames included
  std::uint32_t pictures = 0;      // of them, those with a picture
  std::uint64_t audioBytes = 0;
  std::uint64_t durationUs = 0;    // the video's, as players give it (without video, the sound's)
  std::int64_t end = 0;            // the file's end as finished
};

// Streams, header bytes and chunks beyond these make a file NotAvi.
inline constexpr int kMaxStreams = 16;
inline constexpr std::uint32_t kMaxHeaderBytes = 1u << 20;

// What the file holds, without writing.
AviSummary InspectAvi(AviIo& io);

// Rebuilds an unfinished file in place: the index goes after the last
// complete chunk (overwriting what follows: a torn chunk, the reserve) and
// the file is cut there. Finished and foreign files are not written.
AviSummary RepairAvi(AviIo& io);

// The bytes the rebuilt index of `chunks` chunks takes.
inline std::uint64_t IndexBytes(std::uint64_t chunks) { return 8 + 16 * chunks; }

}  // namespace quor::media::avi
