// The class library on real Qt widgets: message tables and command routing,
// update handlers, menus, posted messages, timers, the status bar, frames.
#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/AfxWin.h"
#include "support/GuiTestUtil.h"

using quor::test::ActionAt;
using quor::test::OpenDropDown;
using quor::test::Pump;
using quor::test::QMenuOf;
using quor::test::WidgetOf;

namespace {

// Runs the class library's frame, menu, command and message code on real Qt widgets and checks the
// results through g_log. RegisterTestResources supplies strings, menu and accelerators; the
// fixture then loads and shows a CTestFrame that owns a view and a status bar. Handlers append one
// line each, so a test clears the log, sends a command or message, and compares the lines. Posted
// messages and layout need Pump or processEvents before their effects can be checked, while sent
// messages and commands do not.
constexpr UINT kRes = 900;
constexpr UINT kPaneString = 901;
constexpr UINT WM_TEST_POSTED = WM_USER + 5;

// Shared by the handlers without a lock. That holds only because handlers run on the UI thread,
// even for messages posted by other threads.
std::vector<std::string> g_log;
void Log(const std::string& s) { g_log.push_back(s); }

// Last stop of command routing: 702 appears in no window's table, so its log line proves that a
// command reached the application.
class CTestApp : public CWinApp {
 protected:
  void OnAppCommand() { Log("app 702"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
  ON_COMMAND(702, &CTestApp::OnAppCommand)
END_MESSAGE_MAP()
CTestApp theTestApp;

// Holds the only handler for 700. CTestFrame::OnCmdMsg offers commands to this view before the
// frame looks at its own tables.
class CTestView : public CWnd {
 protected:
  void OnViewCommand() { Log("view 700"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestView, CWnd)
  ON_COMMAND(700, &CTestView::OnViewCommand)
END_MESSAGE_MAP()

// A base with handlers of its own, to show derived-before-base lookup.
class CBaseFrame : public CFrameWnd {
 protected:
  void OnBase705() { Log("base 705"); }
  void OnBase706() { Log("base 706"); }
  DECLARE_MESSAGE_MAP()
};
// 705 is also in CTestFrame's table and 706 is not, so 705 must log "derived 705" while 706 falls
// through to "base 706".
BEGIN_MESSAGE_MAP(CBaseFrame, CFrameWnd)
  ON_COMMAND(705, &CBaseFrame::OnBase705)
  ON_COMMAND(706, &CBaseFrame::OnBase706)
END_MESSAGE_MAP()

class CTestFrame : public CBaseFrame {
 public:
  // The frame is created with new and deletes itself when its window goes, so the flag behind
  // deleted must outlive the window. Tests read that flag instead of touching the frame pointer
  // afterwards.
  explicit CTestFrame(bool* deleted, bool failCreate = false) : m_pDeleted(deleted), m_bFailCreate(failCreate) {}
  ~CTestFrame() override {
    if (m_pDeleted != nullptr) *m_pDeleted = true;
  }

  // The order here is the routing order: a TRUE from the view ends the search, and only otherwise
  // does the base class go on to the frame's tables and, as 702 shows, to the application.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pInfo) override {
    if (m_wndView.OnCmdMsg(nID, nCode, pExtra, pInfo)) return TRUE;
    return CBaseFrame::OnCmdMsg(nID, nCode, pExtra, pInfo);
  }
  BOOL PreCreateWindow(CREATESTRUCT& cs) override {
    if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
    // Assigned rather than or-ed, so no sizing border (WS_THICKFRAME) is left from the base class.
    // Frame_WithoutSizingBorder depends on this; the extended style is not touched.
    cs.style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    cs.cx = 640;
    cs.cy = 480;
    return TRUE;
  }

  CTestView m_wndView;
  CStatusBar m_wndStatusBar;
  bool* m_pDeleted;
  bool m_bFailCreate;
  BOOL m_bEnable701 = TRUE;
  UINT m_nChecked = 0;
  std::string m_strCaptionAtCreate;
  std::thread::id m_postedOn;
  int m_nTimerTicks = 0;
  int m_nSizeType = -1;
  CRect m_rcViewAtSize;
  int m_nDecorationsTold = 0;  // WM_SETTINGCHANGE for the caption's and borders' sizes

 protected:
  int OnCreate(LPCREATESTRUCT cs) {
    if (CFrameWnd::OnCreate(cs) == -1) return -1;
    GetWindowText(m_strCaptionAtCreate);
    if (m_bFailCreate) return -1;
    if (!m_wndView.Create(std::string(), std::string(), AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), this,
                          AFX_IDW_PANE_FIRST))
      return -1;
    if (!m_wndStatusBar.Create(this)) return -1;
    const UINT ids[] = {kPaneString};
    m_wndStatusBar.SetIndicators(ids, 1);
    return 0;
  }
  void OnClose() {
    Log("close");
    CFrameWnd::OnClose();
  }
  void OnSize(UINT nType, int cx, int cy) {
    CFrameWnd::OnSize(nType, cx, cy);
    m_nSizeType = static_cast<int>(nType);
    m_wndView.GetClientRect(&m_rcViewAtSize);
  }
  void OnTimer(UINT_PTR id) {
    Log("timer " + std::to_string(id));
    ++m_nTimerTicks;
  }
  void OnSettingChange(UINT uFlags, const char*) {
    if (uFlags == SPI_SETNONCLIENTMETRICS) ++m_nDecorationsTold;
  }
  LRESULT OnPosted(WPARAM w, LPARAM l) {
    m_postedOn = std::this_thread::get_id();
    Log("posted " + std::to_string(w) + " " + std::to_string(l));
    return 0;
  }
  void On701() { Log("701"); }
  void On704First() { Log("704 first"); }
  void On704Second() { Log("704 second"); }
  void On705() { Log("derived 705"); }
  void OnRange(UINT id) { Log("range " + std::to_string(id)); }
  void OnUpdate701(CCmdUI* pCmdUI) { pCmdUI->Enable(m_bEnable701); }
  void OnUpdateRange(CCmdUI* pCmdUI) { pCmdUI->SetCheck(pCmdUI->m_nID == m_nChecked); }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestFrame, CBaseFrame)
  ON_WM_CREATE()
  ON_WM_CLOSE()
  ON_WM_SIZE()
  ON_WM_TIMER()
  ON_WM_SETTINGCHANGE()
  ON_MESSAGE(WM_TEST_POSTED, &CTestFrame::OnPosted)
  ON_COMMAND(701, &CTestFrame::On701)
  ON_COMMAND(704, &CTestFrame::On704First)
  ON_COMMAND(704, &CTestFrame::On704Second)
  ON_COMMAND(705, &CTestFrame::On705)
  ON_COMMAND_RANGE(710, 712, &CTestFrame::OnRange)
  ON_UPDATE_COMMAND_UI(701, &CTestFrame::OnUpdate701)
  ON_UPDATE_COMMAND_UI_RANGE(710, 712, &CTestFrame::OnUpdateRange)
END_MESSAGE_MAP()

void RegisterTestResources() {
  // LoadFrame takes a single id, so the caption, the menu and the accelerator table are all
  // registered under kRes.
  AfxRegisterString(kRes, "Test caption");
  // The trailing spaces count towards the pane's width, which is measured from the whole string.
  AfxRegisterString(kPaneString, "Pane text of a fixed width   ");
  // Tests address this menu by position: File is 0, Range 1, Extra 2. Within File the separator
  // takes position 2, which puts 703 at position 3; 703 has no handler on purpose.
  AfxRegisterMenu(kRes, {
                            {MF_POPUP,
                             0,
                             "&File",
                             {{MF_STRING, 701, "Frame cmd", {}},
                              {MF_STRING, 702, "App cmd", {}},
                              {MF_SEPARATOR, 0, "", {}},
                              {MF_STRING, 703, "No handler", {}}}},
                            {MF_POPUP,
                             0,
                             "&Range",
                             {{MF_STRING, 710, "R0", {}}, {MF_STRING, 711, "R1", {}}, {MF_STRING, 712, "R2", {}}}},
                            {MF_POPUP, 0, "&Extra", {{MF_STRING, 720, "E0", {}}}},
                        });
  // Ctrl+K sends 701, the same command as the first File item, so both ways in can be compared.
  AfxRegisterAccelerators(kRes, {{FVIRTKEY | FCONTROL, 'K', 701}});
}

class ClassLibraryTest : public ::testing::Test {
 protected:
  // The log is cleared twice: first of lines left by an earlier test, then of whatever creating
  // and showing the frame logged, so each test starts empty.
  void SetUp() override {
    RegisterTestResources();
    g_log.clear();
    m_frame = new CTestFrame(&m_bDeleted);
    theTestApp.m_pMainWnd = m_frame;
    ASSERT_TRUE(m_frame->LoadFrame(kRes));
    m_frame->ShowWindow(SW_SHOW);
    Pump();
    g_log.clear();
  }
  void TearDown() override {
    // A test may already have destroyed the frame, which leaves m_frame dangling; the flag is
    // therefore checked before the pointer is used.
    if (!m_bDeleted) m_frame->DestroyWindow();
    Pump();
    EXPECT_TRUE(m_bDeleted);
    theTestApp.m_pMainWnd = nullptr;
  }
  // The id goes into the low word and the code into the high word, as WM_COMMAND expects: 0 stands
  // for a menu, 1 for an accelerator.
  void Command(UINT id, int code = 0) { m_frame->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(id), code), 0); }
  CMenu* Menu() { return m_frame->GetMenu(); }

  bool m_bDeleted = false;
  CTestFrame* m_frame = nullptr;
};

TEST_F(ClassLibraryTest, Command_RoutedViewFrameApp_FirstTableEntryWins) {
  // id -> what must run: view first, then the frame (derived table before
  // base), then the application; nothing for an id without a handler.
  const std::vector<std::pair<UINT, std::vector<std::string>>> cases = {
      {700, {"view 700"}}, {701, {"701"}},       {702, {"app 702"}},    {703, {}},
      {704, {"704 first"}}, {705, {"derived 705"}}, {706, {"base 706"}}, {711, {"range 711"}},
  };
  for (const auto& [id, expected] : cases) {
    g_log.clear();
    // SendMessage returns only after the handler has run, so the log can be compared without
    // pumping.
    Command(id);
    EXPECT_EQ(g_log, expected) << "command " << id;
  }
}

TEST_F(ClassLibraryTest, Command_DisabledByUpdateHandler_NeverRuns) {
  m_frame->m_bEnable701 = FALSE;
  // From the menu: the item still looks enabled (its drop-down was not opened).
  QAction* item = ActionAt(Menu()->GetSubMenu(0), 0);
  ASSERT_TRUE(item->isEnabled());
  item->trigger();
  // From the keyboard shortcut of the accelerator table.
  auto* shortcut = WidgetOf(m_frame)->findChild<QShortcut*>();
  ASSERT_NE(shortcut, nullptr);
  EXPECT_EQ(shortcut->key(), QKeySequence(Qt::CTRL | Qt::Key_K));
  // Emits the signal directly, so the check does not depend on which widget has the keyboard
  // focus.
  emit shortcut->activated();
  Command(701, 1);
  // All three ways in stay silent, so the update handler is asked when the command runs and not
  // only when a menu opens.
  EXPECT_TRUE(g_log.empty());

  m_frame->m_bEnable701 = TRUE;
  item->trigger();
  emit shortcut->activated();
  // One line from the menu item and one from the shortcut.
  EXPECT_EQ(g_log, (std::vector<std::string>{"701", "701"}));
}

TEST_F(ClassLibraryTest, DropDownOpening_RunsUpdateHandlers_GreysItemsWithoutHandler) {
  CMenu* file = Menu()->GetSubMenu(0);
  m_frame->m_bEnable701 = FALSE;
  OpenDropDown(file);
  EXPECT_FALSE(ActionAt(file, 0)->isEnabled());  // its update handler said no
  EXPECT_TRUE(ActionAt(file, 1)->isEnabled());   // the application handles it
  EXPECT_FALSE(ActionAt(file, 3)->isEnabled());  // no handler anywhere

  m_frame->m_bEnable701 = TRUE;
  // Opening again asks the handlers again, so the item recovers without any other call.
  OpenDropDown(file);
  EXPECT_TRUE(ActionAt(file, 0)->isEnabled());

  CMenu* range = Menu()->GetSubMenu(1);
  m_frame->m_nChecked = 711;
  OpenDropDown(range);
  EXPECT_EQ(range->GetMenuState(710, MF_BYCOMMAND) & MF_CHECKED, 0u);
  // Checked through both the library's state flags and the QAction below, so the two cannot drift
  // apart unnoticed.
  EXPECT_EQ(range->GetMenuState(711, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_TRUE(ActionAt(range, 1)->isChecked());
}

TEST_F(ClassLibraryTest, Menu_ModifyByPositionAndCommand_KeepsDropDowns) {
  CMenu* bar = Menu();
  ASSERT_EQ(bar->GetMenuItemCount(), 3);
  CMenu* file = bar->GetSubMenu(0);
  // Position 0 is a drop-down. Changing its text with MF_STRING and id 0 must neither detach the
  // drop-down nor replace its CMenu object.
  ASSERT_TRUE(bar->ModifyMenuW(0, MF_BYPOSITION | MF_STRING, 0, "&Datei"));
  EXPECT_EQ(bar->GetSubMenu(0), file);
  EXPECT_EQ(file->GetMenuItemCount(), 4);
  CString text;
  bar->GetMenuString(0, text, MF_BYPOSITION);
  EXPECT_EQ(text, "&Datei");

  // By command, found inside a drop-down; id and handlers stay.
  ASSERT_TRUE(bar->ModifyMenuW(702, MF_BYCOMMAND | MF_STRING, 702, "Anwendung"));
  file->GetMenuString(702, text, MF_BYCOMMAND);
  EXPECT_EQ(text, "Anwendung");
  EXPECT_EQ(file->GetMenuItemID(1), 702u);
  // An id found nowhere in the menu tree gives FALSE.
  EXPECT_FALSE(bar->ModifyMenuW(799, MF_BYCOMMAND | MF_STRING, 799, "none"));
  ActionAt(file, 1)->trigger();
  EXPECT_EQ(g_log, std::vector<std::string>{"app 702"});
}

TEST_F(ClassLibraryTest, Menu_DropDownOpenedWhileEmpty_ShowsItsItemsOnceItHasSome) {
  CMenu* range = Menu()->GetSubMenu(1);
  while (range->GetMenuItemCount() > 0) ASSERT_TRUE(range->RemoveMenu(0, MF_BYPOSITION));
  QMenu* drop = QMenuOf(range);
  // The QMenuBar behind the menu handle, needed to open the drop-down the way a user would.
  QMenuBar* bar = Menu()->m_hMenu->bar.data();
  ASSERT_NE(bar, nullptr);
  // Opened from the menu bar (as Alt+letter or a click does), closed by Esc.
  auto open = [&] {
    bar->setActiveAction(drop->menuAction());
    Pump();
  };
  auto escape = [](QWidget* w) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &key);
    Pump();
  };
  open();
  // Two Escapes: one for the drop-down, one for the menu bar that was made active to open it.
  escape(drop);
  escape(bar);
  ASSERT_TRUE(range->AppendMenuW(MF_STRING, 710, "Again"));
  open();
  EXPECT_TRUE(drop->isVisible());
  // An empty drop-down once shown at 0 x 0 stayed "outside the window
  // system's range": visible to Qt, never mapped, for the rest of the run.
  EXPECT_FALSE(drop->testAttribute(Qt::WA_OutsideWSRange)) << "the drop-down is never shown on screen";
  escape(drop);
  escape(bar);
}

TEST_F(ClassLibraryTest, Menu_DeleteRemoveAppend_BehaveAsMenusDo) {
  CMenu* bar = Menu();
  CMenu* range = bar->GetSubMenu(1);
  // RemoveMenu keeps the removed entries alive; the drop-down stays usable.
  while (range->GetMenuItemCount() > 0) ASSERT_TRUE(range->RemoveMenu(0, MF_BYPOSITION));
  // Nothing is left at position 0, so removing reports FALSE.
  EXPECT_FALSE(range->RemoveMenu(0, MF_BYPOSITION));
  ASSERT_TRUE(range->AppendMenuW(MF_STRING, 710, "Again"));
  ASSERT_TRUE(range->AppendMenuW(MF_SEPARATOR));
  EXPECT_EQ(range->GetMenuItemCount(), 2);
  EXPECT_EQ(range->GetMenuItemID(0), 710u);
  EXPECT_EQ(range->GetMenuItemID(1), 0u);
  EXPECT_EQ(bar->GetSubMenu(0)->GetMenuItemID(2), 0u);  // a separator
  // Id 0 marks a separator and -1 an entry that opens a drop-down, so the two can be told apart.
  EXPECT_EQ(bar->GetMenuItemID(0), static_cast<UINT>(-1));  // a drop-down
  ActionAt(range, 0)->trigger();
  EXPECT_EQ(g_log, std::vector<std::string>{"range 710"});

  // Check and enable report the previous state, or -1 for no such item.
  EXPECT_EQ(range->CheckMenuItem(710, MF_CHECKED), MF_UNCHECKED);
  // Each call returns the state before it: the first found the item unchecked, and this one finds
  // the check the first had set.
  EXPECT_EQ(range->CheckMenuItem(710, MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(range->CheckMenuItem(799, MF_CHECKED), static_cast<UINT>(-1));
  EXPECT_EQ(range->EnableMenuItem(710, MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(range->EnableMenuItem(710, MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(range->EnableMenuItem(799, MF_GRAYED), static_cast<UINT>(-1));

  // DeleteMenu takes a drop-down with its entry; later positions move up.
  ASSERT_TRUE(bar->DeleteMenu(1, MF_BYPOSITION));
  // Three entries become two, and Extra moves from position 2 to 1.
  EXPECT_EQ(bar->GetMenuItemCount(), 2);
  CString text;
  bar->GetMenuString(1, text, MF_BYPOSITION);
  EXPECT_EQ(text, "&Extra");
  EXPECT_FALSE(bar->DeleteMenu(5, MF_BYPOSITION));
}

TEST_F(ClassLibraryTest, PostMessage_FromAnotherThread_HandledOnUiThreadUntilWindowGoes) {
  // Copied because m_frame dangles once the window is destroyed, while the handle is still needed
  // to show that posting is refused.
  const HWND hwnd = m_frame->m_hWnd;
  std::atomic<BOOL> posted = FALSE;
  std::thread t([&] { posted = PostMessageW(hwnd, WM_TEST_POSTED, 7, -9); });
  t.join();
  EXPECT_TRUE(posted);
  EXPECT_TRUE(g_log.empty());  // queued, not run on the posting thread
  Pump();
  EXPECT_EQ(g_log, std::vector<std::string>{"posted 7 -9"});
  EXPECT_EQ(m_frame->m_postedOn, std::this_thread::get_id());

  // Sending runs the handler at once and returns its result, here the 0 from OnPosted.
  EXPECT_EQ(SendMessageW(hwnd, WM_TEST_POSTED, 1, 2), 0);
  EXPECT_EQ(g_log.back(), "posted 1 2");

  m_frame->DestroyWindow();
  Pump();
  EXPECT_TRUE(m_bDeleted);
  EXPECT_FALSE(PostMessageW(hwnd, WM_TEST_POSTED, 0, 0));
  EXPECT_EQ(CWnd::FromHandle(hwnd), nullptr);
}

TEST_F(ClassLibraryTest, PostMessage_RacingWindowDestruction_NeverReachesAGoneWindow) {
  // Posters keep going while the UI thread destroys the window: every post
  // either is delivered to the live window or reports FALSE.
  const HWND hwnd = m_frame->m_hWnd;
  std::atomic<bool> stop = false;
  std::atomic<int> accepted = 0, refused = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    // The threads use these locals by reference; they are joined before the test returns, so the
    // references stay valid.
    posters.emplace_back([&] {
      while (!stop) (PostMessageW(hwnd, WM_TEST_POSTED, 1, 1) ? accepted : refused)++;
    });
  }
  // Destroy only once posts reach the live window: posts still queued go with
  // the widget, so when the posters outrun this thread, acceptances alone can
  // leave nothing handled. Bounded so a fault fails instead of hanging.
  QElapsedTimer clock;
  // One clock bounds both loops: the first ends at 10 seconds at the latest, the second at 20
  // seconds counted from the same start.
  clock.start();
  while ((accepted < 200 || g_log.empty()) && clock.elapsed() < 10000) QCoreApplication::processEvents();
  m_frame->DestroyWindow();
  while (refused < 200 && clock.elapsed() < 20000) QCoreApplication::processEvents();
  // Posters are stopped and joined before the last Pump, so no new post can arrive while the
  // results are checked.
  stop = true;
  for (std::thread& t : posters) t.join();
  Pump();
  EXPECT_TRUE(m_bDeleted);
  EXPECT_GE(refused.load(), 200);
  // Everything accepted before the end was handled on this thread; nothing after.
  EXPECT_GT(g_log.size(), 0u);
  // Each handled post logs one line. Fewer lines than accepted posts is fine, because posts still
  // queued when the window goes are dropped.
  EXPECT_LE(g_log.size(), static_cast<size_t>(accepted.load()));
}

TEST_F(ClassLibraryTest, Timer_TicksWithItsIdUntilKilled) {
  // With no callback the ticks arrive as WM_TIMER in OnTimer; the return value is the timer's id.
  ASSERT_EQ(m_frame->SetTimer(1, 10, nullptr), 1u);
  QElapsedTimer clock;
  clock.start();
  while (m_frame->m_nTimerTicks < 3 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_GE(m_frame->m_nTimerTicks, 3);
  EXPECT_EQ(g_log.front(), "timer 1");
  EXPECT_TRUE(m_frame->KillTimer(1));
  // Killing it a second time finds no such timer and reports FALSE.
  EXPECT_FALSE(m_frame->KillTimer(1));
  const int ticks = m_frame->m_nTimerTicks;
  clock.restart();
  while (clock.elapsed() < 60) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  // The 60 ms wait covers about six periods of the 10 ms timer, so one still running would have
  // shown.
  EXPECT_EQ(m_frame->m_nTimerTicks, ticks);
}

TEST_F(ClassLibraryTest, StatusBar_PaneSizedFromItsString_TextReplacedAtOnce) {
  CStatusBar& bar = m_frame->m_wndStatusBar;
  ASSERT_EQ(bar.GetCount(), 1);
  EXPECT_EQ(bar.GetItemID(0), kPaneString);
  EXPECT_EQ(bar.GetPaneText(0), AfxLoadString(kPaneString));
  const int textWidth = WidgetOf(&bar)->fontMetrics().horizontalAdvance(QString::fromStdString(AfxLoadString(kPaneString)));
  EXPECT_GE(bar.GetPaneWidth(0), textWidth);
  // The pane may add a small margin around its text, but no more than 20 pixels.
  EXPECT_LE(bar.GetPaneWidth(0), textWidth + 20);
  EXPECT_TRUE(bar.SetPaneText(0, "Current Frame Rate: 30.0 fps"));
  EXPECT_EQ(bar.GetPaneText(0), "Current Frame Rate: 30.0 fps");
  // With one pane, index 1 is already past the end.
  EXPECT_FALSE(bar.SetPaneText(1, "no such pane"));
}

TEST_F(ClassLibraryTest, Frame_CaptionFromStringAndViewFillsClientArea) {
  EXPECT_EQ(m_frame->m_strCaptionAtCreate, "Test caption");
  EXPECT_EQ(m_frame->GetExStyle() & WS_EX_CLIENTEDGE, WS_EX_CLIENTEDGE);
  auto* main = qobject_cast<QMainWindow*>(WidgetOf(m_frame));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->centralWidget(), WidgetOf(&m_frame->m_wndView));
  EXPECT_EQ(main->statusBar(), WidgetOf(&m_frame->m_wndStatusBar));
  // QWidget::size() leaves out the window decorations, so this compares the size from
  // PreCreateWindow with the widget alone.
  EXPECT_EQ(main->size(), QSize(640, 480));
}

TEST_F(ClassLibraryTest, Frame_WithoutSizingBorder_KeepsSizeButMaximises) {
  QWidget* w = WidgetOf(m_frame);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  w->resize(900, 700);  // what a drag on the border does
  Pump();
  Pump();
  EXPECT_EQ(w->size(), QSize(640, 480));

  w->showMaximized();
  Pump();
  EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
  // The offscreen screen is larger than the frame: maximising really grows
  // it, and the size handler sees the view's new client area.
  Pump();
  EXPECT_GT(w->width(), 640);
  EXPECT_EQ(m_frame->m_nSizeType, static_cast<int>(SIZE_MAXIMIZED));
  // The rectangle was recorded inside OnSize, so equality shows that the view already had its new
  // size when the handler read it.
  EXPECT_EQ(m_frame->m_rcViewAtSize.Width(), WidgetOf(&m_frame->m_wndView)->contentsRect().width());
  EXPECT_GT(m_frame->m_rcViewAtSize.Width(), 600);
}

TEST_F(ClassLibraryTest, CenterWindow_KeepsTheFrameInsideTheWorkArea) {
  QWidget* w = WidgetOf(m_frame);
  // availableGeometry leaves out space reserved by the desktop, such as task bars.
  const QRect work = w->screen()->availableGeometry();
  // Size -> per axis, whether the frame (decorations included) is centred or
  // pushed to the work area's left or top edge: both for one larger than the
  // screen, which so keeps its caption and menu reachable.
  struct Case {
    int cx, cy;
    bool centredX, centredY;
  };
  const Case cases[] = {
      {work.width() / 2, work.height() / 2, true, true},
      {work.width() + 300, work.height() / 2, false, true},
      {work.width() / 2, work.height() + 300, true, false},
      {work.width() + 300, work.height() + 300, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cx) + "x" + std::to_string(c.cy));
    // SWP_NOMOVE makes the two zeros for the position meaningless; only the size is applied.
    m_frame->SetWindowPos(&CWnd::wndNoTopMost, 0, 0, c.cx, c.cy, SWP_NOMOVE);
    m_frame->CenterWindow();
    Pump();
    const QRect frame = w->frameGeometry();
    // With a work area 800 wide, a frame of 400 starts 200 from its left edge. A frame of 1100
    // would start at -150, so it goes to the edge instead.
    EXPECT_EQ(frame.left(), c.centredX ? work.left() + (work.width() - frame.width()) / 2 : work.left());
    EXPECT_EQ(frame.top(), c.centredY ? work.top() + (work.height() - frame.height()) / 2 : work.top());
    // Centring must only move the frame, never shrink it, even when it is larger than the screen.
    EXPECT_EQ(w->size(), QSize(c.cx, c.cy));
  }
}

// The window manager's decorations are told once they are known (the
// offscreen platform has some too); later paints, moves and resizes with the
// same decorations tell nothing, or a frame fitting itself to them would do
// so again at every paint.
TEST_F(ClassLibraryTest, Frame_DecorationsToldOnceKnown_NotAgainWhileTheyStay) {
  QWidget* w = WidgetOf(m_frame);
  QElapsedTimer bound;
  bound.start();
  while (m_frame->m_nDecorationsTold == 0 && bound.elapsed() < 30000) {
    w->update();
    Pump();
  }
  ASSERT_NE(w->frameGeometry(), w->geometry()) << "the test's platform decorates no window";
  EXPECT_EQ(m_frame->m_nDecorationsTold, 1);
  for (int i = 0; i < 3; ++i) {
    m_frame->SetWindowPos(&CWnd::wndNoTopMost, 10 + i, 10, 500 + 10 * i, 400, 0);
    w->repaint();
    Pump();
  }
  EXPECT_EQ(m_frame->m_nDecorationsTold, 1);
}

// Narrower than its menu bar, a frame would hide entries behind Qt's
// extension button: it stays as wide as the whole bar, also after a caption grows.
TEST_F(ClassLibraryTest, Frame_NeverNarrowerThanItsWholeMenuBar) {
  QWidget* w = WidgetOf(m_frame);
  auto* bar = qobject_cast<QMainWindow*>(w)->menuBar();
  // 40 pixels is far less than the menu bar needs, so the width must come out as the bar's size
  // hint.
  m_frame->SetWindowPos(&CWnd::wndNoTopMost, 0, 0, 40, 300, SWP_NOMOVE);
  Pump();
  EXPECT_EQ(w->width(), bar->sizeHint().width());
  const int before = w->width();
  ASSERT_TRUE(Menu()->ModifyMenuW(0, MF_BYPOSITION | MF_STRING, 0, "A much longer first caption"));
  // Asks for the same 40 again: the minimum must follow the longer caption and not the width found
  // before.
  m_frame->SetWindowPos(&CWnd::wndNoTopMost, 0, 0, 40, 300, SWP_NOMOVE);
  Pump();
  EXPECT_GT(w->width(), before);
  EXPECT_EQ(w->width(), bar->sizeHint().width());
  EXPECT_EQ(bar->actions().size(), 3);
}

// A frame's captions are replaced (by the user's language) before it is
// shown: the bar is measured when shown, with the captions it shows, and not
// before (measuring shapes the built-in captions, loading their fonts).
TEST(FrameMenuBar, CaptionsReplacedWhileHidden_MeasuredWhenShown) {
  RegisterTestResources();
  bool deleted = false;
  auto* frame = new CTestFrame(&deleted);
  theTestApp.m_pMainWnd = frame;
  ASSERT_TRUE(frame->LoadFrame(kRes));
  auto* w = qobject_cast<QMainWindow*>(WidgetOf(frame));
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(frame->GetMenu()->ModifyMenuW(0, MF_BYPOSITION | MF_STRING, 0, "A much longer first caption"));
  Pump();
  EXPECT_EQ(w->minimumWidth(), 0);
  frame->ShowWindow(SW_SHOW);
  Pump();
  EXPECT_EQ(w->minimumWidth(), w->menuBar()->sizeHint().width());
  frame->DestroyWindow();
  Pump();
  EXPECT_TRUE(deleted);
  theTestApp.m_pMainWnd = nullptr;
}

TEST_F(ClassLibraryTest, CloseBox_SendsWmClose_FrameDestroyedAndDeleted) {
  const HWND hwnd = m_frame->m_hWnd;
  // No Pump follows: the close box must have run OnClose, destroyed the window and deleted the
  // frame by the time close() returns.
  WidgetOf(m_frame)->close();
  EXPECT_EQ(g_log, std::vector<std::string>{"close"});
  EXPECT_TRUE(m_bDeleted);
  EXPECT_EQ(theTestApp.m_pMainWnd, nullptr);
  EXPECT_EQ(CWnd::FromHandle(hwnd), nullptr);
}

// Needs no fixture, since SetUp insists that LoadFrame succeeds. The second constructor argument
// makes OnCreate return -1; the frame must then delete itself and stop being the application's
// main window.
TEST(FrameCreation, OnCreateFails_LoadFrameFalse_FrameDeletedAndNotMainWindow) {
  RegisterTestResources();
  bool deleted = false;
  auto* frame = new CTestFrame(&deleted, true);
  theTestApp.m_pMainWnd = frame;
  EXPECT_FALSE(frame->LoadFrame(kRes));
  EXPECT_TRUE(deleted);
  EXPECT_EQ(theTestApp.m_pMainWnd, nullptr);
  Pump();
}

TEST(AppExit, OnAppExit_SendsCloseToMainWindow) {
  RegisterTestResources();
  bool deleted = false;
  auto* frame = new CTestFrame(&deleted);
  theTestApp.m_pMainWnd = frame;
  ASSERT_TRUE(frame->LoadFrame(kRes));
  g_log.clear();
  // No table in these tests handles ID_APP_EXIT, so the library's own handler turns it into
  // WM_CLOSE. The frame is gone when SendMessage returns and must not be used after this line.
  frame->SendMessage(WM_COMMAND, ID_APP_EXIT, 0);
  EXPECT_EQ(g_log, std::vector<std::string>{"close"});
  EXPECT_TRUE(deleted);
  Pump();
}

}  // namespace
