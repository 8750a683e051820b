// The Option menu's filter-page entry, the frame-rate meter and the
// window's size, on fakes.
#include <QLabel>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/CaptureTestSupport.h"

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::Return;

namespace quor::fakes {
namespace {

using FilterPagesTest = CaptureFrameTest;

// OptionMenu() gives one string per menu item, command id first and then the text, with "---" for
// a separator. m_nFilterPageItem is 0 while the entry exists and -1 in the cases below that have
// none.
TEST_F(FilterPagesTest, CameraWithPages_OptionMenuEndsWithSeparatorAndEntry) {
  Open();
  EXPECT_THAT(OptionMenu(), ElementsAre("32794 设置", "32795 特效", "---", "32800 Video Capture Filter..."));
  EXPECT_EQ(frame->m_nFilterPageItem, 0);
}

// Cameras without pages get the separator only.
struct PagesCase {
  // Becomes the end of the generated test's name, so it has to be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  bool pagesInterface;
  ULONG pageCount;
  // S_OK leaves the fake's own GetPages in place. A failure code replaces it.
  HRESULT getPages;
};

class FilterPagesCases : public CaptureFrameTest, public ::testing::WithParamInterface<PagesCase> {};

// Three separate reasons to leave the entry out: the interface is refused, the page count is zero,
// or GetPages fails. The fields that don't matter to a case keep values that would otherwise give
// an entry, so a single reason decides.
TEST_P(FilterPagesCases, CameraWithoutPages_SeparatorOnly) {
  const PagesCase& c = GetParam();
  world.camera.propertyPages = c.pagesInterface;
  world.camera.pageCount = c.pageCount;
  // The override goes in through the camera hook because the pages mock belongs to a camera that
  // Open() has yet to bind. The HRESULT is captured by value, so the hook depends on nothing local
  // to this test.
  if (FAILED(c.getPages))
    world.onCamera = [hr = c.getPages](FakeCamera& cam) { ON_CALL(*cam.pages.Get(), GetPages(_)).WillByDefault(Return(hr)); };
  Open();
  EXPECT_THAT(OptionMenu(), ElementsAre("32794 设置", "32795 特效", "---"));
  EXPECT_EQ(frame->m_nFilterPageItem, -1);
}

INSTANTIATE_TEST_SUITE_P(Cameras, FilterPagesCases,
                         ::testing::Values(PagesCase{"NoInterface", false, 1, S_OK},
                                           PagesCase{"ZeroPages", true, 0, S_OK},
                                           PagesCase{"GetPagesFails", true, 1, E_FAIL}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(FilterPagesTest, SwitchingCameras_EntryFollowsWithoutDuplicateSeparators) {
  world.videoDevices = {{"cam0", "With Pages"}, {"cam1", "Without Pages"}};
  // The second camera bound (cam1 below) has no pages.
  world.onCamera = [this](FakeCamera& cam) {
    // The count already includes the camera being bound. The test switches cam0, cam1, cam0, cam1,
    // so the counts run 1, 2, 3, 4 and the even ones are cam1. Another bind in between would shift
    // the parity and give the pages to the wrong camera.
    if (world.camerasBound() % 2 == 0) cam.Refuse(ISpecifyPropertyPages::kIid);
  };
  Open();
  const std::vector<std::string> with = {"32794 设置", "32795 特效", "---", "32800 Video Capture Filter..."};
  const std::vector<std::string> without = {"32794 设置", "32795 特效", "---"};
  EXPECT_EQ(OptionMenu(), with);
  Command(32772);
  EXPECT_EQ(OptionMenu(), without);
  Command(32771);
  EXPECT_EQ(OptionMenu(), with);
  Command(32772);
  EXPECT_EQ(OptionMenu(), without);
  // A failed build still rebuilds the entry: no filter, no entry, one separator.
  world.videoDevices[0].bindFails = true;
  DEV_BROADCAST_DEVICEINTERFACE_W data{};
  data.dbcc_size = sizeof(data);
  data.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  data.dbcc_classguid = KSCATEGORY_CAPTURE;
  frame->SendMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&data));
  // Selects cam0, which can no longer be bound. The menu had the same three items before this
  // step, so the comparison also shows that the failed build added no second separator.
  Command(32771);
  EXPECT_EQ(OptionMenu(), without);
}

TEST_F(FilterPagesTest, Recording_EntryStaysAndIsDisabled) {
  Open();
  // The answer has to be in place before the command is sent, because the save dialog is asked for
  // while the command runs.
  quor::test::ModalRecorder save;
  save.onRequest = [](ModalRequest& r) {
    r.path = "/nonexistent-dir-for-test/clip.avi";
    return IDOK;
  };
  Command(ID_START_CAPTURE);
  EXPECT_THAT(OptionMenu(), ElementsAre("32794 设置", "32795 特效", "---", "32800 Video Capture Filter..."));
  EXPECT_FALSE(Enabled(3, ID_FILTER_PAGES_BASE));
}

TEST_F(FilterPagesTest, FilterPageCommand_Previewing_AsksThePagesAgain) {
  Open();
  FakeCamera* cam = world.cameraFilter();
  // Set after Open(), which already asks for the pages to decide about the menu entry. That
  // earlier call would otherwise use up the WillOnce.
  EXPECT_CALL(*cam->pages.Get(), GetPages(_)).WillOnce(Invoke(mocks::ReturnPages(2)));
  quor::test::ModalRecorder frames;
  Command(ID_FILTER_PAGES_BASE);
  ::testing::Mock::VerifyAndClearExpectations(cam->pages.Get());
  // Nothing stops or changes: the graph keeps running.
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_EQ(frame->m_nFrameWidth, 640);
  // Another id of the range is no entry of ours.
  EXPECT_CALL(*cam->pages.Get(), GetPages(_)).Times(0);
  // One past the base would be a second entry, and the menu has a single one at index 0. The
  // message must therefore end without a call to GetPages.
  frame->SendMessage(WM_COMMAND, ID_FILTER_PAGES_BASE + 1, 0);
}

// ---------------------------------------------------------------------------
// Frame-rate meter

DWORD g_now = 0;
// The function has no state of its own, so the time lives in g_now, which Tick() sets before it
// sends the timer message.
DWORD FakeClock() { return g_now; }

// Runs the meter on a hand-set clock and frame count, so the rates can be worked out exactly. The
// clock hook is a static of CMainFrame and outlives a single test, which is why TearDown has to
// take it out again.
class MeterTest : public CaptureFrameTest {
 protected:
  void SetUp() override {
    CaptureFrameTest::SetUp();
    CMainFrame::SetMeterClockForTesting(FakeClock);
  }
  void TearDown() override {
    CMainFrame::SetMeterClockForTesting(nullptr);
    CaptureFrameTest::TearDown();
  }
  // One timer tick at `now` with `delivered` frames so far.
  std::string Tick(DWORD now, LONG delivered) {
    // Time and frame count must both be set before the message. SendMessage returns after the
    // handler has run, so Pane() then shows the result of this very tick.
    g_now = now;
    world.cameraFilter()->delivered = delivered;
    frame->SendMessage(WM_TIMER, CMainFrame::kMeterTimerId, 0);
    return Pane();
  }
};

TEST_F(MeterTest, Ticks_ThirtyFramesASecond_RateFromSecondTick) {
  Open();
  const std::string initial = Pane();
  // The first tick after a start measures against time 0: about nothing.
  EXPECT_EQ(Tick(1000000, 30), "Current Frame Rate: 0.0 fps");
  EXPECT_EQ(Tick(1000500, 45), "Current Frame Rate: 30.0 fps");
  // From the third tick on over the last second: 29 frames.
  EXPECT_EQ(Tick(1001000, 59), "Current Frame Rate: 29.0 fps");
  EXPECT_NE(initial, Pane());
}

// Cameras at common rates, started at several phases against the ticks: a
// half-second window would read 14.0 and 16.0 for 15 fps, 6.0 and 8.0 for
// 7.5. Whole rates read exactly from one second after the first tick on,
// half rates from two seconds on; a window that drifts shows in 30 ticks.
TEST_F(MeterTest, CommonCameraRates_ReadExactlyAfterTheWindowFills) {
  struct Case {
    double fps;
    int phaseMs;  // the camera's first frame after the first tick's time 0
  };
  const Case cases[] = {{15, 0}, {15, 20}, {15, 50}, {30, 17}, {25, 3}, {7.5, 0}, {7.5, 90}, {12.5, 33}, {5, 140}};
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, phase " << c.phaseMs << " ms");
    // What every start of a graph does.
    frame->m_dwMeterTime = 0;
    frame->m_nMeterFrames = 0;
    const DWORD t0 = 2000000;
    const auto deliveredAt = [&](DWORD t) { return LONG(std::floor((double(t - t0) - c.phaseMs) * c.fps / 1000.0)) + 1; };
    char want[64];
    std::snprintf(want, sizeof want, "Current Frame Rate: %.1f fps", c.fps);
    const int exactFrom = c.fps == std::floor(c.fps) ? 3 : 5;  // the tick, counting the first as 1
    for (int k = 1; k <= 30; ++k) {
      const DWORD t = t0 + DWORD(500 * k);
      const std::string text = Tick(t, deliveredAt(t));
      if (k == 1) {
        EXPECT_EQ(text, "Current Frame Rate: 0.0 fps");
      } else if (k >= exactFrom) {
        EXPECT_EQ(text, want) << "tick " << k;
      }
    }
  }
}

// A locale with a decimal comma (generated into the build by localedef and
// found through LOCPATH) leaves the fixed text alone.
TEST_F(MeterTest, DecimalCommaLocale_RateStillWithAPoint) {
  // Copied into a string because a later setlocale call may overwrite the buffer it returned.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  // LOCPATH is wanted for the one setlocale call below and is removed straight after it, so it
  // doesn't affect later tests.
  if (const char* dir = std::getenv("QUOR_TEST_LOCPATH")) setenv("LOCPATH", dir, 1);
  const bool loaded = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  unsetenv("LOCPATH");
  // Leaving here needs no clean-up, since a setlocale call that fails keeps the locale as it was.
  ASSERT_TRUE(loaded) << "no de_DE.UTF-8 locale in QUOR_TEST_LOCPATH";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 29.9);
  EXPECT_STREQ(probe, "29,9") << "the locale has no decimal comma: the case shows nothing";
  Open();
  Tick(1000000, 30);
  // 329 - 30 = 299 frames in 10 seconds is 29.9, a value whose decimal sign shows in the text.
  const std::string text = Tick(1010000, 329);
  // Put back before the comparison, so the rest of the program has its old number format whatever
  // the result.
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_EQ(text, "Current Frame Rate: 29.9 fps");
}

// A tick with no time passed must leave the stored count at 45 and not move it to 46. The next
// tick then sees 60 - 45 = 15 frames in 500 ms, or 30.0. Had the count moved on, it would see 14
// frames and show 28.0.
TEST_F(MeterTest, TwoTicksInOneMillisecond_NoDivisionByZero_NextTickMeasuresBoth) {
  Open();
  Tick(1000000, 30);
  EXPECT_EQ(Tick(1000500, 45), "Current Frame Rate: 30.0 fps");
  EXPECT_EQ(Tick(1000500, 46), "Current Frame Rate: 30.0 fps");  // unchanged: nothing to divide by
  EXPECT_EQ(frame->m_nMeterFrames, 45);
  EXPECT_EQ(Tick(1001000, 60), "Current Frame Rate: 30.0 fps");
}

// The subtraction has to stay in unsigned 32-bit arithmetic: 0x000000F4 - 0xFFFFFF00 wraps to
// 0x1F4, which is 500 ms. With 15 new frames that gives 30.0.
TEST_F(MeterTest, ClockWraps_UnsignedDifference_RightRate) {
  Open();
  Tick(0xFFFFFF00u, 100);
  EXPECT_EQ(Tick(0x000000F4u, 115), "Current Frame Rate: 30.0 fps");
}

// When the count can't be read, the pane text, the stored count and the stored time must all stay
// as the last good tick left them, so that count and time still belong together.
TEST_F(MeterTest, CountFails_TickSkippedWithoutTrace) {
  Open();
  Tick(1000000, 30);
  Tick(1000500, 45);
  ON_CALL(*world.cameraFilter()->dropped.Get(), GetNumNotDropped(_)).WillByDefault(Return(E_FAIL));
  EXPECT_EQ(Tick(1001000, 60), "Current Frame Rate: 30.0 fps");
  EXPECT_EQ(frame->m_nMeterFrames, 45);
  EXPECT_EQ(frame->m_dwMeterTime, 1000500u);
}

// A lookup that finds nothing is not remembered, so two ticks make two calls. The pane is empty
// and shows no rate.
TEST_F(MeterTest, NoDroppedFramesInterface_PaneEmptiedEveryTickLookupRepeated) {
  world.camera.droppedFrames = false;
  Open();
  EXPECT_CALL(*world.builder(), FindInterface(_, _, _, IAMDroppedFrames::kIid, _)).Times(2);
  EXPECT_EQ(Tick(1000000, 30), "");
  EXPECT_EQ(Tick(1000500, 45), "");
}

TEST_F(MeterTest, Lookup_OncePerGraph_AgainAfterTearDown) {
  Open();
  EXPECT_CALL(*world.builder(), FindInterface(_, _, _, IAMDroppedFrames::kIid, _)).Times(1);
  Tick(1000000, 30);
  Tick(1000500, 45);
  ::testing::Mock::VerifyAndClearExpectations(world.builder());
  // A recording starts: the chain is torn down, the meter restarts from 0.
  quor::test::ModalRecorder save;
  save.onRequest = [](ModalRequest& r) {
    r.path = "/nonexistent-dir-for-test/clip.avi";
    return IDOK;
  };
  Command(ID_START_CAPTURE);
  EXPECT_EQ(frame->m_dwMeterTime, 0u);
  EXPECT_EQ(frame->m_nMeterFrames, 0);
  EXPECT_CALL(*world.builder(), FindInterface(_, _, _, IAMDroppedFrames::kIid, _)).Times(1);
  EXPECT_EQ(Tick(1001000, 15), "Recording 0:00 \u00B7 clip.avi \u00B7 0.0 fps");
}

// While recording the pane leads with the time since the start and the
// file's name, the rate after them; hours appear once there are any, and the
// millisecond clock may wrap in between.
TEST_F(MeterTest, Recording_PaneShowsElapsedTimeAndFileName) {
  struct Case {
    DWORD start;
    DWORD elapsedMs;
    const char* clock;
  };
  const Case cases[] = {{1000000, 999, "0:00"},       {1000000, 7300, "0:07"},     {1000000, 59999, "0:59"},
                        {1000000, 65000, "1:05"},     {1000000, 3599999, "59:59"}, {1000000, 3600000, "1:00:00"},
                        {1000000, 45296000, "12:34:56"}, {0xFFFFF000u, 10000, "0:10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    Open();
    g_now = c.start;
    StartRecording("/nonexistent-dir-for-test/holiday clip.avi");
    ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
    Tick(c.start + c.elapsedMs - 500, 0);
    EXPECT_EQ(Tick(c.start + c.elapsedMs, 15), std::string("Recording ") + c.clock +
                                                 " \u00B7 holiday clip.avi \u00B7 30.0 fps");
    Close();
  }
}

// A notice (here: no sound) holds the pane for its ten seconds of ticks, then
// the recording's time and name come back; without a frame count the pane
// still shows them, only without a rate.
TEST_F(MeterTest, Recording_NoticeFirstThenTimeAndName_NoFrameCountTimeAndNameAlone) {
  world.camera.droppedFrames = false;
  Open();
  g_now = 5000000;
  StartRecording("/nonexistent-dir-for-test/clip.avi");
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_EQ(Tick(5000500, 0), "Recording 0:00 \u00B7 clip.avi");
  frame->m_strNotice = "The microphone was disconnected: the recording goes on without sound";
  frame->m_nNoticeTicks = 20;
  for (int k = 1; k <= 20; ++k) EXPECT_EQ(Tick(5000500 + 500 * k, 0), frame->m_strNotice) << "tick " << k;
  EXPECT_EQ(Tick(5011000, 0), "Recording 0:11 \u00B7 clip.avi");
}

// ---------------------------------------------------------------------------
// The window's size

using WindowSizeTest = CaptureFrameTest;

// A client rectangle starts at 0,0, so its right and bottom edges are also the view's width and
// height.
CRect ViewRect(CMainFrame* frame) {
  CRect rc;
  frame->m_wndView.GetClientRect(&rc);
  return rc;
}

// Display sizes against a camera of 1280 x 720: the view takes the display
// size, the frames keep the camera's.
struct SizeCase {
  // The index stored in AppSettings.DisplaySize. In the table 4 stands for 640 x 480, and -1 gives
  // the camera's own 1280 x 720.
  int displaySize;
  int cx, cy;
};

class DisplaySizeCases : public CaptureFrameTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DisplaySizeCases, Open_DisplaySize_ViewSizedFramesUnchanged) {
  const SizeCase& c = GetParam();
  AppSettings.DisplaySize = c.displaySize;
  world.camera.width = 1280;
  world.camera.height = 720;
  Open();
  EXPECT_EQ(ViewRect(frame).Width(), c.cx);
  EXPECT_EQ(ViewRect(frame).Height(), c.cy);
  EXPECT_EQ(frame->m_nFrameWidth, 1280);
  EXPECT_EQ(frame->m_nFrameHeight, 720);
  // The filter has to be told the size of the frames it receives, not the size they are shown at.
  EXPECT_TRUE(world.log.Contains("Reversal.SetImageSize 1280x720"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DisplaySizeCases,
                         ::testing::Values(SizeCase{4, 640, 480}, SizeCase{2, 320, 240}, SizeCase{13, 1280, 720},
                                           SizeCase{-1, 1280, 720}, SizeCase{3, 352, 288}),
                         [](const auto& tc) {
                           // A minus sign is not allowed in a test name, so -1 becomes
                           // "DisplaySizeMinus1".
                           return "DisplaySize" + std::string(tc.param.displaySize < 0 ? "Minus" : "") +
                                  std::to_string(std::abs(tc.param.displaySize));
                         });

// The two sizes narrower than the window can be (it stays as wide as its whole
// menu bar): the picture is exactly that size, centred in the wider view.
TEST_F(WindowSizeTest, DisplaySizesNarrowerThanTheWindow_PictureAtThatSizeCentred) {
  struct Case {
    int index, cx, cy;
  };
  for (const Case& c : {Case{0, 160, 120}, Case{1, 176, 144}}) {
    SCOPED_TRACE(c.index);
    AppSettings.DisplaySize = c.index;
    Open();
    const CRect view = ViewRect(frame);
    // Must be strictly wider. With equal widths the left offset would be 0 and the centring would
    // go untested.
    ASSERT_GT(view.Width(), c.cx);
    ASSERT_GE(view.Height(), c.cy);
    // Half of the spare room goes on either side. In a view 400 wide, a picture of 160 would start
    // at (400 - 160) / 2 = 120. An odd remainder is rounded down.
    const int left = (view.Width() - c.cx) / 2, top = (view.Height() - c.cy) / 2;
    EXPECT_EQ(world.log.Matching("VideoWindow.SetWindowPosition").back(),
              "VideoWindow.SetWindowPosition " + std::to_string(left) + "," + std::to_string(top) + " " +
                  std::to_string(c.cx) + "x" + std::to_string(c.cy));
    // The setting is read on opening, so the window is closed here and the next size gets a fresh
    // one.
    Close();
  }
}

TEST_F(WindowSizeTest, ViewAlreadyAtDisplaySize_NeitherMovedNorCentred) {
  Open();
  ASSERT_EQ(ViewRect(frame).Width(), 640);
  CRect before;
  frame->GetWindowRect(&before);
  // Moves the window away from where it opened without changing its size. A resize that centred it
  // again would show as a changed corner.
  frame->MoveWindow(before.left + 37, before.top + 11, before.Width(), before.Height());
  CRect moved;
  frame->GetWindowRect(&moved);
  frame->ResizeToDisplaySize();
  CRect after;
  frame->GetWindowRect(&after);
  // Compared with the position read back after the move, not with before.left + 37, so it doesn't
  // matter if the window system adjusted the move.
  EXPECT_EQ(after.left, moved.left);
  EXPECT_EQ(after.top, moved.top);
}

TEST_F(WindowSizeTest, Maximised_VideoWindowCoversTheView) {
  Open();
  const CRect small = ViewRect(frame);
  frame->ShowWindow(SW_SHOWMAXIMIZED);
  // Lets the pending size messages through, so the view is measured at its new size.
  quor::test::Pump();
  const CRect big = ViewRect(frame);
  ASSERT_GT(big.Width() * big.Height(), small.Width() * small.Height()) << "the window did not grow";
  // The last entry counts, because opening the window may have logged earlier positions. Here the
  // picture fills the view from 0,0, unlike the small display sizes above, which keep their size
  // and are centred.
  EXPECT_EQ(world.log.Matching("VideoWindow.SetWindowPosition").back(),
            "VideoWindow.SetWindowPosition 0,0 " + std::to_string(big.Width()) + "x" + std::to_string(big.Height()));
  EXPECT_EQ(world.graph()->Position().right, big.Width());
  EXPECT_EQ(world.graph()->Position().bottom, big.Height());
}

// ---------------------------------------------------------------------------
// The status pane at every window width

// The label that draws pane 0, and the status bar it sits in.
QLabel* PaneLabel(CMainFrame* frame) {
  return quor::test::WidgetOf(&frame->m_wndStatusBar)->findChild<QLabel*>("afx_pane_0");
}

// What a user sees of `full` in pane 0: the whole text, or where the pane is
// too narrow, its first whole words (or folders of a path) and an ellipsis,
// with the whole text as the tooltip; never a text running past the pane,
// nor a pane past the window's edge. Returns what the pane shows.
std::string CheckPaneShows(CMainFrame* frame, const std::string& full) {
  QLabel* label = PaneLabel(frame);
  if (!label) {
    ADD_FAILURE() << "no pane";
    return {};
  }
  EXPECT_EQ(frame->m_wndStatusBar.GetPaneText(0), full);
  const QWidget* bar = label->parentWidget();
  EXPECT_LE(label->geometry().right(), bar->contentsRect().right()) << "the pane runs past the window's edge";
  const QString shown = label->text();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width())
      << "'" << shown.toStdString() << "' is cut off";
  if (shown == QString::fromStdString(full)) {
    EXPECT_TRUE(label->toolTip().isEmpty());
  } else {
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    const std::string head = shown.chopped(1).toStdString();
    EXPECT_FALSE(head.empty());
    EXPECT_EQ(full.compare(0, head.size(), head), 0) << "'" << head << "' does not begin '" << full << "'";
    // A cut before a blank, or after a folder of a path.
    EXPECT_TRUE(head.size() < full.size() && (full[head.size()] == ' ' || head.back() == '/'))
        << "'" << head << "' ends inside a word";
    EXPECT_EQ(label->toolTip().toStdString(), full);
  }
  return shown.toStdString();
}

// Every kind of text the program writes into the pane.
const char* const kPaneTexts[] = {
    "Stopping Capture (Device Lost). Select New Capture Device",
    "Current Frame Rate: 29.9 fps",
    "The microphone was disconnected: the recording goes on without sound",
    "The recording's folder was deleted; the recording was saved as /home/someone/Videos/holiday.avi",
    "Recording 1:05 \u00B7 2027_01_05_10_30_00.avi \u00B7 29.9 fps",
    "The recording was saved as /home/someone/Videos/2027_01_05_10_30_00.avi",
};

using StatusPaneTest = CaptureFrameTest;

TEST_F(StatusPaneTest, EveryDisplaySize_TextsShownWholeOrEndingInWholeWords) {
  for (const int size : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE("DisplaySize " + std::to_string(size));
    AppSettings.DisplaySize = size;
    Open();
    for (const char* text : kPaneTexts) {
      SCOPED_TRACE(text);
      frame->m_wndStatusBar.SetPaneText(0, text, TRUE);
      const std::string shown = CheckPaneShows(frame, text);
      // The window the program opens by default shows the notice, the rate and
      // the recording's time and name whole.
      if (size == 4 && (text == kPaneTexts[0] || text == kPaneTexts[1] || text == kPaneTexts[4])) {
        EXPECT_EQ(shown, text);
      }
    }
    Close();
  }
}

// The pane follows the window: a text cut short in a small window is shown
// whole again when the window grows, and cut again when it shrinks.
TEST_F(StatusPaneTest, WindowGrowsAndShrinks_PaneShowsWhatNowFits) {
  AppSettings.DisplaySize = 2;
  Open();
  const char* notice = kPaneTexts[0];
  frame->m_wndStatusBar.SetPaneText(0, notice, TRUE);
  ASSERT_NE(CheckPaneShows(frame, notice), notice) << "a 320-pixel window should cut the notice short";
  AppSettings.DisplaySize = 4;
  frame->ResizeToDisplaySize();
  quor::test::Pump();
  EXPECT_EQ(CheckPaneShows(frame, notice), notice);
  AppSettings.DisplaySize = 2;
  frame->ResizeToDisplaySize();
  quor::test::Pump();
  EXPECT_NE(CheckPaneShows(frame, notice), notice);
  // A new text in the small window: measured against the pane as it is now.
  frame->m_wndStatusBar.SetPaneText(0, kPaneTexts[1], TRUE);
  EXPECT_EQ(CheckPaneShows(frame, kPaneTexts[1]), kPaneTexts[1]);
}

}  // namespace
}  // namespace quor::fakes
