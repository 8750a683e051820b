// Modal dialogs through the one runner: message boxes and the file dialog,
// answered by a test runner and, once each, shown for real and closed.
#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/ui/AfxDlgs.h"
#include "support/GuiTestUtil.h"
#include "support/TestDirs.h"

using quor::test::ModalRecorder;

namespace {

// The recorder takes the runner's place, so no window opens and its IDOK is what AfxMessageBox
// hands back. Only the text is passed in, so the caption and the MB_OK type checked below are the
// call's own defaults.
TEST(AfxMessageBox, GoesThroughModalRunner_CaptionIsAppTitle) {
  ModalRecorder recorder(IDOK);
  EXPECT_EQ(AfxMessageBox("Create Graph Builder Failed！"), IDOK);
  // Must stop the test on a wrong count, because requests[0] below would index an empty list.
  ASSERT_EQ(recorder.requests.size(), 1u);
  EXPECT_EQ(recorder.requests[0].kind, ModalKind::MessageBox);
  EXPECT_EQ(recorder.requests[0].caption, "QuorCamera");
  EXPECT_EQ(recorder.requests[0].text, "Create Graph Builder Failed！");
  EXPECT_EQ(recorder.requests[0].type, MB_OK);
}

TEST(AfxMessageBox, DefaultRunner_ShowsQtBoxWithOkOnly) {
  QString title, text;
  int buttons = 0;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Queued before the modal call, which blocks until the box is closed. The timer then fires
  // inside the box's own event loop, when the box is the active modal widget. The locals are
  // filled there and compared after the call returns.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    buttons = static_cast<int>(box->buttons().size());
    icon = box->icon();
    // The click ends the modal loop; AfxMessageBox does not return until the box is answered.
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(AfxMessageBox("Can't Run Preview！"), IDOK);
  EXPECT_EQ(title, QStringLiteral("QuorCamera"));
  EXPECT_EQ(text, QString::fromUtf8("Can't Run Preview！"));
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(icon, QMessageBox::Warning);
}

// A message box opens centred over the window it belongs to.
TEST(AfxMessageBox, DefaultRunner_CentredOverItsOwner) {
  CWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, "", "owner", WS_OVERLAPPED, 130, 90, 520, 400, nullptr, nullptr));
  owner.ShowWindow(SW_SHOW);
  QWidget* ownerWidget = quor::test::WidgetOf(&owner);
  ownerWidget->activateWindow();
  quor::test::Pump();
  // AfxMessageBox is given no window here, so the box finds its owner through the thread's main
  // window. The pointer is cleared again after the call because owner is a local and later tests
  // share the thread object.
  AfxGetThread()->m_pMainWnd = &owner;
  QRect box;
  QTimer::singleShot(0, [&] {
    auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(shown, nullptr);
    box = shown->frameGeometry();
    shown->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(AfxMessageBox("Can't Run Preview！"), IDOK);
  AfxGetThread()->m_pMainWnd = nullptr;
  const QRect of = ownerWidget->frameGeometry();
  // A default QRect is empty, so this stops the test when the timer recorded no box, before the
  // centres are compared.
  ASSERT_FALSE(box.isEmpty());
  EXPECT_NEAR(box.center().x(), of.center().x(), 2);
  EXPECT_NEAR(box.center().y(), of.center().y(), 2);
  owner.DestroyWindow();
}

TEST(CFileDialog, FilterInQtForm) {
  // class-library filter -> Qt name filters
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AVI File(*.avi)|*.avi||", "AVI File(*.avi)"},
      {"Pictures|*.bmp;*.jpg|All|*.*||", "Pictures (*.bmp *.jpg);;All (*.*)"},
      {"", ""},
  };
  // A pattern already in the description is not added twice: "AVI File(*.avi)" stays as it is,
  // while "Pictures" with "*.bmp;*.jpg" gains " (*.bmp *.jpg)". Semicolons become spaces, and ";;"
  // separates the filters.
  for (const auto& [in, out] : cases) EXPECT_EQ(CFileDialog::QtNameFilters(in), out) << in;
}

// The extension comes from "*.avi" without its star. Only a dot in the last path component counts:
// "/videos.d/clip" still gets ".avi", while "clip.mkv" keeps its own extension.
TEST(CFileDialog, SaveThroughRunner_DefaultExtensionAddedWhenMissing) {
  // chosen path -> the path the dialog reports
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/videos/clip", "/videos/clip.avi"},
      {"/videos/clip.avi", "/videos/clip.avi"},
      {"/videos.d/clip", "/videos.d/clip.avi"},
      {"/videos/clip.mkv", "/videos/clip.mkv"},
  };
  for (const auto& [chosen, reported] : cases) {
    ModalRecorder recorder;
    // The request comes by reference, and writing r.path is how a runner reports the user's
    // choice.
    recorder.onRequest = [&chosen](ModalRequest& r) {
      r.path = chosen;
      return static_cast<INT_PTR>(IDOK);
    };
    CFileDialog dlg(FALSE, "*.avi", "", OFN_HIDEREADONLY, "AVI File(*.avi)|*.avi||", nullptr, 0, TRUE);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), reported);
    ASSERT_EQ(recorder.requests.size(), 1u);
    EXPECT_EQ(recorder.requests[0].kind, ModalKind::FileDialog);
    EXPECT_TRUE(recorder.requests[0].save);
    // The runner sees the filter still in class-library form, not as Qt name filters.
    EXPECT_EQ(recorder.requests[0].filter, "AVI File(*.avi)|*.avi||");
  }
}

TEST(CFileDialog, Cancelled_ReportsCancelAndNoPath) {
  ModalRecorder recorder(IDCANCEL);
  CFileDialog dlg(FALSE, "*.avi", "", OFN_HIDEREADONLY, "AVI File(*.avi)|*.avi||");
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.GetPathName(), "");
}

// A save dialog with OFN_OVERWRITEPROMPT that names an existing file (after
// the default extension is added): the question, No back to the dialog with
// that name, Yes takes it. Open dialogs and dialogs without the flag never ask.
TEST(CFileDialog, ExistingFile_AskedBeforeReplacing) {
  const auto dir = quor::test::FreshDir("replace");
  quor::test::WriteFile(dir / "clip2.avi", "old");
  const std::string existing = (dir / "clip2.avi").string();
  struct Case {
    const char* what;
    BOOL open;
    DWORD flags;
    std::string chosen;
    std::vector<INT_PTR> answers;     // in turn, then Cancel
    std::vector<ModalKind> asked;     // the requests seen
    INT_PTR result;
  };
  const DWORD prompt = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  const auto F = ModalKind::FileDialog, Q = ModalKind::MessageBox;
  // Take "No, then cancelled": the dialog returns clip2 with IDOK, clip2.avi exists, so the
  // question follows; IDNO brings the dialog back, the answers are used up and it gets IDCANCEL.
  // That gives F, Q, F and IDCANCEL. An IDCANCEL to the question counts as No.
  const Case cases[] = {
      {"no extension typed, Yes", FALSE, prompt, (dir / "clip2").string(), {IDOK, IDYES}, {F, Q}, IDOK},
      {"whole name, Yes", FALSE, prompt, existing, {IDOK, IDYES}, {F, Q}, IDOK},
      {"No, then cancelled", FALSE, prompt, (dir / "clip2").string(), {IDOK, IDNO}, {F, Q, F}, IDCANCEL},
      {"No, Yes the second time", FALSE, prompt, existing, {IDOK, IDNO, IDOK, IDYES}, {F, Q, F, Q}, IDOK},
      {"question closed otherwise", FALSE, prompt, existing, {IDOK, IDCANCEL}, {F, Q, F}, IDCANCEL},
      {"new file", FALSE, prompt, (dir / "clip3").string(), {IDOK}, {F}, IDOK},
      {"no prompt asked for", FALSE, OFN_HIDEREADONLY, existing, {IDOK}, {F}, IDOK},
      {"open dialog", TRUE, prompt, existing, {IDOK}, {F}, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModalRecorder recorder;
    std::size_t turn = 0;
    recorder.onRequest = [&](ModalRequest& r) -> INT_PTR {
      // Cancelling once the answers run out ends the round of dialog and question, which could
      // otherwise go on without end. The path is left alone, so the request keeps what CFileDialog
      // put in it.
      if (turn >= c.answers.size()) return IDCANCEL;
      if (r.kind == ModalKind::FileDialog) r.path = c.chosen;
      return c.answers[turn++];
    };
    CFileDialog dlg(c.open, "*.avi", "", c.flags, "AVI File(*.avi)|*.avi||");
    EXPECT_EQ(dlg.DoModal(), c.result);
    std::vector<ModalKind> asked;
    for (const ModalRequest& r : recorder.requests) asked.push_back(r.kind);
    EXPECT_EQ(asked, c.asked);
    for (std::size_t i = 0; i < recorder.requests.size(); ++i) {
      const ModalRequest& r = recorder.requests[i];
      if (r.kind == ModalKind::MessageBox) {
        EXPECT_EQ(r.text, "clip2.avi already exists.\nDo you want to replace it?");
        EXPECT_EQ(r.caption, "Save As");
        EXPECT_EQ(r.type, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
      } else if (i > 0) {
        // The first dialog has no earlier choice to show, hence i > 0. A repeated one must carry
        // the name with its extension, clip2.avi, even where clip2 was typed.
        EXPECT_EQ(r.path, existing) << "shown again without the name chosen";
      }
    }
    if (c.result == IDOK) {
      EXPECT_EQ(dlg.GetPathName(), c.chosen.ends_with(".avi") ? c.chosen : c.chosen + ".avi");
    }
  }
  // The dialog only settles a name; even after Yes the file's contents are untouched.
  EXPECT_EQ(quor::test::ReadFile(dir / "clip2.avi"), "old");
}

// The question shown for real: Qt's box, No the default (Return keeps the file).
TEST(CFileDialog, DefaultRunner_ReplaceQuestionDefaultsToNo) {
  const auto dir = quor::test::FreshDir("replace-real");
  quor::test::WriteFile(dir / "clip2.avi", "old");
  ModalRunner previous;
  int dialogs = 0;
  QString text;
  bool noIsDefault = false;
  // Setting a runner returns the one it replaces, which is put back after DoModal. This lambda
  // refers to the test's locals and must not stay installed beyond them.
  previous = AfxSetModalRunner([&](ModalRequest& r) -> INT_PTR {
    if (r.kind == ModalKind::FileDialog) {
      r.path = (dir / "clip2").string();
      // The first dialog is accepted to bring up the question, the second cancelled so that
      // DoModal ends.
      return ++dialogs == 1 ? IDOK : IDCANCEL;
    }
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      text = box->text();
      noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
      // Clicking the default button stands for Return. With no default, No is clicked so the box
      // still closes, and noIsDefault fails the test.
      QAbstractButton* answer = box->defaultButton();
      (answer ? answer : box->button(QMessageBox::No))->click();
    });
    // Only the question goes on to the default runner and appears as a real box; the file dialogs
    // are answered above.
    return r.runDefault(r);
  });
  CFileDialog dlg(FALSE, "*.avi", "", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "AVI File(*.avi)|*.avi||");
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  AfxSetModalRunner(previous);
  // Two dialogs show that the default answer led back to the dialog; a Yes would have ended after
  // one.
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(text, QStringLiteral("clip2.avi already exists.\nDo you want to replace it?"));
  EXPECT_TRUE(noIsDefault);
}

// Qt's own overwrite question stays off: it would check the name as typed,
// before the default extension, and a second question would follow ours.
TEST(CFileDialog, DefaultRunner_QtSaveDialogWithoutOverwritePrompt) {
  // The starting values of confirm and mode are the opposite of those expected, so a timer that
  // found no dialog cannot pass for a good result.
  bool confirm = true;
  QStringList filters;
  QString suffix;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    confirm = !dlg->testOption(QFileDialog::DontConfirmOverwrite);
    filters = dlg->nameFilters();
    suffix = dlg->defaultSuffix();
    mode = dlg->acceptMode();
    dlg->reject();
  });
  CFileDialog dlg(FALSE, "*.avi", "", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "AVI File(*.avi)|*.avi||");
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_FALSE(confirm);
  EXPECT_EQ(filters, QStringList{QStringLiteral("AVI File(*.avi)")});
  EXPECT_EQ(suffix, QStringLiteral("avi"));
  EXPECT_EQ(mode, QFileDialog::AcceptSave);
}

// A suggested path opens Qt's dialog in its folder with the name in the
// name field, and accepting it as it stands (Return) gives that path.
TEST(CFileDialog, DefaultRunner_SuggestedPath_AcceptedAsItStands) {
  const auto dir = quor::test::FreshDir("suggested-real");
  const std::string suggested = (dir / "2027_01_05_10_30_00.avi").string();
  QString shownName;
  QString shownDir;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    shownDir = dlg->directory().absolutePath();
    // This is the object name of the name field in Qt's own dialog; a native one has no such
    // child.
    auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    shownName = edit->text();
    // Return in the name field, as a user would press it.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    // sendEvent has delivered the key by now. If Return did not close the dialog, rejecting it
    // makes the test fail on IDOK instead of hanging.
    if (QApplication::activeModalWidget() == dlg) static_cast<QDialog*>(dlg)->reject();
  });
  CFileDialog dlg(FALSE, "*.avi", suggested, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "AVI File(*.avi)|*.avi||");
  dlg.m_ofn.lpstrInitialDir = dir.string();
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(shownDir.toStdString(), dir.string());
  EXPECT_EQ(shownName, QStringLiteral("2027_01_05_10_30_00.avi"));
  // The name already ends in .avi, so nothing is appended, and the test creates no such file, so
  // the overwrite flag raises no question.
  EXPECT_EQ(dlg.GetPathName(), suggested);
}

}  // namespace
