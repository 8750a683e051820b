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
  // A held frame instead of the image: the producer's own BGR pixels at the
  // picture's size, kept valid by `held` (PresentHeldFrame); guarded by pixels.
  // A held frame larger than the picture is scaled by the paint, straight
  // into the window's image where it can.
  std::shared_ptr<const void> held;
  const uchar* heldPixels = nullptr;
  int heldStride = 0;
  quor::ui::FrameScaler scaler;  // guarded by pixels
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
    const QRect picture = quor::ui::FitPicture(m_shared->frame, size());
    // A held frame is painted from where it lies (the wrapper copies nothing).
    QImage image = m_shared->image;
    if (m_shared->heldPixels != nullptr) {
      image = QImage(m_shared->heldPixels, m_shared->frame.width(), m_shared->frame.height(), m_shared->heldStride,
                     QImage::Format_BGR888);
      if (picture.width() < image.width() || picture.height() < image.height()) {
        if (ScaleOnto(p, e->region(), picture)) {
          PaintBars(p, e->region().subtracted(picture));
          m_painted = picture;
          return;
        }
        // Not straight into the window: into an image of the picture's size, which Qt blits.
        QImage& scaled = m_shared->image;
        if (scaled.size() != picture.size() || scaled.format() != QImage::Format_RGB32)
          scaled = QImage(picture.size(), QImage::Format_RGB32);
        m_shared->scaler.Configure(image.width(), image.height(), 3, picture.width(), picture.height());
        m_shared->scaler.Scale(m_shared->heldPixels, m_shared->heldStride, reinterpret_cast<quint32*>(scaled.bits()),
                               scaled.bytesPerLine());
        image = scaled;
      }
    }
    if (image.isNull()) {
      p.fillRect(rect(), Qt::black);
      return;
    }
    // The picture keeps the camera's aspect; the bars around it show the
    // view's own background, as the view does without a picture.
    m_painted = picture;
    PaintBars(p, e->region().subtracted(picture));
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
  void PaintBars(QPainter& p, const QRegion& bars) {
    if (bars.isEmpty()) return;
    const QColor background = palette().color(backgroundRole());
    for (const QRect& r : bars) p.fillRect(r, background);
  }

  // The painter's raster image (the backing store) when it is a plain
  // 32-bit one under a whole-pixel translation, with that translation;
  // null where Qt must convert.
  static QImage* RasterTarget(QPainter& p, QPoint* offset) {
    QPaintEngine* engine = p.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || p.hasClipping()) return nullptr;
    QPaintDevice* device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
    auto* target = static_cast<QImage*>(device);
    const QImage::Format f = target->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
      return nullptr;
    // Shared pixels would be copied by the first write, away from the engine's.
    if (!target->isDetached() || target->devicePixelRatio() != 1.0) return nullptr;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate) return nullptr;
    const int dx = qRound(t.dx()), dy = qRound(t.dy());
    if (dx != t.dx() || dy != t.dy()) return nullptr;
    *offset = QPoint(dx, dy);
    return target;
  }

  // The held frame scaled straight into the painter's raster image: one
  // pass from the producer's pixels into the window. Only when the whole
  // picture is being painted and lies inside the target (the scaler makes
  // whole pictures); false otherwise.
  bool ScaleOnto(QPainter& p, const QRegion& region, const QRect& picture) {
    QPoint offset;
    QImage* target = RasterTarget(p, &offset);
    if (target == nullptr || !region.contains(picture)) return false;
    const QRect onTarget = picture.translated(offset);
    const QRegion clip = p.paintEngine()->systemClip();
    if (!target->rect().contains(onTarget) || (!clip.isEmpty() && !clip.contains(onTarget))) return false;
    m_shared->scaler.Configure(m_shared->frame.width(), m_shared->frame.height(), 3, picture.width(),
                               picture.height());
    auto* dst = reinterpret_cast<quint32*>(target->scanLine(onTarget.top())) + onTarget.left();
    m_shared->scaler.Scale(m_shared->heldPixels, m_shared->heldStride, dst, target->bytesPerLine());
    return true;
  }

  // A 3-byte image at the widget's size widened straight into the
  // painter's raster image (the backing store), inside the region being
  // painted only: one pass over the frame here instead of a 32-bit one by the
  // producer and Qt's blit of it. False where that image is not a plain
  // 32-bit one under a whole-pixel translation; Qt then converts.
  static bool WidenOnto(QPainter& p, const QImage& image, QPoint at) {
    QPoint offset;
    QImage* target = RasterTarget(p, &offset);
    if (target == nullptr) return false;
    const int dx = offset.x() + at.x(), dy = offset.y() + at.y();
    const QRect picture(QPoint(dx, dy), image.size());
    const QRegion clip = p.paintEngine()->systemClip();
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
    PresentHeldFrame(pixels, width, height, stride, format, nullptr);
  }

  void PresentHeldFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format,
                        std::shared_ptr<const void> keep) override {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    std::shared_ptr<const void> released;  // the previous held frame, let go after the lock
    std::lock_guard drawing(m_shared->pixels);  // producers take turns, and wait out a paint
    QSize view;
    {
      std::lock_guard lock(m_shared->mutex);
      if (m_shared->widget == nullptr) return;
      view = m_shared->view;
    }
    // A 3-byte frame at the picture's size (the largest of the frame's
    // aspect inside the view), or one a little larger, is widened or scaled
    // by the paint straight into the window's image: from the producer's own
    // pixels when it lets the surface hold them (one pass from the last
    // effect into the window), else (at the picture's size) from a copy taken
    // here. Any other is made 32-bit here, on the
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
    released = std::move(m_shared->held);
    m_shared->heldPixels = nullptr;
    // Held too when the picture's 32-bit image would take as much memory as
    // the frame itself; a far smaller view takes its small copy instead.
    const bool large = std::int64_t{fit.width()} * fit.height() * 4 >= std::int64_t{width} * height * 3;
    if (bpp == 3 && (packed || (scale && large)) && keep && stride >= width * 3) {
      m_shared->held = std::move(keep);
      m_shared->heldPixels = pixels;
      m_shared->heldStride = stride;
      m_shared->frame = frame;
      m_shared->image = QImage();  // the held frame stands in for it
      Post(frame);
      return;
    }
    const QImage::Format imageFormat = packed ? QImage::Format_BGR888 : QImage::Format_RGB32;
    QImage& image = m_shared->image;
    if (image.size() != out || image.format() != imageFormat) image = QImage(out, imageFormat);
    if (image.isNull()) return;
    m_shared->frame = frame;
    if (scale) {
      m_shared->scaler.Configure(width, height, bpp, out.width(), out.height());
      m_shared->scaler.Scale(pixels, stride, reinterpret_cast<quint32*>(image.bits()), image.bytesPerLine());
    } else if (packed) {
      uchar* rows = image.bits();
      const auto rowBytes = static_cast<std::size_t>(width) * 3;
      for (int y = 0; y < height; ++y)
        std::memcpy(rows + std::ptrdiff_t{y} * image.bytesPerLine(), pixels + std::ptrdiff_t{y} * stride, rowBytes);
    } else {
      quor::ui::WidenToRgb32(pixels, stride, bpp, width, height, reinterpret_cast<quint32*>(image.bits()),
                             image.bytesPerLine());
    }
    Post(frame);
  }

 private:
  // Asks the UI thread to paint the newest frame (once for any number of
  // frames before it does).
  void Post(QSize frame) {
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

  std::shared_ptr<SurfaceShared> m_shared;
  QPointer<SurfaceWidget> m_widget;
};

}  // namespace

IVideoSurface* AfxCreateVideoSurface(HWND owner) {
  QWidget* w = afx_impl::WidgetOf(owner);
  if (w == nullptr) return nullptr;
  return new VideoSurface(w);
}
