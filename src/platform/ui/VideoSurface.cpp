// Stands in for the default video renderer's picture area: a child widget of
// the owner window that paints the newest frame at its size; Qt 6 (QWidget,
// QPainter).
#include <QCoreApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/ui/AfxImpl_p.h"
#include "platform/ui/FrameScale_p.h"
#include "platform/ui/Handoff_p.h"

namespace quor::ui {

QRect FitPicture(QSize frame, QSize view) {
  if (frame.isEmpty() || view.isEmpty()) return QRect(QPoint(0, 0), view);
  const PictureRect r = FitPictureRect(frame.width(), frame.height(), view.width(), view.height());
  return QRect(r.x, r.y, r.width, r.height);
}

}  // namespace quor::ui

namespace {

class SurfaceWidget;

// Shared between the producer threads and the UI thread. There is one image,
// at the view's size: a producer converts a frame into it holding `pixels`,
// and the UI thread paints it holding `pixels`, so a frame is never shown
// half written and neither side waits longer than the other's one pass over
// the view's pixels. A second image would let them overlap, at the cost of
// another view-sized image (5.9 MiB for a 1080p view); the backing store
// already keeps what was painted. A frame that arrives before the last one
// was shown replaces it: stale frames are dropped, not queued.
struct SurfaceShared {
  std::mutex pixels;  // held while the image's pixels are written or painted
  QImage image;       // guarded by pixels
  QSize frame;        // the size of the frame the image holds; guarded by pixels
  std::mutex mutex;   // guards the rest; never held while waiting for pixels
  QSize view;         // the widget's size, set by the UI thread
  bool updatePending = false;
  QSize posted;       // the size of the newest frame posted
  SurfaceWidget* widget = nullptr;  // cleared by the widget's destructor, under the lock
};

const QEvent::Type kFrameReady = static_cast<QEvent::Type>(QEvent::registerEventType());

class SurfaceWidget : public QWidget {
 public:
  SurfaceWidget(QWidget* parent, std::shared_ptr<SurfaceShared> shared)
      : QWidget(parent), m_shared(std::move(shared)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
  }
  ~SurfaceWidget() override {
    std::lock_guard lock(m_shared->mutex);
    m_shared->widget = nullptr;
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    std::lock_guard lock(m_shared->mutex);
    m_shared->view = size();
  }
  bool event(QEvent* e) override {
    QUOR_HANDOFF_ACQUIRE(e);
    if (e->type() == kFrameReady) {
      QSize frame;
      {
        std::lock_guard lock(m_shared->mutex);
        m_shared->updatePending = false;
        frame = m_shared->posted;
      }
      // A new frame repaints the picture alone: the bars stay as painted,
      // unless the picture moved.
      const QRect picture = quor::ui::FitPicture(frame, size());
      if (picture == m_painted) {
        update(picture);
      } else {
        update();
      }
      return true;
    }
    return QWidget::event(e);
  }
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    std::lock_guard drawing(m_shared->pixels);
    const QImage& image = m_shared->image;
    if (image.isNull()) {
      p.fillRect(rect(), Qt::black);
      return;
    }
    // The picture keeps the camera's aspect; the bars around it show the
    // view's own background, as the view does without a picture.
    const QRect picture = quor::ui::FitPicture(m_shared->frame, size());
    m_painted = picture;
    const QRegion bars = e->region().subtracted(picture);
    if (!bars.isEmpty()) {
      const QColor background = palette().color(backgroundRole());
      for (const QRect& r : bars) p.fillRect(r, background);
    }
    // The producer scales frames to the picture's size, so the picture is
    // widened or blitted as it is; only a frame smaller than the picture, or
    // one made before the view was resized, pays for Qt's smooth scaling.
    if (image.size() == picture.size()) {
      if (image.format() == QImage::Format_BGR888 && WidenOnto(p, image, picture.topLeft())) return;
      p.drawImage(picture.topLeft(), image);
      return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(picture, image);
  }

 private:
  // A 3-byte image at the widget's size widened straight into the
  // painter's raster image (the backing store), inside the region being
  // painted only: one pass over the frame here instead of a 32-bit one by the
  // producer and Qt's blit of it. False where that image is not a plain
  // 32-bit one under a whole-pixel translation; Qt then converts.
  static bool WidenOnto(QPainter& p, const QImage& image, QPoint at) {
    QPaintEngine* engine = p.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || p.hasClipping()) return false;
    QPaintDevice* device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) return false;
    auto* target = static_cast<QImage*>(device);
    const QImage::Format f = target->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
      return false;
    // Shared pixels would be copied by the first write, away from the engine's.
    if (!target->isDetached() || target->devicePixelRatio() != 1.0) return false;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate) return false;
    const int dx = qRound(t.dx()) + at.x(), dy = qRound(t.dy()) + at.y();
    if (dx - at.x() != t.dx() || dy - at.y() != t.dy()) return false;
    const QRect picture(QPoint(dx, dy), image.size());
    const QRegion clip = engine->systemClip();
    QRegion region = clip.isEmpty() ? QRegion(picture) : clip.intersected(picture);
    region &= target->rect();
    for (const QRect& r : region) {
      const uchar* src = image.constScanLine(r.top() - dy) + 3 * (r.left() - dx);
      auto* dst = reinterpret_cast<quint32*>(target->scanLine(r.top())) + r.left();
      quor::ui::WidenToRgb32(src, image.bytesPerLine(), 3, r.width(), r.height(), dst, target->bytesPerLine());
    }
    return true;
  }

  std::shared_ptr<SurfaceShared> m_shared;
  QRect m_painted;  // where the last paint put the picture
};

class VideoSurface final : public IVideoSurface {
 public:
  explicit VideoSurface(QWidget* owner) : m_shared(std::make_shared<SurfaceShared>()) {
    m_widget = new SurfaceWidget(owner, m_shared);
    m_shared->widget = m_widget;
    m_widget->hide();
  }
  ~VideoSurface() override {
    if (m_widget) delete m_widget.data();
  }

  void SetPosition(int x, int y, int cx, int cy) override {
    if (!m_widget) return;
    m_widget->setGeometry(x, y, cx, cy);
    // A hidden widget gets its resize event only when shown.
    std::lock_guard lock(m_shared->mutex);
    m_shared->view = m_widget->size();
  }
  void SetVisible(bool visible) override {
    if (m_widget) m_widget->setVisible(visible);
  }

  void PresentFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format) override {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    std::lock_guard drawing(m_shared->pixels);  // producers take turns, and wait out a paint
    QSize view;
    {
      std::lock_guard lock(m_shared->mutex);
      if (m_shared->widget == nullptr) return;
      view = m_shared->view;
    }
    // A 3-byte frame at the picture's size (the largest of the frame's
    // aspect inside the view) is copied as it is and widened by the paint
    // straight into the window's image; any other is made 32-bit here, on the
    // caller's thread, so the UI thread blits it on Qt's fast path. A picture
    // smaller than the frame gets the frame scaled to its size in the same
    // pass: the image then takes the view's memory, not the frame's (a 1080p
    // camera in a 640 x 480 view: 0.9 MiB instead of 7.9).
    const QSize frame(width, height);
    const QSize fit = view.isEmpty() ? frame : quor::ui::FitPicture(frame, view).size();
    const bool scale = !fit.isEmpty() && fit.width() <= width && fit.height() <= height && fit != frame;
    const QSize out = scale ? fit : frame;
    const int bpp = format == SurfaceFormat::BGR24 ? 3 : 4;
    const bool packed = bpp == 3 && fit == frame;
    const QImage::Format imageFormat = packed ? QImage::Format_BGR888 : QImage::Format_RGB32;
    QImage& image = m_shared->image;
    if (image.size() != out || image.format() != imageFormat) image = QImage(out, imageFormat);
    if (image.isNull()) return;
    m_shared->frame = frame;
    if (scale) {
      m_scaler.Configure(width, height, bpp, out.width(), out.height());
      m_scaler.Scale(pixels, stride, reinterpret_cast<quint32*>(image.bits()), image.bytesPerLine());
    } else if (packed) {
      uchar* rows = image.bits();
      const auto rowBytes = static_cast<std::size_t>(width) * 3;
      for (int y = 0; y < height; ++y)
        std::memcpy(rows + std::ptrdiff_t{y} * image.bytesPerLine(), pixels + std::ptrdiff_t{y} * stride, rowBytes);
    } else {
      quor::ui::WidenToRgb32(pixels, stride, bpp, width, height, reinterpret_cast<quint32*>(image.bits()),
                             image.bytesPerLine());
    }
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->widget == nullptr) return;
    m_shared->posted = frame;
    if (!m_shared->updatePending) {
      m_shared->updatePending = true;
      auto* ready = new QEvent(kFrameReady);
      QUOR_HANDOFF_RELEASE(ready);
      QCoreApplication::postEvent(m_shared->widget, ready);
    }
  }

 private:
  std::shared_ptr<SurfaceShared> m_shared;
  QPointer<SurfaceWidget> m_widget;
  quor::ui::FrameScaler m_scaler;  // guarded by m_shared->pixels
};

}  // namespace

IVideoSurface* AfxCreateVideoSurface(HWND owner) {
  QWidget* w = afx_impl::WidgetOf(owner);
  if (w == nullptr) return nullptr;
  return new VideoSurface(w);
}
