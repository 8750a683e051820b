// The AVI rebuild (see AviRepair.h): one pass over the chunk headers counts
// what is there, a second writes the index, then the header fields follow.
#include "platform/media/avi/AviRepair.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace quor::media::avi {

namespace {

constexpr std::uint32_t Fcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

constexpr std::uint32_t kAvifHasIndex = 0x10, kAvifIsInterleaved = 0x100;
constexpr std::uint32_t kAviifKeyframe = 0x10;
// idx1 offsets and the RIFF size are 32-bit; the recording writer starts a
// second part (AVIX) at 1 GiB, so a first part never comes near this.
constexpr std::int64_t kMaxPart = 0xFFFF0000LL;

struct Stream {
  bool video = false, audio = false;
  bool mp42 = false;             // key frames read from the bitstream
  std::uint32_t scale = 0, rate = 0, sampleSize = 0;
  std::int64_t strh = -1;        // file offset of the strh data
  std::uint32_t chunks = 0, pictures = 0, maxChunk = 0;
  std::uint64_t bytes = 0;
};

struct Layout {
  std::int64_t size = 0;
  std::uint32_t riffSize = 0;
  std::int64_t avih = -1;        // file offset of the avih data
  std::uint32_t avihFrames = 0;
  std::int64_t dmlh = -1;
  std::vector<std::int64_t> indx;  // file offsets of OpenDML super index chunks
  std::vector<Stream> streams;
  std::int64_t movi = -1;        // offset of the movi LIST
  std::uint32_t moviSize = 0;    // as declared
  int firstVideo = -1, firstAudio = -1;
};

// Reads ahead in blocks: the scan touches 8 bytes a chunk.
class Reader {
 public:
  explicit Reader(AviIo& io, std::int64_t size) : m_io(io), m_size(size) {}
  bool Get(std::int64_t off, void* out, std::size_t n) {
    if (off < 0 || off + std::int64_t(n) > m_size) return false;
    if (off < m_at || off + std::int64_t(n) > m_at + std::int64_t(m_len)) {
      m_at = off;
      m_len = std::size_t(std::min<std::int64_t>(kBlock, m_size - off));
      m_buf.resize(kBlock);
      if (!m_io.Read(m_at, m_buf.data(), m_len)) {
        m_len = 0;
        return false;
      }
    }
    std::memcpy(out, m_buf.data() + (off - m_at), n);
    return true;
  }

 private:
  // Small: a block holds a few sound chunks' headers, and reading one for
  // each large picture chunk stays a small part of the file.
  static constexpr std::size_t kBlock = 16 * 1024;
  AviIo& m_io;
  std::int64_t m_size;
  std::int64_t m_at = 0;
  std::size_t m_len = 0;
  std::vector<std::uint8_t> m_buf;
};

// Stream number of a data chunk id ("00dc", "01wb" …), else -1.
int StreamOf(std::uint32_t id, int streams) {
  const char a = char(id), b = char(id >> 8);
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  const int n = (a - '0') * 10 + (b - '0');
  return n < streams ? n : -1;
}
bool IsPadding(std::uint32_t id) {
  // OpenDML standard index chunks ("ix00") and JUNK carry no samples.
  return id == Fcc("JUNK") || (char(id) == 'i' && char(id >> 8) == 'x');
}

// The header list: avih, each strl's strh and strf, the odml list's dmlh.
bool ParseHeader(const std::vector<std::uint8_t>& h, std::int64_t base, Layout& l) {
  // `h` holds the hdrl LIST's data after its "hdrl" tag; `base` is its file offset.
  std::size_t at = 0;
  while (at + 8 <= h.size()) {
    const std::uint32_t id = Le32(&h[at]), sz = Le32(&h[at + 4]);
    if (sz > h.size() - at - 8) return false;
    const std::uint8_t* d = &h[at + 8];
    if (id == Fcc("avih")) {
      if (sz < 56) return false;
      l.avih = base + std::int64_t(at) + 8;
      l.avihFrames = Le32(d + 16);
    } else if (id == Fcc("LIST") && sz >= 4 && Le32(d) == Fcc("strl")) {
      if (int(l.streams.size()) >= kMaxStreams) return false;
      Stream s;
      std::size_t in = 4;
      while (in + 8 <= sz) {
        const std::uint32_t cid = Le32(d + in), csz = Le32(d + in + 4);
        if (csz > sz - in - 8) return false;
        const std::uint8_t* c = d + in + 8;
        if (cid == Fcc("strh") && csz >= 48) {
          s.video = Le32(c) == Fcc("vids");
          s.audio = Le32(c) == Fcc("auds");
          s.scale = Le32(c + 20);
          s.rate = Le32(c + 24);
          s.sampleSize = Le32(c + 44);
          s.strh = base + std::int64_t(at + 8 + in + 8);
        } else if (cid == Fcc("strf") && s.video && csz >= 20) {
          const std::uint32_t comp = Le32(c + 16);
          s.mp42 = comp == Fcc("MP42") || comp == Fcc("mp42");
        } else if (cid == Fcc("indx")) {
          l.indx.push_back(base + std::int64_t(at + 8 + in));
        }
        in += 8 + csz + (csz & 1);
      }
      if (s.strh < 0) return false;
      l.streams.push_back(s);
    } else if (id == Fcc("LIST") && sz >= 4 && Le32(d) == Fcc("odml")) {
      std::size_t in = 4;
      while (in + 8 <= sz) {
        const std::uint32_t cid = Le32(d + in), csz = Le32(d + in + 4);
        if (csz > sz - in - 8) return false;
        if (cid == Fcc("dmlh") && csz >= 4) l.dmlh = base + std::int64_t(at + 8 + in + 8);
        in += 8 + csz + (csz & 1);
      }
    }
    at += 8 + std::size_t(sz) + (sz & 1);
  }
  return l.avih >= 0 && !l.streams.empty();
}

bool ParseLayout(AviIo& io, Layout& l) {
  l.size = io.Size();
  if (l.size < 12 + 12) return false;
  std::uint8_t head[24];
  if (!io.Read(0, head, sizeof head)) return false;
  if (Le32(head) != Fcc("RIFF") || Le32(head + 8) != Fcc("AVI ")) return false;
  l.riffSize = Le32(head + 4);
  if (Le32(head + 12) != Fcc("LIST") || Le32(head + 20) != Fcc("hdrl")) return false;
  const std::uint32_t hdrl = Le32(head + 16);
  if (hdrl < 4 || hdrl > kMaxHeaderBytes || 20 + std::int64_t(hdrl) > l.size) return false;
  std::vector<std::uint8_t> h(hdrl - 4);
  if ((!h.empty() && !io.Read(24, h.data(), h.size())) || !ParseHeader(h, 24, l)) return false;
  for (int i = 0; i < int(l.streams.size()); ++i) {
    if (l.streams[i].video && l.firstVideo < 0) l.firstVideo = i;
    if (l.streams[i].audio && l.firstAudio < 0) l.firstAudio = i;
  }
  // The movi list follows, after JUNK or other lists; a few steps at most.
  std::int64_t at = 20 + std::int64_t(hdrl) + (hdrl & 1);
  for (int step = 0; step < 64 && at + 12 <= l.size; ++step) {
    std::uint8_t c[12];
    if (!io.Read(at, c, sizeof c)) return false;
    const std::uint32_t sz = Le32(c + 4);
    if (Le32(c) == Fcc("LIST") && Le32(c + 8) == Fcc("movi")) {
      l.movi = at;
      l.moviSize = sz;
      return at + 12 <= kMaxPart;
    }
    at += 8 + std::int64_t(sz) + (sz & 1);
  }
  return false;
}

struct Scan {
  std::int64_t end = 0;          // after the last complete chunk
  std::uint64_t entries = 0;     // index entries (data chunks)
  bool reachedDeclaredEnd = false;
  std::uint32_t stopId = 0;      // the id where the scan stopped
};

// Calls `each(id, offset, size)` for every complete data chunk of the movi
// list, in order; stops at the list's declared end (when it is consistent),
// at the first chunk that is torn or not a chunk, or at the part limit.
template <class Each>
Scan ScanMovi(AviIo& io, const Layout& l, bool useDeclared, std::int64_t limit, Each each) {
  Reader r(io, l.size);
  Scan s;
  const std::int64_t first = l.movi + 12;
  const std::int64_t declared = l.movi + 8 + std::int64_t(l.moviSize);
  const bool declaredOk = useDeclared && l.moviSize >= 4 && declared <= l.size;
  std::int64_t at = first;
  const int streams = int(l.streams.size());
  for (;;) {
    if (declaredOk && at >= declared) {
      s.reachedDeclaredEnd = at == declared;
      break;
    }
    std::uint8_t c[8];
    if (!r.Get(at, c, sizeof c)) break;
    const std::uint32_t id = Le32(c), sz = Le32(c + 4);
    const std::int64_t next = at + 8 + std::int64_t(sz) + (sz & 1);
    const int n = StreamOf(id, streams);
    if ((n < 0 && !IsPadding(id)) || at + 8 + std::int64_t(sz) > l.size || next > kMaxPart) {
      s.stopId = id;
      break;
    }
    // The index must fit before `limit` after this chunk.
    if (next + std::int64_t(IndexBytes(s.entries + (n >= 0 ? 1 : 0))) > limit) break;
    if (n >= 0) {
      each(n, id, at, sz, r);
      ++s.entries;
    }
    at = next;
    s.end = at;
  }
  if (s.end == 0) s.end = first;
  return s;
}

bool KeyFrame(const Stream& st, std::uint32_t size, std::int64_t off, Reader& r) {
  if (!st.video) return true;
  if (size == 0) return false;  // a dropped frame repeats the one before
  if (!st.mp42) return true;
  // MPEG-4 v2: the picture header's first two bits are the type, 00 intra.
  std::uint8_t b = 0;
  return r.Get(off + 8, &b, 1) && (b >> 6) == 0;
}

AviSummary Summarize(const Layout& l, AviState state, std::int64_t end) {
  AviSummary s;
  s.state = state;
  s.end = end;
  if (l.firstVideo >= 0) {
    const Stream& v = l.streams[std::size_t(l.firstVideo)];
    s.videoFrames = v.chunks;
    s.pictures = v.pictures;
    if (v.rate) s.durationUs = std::uint64_t(v.chunks) * v.scale * 1000000ull / v.rate;
  }
  if (l.firstAudio >= 0) {
    const Stream& a = l.streams[std::size_t(l.firstAudio)];
    s.audioBytes = a.bytes;
    if (l.firstVideo < 0 && a.rate && a.sampleSize)
      s.durationUs = a.bytes / a.sampleSize * a.scale * 1000000ull / a.rate;
  }
  return s;
}

// Counts the complete chunks into `l`'s streams.
Scan Count(AviIo& io, Layout& l, bool useDeclared, std::int64_t limit) {
  return ScanMovi(io, l, useDeclared, limit, [&](int n, std::uint32_t, std::int64_t, std::uint32_t sz, Reader&) {
    Stream& st = l.streams[std::size_t(n)];
    ++st.chunks;
    if (sz) ++st.pictures;
    st.bytes += sz;
    st.maxChunk = std::max(st.maxChunk, sz);
  });
}

// Writes the index after the chunks `scan` counted into `l`, then the header,
// then cuts the file after the index. False when a write failed.
bool Rebuild(AviIo& io, const Layout& l, const Scan& scan, bool useDeclared, std::int64_t limit) {
  const std::int64_t end = scan.end + std::int64_t(IndexBytes(scan.entries));
  std::vector<std::uint8_t> batch;
  batch.reserve(16 * 4096);
  std::uint8_t head[8];
  PutLe32(head, Fcc("idx1"));
  PutLe32(head + 4, std::uint32_t(16 * scan.entries));
  bool ok = io.Write(scan.end, head, sizeof head);
  std::int64_t at = scan.end + 8;
  const Scan second = ScanMovi(io, l, useDeclared, limit, [&](int n, std::uint32_t id, std::int64_t off, std::uint32_t sz,
                                                           Reader& r) {
    std::uint8_t e[16];
    PutLe32(e, id);
    PutLe32(e + 4, KeyFrame(l.streams[std::size_t(n)], sz, off, r) ? kAviifKeyframe : 0);
    PutLe32(e + 8, std::uint32_t(off));
    PutLe32(e + 12, sz);
    batch.insert(batch.end(), e, e + 16);
    if (batch.size() >= 16 * 4096) {
      ok = ok && io.Write(at, batch.data(), batch.size());
      at += std::int64_t(batch.size());
      batch.clear();
    }
  });
  if (!batch.empty()) ok = ok && io.Write(at, batch.data(), batch.size());
  // The second pass reads what the first did (the index lies beyond it).
  ok = ok && second.entries == scan.entries && second.end == scan.end;

  // Then the header: sizes, counts, flags; the OpenDML super indexes, which
  // would point at standard index chunks that were never written, become JUNK.
  auto put = [&](std::int64_t off, std::uint32_t v) {
    std::uint8_t b[4];
    PutLe32(b, v);
    ok = ok && io.Write(off, b, 4);
  };
  const std::uint32_t frames = l.firstVideo >= 0 ? l.streams[std::size_t(l.firstVideo)].chunks : 0;
  put(4, std::uint32_t(end - 8));
  put(l.movi + 4, std::uint32_t(scan.end - l.movi - 8));
  std::uint8_t flags[4];
  ok = ok && io.Read(l.avih + 12, flags, 4);
  put(l.avih + 12, Le32(flags) | kAvifHasIndex | kAvifIsInterleaved);
  put(l.avih + 16, frames);
  for (const Stream& st : l.streams) {
    put(st.strh + 32, st.sampleSize && !st.video ? std::uint32_t(st.bytes / st.sampleSize) : st.chunks);
    put(st.strh + 36, st.maxChunk);
  }
  if (l.dmlh >= 0) put(l.dmlh, frames);
  for (std::int64_t off : l.indx) put(off, Fcc("JUNK"));
  return ok && io.Truncate(end);
}

AviSummary Examine(AviIo& io, bool repair) {
  Layout base;
  if (!ParseLayout(io, base)) return {};
  // An empty list is the writer's placeholder, or a finished recording of
  // nothing: then the index follows it at once.
  std::uint8_t next[4] = {};
  const bool useDeclared = base.moviSize > 4 || (io.Read(base.movi + 12, next, 4) && Le32(next) == Fcc("idx1"));
  constexpr std::int64_t kNoLimit = INT64_MAX / 2;
  Layout l = base;
  Scan scan = Count(io, l, useDeclared, kNoLimit);
  // Finished: the movi list ends where its chunks do, an index follows, the
  // header counts the frames and the part's size covers it.
  bool finished = false;
  if (scan.reachedDeclaredEnd) {
    std::uint8_t c[8];
    const std::int64_t riffEnd = 8 + std::int64_t(l.riffSize);
    finished = io.Read(scan.end, c, sizeof c) && Le32(c) == Fcc("idx1") && riffEnd <= l.size &&
               scan.end + 8 + std::int64_t(Le32(c + 4)) <= riffEnd &&
               (l.firstVideo < 0 || l.avihFrames == l.streams[std::size_t(l.firstVideo)].chunks);
  }
  if (finished) return Summarize(l, AviState::Finished, 8 + std::int64_t(l.riffSize));
  // Only a list the writer never closed (its placeholder size) or one cut
  // short is rebuilt: chunks that stop before a consistent end mean damage
  // this cannot undo, and cutting there would lose what follows.
  const bool open = !useDeclared || l.movi + 8 + std::int64_t(l.moviSize) > l.size;
  if (!open && !scan.reachedDeclaredEnd) return Summarize(l, AviState::Failed, l.size);
  // A second part (AVIX) after this one: its chunks are not rebuilt here,
  // and cutting the file would lose them.
  if (scan.stopId == Fcc("RIFF")) return Summarize(l, AviState::Failed, l.size);
  const std::int64_t end = scan.end + std::int64_t(IndexBytes(scan.entries));
  if (!repair) return Summarize(l, AviState::Unfinished, end);
  if (end > kMaxPart) return Summarize(l, AviState::Failed, l.size);
  if (Rebuild(io, l, scan, useDeclared, kNoLimit)) return Summarize(l, AviState::Repaired, end);
  // No room past the end (a file size limit, a disk without a reserve): the
  // index takes the place of the last chunks, inside the file as it is.
  l = base;
  scan = Count(io, l, useDeclared, base.size);
  if (scan.end + std::int64_t(IndexBytes(scan.entries)) <= base.size && Rebuild(io, l, scan, useDeclared, base.size))
    return Summarize(l, AviState::Repaired, scan.end + std::int64_t(IndexBytes(scan.entries)));
  return Summarize(l, AviState::Failed, base.size);
}

}  // namespace

std::int64_t FdAviIo::Size() {
  const off_t end = ::lseek(m_fd, 0, SEEK_END);
  return end < 0 ? -1 : std::int64_t(end);
}

// Repeats a pread or pwrite until all of it is done.
template <class Byte, class Call>
bool Whole(Byte* p, std::int64_t offset, std::size_t size, Call call) {
  while (size > 0) {
    const ssize_t n = call(p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    size -= std::size_t(n);
  }
  return true;
}

bool FdAviIo::Read(std::int64_t offset, void* data, std::size_t size) {
  return Whole(static_cast<std::uint8_t*>(data), offset, size,
               [this](std::uint8_t* p, std::size_t n, off_t at) { return ::pread(m_fd, p, n, at); });
}

bool FdAviIo::Write(std::int64_t offset, const void* data, std::size_t size) {
  return Whole(static_cast<const std::uint8_t*>(data), offset, size,
               [this](const std::uint8_t* p, std::size_t n, off_t at) { return ::pwrite(m_fd, p, n, at); });
}

bool FdAviIo::Truncate(std::int64_t size) { return ::ftruncate(m_fd, off_t(size)) == 0; }

bool MemoryAviIo::Read(std::int64_t offset, void* out, std::size_t size) {
  if (offset < 0 || std::uint64_t(offset) > data.size() || size > data.size() - std::uint64_t(offset)) return false;
  if (size) std::memcpy(out, data.data() + offset, size);
  return true;
}

bool MemoryAviIo::Write(std::int64_t offset, const void* in, std::size_t size) {
  ++writes;
  if (offset < 0 || std::uint64_t(offset) > limit || size > limit - std::uint64_t(offset)) {
    refused = true;
    return false;
  }
  if (std::uint64_t(offset) + size > data.size()) data.resize(std::size_t(offset) + size);
  if (size) std::memcpy(data.data() + offset, in, size);
  return true;
}

bool MemoryAviIo::Truncate(std::int64_t size) {
  ++writes;
  if (size < 0 || std::uint64_t(size) > limit) {
    refused = true;
    return false;
  }
  data.resize(std::size_t(size));
  return true;
}

AviSummary InspectAvi(AviIo& io) { return Examine(io, false); }
AviSummary RepairAvi(AviIo& io) { return Examine(io, true); }

}  // namespace quor::media::avi
