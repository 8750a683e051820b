// Stands in for the default video renderer's picture area: a child widget of
// the owner window that paints the newest frame at its size; Qt 6 (QWidget,
// QPainter).
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstdint>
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
    // blitted as it is; only a frame smaller than the view, or one made
    // before the view was resized, pays for Qt's smooth scaling.
    if (m_front.size() == size()) {
      p.drawImage(QPoint(0, 0), m_front);
      return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(rect(), m_front);
  }

 private:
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
    // The back image is 32-bit, so the UI thread blits it on Qt's fast path;
    // a 3-byte frame is widened here, on the caller's thread. A view smaller
    // than the frame gets the frame scaled to its size in the same pass: the
    // images then take the view's memory, not the frame's (a 1080p camera
    // in a 640 x 480 view: 1.2 MiB an image instead of 7.9).
    const bool scale = !view.isEmpty() && view.width() <= width && view.height() <= height &&
                       view != QSize(width, height);
    const QSize out = scale ? view : QSize(width, height);
    QImage& back = m_shared->back;  // ours while busy
    if (back.size() != out) back = QImage(out, QImage::Format_RGB32);
    const bool ok = !back.isNull();
    const int bpp = format == SurfaceFormat::BGR24 ? 3 : 4;
    if (ok && scale) {
      m_scaler.Configure(width, height, bpp, out.width(), out.height());
      m_scaler.Scale(pixels, stride, reinterpret_cast<quint32*>(back.bits()), back.bytesPerLine());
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
