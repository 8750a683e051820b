// The AVI rebuild on files laid out as the recording writer leaves them:
// cut anywhere, every complete chunk comes back, indexed, and the header
// counts them; finished and foreign files are not written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/media/avi/AviRepair.h"

namespace {

namespace avi = quor::media::avi;
using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 | std::uint32_t(b.at(at + 2)) << 16 |
         std::uint32_t(b.at(at + 3)) << 24;
}
void Chunk(Bytes& b, const char* id, const Bytes& data) {
  PutId(b, id);
  Put32(b, std::uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
}

struct Written {
  std::string id;
  std::size_t offset;  // of its header
  Bytes data;
};

// An MP42 video stream at 30 fps and a 16-bit mono sound at 8 kHz, as the
// writer lays them out before it finalizes: header counts 0, movi size 4.
struct Recording {
  Bytes file;
  std::size_t avih = 0, strhVideo = 0, strhAudio = 0, dmlh = 0, movi = 0;
  std::vector<Written> chunks;

  Recording() {
    Bytes hdrl;
    PutId(hdrl, "hdrl");
    PutId(hdrl, "avih");
    Put32(hdrl, 56);
    const std::size_t avihAt = hdrl.size();
    for (std::uint32_t v : {33333u, 0u, 0u, 0u, 0u, 0u, 2u, 0u, 64u, 48u, 0u, 0u, 0u, 0u}) Put32(hdrl, v);
    auto strl = [&](const char* type, const char* handler, std::uint32_t scale, std::uint32_t rate,
                    std::uint32_t sampleSize, const Bytes& strf, std::size_t* strhAt) {
      Bytes l;
      PutId(l, "strl");
      PutId(l, "strh");
      Put32(l, 56);
      const std::size_t at = l.size();
      PutId(l, type);
      PutId(l, handler);
      for (std::uint32_t v : {0u, 0u, 0u, scale, rate, 0u, 0u, 0u, 0u, sampleSize, 0u, 0u}) Put32(l, v);
      Chunk(l, "strf", strf);
      Chunk(l, "indx", Bytes(24, 0));
      PutId(hdrl, "LIST");
      Put32(hdrl, std::uint32_t(l.size()));
      *strhAt = hdrl.size() + at;
      hdrl.insert(hdrl.end(), l.begin(), l.end());
    };
    Bytes bih;
    for (std::uint32_t v : {40u, 64u, 48u, 0x00180001u}) Put32(bih, v);
    PutId(bih, "MP42");
    for (int i = 0; i < 5; ++i) Put32(bih, 0);
    strl("vids", "MP42", 1, 30, 0, bih, &strhVideo);
    Bytes wfx = {1, 0, 1, 0};
    Put32(wfx, 8000);
    Put32(wfx, 16000);
    wfx.insert(wfx.end(), {2, 0, 16, 0, 0, 0});
    strl("auds", "\1\0\0\0", 1, 8000, 2, wfx, &strhAudio);
    Bytes odml;
    PutId(odml, "odml");
    PutId(odml, "dmlh");
    Put32(odml, 4);
    const std::size_t dmlhAt = odml.size();
    Put32(odml, 0);
    PutId(hdrl, "LIST");
    Put32(hdrl, std::uint32_t(odml.size()));
    dmlh = 20 + hdrl.size() + dmlhAt;
    hdrl.insert(hdrl.end(), odml.begin(), odml.end());

    PutId(file, "RIFF");
    Put32(file, 0);
    PutId(file, "AVI ");
    PutId(file, "LIST");
    Put32(file, std::uint32_t(hdrl.size()));
    avih = file.size() + avihAt;
    strhVideo += file.size();
    strhAudio += file.size();
    file.insert(file.end(), hdrl.begin(), hdrl.end());
    Chunk(file, "JUNK", Bytes(100, 0));
    movi = file.size();
    PutId(file, "LIST");
    Put32(file, 4);
    PutId(file, "movi");
    Get32(file, 4);
    std::memcpy(&file[4], "\0\0\0\0", 4);
    const std::uint32_t riff = std::uint32_t(file.size() - 8);
    std::memcpy(&file[4], &riff, 4);
  }
  // Frame n: an intra picture every 5th (first two bits 00), a dropped frame
  // (empty chunk) every 7th, a sound chunk of odd size after every 3rd.
  void Record(int frames) {
    for (int n = 0; n < frames; ++n) {
      Bytes pic;
      if (n % 7 != 6) {
        pic.assign(std::size_t(200 + n * 3), std::uint8_t(n));
        pic[0] = n % 5 == 0 ? 0x00 : 0x40;
      }
      Add("00db", pic);
      if (n % 3 == 2) Add("01wb", Bytes(std::size_t(301 + n), std::uint8_t(0x80 + n)));
    }
  }
  void Add(const char* id, const Bytes& data) {
    chunks.push_back({id, file.size(), data});
    Chunk(file, id, data);
  }
};

struct Counts {
  std::uint32_t video = 0, pictures = 0;
  std::uint64_t audioBytes = 0;
};

Counts CompleteIn(const Recording& r, std::size_t size, std::vector<const Written*>* kept) {
  Counts c;
  for (const Written& w : r.chunks) {
    if (w.offset + 8 + w.data.size() > size) break;
    kept->push_back(&w);
    if (w.id == "00db") {
      ++c.video;
      if (!w.data.empty()) ++c.pictures;
    } else {
      c.audioBytes += w.data.size();
    }
  }
  return c;
}

// Cut at many points (inside headers, data and pad bytes, at chunk borders, with the reserve's zeros after):
// every complete chunk is indexed where it is, with its data intact, and the header counts them.
TEST(AviRepair, CutAnywhere_EveryCompleteChunkIndexedAndCounted) {
  Recording r;
  r.Record(40);
  const std::size_t first = r.chunks.front().offset;
  std::vector<std::size_t> cuts = {first, first + 3, first + 8};
  for (std::size_t i = 1; i < r.chunks.size(); i += 5) {
    const std::size_t at = r.chunks[i].offset;
    cuts.insert(cuts.end(), {at, at + 1, at + 7, at + 8, at + 9, at + 8 + r.chunks[i].data.size()});
  }
  cuts.push_back(r.file.size());
  for (bool zeros : {false, true}) {
    for (std::size_t cut : cuts) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + (zeros ? " with a reserve" : ""));
      Bytes bytes(r.file.begin(), r.file.begin() + std::ptrdiff_t(cut));
      // Zeros after the end (a reserve counted in the size) look like data: only whole writes are cut there.
      if (zeros && std::none_of(r.chunks.begin(), r.chunks.end(), [&](const Written& w) { return w.offset == cut; }) &&
          cut != r.file.size())
        continue;
      if (zeros) bytes.resize(bytes.size() + 4096, 0);
      std::vector<const Written*> kept;
      const Counts want = CompleteIn(r, cut, &kept);
      avi::MemoryAviIo io(bytes);
      const avi::AviSummary s = avi::RepairAvi(io);
      ASSERT_EQ(s.state, avi::AviState::Repaired);
      EXPECT_EQ(s.videoFrames, want.video);
      EXPECT_EQ(s.pictures, want.pictures);
      EXPECT_EQ(s.audioBytes, want.audioBytes);
      EXPECT_EQ(s.durationUs, std::uint64_t(want.video) * 1000000 / 30);
      const Bytes& f = io.data;
      ASSERT_EQ(std::int64_t(f.size()), s.end);
      EXPECT_EQ(Get32(f, 4), f.size() - 8);
      EXPECT_EQ(Get32(f, r.avih + 16), want.video);
      EXPECT_EQ(Get32(f, r.avih + 12) & 0x10u, 0x10u);
      EXPECT_EQ(Get32(f, r.strhVideo + 32), want.video);
      EXPECT_EQ(Get32(f, r.strhAudio + 32), want.audioBytes / 2);
      EXPECT_EQ(Get32(f, r.dmlh), want.video);
      EXPECT_EQ(std::memcmp(&f[r.strhVideo + 56 + 8 + 40], "JUNK", 4), 0) << "the super index is left";
      // The list ends after the last kept chunk; the index follows it, one entry a chunk.
      const std::size_t moviEnd = r.movi + 8 + Get32(f, r.movi + 4);
      ASSERT_EQ(std::memcmp(&f[moviEnd], "idx1", 4), 0);
      ASSERT_EQ(Get32(f, moviEnd + 4), 16 * kept.size());
      ASSERT_EQ(moviEnd + 8 + 16 * kept.size(), f.size());
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::size_t e = moviEnd + 8 + 16 * i;
        const Written& w = *kept[i];
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(&f[e]), 4), w.id);
        ASSERT_EQ(Get32(f, e + 8), w.offset);
        ASSERT_EQ(Get32(f, e + 12), w.data.size());
        ASSERT_TRUE(std::equal(w.data.begin(), w.data.end(), f.begin() + std::ptrdiff_t(w.offset + 8)));
        const bool key = w.id != "00db" || (!w.data.empty() && w.data[0] == 0x00);
        EXPECT_EQ(Get32(f, e + 4), key ? 0x10u : 0u) << "entry " << i;
      }
      // Finished now: read again, nothing is written.
      avi::MemoryAviIo again(f);
      const avi::AviSummary s2 = avi::RepairAvi(again);
      EXPECT_EQ(s2.state, avi::AviState::Finished);
      EXPECT_EQ(s2.videoFrames, want.video);
      EXPECT_EQ(again.writes, 0);
    }
  }
}

// The rebuild needs no more than the index past the cut: it fits a reserve of that size.
TEST(AviRepair, Rebuild_WritesOnlyTheAnnouncedIndexPastTheEnd) {
  Recording r;
  r.Record(25);
  const std::size_t cut = r.file.size() - 5;
  avi::MemoryAviIo look(Bytes(r.file.begin(), r.file.begin() + std::ptrdiff_t(cut)));
  const avi::AviSummary seen = avi::InspectAvi(look);
  ASSERT_EQ(seen.state, avi::AviState::Unfinished);
  EXPECT_EQ(look.writes, 0);
  avi::MemoryAviIo io(look.data, std::uint64_t(seen.end));
  EXPECT_EQ(avi::RepairAvi(io).state, avi::AviState::Repaired);
  EXPECT_FALSE(io.refused);
  EXPECT_EQ(std::int64_t(io.data.size()), seen.end);
}

// Files that are not an unfinished recording of this kind are never written.
TEST(AviRepair, ForeignOrDamagedFiles_LeftAlone) {
  Recording r;
  r.Record(12);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    avi::AviState expected;
  };
  const std::vector<Case> cases = {
      {"empty", [](Bytes& b) { b.clear(); }, avi::AviState::NotAvi},
      {"not RIFF", [](Bytes& b) { b[0] = 'X'; }, avi::AviState::NotAvi},
      {"a WAVE file", [](Bytes& b) { std::memcpy(&b[8], "WAVE", 4); }, avi::AviState::NotAvi},
      {"header list larger than the file", [](Bytes& b) { std::memset(&b[16], 0xFF, 4); }, avi::AviState::NotAvi},
      {"header list over the bound", [&](Bytes& b) {
         const std::uint32_t big = avi::kMaxHeaderBytes + 2;
         std::memcpy(&b[16], &big, 4);
         b.resize(b.size() + big);
       }, avi::AviState::NotAvi},
      {"avih cut short", [&](Bytes& b) { std::memset(&b[r.avih - 4], 8, 1); std::memset(&b[r.avih - 3], 0, 3); },
       avi::AviState::NotAvi},
      {"no movi list", [&](Bytes& b) { std::memcpy(&b[r.movi + 8], "movx", 4); }, avi::AviState::NotAvi},
      {"a second part follows", [&](Bytes& b) {
         Bytes part = {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'A', 'V', 'I', 'X', 'L', 'I', 'S', 'T', 4, 0, 0, 0,
                       'm', 'o', 'v', 'i'};
         b.insert(b.end(), part.begin(), part.end());
       }, avi::AviState::Failed},
      {"garbage inside a closed list", [&](Bytes& b) {
         const std::uint32_t size = std::uint32_t(b.size() - r.movi - 8);
         std::memcpy(&b[r.movi + 4], &size, 4);
         std::memcpy(&b[r.chunks[5].offset], "zzzz", 4);
       }, avi::AviState::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = r.file;
    c.spoil(b);
    avi::MemoryAviIo io(b);
    EXPECT_EQ(avi::RepairAvi(io).state, c.expected);
    EXPECT_EQ(io.writes, 0);
    EXPECT_EQ(io.data, b);
  }
}

// Too many streams, or a stream list without its header: refused before any chunk is read.
TEST(AviRepair, StreamCountBounded) {
  Recording r;
  Bytes b = r.file;
  // Seventeen empty stream lists appended inside the header list.
  Bytes extra;
  for (int i = 0; i <= avi::kMaxStreams; ++i) {
    Bytes l = {'s', 't', 'r', 'l', 's', 't', 'r', 'h', 56, 0, 0, 0};
    l.resize(l.size() + 56, 0);
    PutId(extra, "LIST");
    Put32(extra, std::uint32_t(l.size()));
    extra.insert(extra.end(), l.begin(), l.end());
  }
  b.insert(b.begin() + 20 + std::ptrdiff_t(Get32(b, 16)), extra.begin(), extra.end());
  const std::uint32_t hdrl = Get32(b, 16) + std::uint32_t(extra.size());
  std::memcpy(&b[16], &hdrl, 4);
  avi::MemoryAviIo io(b);
  EXPECT_EQ(avi::RepairAvi(io).state, avi::AviState::NotAvi);
  EXPECT_EQ(io.writes, 0);
}

}  // namespace
