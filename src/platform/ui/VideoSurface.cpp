// Stands in for the default video renderer's picture area: a child widget of
// the owner window that paints the newest frame scaled to its size; Qt 6
// (QWidget, QPainter with smooth scaling).
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/ui/AfxImpl_p.h"

namespace afx_impl {
QWidget* WidgetOf(HWND hwnd);  // Wnd.cpp
}

namespace {

class SurfaceWidget;

// Shared between the producer threads and the UI thread. The back image is
// written under the lock; the UI thread swaps it to the front and paints the
// front alone, so a frame is never shown half written. A frame that arrives
// before the last one was shown replaces it: stale frames are dropped, not queued.
struct SurfaceShared {
  std::mutex mutex;
  QImage back;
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
  const QImage& Front() const { return m_front; }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == kFrameReady) {
      {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->backFresh) {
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
    if (m_widget) m_widget->setGeometry(x, y, cx, cy);
  }
  void SetVisible(bool visible) override {
    if (m_widget) m_widget->setVisible(visible);
  }

  void PresentFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format) override {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->widget == nullptr) return;
    // The back image is always 32-bit: the UI thread then scales it on Qt's
    // fast path, and a 3-byte frame is widened here, on the caller's thread.
    QImage& back = m_shared->back;
    if (back.width() != width || back.height() != height) back = QImage(width, height, QImage::Format_RGB32);
    if (back.isNull()) return;
    // Rows start at pixels + y * stride; a negative stride walks a bottom-up frame.
    for (int y = 0; y < height; ++y) {
      const BYTE* src = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      auto* dst = reinterpret_cast<quint32*>(back.scanLine(y));
      if (format == SurfaceFormat::BGRx32) {
        // The unused byte becomes 0xFF: Qt takes RGB32 pixels as opaque.
        std::memcpy(dst, src, static_cast<size_t>(width) * 4);
        for (int x = 0; x < width; ++x) dst[x] |= 0xFF000000u;
      } else {
        for (int x = 0; x < width; ++x, src += 3) {
          dst[x] = 0xFF000000u | (quint32{src[2]} << 16) | (quint32{src[1]} << 8) | quint32{src[0]};
        }
      }
    }
    m_shared->backFresh = true;
    if (!m_shared->updatePending) {
      m_shared->updatePending = true;
      QCoreApplication::postEvent(m_shared->widget, new QEvent(kFrameReady));
    }
  }

 private:
  std::shared_ptr<SurfaceShared> m_shared;
  QPointer<SurfaceWidget> m_widget;
};

}  // namespace

IVideoSurface* AfxCreateVideoSurface(HWND owner) {
  QWidget* w = afx_impl::WidgetOf(owner);
  if (w == nullptr) return nullptr;
  return new VideoSurface(w);
}
