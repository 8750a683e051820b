// The video surface the media layer draws into: frames from other threads,
// the newest one shown scaled, both pixel formats, and an owner that goes away.
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/ui/AfxWin.h"
#include "platform/ui/FrameScale_p.h"
#include "support/GuiTestUtil.h"

using quor::test::Pump;
using quor::test::WidgetOf;

namespace {

// A solid frame: BGR24 or BGRx32 bytes of one colour.
std::vector<BYTE> SolidFrame(int w, int h, SurfaceFormat f, BYTE r, BYTE g, BYTE b) {
  const int bpp = f == SurfaceFormat::BGR24 ? 3 : 4;
  std::vector<BYTE> px(static_cast<size_t>(w * h * bpp));
  for (size_t i = 0; i < px.size(); i += static_cast<size_t>(bpp)) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    if (bpp == 4) px[i + 3] = 0;
  }
  return px;
}

class VideoSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_owner.CreateEx(0, "", "owner", WS_OVERLAPPED, 0, 0, 160, 120, nullptr, nullptr));
    m_owner.ShowWindow(SW_SHOW);
    m_surface.reset(GetWindowSystemHooks().createVideoSurface(m_owner.m_hWnd));
    ASSERT_NE(m_surface, nullptr);
    m_surface->SetPosition(0, 0, 160, 120);
    m_surface->SetVisible(true);
  }
  QImage Shown() { return WidgetOf(&m_owner)->grab().toImage(); }

  CWnd m_owner;
  std::unique_ptr<IVideoSurface> m_surface;
};

TEST_F(VideoSurfaceTest, FramesFromAnotherThread_NewestShownScaled) {
  std::thread producer([this] {
    // Many frames before the UI thread looks: only the last may show.
    for (int i = 0; i < 50; ++i) {
      const auto red = SolidFrame(64, 48, SurfaceFormat::BGR24, 255, 0, 0);
      m_surface->PresentFrame(red.data(), 64, 48, 64 * 3, SurfaceFormat::BGR24);
    }
    const auto blue = SolidFrame(64, 48, SurfaceFormat::BGR24, 0, 0, 255);
    m_surface->PresentFrame(blue.data(), 64, 48, 64 * 3, SurfaceFormat::BGR24);
  });
  producer.join();
  Pump();
  const QImage img = Shown();
  // Scaled from 64 x 48 to the whole 160 x 120 surface.
  EXPECT_EQ(img.pixelColor(2, 2), QColor(0, 0, 255));
  EXPECT_EQ(img.pixelColor(80, 60), QColor(0, 0, 255));
  EXPECT_EQ(img.pixelColor(157, 117), QColor(0, 0, 255));
}

// A frame of the view's own size is shown pixel for pixel: every pixel a
// different colour in each channel, an odd width so a row ends mid-step, and a
// row padding that must not show.
TEST_F(VideoSurfaceTest, BgrFrameAtViewSize_ShownPixelForPixel) {
  m_surface->SetPosition(0, 0, 157, 120);
  const int w = 157, h = 120, stride = w * 3 + 5;
  std::vector<BYTE> px(static_cast<size_t>(stride * h), 0xEE);
  auto colour = [](int x, int y) { return QColor((x * 7 + y) & 0xFF, (x + y * 3) & 0xFF, (x * 5 + y * 11) & 0xFF); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &px[static_cast<size_t>(y * stride + x * 3)];
      const QColor c = colour(x, y);
      p[0] = static_cast<BYTE>(c.blue()), p[1] = static_cast<BYTE>(c.green()), p[2] = static_cast<BYTE>(c.red());
    }
  m_surface->PresentFrame(px.data(), w, h, stride, SurfaceFormat::BGR24);
  Pump();
  const QImage img = Shown();
  ASSERT_GE(img.width(), w);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) wrong += img.pixelColor(x, y) != colour(x, y);
  EXPECT_EQ(wrong, 0);
}

// A BGR frame at the view's size is widened by the paint straight into the
// target's pixels: it must land there exactly, at the view's offset, inside
// the region being painted only, whether the target is 32-bit (written
// directly) or another format (drawn by Qt).
TEST_F(VideoSurfaceTest, BgrFrameAtViewSize_PaintedIntoThePaintedRegionOnly) {
  const int w = 141, h = 103;
  m_surface->SetPosition(7, 5, w, h);
  auto colour = [](int x, int y) { return QColor((x * 7 + y) & 0xFF, (x + y * 3) & 0xFF, (x * 5 + y * 11) & 0xFF); };
  std::vector<BYTE> px(static_cast<size_t>(w * h * 3));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &px[static_cast<size_t>((y * w + x) * 3)];
      const QColor c = colour(x, y);
      p[0] = static_cast<BYTE>(c.blue()), p[1] = static_cast<BYTE>(c.green()), p[2] = static_cast<BYTE>(c.red());
    }
  m_surface->PresentFrame(px.data(), w, h, w * 3, SurfaceFormat::BGR24);
  Pump();
  {
    SCOPED_TRACE("window");
    const QImage img = Shown();
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) wrong += img.pixelColor(x + 7, y + 5) != colour(x, y);
    EXPECT_EQ(wrong, 0);
  }
  QWidget* view = WidgetOf(&m_owner)->childAt(80, 60);
  ASSERT_NE(view, nullptr);
  const QPoint offset(11, 3);
  const QRegion region = QRegion(20, 10, 60, 40) + QRegion(100, 70, 41, 33) + QRegion(0, 102, 3, 1);
  const QColor sentinel(250, 0, 250);
  for (const QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32,
                                 QImage::Format_RGB888}) {
    SCOPED_TRACE(testing::Message() << "format " << f);
    QImage target(200, 160, f);
    target.fill(sentinel);
    view->render(&target, offset, region);  // the region's top-left corner at the offset
    int wrong = 0;
    for (int y = 0; y < target.height(); ++y)
      for (int x = 0; x < target.width(); ++x) {
        const QPoint at = QPoint(x, y) - offset + region.boundingRect().topLeft();
        wrong += target.pixelColor(x, y) != (region.contains(at) ? colour(at.x(), at.y()) : sentinel);
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(VideoSurfaceTest, BgrxAndBottomUpRows_ShownUpright) {
  // Two rows of 2 x 1: top row green, bottom row red, stored bottom-up.
  std::vector<BYTE> px = {0, 0, 255, 0, 0, 0, 255, 0,   // red (stored first)
                          0, 255, 0, 0, 0, 255, 0, 0};  // green
  m_surface->PresentFrame(px.data() + 8, 2, 2, -8, SurfaceFormat::BGRx32);
  Pump();
  const QImage img = Shown();
  EXPECT_EQ(img.pixelColor(80, 5), QColor(0, 255, 0));
  EXPECT_EQ(img.pixelColor(80, 115), QColor(255, 0, 0));
}

// A frame of four colours, one a quadrant, BGR24 or BGRx32 (unused byte 0).
std::vector<BYTE> QuadrantFrame(int w, int h, SurfaceFormat f) {
  const int bpp = f == SurfaceFormat::BGR24 ? 3 : 4;
  const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  std::vector<BYTE> px(static_cast<size_t>(w * h * bpp));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QColor c = colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
      BYTE* p = &px[static_cast<size_t>((y * w + x) * bpp)];
      p[0] = static_cast<BYTE>(c.blue()), p[1] = static_cast<BYTE>(c.green()), p[2] = static_cast<BYTE>(c.red());
    }
  return px;
}

// Frames larger than the view are scaled by the surface, smaller or mixed
// ones by Qt; either way the picture keeps the frame's aspect, centred, each
// quadrant in its quarter of it, and the rest of the view shows the view's
// background.
TEST_F(VideoSurfaceTest, FrameOfAnySize_AspectKept_QuadrantsFillTheirQuarters) {
  struct Case {
    int w, h;
    SurfaceFormat format;
  };
  // Downscaled (even, odd, 16:9 at the camera's size, 32-bit), one side larger, upscaled.
  const Case cases[] = {{320, 240, SurfaceFormat::BGR24},  {317, 239, SurfaceFormat::BGR24},
                        {1920, 1080, SurfaceFormat::BGR24}, {1921, 1081, SurfaceFormat::BGRx32},
                        {100, 240, SurfaceFormat::BGR24},  {64, 48, SurfaceFormat::BGRx32}};
  const QColor background = WidgetOf(&m_owner)->palette().color(WidgetOf(&m_owner)->backgroundRole());
  ASSERT_NE(background, QColor(Qt::red));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.format == SurfaceFormat::BGR24 ? " BGR" : " BGRx"));
    const auto px = QuadrantFrame(c.w, c.h, c.format);
    m_surface->PresentFrame(px.data(), c.w, c.h, c.w * (c.format == SurfaceFormat::BGR24 ? 3 : 4), c.format);
    Pump();
    const QImage img = Shown();
    const quor::ui::PictureRect r = quor::ui::FitPictureRect(c.w, c.h, 160, 120);
    // Within one pixel of the frame's aspect.
    EXPECT_NEAR(r.width * c.h, r.height * c.w, std::max(c.w, c.h));
    const int left = r.x, top = r.y, right = r.x + r.width - 1, bottom = r.y + r.height - 1;
    EXPECT_EQ(img.pixelColor(left + r.width / 4, top + r.height / 4), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(left + 3 * r.width / 4, top + r.height / 4), QColor(Qt::green));
    EXPECT_EQ(img.pixelColor(left + r.width / 4, top + 3 * r.height / 4), QColor(Qt::blue));
    EXPECT_EQ(img.pixelColor(left + 3 * r.width / 4, top + 3 * r.height / 4), QColor(Qt::yellow));
    EXPECT_EQ(img.pixelColor(left, top), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(right, bottom), QColor(Qt::yellow));
    if (left > 0) {
      EXPECT_EQ(img.pixelColor(left - 1, 60), background);
    }
    if (top > 0) {
      EXPECT_EQ(img.pixelColor(80, top - 1), background);
    }
    if (right < 159) {
      EXPECT_EQ(img.pixelColor(right + 1, 60), background);
    }
    if (bottom < 119) {
      EXPECT_EQ(img.pixelColor(80, bottom + 1), background);
    }
  }
}

// A 1280 x 720 camera in a 640 x 480 view: a 640 x 360 picture with bars of
// 60 rows above and below in the view's background, measured down the view.
TEST_F(VideoSurfaceTest, WideFrameInA4By3View_BarsAboveAndBelow) {
  m_owner.MoveWindow(0, 0, 640, 480, TRUE);
  m_surface->SetPosition(0, 0, 640, 480);
  const auto px = SolidFrame(1280, 720, SurfaceFormat::BGR24, 0, 200, 0);
  m_surface->PresentFrame(px.data(), 1280, 720, 1280 * 3, SurfaceFormat::BGR24);
  Pump();
  const QImage img = Shown().copy(0, 0, 640, 480);
  const QColor background = WidgetOf(&m_owner)->palette().color(WidgetOf(&m_owner)->backgroundRole());
  for (const int x : {0, 320, 639}) {
    SCOPED_TRACE(x);
    int top = 0, picture = 0, bottom = 0;
    int y = 0;
    for (; y < 480 && img.pixelColor(x, y) == background; ++y) ++top;
    for (; y < 480 && img.pixelColor(x, y) == QColor(0, 200, 0); ++y) ++picture;
    for (; y < 480 && img.pixelColor(x, y) == background; ++y) ++bottom;
    EXPECT_EQ(y, 480) << "a row of neither colour at " << y;
    EXPECT_EQ(top, 60);
    EXPECT_EQ(picture, 360);
    EXPECT_EQ(bottom, 60);
  }
}

// A frame larger than the view is shown as the surface's scaler makes it at
// the picture's size, pixel for pixel (no second scaling by Qt), also after
// the view was resized between two frames.
TEST_F(VideoSurfaceTest, LargeFrame_ShownAsScaledToThePicture_AlsoAfterResize) {
  const int w = 641, h = 363, stride = w * 3 + 3;
  std::vector<BYTE> px(static_cast<size_t>(stride * h));
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<BYTE>(i * 37 + i / 1000);
  for (const QSize view : {QSize(160, 120), QSize(97, 61)}) {
    SCOPED_TRACE(testing::Message() << view.width() << "x" << view.height());
    m_surface->SetPosition(0, 0, view.width(), view.height());
    m_surface->PresentFrame(px.data(), w, h, stride, SurfaceFormat::BGR24);
    Pump();
    const quor::ui::PictureRect r = quor::ui::FitPictureRect(w, h, view.width(), view.height());
    quor::ui::FrameScaler scaler;
    scaler.Configure(w, h, 3, r.width, r.height);
    QImage want(r.width, r.height, QImage::Format_RGB32);
    scaler.Scale(px.data(), stride, reinterpret_cast<quint32*>(want.bits()), want.bytesPerLine());
    const QImage img = Shown();
    int wrong = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) wrong += img.pixel(r.x + x, r.y + y) != want.pixel(x, y);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(VideoSurfaceTest, StreamingWhileOwnerGoes_NoTornOrLateFrame) {
  // A producer streams frames of changing size and colour, smaller and
  // larger than the view (drawn scaled by Qt, or scaled by the surface),
  // while the UI thread paints them, resizes the view and then destroys the
  // owner; every painted frame is whole.
  std::atomic<bool> stop = false;
  std::thread producer([&] {
    for (int i = 0; !stop; ++i) {
      const bool large = i % 3 == 0;
      // 4:3, as the view: the picture fills it but for a pixel's rounding.
      const int w = large ? 200 + (i % 4) * 8 : 32 + (i % 5) * 8, h = w * 3 / 4;
      const auto f = SolidFrame(w, h, SurfaceFormat::BGR24, static_cast<BYTE>(i % 2 ? 255 : 0), 0,
                                static_cast<BYTE>(i % 2 ? 0 : 255));
      m_surface->PresentFrame(f.data(), w, h, w * 3, SurfaceFormat::BGR24);
    }
  });
  // Wait for the first frame, then look twenty times while frames keep coming.
  QElapsedTimer clock;
  clock.start();
  while (Shown().pixelColor(80, 60) == QColor(0, 0, 0) && clock.elapsed() < 5000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Pump();
  }
  for (int n = 0; n < 20; ++n) {
    m_surface->SetPosition(0, 0, 160 - n % 2 * 10, 120 - n % 2 * 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Pump();
    const QImage img = Shown();
    const QColor c = img.pixelColor(80, 60);
    // One frame's colour all over: red or blue, never a mix of two frames.
    EXPECT_TRUE(c == QColor(255, 0, 0) || c == QColor(0, 0, 255)) << c.name().toStdString();
    EXPECT_EQ(img.pixelColor(4, 4), c);
    EXPECT_EQ(img.pixelColor(145, 105), c);
  }
  m_owner.DestroyWindow();
  Pump();
  stop = true;
  producer.join();
  m_surface.reset();
}

TEST_F(VideoSurfaceTest, OwnerDestroyed_PresentIsHarmless_NoSurfaceForDeadHandle) {
  const HWND hwnd = m_owner.m_hWnd;
  m_owner.DestroyWindow();
  Pump();
  const auto frame = SolidFrame(8, 8, SurfaceFormat::BGR24, 1, 2, 3);
  m_surface->PresentFrame(frame.data(), 8, 8, 24, SurfaceFormat::BGR24);
  m_surface->SetPosition(0, 0, 10, 10);
  m_surface->SetVisible(false);
  m_surface.reset();
  EXPECT_EQ(GetWindowSystemHooks().createVideoSurface(hwnd), nullptr);
}

}  // namespace
