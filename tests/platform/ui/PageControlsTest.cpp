// What the settings pages need of the class library beyond PropertySheetTest:
// check boxes through DDX_Check, labels that grow instead of clipping, and
// the folder chooser, answered by a test runner and once shown for real.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/ui/AfxDlgs.h"
#include "platform/ui/AfxFolderDlg.h"
#include "support/GuiTestUtil.h"
#include "support/TestDirs.h"

using quor::test::ModalRecorder;
using quor::test::WidgetOf;

namespace {

constexpr UINT kDialog = 960;
enum : UINT { IDC_CHECK = 1032, IDC_LABEL = 1044, IDC_NEXT = 1045, IDC_FLIP = 1046, IDC_RADIO = 1047, IDC_FLIP_GROUP = 1048, IDC_SIDE_GROUP = 1049 };

void RegisterTemplate() {
  DialogTemplate d;
  d.caption = "Checks";
  d.cx = 300;
  d.cy = 80;
  d.controls = {
      {IDC_CHECK, DlgControl::CheckBox, "Vertical", 10, 10, 48, 10, WS_TABSTOP, {}},
      // Far too narrow for their texts: the first must grow leftwards and
      // still end at x 150, the second rightwards from x 160.
      {IDC_LABEL, DlgControl::Static, "Backlight compensation", 130, 30, 20, 8, SS_RIGHT, {}},
      {IDC_NEXT, DlgControl::Static, "Gamma", 160, 30, 8, 8, 0, {}},
      // The Russian flip captions, in boxes the English ones fill; the
      // check box inside a group, the radio button below it.
      {IDC_FLIP, DlgControl::CheckBox, "По горизонтали", 10, 44, 40, 10, WS_TABSTOP, {}},
      {IDC_RADIO, DlgControl::RadioButton, "По вертикали", 10, 62, 36, 10, WS_TABSTOP | WS_GROUP, {}},
      // After its check box in the template: it must still grow around it.
      {IDC_FLIP_GROUP, DlgControl::GroupBox, "Отражение", 5, 36, 50, 22, 0, {}},
      // A group beside it, which it must not grow over.
      {IDC_SIDE_GROUP, DlgControl::GroupBox, "Side", 150, 36, 40, 22, 0, {}},
  };
  AfxRegisterDialog(kDialog, d);
}

class CCheckDialog : public CDialog {
 public:
  CCheckDialog() : CDialog(kDialog) {}
  int m_bChecked = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override { DDX_Check(pDX, IDC_CHECK, m_bChecked); }
};

TEST(DDXCheck, LoadsTheBoxAndReadsTheUsersClickOnOk) {
  RegisterTemplate();
  // member before -> the user's clicks -> member after OK
  const struct {
    int before;
    int clicks;
    int after;
  } cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 2, 1}};
  for (const auto& c : cases) {
    CCheckDialog dlg;
    dlg.m_bChecked = c.before;
    ModalRecorder runner;
    bool shown = false;
    runner.onRequest = [&](ModalRequest&) -> INT_PTR {
      auto* box = qobject_cast<QAbstractButton*>(WidgetOf(dlg.GetDlgItem(IDC_CHECK)));
      shown = box->isChecked();
      for (int i = 0; i < c.clicks; ++i) box->click();
      dlg.SendMessage(WM_COMMAND, IDOK, 0);
      return IDOK;
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(shown, c.before != 0) << c.before;
    EXPECT_EQ(dlg.m_bChecked, c.after) << c.before << " " << c.clicks;
  }
}

TEST(DialogLabels, TooNarrowLabelGrows_RightAlignedKeepsItsRightEdge) {
  RegisterTemplate();
  CCheckDialog dlg;
  ModalRecorder runner(IDCANCEL);
  runner.onRequest = [&](ModalRequest&) -> INT_PTR {
    for (UINT id : {IDC_LABEL, IDC_NEXT}) {
      auto* label = qobject_cast<QLabel*>(WidgetOf(dlg.GetDlgItem(static_cast<int>(id))));
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << id;
    }
    auto* right = qobject_cast<QLabel*>(WidgetOf(dlg.GetDlgItem(IDC_LABEL)));
    const int rightEdge = right->geometry().right();
    auto* left = qobject_cast<QLabel*>(WidgetOf(dlg.GetDlgItem(IDC_NEXT)));
    const int leftEdge = left->x();
    // A longer text set later (a translation) grows the label the same way.
    dlg.GetDlgItem(IDC_LABEL)->SetWindowText("Gegenlichtkompensation");
    dlg.GetDlgItem(IDC_NEXT)->SetWindowText("Gammakorrektur");
    EXPECT_EQ(right->geometry().right(), rightEdge);
    EXPECT_EQ(left->x(), leftEdge);
    EXPECT_GE(right->width(), right->fontMetrics().horizontalAdvance(right->text()));
    EXPECT_GE(left->width(), left->fontMetrics().horizontalAdvance(left->text()));
    return IDCANCEL;
  };
  dlg.DoModal();
  EXPECT_EQ(runner.requests.size(), 1u);
}

TEST(DialogLabels, TooNarrowCheckBoxAndRadioButtonGrow_TheirGroupBoxWithThemUpToTheNextGroup) {
  RegisterTemplate();
  CCheckDialog dlg;
  ModalRecorder runner(IDCANCEL);
  runner.onRequest = [&](ModalRequest&) -> INT_PTR {
    QWidget* group = WidgetOf(dlg.GetDlgItem(IDC_FLIP_GROUP));
    QWidget* side = WidgetOf(dlg.GetDlgItem(IDC_SIDE_GROUP));
    QWidget* flip = WidgetOf(dlg.GetDlgItem(IDC_FLIP));
    QWidget* radio = WidgetOf(dlg.GetDlgItem(IDC_RADIO));
    for (QWidget* w : {flip, radio}) EXPECT_GE(w->width(), w->sizeHint().width()) << w->width();
    // The template's right margin (5 dialog units) stays between the text and the frame.
    EXPECT_GT(group->geometry().right(), flip->geometry().right() + 3);
    const QRect groupAtStart = group->geometry();
    const QPoint flipAt = flip->pos(), radioAt = radio->pos();

    // A longer caption set later (a translation) grows them again, from the same place;
    // the radio button, below the group, leaves it alone.
    const char* longer = "Отражение по горизонтали и по вертикали";
    dlg.GetDlgItem(IDC_RADIO)->SetWindowText(longer);
    EXPECT_GE(radio->width(), radio->sizeHint().width());
    EXPECT_EQ(radio->pos(), radioAt);
    EXPECT_EQ(group->geometry(), groupAtStart);
    // The check box's group grows with it, but stops short of the group beside it.
    dlg.GetDlgItem(IDC_FLIP)->SetWindowText(longer);
    EXPECT_GE(flip->width(), flip->sizeHint().width());
    EXPECT_EQ(flip->pos(), flipAt);
    EXPECT_GT(flip->geometry().right(), side->x());
    EXPECT_LT(group->geometry().right(), side->x());
    EXPECT_GE(group->geometry().right(), side->x() - 2);
    EXPECT_EQ(group->geometry().topLeft(), groupAtStart.topLeft());
    EXPECT_EQ(group->height(), groupAtStart.height());
    return IDCANCEL;
  };
  dlg.DoModal();
  EXPECT_EQ(runner.requests.size(), 1u);
}

TEST(AfxBrowseForFolder, ThroughRunner_StartFolderInChosenFolderOutInOneSpelling) {
  // runner's answer and path -> result and the path the caller gets
  const struct {
    INT_PTR answer;
    std::string chosen;
    INT_PTR result;
    std::string path;
  } cases[] = {
      {IDOK, "/pictures/album", IDOK, "/pictures/album"},
      {IDOK, "/pictures/album/", IDOK, "/pictures/album"},
      {IDOK, "/pictures//x/../album", IDOK, "/pictures/album"},
      {IDOK, "/", IDOK, "/"},
      {IDOK, "", IDCANCEL, "/start/here/"},
      {IDCANCEL, "/pictures/album", IDCANCEL, "/start/here/"},
  };
  for (const auto& c : cases) {
    ModalRecorder runner;
    runner.onRequest = [&](ModalRequest& r) -> INT_PTR {
      EXPECT_EQ(r.kind, ModalKind::FolderDialog);
      EXPECT_EQ(r.path, "/start/here/");
      r.path = c.chosen;
      return c.answer;
    };
    std::string path = "/start/here/";
    EXPECT_EQ(AfxBrowseForFolder(nullptr, "", BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, path), c.result) << c.chosen;
    EXPECT_EQ(path, c.path) << c.chosen;
  }
}

TEST(AfxBrowseForFolder, DefaultRunner_QtChooserForFoldersWithNewFolderButton) {
  const std::filesystem::path root = quor::test::FreshDir("folders");
  std::filesystem::create_directories(root / "album");
  // flags -> new-folder button offered (the chooser is not read-only)
  const struct {
    UINT flags;
    bool newFolder;
  } cases[] = {{BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, true},
               {BIF_RETURNONLYFSDIRS, false},
               {BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON, false}};
  for (const auto& c : cases) {
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool dirsOnly = false, readOnly = true;
    QString start;
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      mode = dlg->fileMode();
      dirsOnly = dlg->testOption(QFileDialog::ShowDirsOnly);
      readOnly = dlg->testOption(QFileDialog::ReadOnly);
      start = dlg->directory().absolutePath();
      dlg->selectFile(QString::fromStdString((root / "album").string()));
      static_cast<QDialog*>(dlg)->accept();
    });
    // A starting folder that is gone opens at the nearest one above it.
    std::string path = (root / "gone" / "deeper").string() + "/";
    EXPECT_EQ(AfxBrowseForFolder(nullptr, "Album", c.flags, path), IDOK);
    EXPECT_EQ(path, (root / "album").string());
    EXPECT_EQ(mode, QFileDialog::Directory);
    EXPECT_TRUE(dirsOnly);
    EXPECT_EQ(readOnly, !c.newFolder) << c.flags;
    EXPECT_EQ(start.toStdString(), root.string());
  }
}

// A sheet of two pages for the keyboard: page 1 a list and a check box, page 2 a trackbar.
constexpr UINT kPage1 = 961, kPage2 = 962;
enum : UINT { IDC_LIST = 1007, IDC_TRACK = 1017 };

class CKeyPage : public CPropertyPage {
 public:
  explicit CKeyPage(UINT id) : CPropertyPage(id) {}
};

class CKeySheet : public CPropertySheet {
 public:
  CKeySheet() : CPropertySheet("Keys"), m_page1(kPage1), m_page2(kPage2) {
    AddPage(&m_page1);
    AddPage(&m_page2);
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
  }
  CKeyPage m_page1, m_page2;
};

TEST(PropertySheetKeyboard, FirstControlFocused_ButtonsAfterThePage_CtrlTabChangesPagesFromAnyControl) {
  DialogTemplate p1;
  p1.caption = "One";
  p1.cx = 120;
  p1.cy = 60;
  p1.controls = {{IDC_LABEL, DlgControl::Static, "Size", 5, 6, 60, 8, 0, {}},
                 {IDC_LIST, DlgControl::ComboBox, "", 5, 16, 60, 80, CBS_DROPDOWNLIST | WS_TABSTOP, {"a", "b"}},
                 {IDC_CHECK, DlgControl::CheckBox, "Flip", 5, 34, 48, 10, WS_TABSTOP, {}}};
  AfxRegisterDialog(kPage1, p1);
  DialogTemplate p2;
  p2.caption = "Two";
  p2.cx = 120;
  p2.cy = 60;
  p2.controls = {{IDC_LABEL, DlgControl::Static, "Brightness", 5, 6, 40, 8, SS_RIGHT, {}},
                 {IDC_TRACK, DlgControl::Trackbar, "", 50, 6, 60, 10, TBS_NOTICKS | WS_TABSTOP, {}}};
  AfxRegisterDialog(kPage2, p2);

  CKeySheet sheet;
  ModalRecorder runner(IDCANCEL);
  runner.onRequest = [&](ModalRequest&) -> INT_PTR {
    QWidget* w = WidgetOf(&sheet);
    QWidget* list = WidgetOf(sheet.m_page1.GetDlgItem(IDC_LIST));
    EXPECT_EQ(w->focusWidget(), list);
    // Tab order: the page's controls, then OK and Cancel.
    std::vector<QWidget*> chain;
    for (QWidget* c = list; chain.size() < 64; c = c->nextInFocusChain()) {
      if (c == w) break;
      if ((c->focusPolicy() & Qt::TabFocus) != 0) chain.push_back(c);
    }
    auto* box = w->findChild<QDialogButtonBox*>();
    const auto at = [&](QWidget* x) { return std::find(chain.begin(), chain.end(), x) - chain.begin(); };
    EXPECT_LT(at(WidgetOf(sheet.m_page1.GetDlgItem(IDC_CHECK))), at(box->button(QDialogButtonBox::Ok)));
    EXPECT_LT(at(box->button(QDialogButtonBox::Ok)), at(box->button(QDialogButtonBox::Cancel)));
    EXPECT_LT(at(box->button(QDialogButtonBox::Cancel)), static_cast<long>(chain.size()));
    // Ctrl+Tab, wherever the keyboard is: the next page, its first control focused.
    QShortcut* next = nullptr;
    for (QShortcut* sc : w->findChildren<QShortcut*>())
      if (sc->key() == QKeySequence(Qt::CTRL | Qt::Key_Tab)) next = sc;
    EXPECT_NE(next, nullptr);
    if (next == nullptr) return IDCANCEL;
    EXPECT_EQ(next->context(), Qt::WidgetWithChildrenShortcut);
    emit next->activated();
    EXPECT_EQ(w->findChild<QTabWidget*>()->currentIndex(), 1);
    EXPECT_EQ(sheet.GetActivePage(), &sheet.m_page2);
    EXPECT_EQ(w->focusWidget(), qobject_cast<QSlider*>(WidgetOf(sheet.m_page2.GetDlgItem(IDC_TRACK))));
    emit next->activated();  // and round again
    EXPECT_EQ(w->findChild<QTabWidget*>()->currentIndex(), 0);
    return IDCANCEL;
  };
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_EQ(runner.requests.size(), 1u);
}

}  // namespace

// A sheet is laid out for its largest page from the start: showing a taller,
// wider page for the first time must not make the sheet grow under the mouse.
namespace {

constexpr UINT kShortPage = 963, kTallPage = 964;

class CGrowSheet : public CPropertySheet {
 public:
  CGrowSheet() : CPropertySheet("Grow"), m_short(kShortPage), m_tall(kTallPage) {
    AddPage(&m_short);
    AddPage(&m_tall);
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
  }
  CKeyPage m_short, m_tall;
};

}  // namespace

TEST(PropertySheetLayout, SizedForTheLargestPageBeforeItIsShown) {
  DialogTemplate shortPage;
  shortPage.caption = "Short";
  shortPage.cx = 100;
  shortPage.cy = 40;
  shortPage.controls = {{IDC_CHECK, DlgControl::CheckBox, "Flip", 5, 6, 48, 10, WS_TABSTOP, {}}};
  AfxRegisterDialog(kShortPage, shortPage);
  DialogTemplate tallPage;
  tallPage.caption = "Tall";
  tallPage.cx = 220;
  tallPage.cy = 170;
  tallPage.controls = {{IDC_TRACK, DlgControl::Trackbar, "", 5, 150, 200, 10, TBS_NOTICKS | WS_TABSTOP, {}}};
  AfxRegisterDialog(kTallPage, tallPage);

  // The sheet as shown, then after the tall page's first showing.
  CGrowSheet sheet;
  ModalRecorder runner(IDCANCEL);
  runner.onRequest = [&](ModalRequest&) -> INT_PTR {
    QWidget* w = WidgetOf(&sheet);
    w->show();
    w->layout()->activate();
    const QSize before = w->size();
    w->findChild<QTabWidget*>()->setCurrentIndex(1);
    EXPECT_NE(sheet.m_tall.m_hWnd, nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // the new page's
    w->layout()->activate();
    EXPECT_EQ(w->size(), before);
    w->hide();
    return IDCANCEL;
  };
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_EQ(runner.requests.size(), 1u);
}
