// A recording killed part way (SIGKILL, at several points): what the camera
// gave is on disk as it comes, and the rebuild keeps every complete chunk,
// counts them in the header and indexes them, so that a player (ffprobe)
// reads the file and its length. The recording runs in a child process of
// this program, started with --record <file>.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "integration/media/GraphSequences.h"
#include "platform/media/avi/AviRepair.h"

namespace quor::media::testing {
namespace {

struct Chunk {
  std::string id;
  std::uint32_t offset = 0, size = 0;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
std::uint32_t Le32(const std::string& d, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(d.data() + at);
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

// The complete data chunks after the movi list's start, as they lie in the file.
std::vector<Chunk> CompleteChunks(const std::string& d) {
  std::vector<Chunk> out;
  const std::size_t movi = d.find("movi");
  if (movi == std::string::npos) return out;
  for (std::size_t at = movi + 4; at + 8 <= d.size();) {
    const std::string id = d.substr(at, 4);
    const std::uint32_t size = Le32(d, at + 4);
    const bool data = std::isdigit(static_cast<unsigned char>(id[0])) && std::isdigit(static_cast<unsigned char>(id[1]));
    if (!data || at + 8 + size > d.size()) break;
    out.push_back({id, std::uint32_t(at), size});
    at += 8 + size + (size & 1);
  }
  return out;
}
int VideoChunks(const std::vector<Chunk>& chunks) {
  int n = 0;
  for (const Chunk& c : chunks) n += c.id == "00db" || c.id == "00dc";
  return n;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The child: records from the virtual devices until it is killed.
int RecordUntilKilled(const std::string& file) {
  setenv("QUOR_VIRTUAL_DEVICES_FILE", ControlFile().c_str(), 1);
  CoInitialize(nullptr);
  RegisterMediaClasses();
  RegisterPassThroughEffectFilters();
  EnableVirtualDevices(true);
  FakeWindowSystem windows;
  TestGraph engine;
  engine.CreateGraphObjects();
  engine.BuildInputFilters(FindDevice(CLSID_VideoInputDeviceCategory, kCamera).Get(),
                           FindDevice(CLSID_AudioInputDeviceCategory, kMicrophone).Get());
  if (engine.BuildRecordingChain(file, true) != S_OK || engine.StartRecording() != S_OK) return 3;
  for (;;) ::pause();
}

TEST(KilledRecording, KilledAtSeveralPoints_RebuiltWithEveryCompleteChunk) {
  PlugIn(kAllDevices);
  for (const int frames : {3, 25, 80}) {
    SCOPED_TRACE("killed after " + std::to_string(frames) + " frames on disk");
    const std::string file = TestTmp("killed-" + std::to_string(frames) + ".avi");
    std::filesystem::remove(file);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl("/proc/self/exe", "killed_recording_test", "--record", file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // What the multiplexer gives reaches the file as it comes: the frames
    // appear in it while the recording runs, not at its end.
    int status = 0;
    const bool written = WaitFor([&] {
      return ::waitpid(child, &status, WNOHANG) == 0 && VideoChunks(CompleteChunks(ReadAll(file))) >= frames;
    }, 60000);
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(written) << "the file did not grow while recording";

    const std::string before = ReadAll(file);
    const std::vector<Chunk> kept = CompleteChunks(before);
    const int video = VideoChunks(kept);
    ASSERT_GE(video, frames);
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    avi::FdAviIo io(fd);
    EXPECT_EQ(avi::InspectAvi(io).state, avi::AviState::Unfinished);
    const avi::AviSummary s = avi::RepairAvi(io);
    ::close(fd);
    ASSERT_EQ(s.state, avi::AviState::Repaired);
    EXPECT_EQ(int(s.videoFrames), video);

    // Every complete chunk is there, where it was, and in the index.
    const std::string after = ReadAll(file);
    const std::size_t first = kept.front().offset, end = kept.back().offset + 8 + kept.back().size;
    ASSERT_EQ(after.compare(first, end - first, before, first, end - first), 0) << "chunks were changed";
    const std::size_t idx = after.rfind("idx1");
    ASSERT_NE(idx, std::string::npos);
    ASSERT_EQ(Le32(after, idx + 4), 16 * kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const std::size_t e = idx + 8 + 16 * i;
      ASSERT_EQ(after.substr(e, 4), kept[i].id) << "entry " << i;
      ASSERT_EQ(Le32(after, e + 8), kept[i].offset) << "entry " << i;
      ASSERT_EQ(Le32(after, e + 12), kept[i].size) << "entry " << i;
    }
    const std::size_t avih = after.find("avih");
    EXPECT_EQ(Le32(after, avih + 8 + 16), std::uint32_t(video)) << "the header's frame count";

    // A player reads it: the video's frame count and the file's length.
    const std::string probe = Output("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -show_entries "
                                  "format=duration -of default=nw=1 '" + file + "' 2>&1");
    EXPECT_NE(probe.find("nb_frames=" + std::to_string(video) + "\n"), std::string::npos) << probe;
    const std::size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    const double seconds = std::strtod(probe.c_str() + at + 9, nullptr);
    EXPECT_NEAR(seconds, s.durationUs / 1e6, 0.1) << probe;
    EXPECT_GE(seconds, (video - 1) / 30.0) << probe;
  }
}

}  // namespace
}  // namespace quor::media::testing

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--record") == 0) return quor::media::testing::RecordUntilKilled(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
