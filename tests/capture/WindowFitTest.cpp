// The main window on a 1024 x 768 screen: at every display size it stays
// inside the work area, its view keeping the display size's aspect when that
// does not fit, and the frames keep the camera's size.
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

#include "capture/CaptureTestSupport.h"
#include "support/GuiTestUtil.h"

namespace quor::fakes {
namespace {

using WindowFitTest = CaptureFrameTest;

struct DisplaySize {
  int cx, cy;
};
constexpr DisplaySize kSizes[] = {{160, 120},   {176, 144},   {320, 240},   {352, 288},   {640, 480},
                                  {1280, 1024}, {1600, 1200}, {2048, 1536}, {2304, 1728}, {2560, 1920},
                                  {3876, 2584}, {4000, 3000}, {5160, 3870}};

TEST_F(WindowFitTest, EveryDisplaySize_WindowInsideTheWorkArea_AspectKept) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->geometry().size(), QSize(1024, 768)) << "the test's screen was not set up";
  const QRect work = screen->availableGeometry();
  world.camera.width = 1280;
  world.camera.height = 720;
  for (int index = 0; index < static_cast<int>(std::size(kSizes)); ++index) {
    const DisplaySize want = kSizes[index];
    SCOPED_TRACE("DisplaySize " + std::to_string(index));
    AppSettings.DisplaySize = index;
    Open();
    QWidget* window = quor::test::WidgetOf(frame);
    const QRect outer = window->frameGeometry();
    EXPECT_TRUE(work.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width() << "x"
                                      << outer.height();
    CRect view;
    frame->m_wndView.GetClientRect(&view);
    if (want.cx + 100 < work.width() && want.cy + 100 < work.height()) {
      // Fits with room for the menu and status bars: the display size itself
      // (or wider, for the two sizes narrower than the menu bar).
      EXPECT_GE(view.Width(), want.cx);
      EXPECT_EQ(view.Height(), want.cy);
    } else {
      // Scaled down to fill the work area on one side, the aspect kept.
      EXPECT_LT(view.Width(), want.cx);
      EXPECT_NEAR(static_cast<double>(view.Width()) / view.Height(), static_cast<double>(want.cx) / want.cy, 0.01);
      // Within the allowance kept for decorations not yet known at the resize.
      EXPECT_TRUE(outer.width() >= work.width() - 40 || outer.height() >= work.height() - 40)
          << outer.width() << "x" << outer.height();
    }
    EXPECT_EQ(frame->m_nFrameWidth, 1280);
    EXPECT_EQ(frame->m_nFrameHeight, 720);
    Close();
  }
}

}  // namespace
}  // namespace quor::fakes
