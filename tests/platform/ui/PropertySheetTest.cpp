// Dialogs and property sheets from dialog templates on real widgets: data
// exchange both ways, control notifications, radio groups, trackbars with
// buddies, and the modal runner answering for the user.
#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/ui/AfxDlgs.h"
#include "support/GuiTestUtil.h"

using quor::test::ModalRecorder;
using quor::test::Pump;
using quor::test::WidgetOf;

namespace {

constexpr UINT kPageA = 950, kPageB = 951;
// Entries without a number continue from the one before: IDC_F60 is 1039 and IDC_Z1 to IDC_Z4 are
// 1040 to 1043. The message map covers the frequency buttons as an id range, so these must stay
// consecutive.
enum : UINT {
  IDC_SIZE = 1007, IDC_FLIP = 1032, IDC_F50 = 1038, IDC_F60, IDC_Z1, IDC_Z2, IDC_Z3, IDC_Z4,
  IDC_FOLDER = 1004, IDC_BROWSE = 1006, IDC_TRACK_H = 1017, IDC_VALUE_H = 1024, IDC_TRACK_V = 1037,
};

// Registers both page templates under their ids. It has to run before a dialog or sheet built on
// those ids is opened, which is why the fixture calls it in SetUp().
void RegisterTemplates() {
  DialogTemplate a;
  a.caption = "基本设置";
  a.cx = 248;
  a.cy = 154;
  a.fontFace = "宋体";
  a.fontPointSize = 9;
  // WS_GROUP on IDC_F50 and IDC_Z1 starts a new radio group at each. Without it on IDC_Z1 the zoom
  // buttons would join the frequency group, and a click in one would clear the other. The size
  // list has three entries, so its valid indexes are 0 to 2.
  a.controls = {
      {IDC_STATIC, DlgControl::Static, "输出大小", 5, 6, 64, 8, 0, {}},
      {IDC_SIZE, DlgControl::ComboBox, "", 5, 16, 61, 123, CBS_DROPDOWNLIST | WS_VSCROLL, {"160x120", "176x144", "320x240"}},
      {IDC_FLIP, DlgControl::CheckBox, "水平翻转", 107, 28, 48, 10, WS_TABSTOP, {}},
      {IDC_STATIC, DlgControl::GroupBox, "抗闪烁", 175, 16, 59, 41, 0, {}},
      {IDC_F50, DlgControl::RadioButton, "50 Hz", 181, 28, 36, 10, WS_GROUP, {}},
      {IDC_F60, DlgControl::RadioButton, "60 Hz", 181, 42, 36, 10, 0, {}},
      {IDC_STATIC, DlgControl::GroupBox, "放大", 101, 65, 59, 41, 0, {}},
      {IDC_Z1, DlgControl::RadioButton, "1x", 107, 77, 24, 10, WS_GROUP, {}},
      {IDC_Z2, DlgControl::RadioButton, "2x", 135, 77, 24, 10, 0, {}},
      {IDC_Z3, DlgControl::RadioButton, "3x", 107, 91, 24, 10, 0, {}},
      {IDC_Z4, DlgControl::RadioButton, "4x", 135, 91, 24, 10, 0, {}},
      {IDC_FOLDER, DlgControl::Edit, "", 5, 121, 194, 13, ES_READONLY | ES_AUTOHSCROLL, {}},
      {IDC_BROWSE, DlgControl::PushButton, "...", 204, 121, 20, 13, 0, {}},
  };
  AfxRegisterDialog(kPageA, a);
  DialogTemplate b;
  b.caption = "Video Setting";
  b.cx = 247;
  b.cy = 161;
  b.controls = {
      {IDC_TRACK_H, DlgControl::Trackbar, "", 61, 7, 127, 10, TBS_NOTICKS | WS_TABSTOP, {}},
      {IDC_VALUE_H, DlgControl::Edit, "", 198, 5, 28, 12, ES_READONLY, {}},
      {IDC_TRACK_V, DlgControl::Trackbar, "", 16, 48, 28, 89, TBS_VERT | TBS_BOTH, {}},
  };
  AfxRegisterDialog(kPageB, b);
}

// Shared log that the page handlers append to. Tests compare it as a whole, so both the order and
// any extra notification matter; SetUp() empties it between tests.
std::vector<std::string> g_events;

class CPageA : public CPropertyPage {
 public:
  CPageA() : CPropertyPage(kPageA) {}
  // Starting values are zero-based indexes: the second size, the second frequency button (60 Hz)
  // and the first zoom button.
  int m_nSize = 1, m_nFrequency = 1, m_nZoom = 0;
  CString m_strFolder = "/pictures/";
  CButton m_btnFlip;
  CComboBox m_cbSize;
  int m_nOk = 0, m_nCancel = 0;

 protected:
  // Runs in both directions, with `pDX` saying whether members go to controls or controls to
  // members. The DDX_Control lines tie `m_cbSize` and `m_btnFlip` to their windows, which the
  // handlers below need. Each DDX_Radio names the first button of its group and exchanges the
  // index within that group.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_CBIndex(pDX, IDC_SIZE, m_nSize);
    DDX_Control(pDX, IDC_SIZE, m_cbSize);
    DDX_Text(pDX, IDC_FOLDER, m_strFolder);
    DDX_Control(pDX, IDC_FLIP, m_btnFlip);
    DDX_Radio(pDX, IDC_F50, m_nFrequency);
    DDX_Radio(pDX, IDC_Z1, m_nZoom);
  }
  // Copies the controls into the members before the base class runs, so the members are current
  // once OK has been handled.
  void OnOK() override {
    UpdateData(TRUE);
    ++m_nOk;
    CPropertyPage::OnOK();
  }
  void OnCancel() override {
    ++m_nCancel;
    CPropertyPage::OnCancel();
  }
  void OnBrowse() { g_events.push_back("browse"); }
  // Logs the state after the click has toggled the box, so the first click on a cleared box gives
  // "flip on".
  void OnFlip() { g_events.push_back(std::string("flip ") + (m_btnFlip.GetCheck() == BST_CHECKED ? "on" : "off")); }
  // One handler serves the whole id range, and `id` tells which button was clicked.
  void OnFrequency(UINT id) { g_events.push_back("frequency " + std::to_string(id)); }
  void OnSizeChange() { g_events.push_back("size " + std::to_string(m_cbSize.GetCurSel())); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPageA, CPropertyPage)
  ON_BN_CLICKED(IDC_BROWSE, &CPageA::OnBrowse)
  ON_BN_CLICKED(IDC_FLIP, &CPageA::OnFlip)
  ON_CONTROL_RANGE(BN_CLICKED, IDC_F50, IDC_F60, &CPageA::OnFrequency)
  ON_CBN_SELCHANGE(IDC_SIZE, &CPageA::OnSizeChange)
END_MESSAGE_MAP()

class CPageB : public CPropertyPage {
 public:
  CPageB() : CPropertyPage(kPageB) {}
  CSliderCtrl m_slH, m_slV;
  int m_nOk = 0, m_nCancel = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, IDC_TRACK_H, m_slH);
    DDX_Control(pDX, IDC_TRACK_V, m_slV);
  }
  BOOL OnInitDialog() override {
    // The base call comes first because it runs the data exchange that attaches `m_slH` and
    // `m_slV`; before that they have no window to send messages to.
    CPropertyPage::OnInitDialog();
    // FALSE asks for the buddy to be placed right of a horizontal trackbar, or below a vertical
    // one.
    m_slH.SendMessage(TBM_SETBUDDY, FALSE, reinterpret_cast<LPARAM>(GetDlgItem(IDC_VALUE_H)->m_hWnd));
    m_slH.SetRange(-10, 10, TRUE);
    m_slH.SetPageSize(4);
    // The range is set first, so that 3 is judged against -10 to 10. The vertical trackbar gets no
    // position and stays at its minimum, 0.
    m_slH.SetPos(3);
    m_slV.SetRange(0, 24, TRUE);
    m_slV.SetPageSize(4);
    return TRUE;
  }
  void OnOK() override { ++m_nOk; }
  void OnCancel() override { ++m_nCancel; }
  // `bar` is really the trackbar that sent the message, so the position is asked for with
  // TBM_GETPOS and not through scroll bar calls. The handler itself writes the position into the
  // buddy edit.
  void OnHScroll(UINT code, UINT, CScrollBar* bar) {
    const int pos = static_cast<int>(bar->SendMessage(TBM_GETPOS));
    GetDlgItem(IDC_VALUE_H)->SetWindowText(std::to_string(pos));
    g_events.push_back("h " + std::to_string(code) + " " + std::to_string(pos));
  }
  void OnVScroll(UINT code, UINT, CScrollBar* bar) {
    g_events.push_back("v " + std::to_string(code) + " " + std::to_string(bar->SendMessage(TBM_GETPOS)));
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPageB, CPropertyPage)
  ON_WM_HSCROLL()
  ON_WM_VSCROLL()
END_MESSAGE_MAP()

class CTestSheet : public CPropertySheet {
 public:
  // The pages are members of the sheet, so they are constructed before this body runs and live as
  // long as the sheet that points to them. The two flag changes drop the Apply and Help buttons,
  // leaving OK and Cancel.
  CTestSheet() : CPropertySheet("Config") {
    AddPage(&m_pageA);
    AddPage(&m_pageB);
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
    m_psh.dwFlags &= ~PSH_HASHELP;
  }
  CPageA m_pageA;
  CPageB m_pageB;
};

// Goes from control id to window object to Qt widget. The cast gives null when the widget behind
// the id is of another class.
template <class W>
W* Control(CWnd* dlg, UINT id) {
  return qobject_cast<W*>(WidgetOf(dlg->GetDlgItem(static_cast<int>(id))));
}

class PropertySheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTemplates();
    g_events.clear();
  }
};

TEST_F(PropertySheetTest, ControlsLoadedFromMembers_UserChangesReadBackOnOk) {
  CTestSheet sheet;
  ModalRecorder runner;
  runner.onRequest = [&](ModalRequest& r) -> INT_PTR {
    EXPECT_EQ(r.kind, ModalKind::PropertySheet);
    EXPECT_EQ(r.caption, "Config");
    EXPECT_EQ(r.pDialog, &sheet);
    CPageA& a = sheet.m_pageA;
    // Loaded from the members.
    EXPECT_EQ(Control<QComboBox>(&a, IDC_SIZE)->currentIndex(), 1);
    EXPECT_TRUE(Control<QRadioButton>(&a, IDC_F60)->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(&a, IDC_F50)->isChecked());
    EXPECT_TRUE(Control<QRadioButton>(&a, IDC_Z1)->isChecked());
    EXPECT_EQ(Control<QLineEdit>(&a, IDC_FOLDER)->text(), QStringLiteral("/pictures/"));
    EXPECT_TRUE(Control<QLineEdit>(&a, IDC_FOLDER)->isReadOnly());
    // The user changes them, then presses OK.
    Control<QComboBox>(&a, IDC_SIZE)->setCurrentIndex(2);
    Control<QRadioButton>(&a, IDC_F50)->click();
    Control<QRadioButton>(&a, IDC_Z3)->click();
    // Presses OK while the runner is still active. The IDOK returned next does not press it again:
    // `m_nOk` ends at 1, not 2.
    sheet.PressButton(PSBTN_OK);
    return IDOK;
  };
  EXPECT_EQ(sheet.DoModal(), IDOK);
  // The new indexes follow the user's choices: size 1 becomes 2, frequency 1 becomes 0 for
  // IDC_F50, and zoom 0 becomes 2 for IDC_Z3, the third button of its group.
  EXPECT_EQ(sheet.m_pageA.m_nSize, 2);
  EXPECT_EQ(sheet.m_pageA.m_nFrequency, 0);  // the other group did not change it
  EXPECT_EQ(sheet.m_pageA.m_nZoom, 2);
  EXPECT_EQ(sheet.m_pageA.m_nOk, 1);
  // The second tab was never shown: its page has no window and gets no OK.
  EXPECT_EQ(sheet.m_pageB.m_nOk, 0);
  EXPECT_EQ(sheet.m_pageA.m_hWnd, nullptr);  // gone with the sheet
}

TEST_F(PropertySheetTest, RunnerAnsweringCancel_CreatedPagesReset) {
  CTestSheet sheet;
  ModalRecorder runner(IDCANCEL);
  runner.onRequest = [&](ModalRequest&) -> INT_PTR {
    Control<QComboBox>(&sheet.m_pageA, IDC_SIZE)->setCurrentIndex(0);
    Control<QRadioButton>(&sheet.m_pageA, IDC_Z4)->click();
    EXPECT_EQ(sheet.m_pageA.m_nZoom, 0);  // members change only on data exchange
    sheet.SetActivePage(1);  // leaving a page reads its controls; the second page is made
    return IDCANCEL;         // only names the button: the sheet presses it
  };
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  // These values were read when the first page was left, before Cancel, and Cancel does not put
  // the old ones back. IDC_Z4 is the fourth button, hence 3.
  EXPECT_EQ(sheet.m_pageA.m_nSize, 0);
  EXPECT_EQ(sheet.m_pageA.m_nZoom, 3);
  EXPECT_EQ(sheet.m_pageA.m_nCancel, 1);
  // SetActivePage(1) created the second page, so it is told about the cancel as well.
  EXPECT_EQ(sheet.m_pageB.m_nCancel, 1);
  EXPECT_EQ(sheet.m_pageA.m_nOk, 0);
}

TEST_F(PropertySheetTest, OutOfRangeValues_NothingSelected_OkStoresMinusOne) {
  CTestSheet sheet;
  sheet.m_pageA.m_nSize = 13;       // beyond the list
  sheet.m_pageA.m_nFrequency = 5;   // beyond the group
  ModalRecorder runner(IDOK);
  runner.onRequest = [&](ModalRequest&) -> INT_PTR {
    EXPECT_EQ(Control<QComboBox>(&sheet.m_pageA, IDC_SIZE)->currentIndex(), -1);
    EXPECT_FALSE(Control<QRadioButton>(&sheet.m_pageA, IDC_F50)->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(&sheet.m_pageA, IDC_F60)->isChecked());
    // The answer alone makes the sheet press OK, so `m_nOk` becomes 1 without a PressButton()
    // call.
    return IDOK;
  };
  EXPECT_EQ(sheet.DoModal(), IDOK);
  // With nothing selected the exchange stores -1, so the original 13 and 5 are not preserved by an
  // OK.
  EXPECT_EQ(sheet.m_pageA.m_nSize, -1);
  EXPECT_EQ(sheet.m_pageA.m_nFrequency, -1);
  EXPECT_EQ(sheet.m_pageA.m_nOk, 1);
}

TEST_F(PropertySheetTest, Notifications_ClicksAndUserChoicesReachTheTable) {
  CTestSheet sheet;
  ModalRecorder runner;
  runner.onRequest = [&](ModalRequest&) -> INT_PTR {
    CPageA& a = sheet.m_pageA;
    Control<QPushButton>(&a, IDC_BROWSE)->click();
    Control<QAbstractButton>(&a, IDC_FLIP)->click();
    Control<QRadioButton>(&a, IDC_F50)->click();
    a.m_cbSize.SetCurSel(0);  // the program's own change: no notification
    auto* combo = Control<QComboBox>(&a, IDC_SIZE);
    // The index has to be set before the signal, because the handler logs what GetCurSel() returns
    // at that moment. Setting it sends no notification of its own.
    combo->setCurrentIndex(2);
    emit combo->activated(2);  // what the user's choice in the list does
    return IDCANCEL;
  };
  sheet.DoModal();
  // Four entries for four user actions. Choosing 50 Hz also clears 60 Hz, but that adds no second
  // frequency entry.
  EXPECT_EQ(g_events, (std::vector<std::string>{"browse", "flip on", "frequency 1038", "size 2"}));
}

TEST_F(PropertySheetTest, Trackbars_RangesBuddyAndScrollMessages) {
  CTestSheet sheet;
  ModalRecorder runner;
  runner.onRequest = [&](ModalRequest&) -> INT_PTR {
    // Creates the second page; until then its trackbars have no windows and OnInitDialog() has not
    // set their ranges.
    sheet.SetActivePage(1);
    CPageB& b = sheet.m_pageB;
    EXPECT_EQ(b.m_slH.GetRangeMin(), -10);
    EXPECT_EQ(b.m_slH.GetRangeMax(), 10);
    EXPECT_EQ(b.m_slH.GetPageSize(), 4);
    EXPECT_EQ(b.m_slH.GetPos(), 3);
    // The buddy sits right of the trackbar and is what TBM_GETBUDDY names.
    CWnd* buddy = b.m_slH.GetBuddy(FALSE);
    EXPECT_EQ(buddy, b.GetDlgItem(IDC_VALUE_H));
    if (buddy != nullptr) {
      // Both positions are relative to the parent widget, so they can be compared directly when
      // trackbar and buddy share a parent.
      EXPECT_GT(WidgetOf(buddy)->x(), WidgetOf(&b.m_slH)->geometry().right());
    }
    auto* h = qobject_cast<QSlider*>(WidgetOf(&b.m_slH));
    h->triggerAction(QAbstractSlider::SliderPageStepAdd);  // Page Down
    h->triggerAction(QAbstractSlider::SliderSingleStepSub);  // an arrow key
    auto* v = qobject_cast<QSlider*>(WidgetOf(&b.m_slV));
    EXPECT_TRUE(v->invertedAppearance());  // minimum at the top
    v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // The edit shows 6 because OnHScroll() wrote it there after the last move.
    EXPECT_EQ(Control<QLineEdit>(&b, IDC_VALUE_H)->text(), QStringLiteral("6"));
    return IDOK;
  };
  sheet.DoModal();
  // Horizontal: 3 plus a page of 4 is 7 with code 3 (page down), then one line back is 6 with code
  // 0 (line up). Vertical: 0 plus 4 is 4. The SetPos(3) in OnInitDialog() is missing from the log
  // because a position set by the program sends no scroll message.
  EXPECT_EQ(g_events, (std::vector<std::string>{"h 3 7", "h 0 6", "v 3 4"}));
}

TEST_F(PropertySheetTest, DefaultRunner_RealSheetWithOkAndCancelOnly) {
  CTestSheet sheet;
  // The flag is what makes `pszTitle` replace the template's caption on the tab. The second page
  // has no such flag and shows its caption, "Video Setting".
  sheet.m_pageA.m_psp.dwFlags |= PSP_USETITLE;
  sheet.m_pageA.m_psp.pszTitle = "Basic";
  QStringList tabs;
  int buttons = 0;
  // No ModalRecorder exists here, so DoModal() blocks in a real event loop. The timer must be
  // queued beforehand; it fires inside that loop, inspects the sheet and clicks OK so that
  // DoModal() can return.
  QTimer::singleShot(0, [&] {
    auto* dlg = QApplication::activeModalWidget();
    ASSERT_NE(dlg, nullptr);
    auto* tw = dlg->findChild<QTabWidget*>();
    for (int i = 0; i < tw->count(); ++i) tabs << tw->tabText(i);
    auto* box = dlg->findChild<QDialogButtonBox*>();
    buttons = static_cast<int>(box->buttons().size());
    box->button(QDialogButtonBox::Ok)->click();
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(tabs, (QStringList{QStringLiteral("Basic"), QStringLiteral("Video Setting")}));
  EXPECT_EQ(buttons, 2);
  EXPECT_EQ(sheet.m_pageA.m_nOk, 1);
}

// A plain dialog: Esc and the close box end in OnCancel; OK reads the controls.
class CTestDialog : public CDialog {
 public:
  // Reuses the first page's template as a plain dialog. Only the size list is exchanged; the other
  // controls exist but are tied to no member.
  CTestDialog() : CDialog(kPageA) {}
  int m_nSize = 0;
  bool m_bCancelled = false;

 protected:
  void DoDataExchange(CDataExchange* pDX) override { DDX_CBIndex(pDX, IDC_SIZE, m_nSize); }
  void OnCancel() override {
    m_bCancelled = true;
    CDialog::OnCancel();
  }
};

TEST_F(PropertySheetTest, Dialog_EscAndCloseBoxCancel_OkReadsControls) {
  for (int how = 0; how < 3; ++how) {
    CTestDialog dlg;
    ModalRecorder runner;
    runner.onRequest = [&](ModalRequest& r) -> INT_PTR {
      EXPECT_EQ(r.kind, ModalKind::Dialog);
      auto* w = qobject_cast<QDialog*>(WidgetOf(&dlg));
      Control<QComboBox>(&dlg, IDC_SIZE)->setCurrentIndex(2);
      if (how == 0) w->reject();  // Esc
      if (how == 1) w->close();   // the close box
      // The template has no OK button to click, so the command is sent to the dialog directly.
      if (how == 2) dlg.SendMessage(WM_COMMAND, IDOK, 0);
      // Returned in all three passes. When OK has already ended the dialog, DoModal() still gives
      // IDOK, so this answer does not override the earlier result.
      return IDCANCEL;
    };
    const INT_PTR result = dlg.DoModal();
    EXPECT_EQ(result, how == 2 ? IDOK : IDCANCEL) << how;
    EXPECT_EQ(dlg.m_bCancelled, how != 2) << how;
    // The list was set to 2 in every pass, but the member changes only with OK; after a cancel it
    // keeps its initial 0.
    EXPECT_EQ(dlg.m_nSize, how == 2 ? 2 : 0) << how;
  }
  Pump();
}


// Dialogs and sheets open centred over the window they belong to, kept inside
// the screen's work area when that window is near its edge.
TEST_F(PropertySheetTest, DialogAndSheet_CentredOverTheirOwner_InsideTheWorkArea) {
  struct Case {
    const char* what;
    QRect owner;
  };
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect work = screen->availableGeometry();
  for (const Case& c : {Case{"in the middle", QRect(work.x() + 90, work.y() + 70, 560, 420)},
                        Case{"past the bottom right", QRect(work.right() - 150, work.bottom() - 100, 500, 400)}}) {
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, "", "owner", WS_OVERLAPPED, c.owner.x(), c.owner.y(), c.owner.width(),
                               c.owner.height(), nullptr, nullptr));
    owner.ShowWindow(SW_SHOW);
    Pump();
    CWinThread* thread = AfxGetThread();
    ASSERT_NE(thread, nullptr);
    thread->m_pMainWnd = &owner;  // the window a dialog is made over
    const QRect ownerFrame = WidgetOf(&owner)->frameGeometry();
    const auto check = [&](CWnd* dlg, const char* kind) {
      SCOPED_TRACE(std::string(c.what) + ", " + kind);
      // Shown, as exec shows it: its decorations count.
      WidgetOf(dlg)->show();
      Pump();
      const QRect r = WidgetOf(dlg)->frameGeometry();
      ASSERT_GT(r.width(), 50);
      EXPECT_TRUE(work.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
      // As near the owner's centre as the work area lets it be.
      const int x = std::clamp(ownerFrame.x() + (ownerFrame.width() - r.width()) / 2, work.x(),
                               work.x() + work.width() - r.width());
      const int y = std::clamp(ownerFrame.y() + (ownerFrame.height() - r.height()) / 2, work.y(),
                               work.y() + work.height() - r.height());
      EXPECT_NEAR(r.x(), x, 1);
      EXPECT_NEAR(r.y(), y, 1);
    };
    const auto opened = [&](auto& dlg, const char* kind) {
      ModalRecorder runner(IDCANCEL);
      runner.onRequest = [&](ModalRequest&) -> INT_PTR {
        check(&dlg, kind);
        return IDCANCEL;
      };
      dlg.DoModal();
    };
    {
      CTestDialog dlg;
      opened(dlg, "dialog");
    }
    {
      CTestSheet sheet;
      opened(sheet, "sheet");
    }
    thread->m_pMainWnd = nullptr;
    owner.DestroyWindow();
  }
  Pump();
}

}  // namespace
