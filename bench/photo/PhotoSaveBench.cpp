// Saving a photo at the largest photo size: from WM_SNAPSHOT_READY to the
// file on disk (resample 640 × 480 -> 5160 × 3870, JPEG encode, Exif, atomic
// write with fsync) against the TurboJPEG encode of the same picture alone,
// and the handler's other steps on their own, all in one run.
//
//   photo_save_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//                    --benchmark_report_aggregates_only=true   (one command line)
//
// Interleaved repetitions keep a shared machine's changing load from
// favouring whichever case runs first; compare medians.
//
// The album is QUOR_BENCH_ALBUM, else "photo-bench-album" in the current
// folder: put it on the disk photos go to (a tmpfs hides the fsync).
#include <QApplication>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <vector>

#include "app/AppSettings.h"
#include "mainframe/MainFrm.h"
#include "photo/Photo.h"
#include "photo/Resample.h"
#include "platform/os/Shell.h"
#include "platform/ui/AfxWin.h"
#include "quorutility/AtomicFile.h"
#include "quorutility/JpegWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrameW = 640, kFrameH = 480;
constexpr int kPhotoW = 5160, kPhotoH = 3870;

// A camera-like frame: colour bars over a gradient, with sensor noise.
std::vector<unsigned char> Frame() {
  std::vector<unsigned char> f(std::size_t(kFrameW) * kFrameH * 3);
  std::mt19937 rng(11);
  static const unsigned char bars[7][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                           {191, 0, 191},   {0, 0, 191},   {191, 0, 0}};
  for (int y = 0; y < kFrameH; ++y)
    for (int x = 0; x < kFrameW; ++x)
      for (int c = 0; c < 3; ++c) {
        const int base = y < kFrameH * 2 / 3 ? bars[x * 7 / kFrameW][c] : (x * 255 / kFrameW + c * 40) % 256;
        const int v = base + int(rng() % 17) - 8;
        f[(std::size_t(y) * kFrameW + x) * 3 + c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return f;
}

std::vector<unsigned char> Photo(const std::vector<unsigned char>& frame) {
  std::vector<unsigned char> p(std::size_t(kPhotoW) * kPhotoH * 3);
  ResampleBilinear24(p.data(), frame.data(), kFrameW, kFrameH, kPhotoW, kPhotoH);
  return p;
}

fs::path Album() {
  const char* dir = std::getenv("QUOR_BENCH_ALBUM");
  fs::path album = dir && *dir ? fs::path(dir) : fs::current_path() / "photo-bench-album";
  fs::create_directories(album);
  return album;
}

void EmptyAlbum(const fs::path& album) {
  for (const auto& e : fs::directory_iterator(album)) fs::remove(e.path());
}

class CBenchFrame : public CMainFrame {
 public:
  using CMainFrame::OnSnapshotReady;
};

// The whole handler, as the message runs it; the viewer is not started.
void BM_SnapshotToDisk(benchmark::State& state) {
  const fs::path album = Album();
  const std::vector<unsigned char> frame = Frame();
  CBenchFrame wnd;
  wnd.m_grabberCB.SetSize(nullptr, kFrameW, kFrameH);
  std::copy(frame.begin(), frame.end(), wnd.m_grabberCB.m_pBuffer);
  AppSettings.FoldPath = album.string() + "/";
  AppSettings.PhotoSize = 15;
  wnd.UpdatePhotoBuffer();
  quor::os::SetShellOpenerForTesting([](const std::string&) { return true; });
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    wnd.OnSnapshotReady(0, 0);
    state.PauseTiming();
    for (const auto& e : fs::directory_iterator(album)) bytes = e.file_size();
    EmptyAlbum(album);
    state.ResumeTiming();
  }
  quor::os::SetShellOpenerForTesting({});
  state.counters["file_MB"] = double(bytes) / 1e6;
}

// TurboJPEG alone on the same 5160 × 3870 picture with the writer's settings.
void BM_EncodeAlone(benchmark::State& state) {
  const std::vector<unsigned char> photo = Photo(Frame());
  tjhandle tj = tjInitCompress();
  const int samp = quor::utility::kPhotoFullChroma ? TJSAMP_444 : TJSAMP_420;
  unsigned long room = tjBufSize(kPhotoW, kPhotoH, samp);
  unsigned char* out = tjAlloc(static_cast<int>(room));
  unsigned long size = 0;
  for (auto _ : state) {
    size = room;
    tjCompress2(tj, photo.data(), kPhotoW, kPhotoW * 3, kPhotoH, TJPF_BGR, &out, &size, samp,
                quor::utility::kPhotoQuality, TJFLAG_NOREALLOC);
    benchmark::DoNotOptimize(out);
  }
  state.counters["file_MB"] = double(size) / 1e6;
  tjFree(out);
  tjDestroy(tj);
}

// The handler's other steps, each alone: where the difference goes.
void BM_ResampleOnly(benchmark::State& state) {
  const std::vector<unsigned char> frame = Frame();
  std::vector<unsigned char> photo(std::size_t(kPhotoW) * kPhotoH * 3);
  for (auto _ : state) {
    ResampleBilinear24(photo.data(), frame.data(), kFrameW, kFrameH, kPhotoW, kPhotoH);
    benchmark::ClobberMemory();
  }
}

void BM_WriteOnly(benchmark::State& state) {
  const fs::path album = Album();
  const std::vector<unsigned char> photo = Photo(Frame());
  std::vector<unsigned char> jpeg;
  quor::utility::EncodeBgrJpeg(photo.data(), kPhotoW, kPhotoH, quor::utility::kPhotoQuality,
                               quor::utility::kPhotoFullChroma, nullptr, jpeg);
  const std::string path = (album / "write-only.jpg").string();
  for (auto _ : state) {
    quor::utility::WriteFileAtomically(path, std::span<const unsigned char>(jpeg));
    state.PauseTiming();
    EmptyAlbum(album);
    state.ResumeTiming();
  }
}

void Common(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

BENCHMARK(BM_EncodeAlone)->Apply(Common);
BENCHMARK(BM_SnapshotToDisk)->Apply(Common);
BENCHMARK(BM_ResampleOnly)->Apply(Common);
BENCHMARK(BM_WriteOnly)->Apply(Common);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  AfxInitWindowSystem();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
