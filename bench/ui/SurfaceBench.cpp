// What the video surface spends on one 1920 x 1080 BGR camera frame, for a
// view of 640 x 480, 1280 x 1024 and the frame's own size, three ways:
//   widen+qtscale  the frame widened to 32 bits at its size on the producer
//                  thread, then drawn scaled by Qt (smooth) on the UI thread
//   scale+blit     the frame scaled to the view while widened, then blitted
//                  (what the surface does: at the frame's size it only widens)
//   qt-bgr888      the 24-bit frame handed to Qt as it is, drawn (smooth)
//   copy+widen     at the frame's size only: the frame copied as it is on the
//                  producer thread, then widened straight into the target
//                  (what the surface does there since; scale+blit at that
//                  size is what it did before)
//   fit+bars       smaller views only: the frame scaled to the largest
//                  rectangle of its aspect in the view and blitted there; the
//                  bars are painted once, as a new frame repaints only the
//                  picture (what the surface does since it keeps the aspect;
//                  scale+blit stretched the frame to the view)
// Frames come from a ring larger than the last-level cache, cold as a
// camera's do; the drawing goes into a 32-bit image of the view's size, as
// into a window's backing store. CPU time of the process per frame
// (producer, UI thread and Qt's drawing threads together).
//
//   taskset -c 13 build/default/bench/surface_bench
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../BenchRounds.h"
#include "platform/ui/FrameScale_p.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kStride = kWidth * 3;
constexpr int kRing = 24;  // 24 x 6 MiB: far more than a last-level cache
const QSize kViews[] = {{640, 480}, {1280, 1024}, {1920, 1080}};

const std::vector<std::uint8_t>& Ring() {
  static const std::vector<std::uint8_t> ring = [] {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(kStride) * kHeight * kRing);
    std::mt19937 rng(5);
    for (auto& b : r) b = static_cast<std::uint8_t>(rng() >> 24);
    return r;
  }();
  return ring;
}

const std::uint8_t* Frame(int i) { return Ring().data() + static_cast<std::size_t>(i % kRing) * kStride * kHeight; }

void Draw(QImage& target, const QImage& picture) {
  QPainter p(&target);
  if (picture.size() == target.size()) {
    p.drawImage(QPoint(0, 0), picture);
  } else {
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(target.rect(), picture);
  }
}

enum Way { kWidenQtScale, kScaleBlit, kQtBgr888, kCopyWiden, kFitBars };
const char* const kWayNames[] = {"widen+qtscale", "scale+blit", "qt-bgr888", "copy+widen", "fit+bars"};

void BM_Surface(benchmark::State& state) {
  const Way way = static_cast<Way>(state.range(0));
  const QSize view = kViews[state.range(1)];
  QImage target(view, QImage::Format_RGB32);
  QImage image;
  quor::ui::FrameScaler scaler;
  int i = 0;
  if (way == kCopyWiden && view != QSize(kWidth, kHeight)) {
    state.SkipWithError("copy+widen is for the frame's size only");
    return;
  }
  if (way == kFitBars && view == QSize(kWidth, kHeight)) {
    state.SkipWithError("fit+bars is for views smaller than the frame");
    return;
  }
  const quor::ui::PictureRect fit = quor::ui::FitPictureRect(kWidth, kHeight, view.width(), view.height());
  const QRect picture(fit.x, fit.y, fit.width, fit.height);
  if (way == kFitBars) {
    QPainter p(&target);
    for (const QRect& r : QRegion(target.rect()).subtracted(picture)) p.fillRect(r, Qt::white);
  }
  for (auto _ : state) {
    const std::uint8_t* frame = Frame(i++);
    if (way == kFitBars) {
      if (image.size() != picture.size()) image = QImage(picture.size(), QImage::Format_RGB32);
      scaler.Configure(kWidth, kHeight, 3, picture.width(), picture.height());
      scaler.Scale(frame, kStride, reinterpret_cast<quint32*>(image.bits()), image.bytesPerLine());
      QPainter p(&target);
      p.drawImage(picture.topLeft(), image);
    } else if (way == kCopyWiden) {
      if (image.size() != view) image = QImage(view, QImage::Format_BGR888);
      for (int y = 0; y < kHeight; ++y)
        std::memcpy(image.scanLine(y), frame + static_cast<std::size_t>(y) * kStride, kWidth * 3);
      quor::ui::WidenToRgb32(image.constBits(), image.bytesPerLine(), 3, kWidth, kHeight,
                             reinterpret_cast<quint32*>(target.bits()), target.bytesPerLine());
    } else if (way == kQtBgr888) {
      Draw(target, QImage(frame, kWidth, kHeight, kStride, QImage::Format_BGR888));
    } else if (way == kScaleBlit && view != QSize(kWidth, kHeight)) {
      if (image.size() != view) image = QImage(view, QImage::Format_RGB32);
      scaler.Configure(kWidth, kHeight, 3, view.width(), view.height());
      scaler.Scale(frame, kStride, reinterpret_cast<quint32*>(image.bits()), image.bytesPerLine());
      Draw(target, image);
    } else {
      if (image.size() != QSize(kWidth, kHeight)) image = QImage(kWidth, kHeight, QImage::Format_RGB32);
      quor::ui::WidenToRgb32(frame, kStride, 3, kWidth, kHeight, reinterpret_cast<quint32*>(image.bits()),
                             image.bytesPerLine());
      Draw(target, image);
    }
    benchmark::DoNotOptimize(target.constBits());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(kWayNames[way]) + " " + std::to_string(view.width()) + "x" + std::to_string(view.height()));
}

BENCHMARK(BM_Surface)
    ->ArgsProduct({{kWidenQtScale, kScaleBlit, kQtBgr888}, {0, 1, 2}})
    ->Args({kCopyWiden, 2})
    ->Args({kFitBars, 0})
    ->Args({kFitBars, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();  // Qt draws on worker threads too

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  Ring();
  quor::bench::InitializeInterleaved(argc, argv, 9);
  quor::bench::MedianReporter reporter([](const benchmark::BenchmarkReporter::Run& r) {
    return r.GetAdjustedCPUTime();  // in the case's unit, ms
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nMedians, CPU ms per 1920x1080 BGR frame (view: widen+qtscale | scale+blit | qt-bgr888):\n");
  for (int v = 0; v < 3; ++v) {
    auto get = [&](int way) {
      return reporter.medians["BM_Surface/" + std::to_string(way) + "/" + std::to_string(v)];
    };
    std::printf("%4dx%-4d  %6.2f | %6.2f | %6.2f   widen+qtscale / scale+blit %.2fx, qt-bgr888 / scale+blit %.1fx\n",
                kViews[v].width(), kViews[v].height(), get(0), get(1), get(2), get(0) / get(1), get(2) / get(1));
  }
  std::printf("\nAspect kept (fit+bars) against the frame stretched to the view (scale+blit), CPU ms per frame:\n");
  for (int v = 0; v < 2; ++v) {
    const double fit = reporter.medians["BM_Surface/4/" + std::to_string(v)];
    const double stretch = reporter.medians["BM_Surface/1/" + std::to_string(v)];
    std::printf("%4dx%-4d  %6.2f | %6.2f   fit+bars / scale+blit %.2fx\n", kViews[v].width(), kViews[v].height(), fit,
                stretch, fit / stretch);
  }
  return 0;
}
