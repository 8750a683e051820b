// The program's preview as the user runs it: CMainFrame on the virtual
// camera with the real media layer, the real effect filters and a window
// (offscreen), measured from window creation to the first frame on screen,
// and in CPU per second of preview at 640x480 and 1920x1080 with every effect
// off, on, and on but the zoom; against the same picture from a chain of
// stock GStreamer elements (the zoom's crop + scale first, then flip ->
// pixelate -> frame + caption overlay -> convert to BGR; and the same without
// the crop), live at the same rate, in the same run. The
// camera's own elements feeding a fakesink give the source's share, which
// both chains carry. The camera gives YUY2, or MJPEG as most USB cameras do
// at 1080p30 (the virtual camera encodes it with jpegenc, part of the
// source's share). Rounds of all cases run interleaved in random order; the
// ratio lines at the end take their medians.
//
//   taskset -c 2 build/default/bench/capture_bench   (one core)
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchRounds.h"
#include "ProgramBench.h"
#include "app/AppSettings.h"
#include "contracts/QuorFilters.h"
#include "filters/FilterClasses.h"
#include "mainframe/MainFrm.h"
#include "platform/media/Media.h"
#include "platform/media/VirtualDevices.h"

namespace {

using namespace quor::bench;

constexpr auto kWarm = std::chrono::milliseconds(1000);
constexpr auto kMeasure = std::chrono::milliseconds(2000);

// The effects of a case: none; every one (both flips, a mosaic of 8, zoom 2x,
// and a frame picture and a caption handed to the overlay as the photo-frame
// and caption code do); or every one but the zoom.
enum Effects { kEffectsOff = 0, kEffectsOn = 1, kEffectsOnZoomOff = 2 };

void SetEffects(int effects) {
  AppSettings = CAppSettings{};
  AppSettings.DisplaySize = 13;  // the view at the camera's size
  AppSettings.PhotoSize = 4;
  if (effects == kEffectsOff) return;
  AppSettings.ReversalV = 1;
  AppSettings.ReversalH = 1;
  AppSettings.MosaicWidth = 8;
  AppSettings.ZoomOut = effects == kEffectsOn ? 1 : 0;
}

void ApplyFrameAndCaption(CMainFrame* frame) {
  IQuorFilter* overlay = nullptr;
  if (!frame->m_pOverlay ||
      FAILED(frame->m_pOverlay->QueryInterface(IID_IQuorFilter, reinterpret_cast<void**>(&overlay))))
    return;
  const int w = frame->m_nFrameWidth, h = frame->m_nFrameHeight;
  // A frame picture: an opaque border a tenth wide, half-transparent inside.
  std::vector<BYTE> picture(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &picture[(std::size_t(y) * w + x) * 4];
      const bool border = x < w / 10 || x >= w - w / 10 || y < h / 10 || y >= h - h / 10;
      p[0] = 40, p[1] = 120, p[2] = 200, p[3] = border ? 255 : 0;
    }
  overlay->SetFrameImage(picture.data(), w, h);
  // A caption mask drawn with Qt, as the caption code renders its text.
  QImage text(w / 2, h / 10, QImage::Format_Grayscale8);
  text.fill(0);
  {
    QPainter painter(&text);
    QFont font;
    font.setPixelSize(h / 14);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(text.rect(), Qt::AlignCenter, "QuorCamera caption 2026");
  }
  std::vector<BYTE> mask(std::size_t(text.width()) * text.height());
  for (int y = 0; y < text.height(); ++y)
    for (int x = 0; x < text.width(); ++x) mask[std::size_t(y) * text.width() + x] = text.constScanLine(y)[x] > 127;
  overlay->SetTextMask(mask.data(), text.width(), text.height(), RGB(255, 255, 0));
  overlay->Release();
}

void Report(benchmark::State& state, double cpu, double wall, long frames) {
  state.counters["cpu_ms_per_s"] = cpu / wall * 1000.0;
  state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000.0 / double(frames) : 0.0;
  state.counters["fps"] = double(frames) / wall;
}

// ---------------------------------------------------------------------------

void BM_LaunchToFirstFrame(benchmark::State& state) {
  SetEffects(kEffectsOff);
  Plug("camera 640x480@30\nmicrophone\n");
  for (auto _ : state) {
    g_firstFrame = false;
    const auto t0 = Clock::now();
    CMainFrame* frame = OpenFrame();
    while (frame && !g_firstFrame && Clock::now() - t0 < std::chrono::seconds(10)) Pump();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!frame || !g_firstFrame) {
      state.SkipWithError("no frame reached the screen");
      if (frame) CloseFrame(frame);
      break;
    }
    state.SetIterationTime(seconds);
    CloseFrame(frame);
  }
}
BENCHMARK(BM_LaunchToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The program's preview; args: size index, effects on, MJPEG camera.
void BM_ProgramPreview(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const int effects = static_cast<int>(state.range(1));
  const bool mjpg = state.range(2) != 0;
  SetEffects(effects);
  Plug("camera " + std::to_string(size.w) + "x" + std::to_string(size.h) + "@" + std::to_string(kFps) +
       (mjpg ? " mjpg" : "") + "\nmicrophone\n");
  CMainFrame* frame = OpenFrame();
  if (!frame || frame->m_nCaptureState != CMainFrame::CAPTURE_PREVIEWING || frame->m_nFrameWidth != size.w) {
    state.SkipWithError("the preview did not start at the camera's size");
    if (frame) CloseFrame(frame);
    return;
  }
  if (effects != kEffectsOff) ApplyFrameAndCaption(frame);
  PumpFor(kWarm);
  for (auto _ : state) {
    const long f0 = g_presented;
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    PumpFor(kMeasure);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - c0;
    state.SetIterationTime(wall);
    Report(state, cpu, wall, g_presented - f0);
  }
  CloseFrame(frame);
}
BENCHMARK(BM_ProgramPreview)
    ->ArgsProduct({{0, 1}, {kEffectsOff, kEffectsOn, kEffectsOnZoomOff}, {0, 1}})
    ->ArgNames({"size", "effects", "mjpg"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A live GStreamer pipeline run for the measuring time; frames counted at the sink.
void RunPipeline(benchmark::State& state, const std::string& description) {
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  if (!pipeline) {
    state.SkipWithError(err ? err->message : "pipeline");
    if (err) g_error_free(err);
    return;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::this_thread::sleep_for(kWarm);
  auto rendered = [sink] {
    guint64 n = 0;
    GstStructure* stats = nullptr;
    g_object_get(sink, "stats", &stats, nullptr);
    if (stats) {
      gst_structure_get_uint64(stats, "rendered", &n);
      gst_structure_free(stats);
    }
    return long(n);
  };
  for (auto _ : state) {
    const long f0 = rendered();
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - c0;
    state.SetIterationTime(wall);
    Report(state, cpu, wall, rendered() - f0);
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* e = nullptr;
    gst_message_parse_error(m, &e, nullptr);
    state.SkipWithError(e ? e->message : "error");
    if (e) g_error_free(e);
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

// The camera's picture as the virtual camera makes it (source, balance,
// gamma, and the JPEG encoder of an MJPEG camera), at the camera's format:
// the share both chains carry.
std::string Source(const Size& s, bool mjpg) {
  return std::string("videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! video/x-raw,format=") +
         (mjpg ? "I420" : "YUY2") + ",width=" + std::to_string(s.w) + ",height=" + std::to_string(s.h) +
         ",framerate=" + std::to_string(kFps) + "/1,pixel-aspect-ratio=1/1 ! videobalance ! gamma ! " +
         (mjpg ? "jpegenc ! " : "");
}

void BM_CameraSourceOnly(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  RunPipeline(state, Source(s, state.range(1) != 0) + "fakesink name=sink sync=true");
}
BENCHMARK(BM_CameraSourceOnly)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"size", "mjpg"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same picture as the program's by stock elements, in the order that
// does no work the picture does not show: the zoom's crop first (then only
// the part shown is flipped, pixelated and overlaid), the frame and caption
// last, as the program lays them on its output. Args: size, MJPEG, zoom.
void BM_StockChainEffectsOn(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  const bool mjpg = state.range(1) != 0;
  const bool zoom = state.range(2) != 0;
  // The same picture for the stock frame overlay: border opaque, inside clear.
  const std::string png = (g_dir / ("frame" + std::to_string(s.w) + ".png")).string();
  if (!std::filesystem::exists(png)) {
    QImage frameImage(s.w, s.h, QImage::Format_ARGB32);
    frameImage.fill(Qt::transparent);
    QPainter painter(&frameImage);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 120, 40));
    painter.drawRect(0, 0, s.w, s.h / 10);
    painter.drawRect(0, s.h - s.h / 10, s.w, s.h / 10);
    painter.drawRect(0, 0, s.w / 10, s.h);
    painter.drawRect(s.w - s.w / 10, 0, s.w / 10, s.h);
    painter.end();
    frameImage.save(QString::fromStdString(png));
  }
  const std::string w = std::to_string(s.w), h = std::to_string(s.h);
  // Zoom 2x: the centre half in each direction, scaled back up.
  const std::string cropX = std::to_string(s.w / 4), cropY = std::to_string(s.h / 4);
  const std::string crop = zoom ? "videocrop left=" + cropX + " right=" + cropX + " top=" + cropY + " bottom=" + cropY +
                                       " ! videoscale ! video/x-raw,width=" + w + ",height=" + h + " ! "
                                 : std::string();
  RunPipeline(state, Source(s, mjpg) + (mjpg ? "jpegdec ! " : "") + crop +
                         "videoflip video-direction=180 ! videoconvert ! frei0r-filter-pixeliz0r "
                         "block-width=" +  // 15/W gives pixeliz0r's 8-pixel blocks
                         std::to_string(15.0 / s.w) + " block-height=" + std::to_string(15.0 / s.h) +
                         " ! videoconvert ! gdkpixbufoverlay location=" + png +
                         " ! textoverlay text=\"QuorCamera caption 2026\" valignment=bottom font-desc=\"Sans " +
                         std::to_string(s.h / 20) +
                         "\" ! videoconvert ! video/x-raw,format=BGR ! fakesink name=sink sync=true");
}
BENCHMARK(BM_StockChainEffectsOn)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"size", "mjpg", "zoom"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void PrintRatios(const std::map<std::string, double>& m) {
  auto get = [&](const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0.0 : it->second;
  };
  std::printf("\nMedians, CPU ms per frame (minus the source's own share):\n");
  const char* sizeNames[] = {"640x480", "1920x1080"};
  double effectsOnMinusSource[2][2] = {};
  for (int size = 0; size < 2; ++size)
    for (int mjpg = 0; mjpg < 2; ++mjpg) {
      const std::string sm = "size:" + std::to_string(size) + "/mjpg:" + std::to_string(mjpg);
      const double source = get("BM_CameraSourceOnly/" + sm);
      const double stock = get("BM_StockChainEffectsOn/" + sm + "/zoom:1");
      const double stockNoZoom = get("BM_StockChainEffectsOn/" + sm + "/zoom:0");
      const auto program = [&](int effects) {
        return get("BM_ProgramPreview/size:" + std::to_string(size) + "/effects:" + std::to_string(effects) +
                   "/mjpg:" + std::to_string(mjpg));
      };
      const double off = program(kEffectsOff), on = program(kEffectsOn), noZoom = program(kEffectsOnZoomOff);
      if (!source || !on) continue;
      effectsOnMinusSource[size][mjpg] = on - source;
      std::printf("%-9s %-4s source %6.2f | program effects off %6.2f (%6.2f), on %6.2f (%6.2f) | stock on %6.2f (%6.2f)",
                  sizeNames[size], mjpg ? "MJPG" : "YUY2", source, off, off - source, on, on - source, stock,
                  stock - source);
      if (stock && on > source) std::printf(" | stock %.1fx program", (stock - source) / (on - source));
      std::printf("\n");
      if (noZoom && stockNoZoom)
        std::printf("%-9s %-4s zoom off: program on %6.2f (%6.2f) | stock on %6.2f (%6.2f) | stock %.1fx program\n",
                    sizeNames[size], mjpg ? "MJPG" : "YUY2", noZoom, noZoom - source, stockNoZoom,
                    stockNoZoom - source, (stockNoZoom - source) / (noZoom - source));
    }
  for (int size = 0; size < 2; ++size)
    if (effectsOnMinusSource[size][0] > 0 && effectsOnMinusSource[size][1] > 0)
      std::printf("%-9s MJPG / YUY2, effects on, minus source: %.2fx\n", sizeNames[size],
                  effectsOnMinusSource[size][1] / effectsOnMinusSource[size][0]);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProgram("quor-capture-bench");

  QApplication app(argc, argv);
  StartProgram();

  quor::bench::InitializeInterleaved(argc, argv, 7);
  quor::bench::MedianReporter reporter([](const benchmark::BenchmarkReporter::Run& r) {
    auto it = r.counters.find("cpu_ms_per_frame");
    return it == r.counters.end() ? 0.0 : double(it->second);
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.medians);
  benchmark::Shutdown();
  EndProgram();
  return 0;
}
