// Stands in for the default video renderer's picture area: a child widget of
// the owner window that paints the newest frame at its size; Qt 6 (QWidget,
// QPainter).
#include <QCoreApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/ui/AfxImpl_p.h"
#include "platform/ui/FrameScale_p.h"
#include "platform/ui/Handoff_p.h"

namespace {

class SurfaceWidget;

// Shared between the producer threads and the UI thread. A producer marks
// the back image busy, converts a frame into it with no lock held, and marks
// it fresh; the UI thread swaps a fresh back image that is not busy to the
// front and paints the front alone (a busy one it leaves for the event the
// producer posts when done). So a frame is never shown half written, neither
// side holds the lock while touching pixels, and two images are all there
// is. A frame that arrives before the last one was shown replaces it: stale
// frames are dropped, not queued.
struct SurfaceShared {
  std::mutex mutex;
  QImage back;
  QSize view;  // the widget's size, set by the UI thread
  bool backBusy = false;
  bool backFresh = false;
  bool updatePending = false;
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
      {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->backFresh && !m_shared->backBusy) {
          std::swap(m_front, m_shared->back);
          m_shared->backFresh = false;
        }
        m_shared->updatePending = false;
      }
      update();
      return true;
    }
    return QWidget::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (m_front.isNull()) {
      p.fillRect(rect(), Qt::black);
      return;
    }
    // The producer scales frames to the view's size, so the picture is
    // widened or blitted as it is; only a frame smaller than the view, or
    // one made before the view was resized, pays for Qt's smooth scaling.
    if (m_front.size() == size()) {
      if (m_front.format() == QImage::Format_BGR888 && WidenOnto(p)) return;
      p.drawImage(QPoint(0, 0), m_front);
      return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(rect(), m_front);
  }

 private:
  // A 3-byte front image at the widget's size widened straight into the
  // painter's raster image (the backing store), inside the region being
  // painted only: one pass over the frame here instead of a 32-bit one by the
  // producer and Qt's blit of it. False where that image is not a plain
  // 32-bit one under a whole-pixel translation; Qt then converts.
  bool WidenOnto(QPainter& p) {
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
    const int dx = qRound(t.dx()), dy = qRound(t.dy());
    if (dx != t.dx() || dy != t.dy()) return false;
    const QRect picture(QPoint(dx, dy), m_front.size());
    const QRegion clip = engine->systemClip();
    QRegion region = clip.isEmpty() ? QRegion(picture) : clip.intersected(picture);
    region &= target->rect();
    const QImage& front = m_front;
    for (const QRect& r : region) {
      const uchar* src = front.constScanLine(r.top() - dy) + 3 * (r.left() - dx);
      auto* dst = reinterpret_cast<quint32*>(target->scanLine(r.top())) + r.left();
      quor::ui::WidenToRgb32(src, front.bytesPerLine(), 3, r.width(), r.height(), dst, target->bytesPerLine());
    }
    return true;
  }

  std::shared_ptr<SurfaceShared> m_shared;
  QImage m_front;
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
    std::lock_guard produce(m_produceMutex);  // producers take turns; the UI thread never waits here
    QSize view;
    {
      std::lock_guard lock(m_shared->mutex);
      if (m_shared->widget == nullptr) return;
      m_shared->backBusy = true;
      m_shared->backFresh = false;
      view = m_shared->view;
    }
    // A 3-byte frame at the view's size is copied as it is and widened by
    // the paint straight into the window's image; any other is made 32-bit
    // here, on the caller's thread, so the UI thread blits it on Qt's fast
    // path. A view smaller than the frame gets the frame scaled to its size
    // in the same pass: the images then take the view's memory, not the
    // frame's (a 1080p camera in a 640 x 480 view: 1.2 MiB an image instead
    // of 7.9).
    const bool scale = !view.isEmpty() && view.width() <= width && view.height() <= height &&
                       view != QSize(width, height);
    const QSize out = scale ? view : QSize(width, height);
    const int bpp = format == SurfaceFormat::BGR24 ? 3 : 4;
    const bool packed = bpp == 3 && view == QSize(width, height);
    const QImage::Format imageFormat = packed ? QImage::Format_BGR888 : QImage::Format_RGB32;
    QImage& back = m_shared->back;  // ours while busy
    if (back.size() != out || back.format() != imageFormat) back = QImage(out, imageFormat);
    const bool ok = !back.isNull();
    if (ok && scale) {
      m_scaler.Configure(width, height, bpp, out.width(), out.height());
      m_scaler.Scale(pixels, stride, reinterpret_cast<quint32*>(back.bits()), back.bytesPerLine());
    } else if (ok && packed) {
      uchar* rows = back.bits();
      const auto rowBytes = static_cast<std::size_t>(width) * 3;
      for (int y = 0; y < height; ++y)
        std::memcpy(rows + std::ptrdiff_t{y} * back.bytesPerLine(), pixels + std::ptrdiff_t{y} * stride, rowBytes);
    } else if (ok) {
      quor::ui::WidenToRgb32(pixels, stride, bpp, width, height, reinterpret_cast<quint32*>(back.bits()),
                             back.bytesPerLine());
    }
    std::lock_guard lock(m_shared->mutex);
    m_shared->backBusy = false;
    if (!ok || m_shared->widget == nullptr) return;
    m_shared->backFresh = true;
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
  std::mutex m_produceMutex;
  quor::ui::FrameScaler m_scaler;  // guarded by m_produceMutex
};

}  // namespace

IVideoSurface* AfxCreateVideoSurface(HWND owner) {
  QWidget* w = afx_impl::WidgetOf(owner);
  if (w == nullptr) return nullptr;
  return new VideoSurface(w);
}
