// Modal dialogs through the one runner: message boxes and the file dialog,
// answered by a test runner and, once each, shown for real and closed.
#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/ui/AfxDlgs.h"
#include "support/GuiTestUtil.h"

using quor::test::ModalRecorder;

namespace {

// Checks message boxes and the file dialog from both sides of the modal runner. With a
// ModalRecorder in place no window appears: the test supplies the answer and inspects the recorded
// request. Without one the default runner shows a real Qt dialog, and a zero timer set beforehand
// fires inside the dialog's own event loop, copies its properties and closes it. The copied values
// are compared after the call returns.
TEST(AfxMessageBox, GoesThroughModalRunner_CaptionIsAppTitle) {
  ModalRecorder recorder(IDOK);
  EXPECT_EQ(AfxMessageBox("Create Graph Builder Failed！"), IDOK);
  ASSERT_EQ(recorder.requests.size(), 1u);
  EXPECT_EQ(recorder.requests[0].kind, ModalKind::MessageBox);
  EXPECT_EQ(recorder.requests[0].caption, "QuorCamera");
  EXPECT_EQ(recorder.requests[0].text, "Create Graph Builder Failed！");
  EXPECT_EQ(recorder.requests[0].type, MB_OK);
}

TEST(AfxMessageBox, DefaultRunner_ShowsQtBoxWithOkOnly) {
  QString title, text;
  int buttons = 0;
  // Starts at a value the test does not expect, so the check below fails if the timer never
  // reached the box.
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    buttons = static_cast<int>(box->buttons().size());
    icon = box->icon();
    // The click ends the modal loop; without it AfxMessageBox would not return.
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(AfxMessageBox("Can't Run Preview！"), IDOK);
  EXPECT_EQ(title, QStringLiteral("QuorCamera"));
  EXPECT_EQ(text, QString::fromUtf8("Can't Run Preview！"));
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(icon, QMessageBox::Warning);
}

// The first case shows that a label already containing its pattern is not given it twice. In the
// second, semicolons between patterns become spaces and the two pairs are joined with ";;".
TEST(CFileDialog, FilterInQtForm) {
  // class-library filter -> Qt name filters
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AVI File(*.avi)|*.avi||", "AVI File(*.avi)"},
      {"Pictures|*.bmp;*.jpg|All|*.*||", "Pictures (*.bmp *.jpg);;All (*.*)"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CFileDialog::QtNameFilters(in), out) << in;
}

// The extension is added only when the file name has none: the dot in the directory "videos.d"
// does not count, and ".mkv" is kept.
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
    // Plays the user: writes the chosen path into the request and answers OK.
    recorder.onRequest = [&chosen](ModalRequest& r) {
      r.path = chosen;
      return static_cast<INT_PTR>(IDOK);
    };
    // FALSE as the first argument asks for a save dialog; the default extension is given as a
    // pattern, "*.avi", yet only ".avi" may be appended.
    CFileDialog dlg(FALSE, "*.avi", "", OFN_HIDEREADONLY, "AVI File(*.avi)|*.avi||", nullptr, 0, TRUE);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), reported);
    ASSERT_EQ(recorder.requests.size(), 1u);
    EXPECT_EQ(recorder.requests[0].kind, ModalKind::FileDialog);
    EXPECT_TRUE(recorder.requests[0].save);
    EXPECT_EQ(recorder.requests[0].filter, "AVI File(*.avi)|*.avi||");
  }
}

TEST(CFileDialog, Cancelled_ReportsCancelAndNoPath) {
  ModalRecorder recorder(IDCANCEL);
  CFileDialog dlg(FALSE, "*.avi", "", OFN_HIDEREADONLY, "AVI File(*.avi)|*.avi||");
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.GetPathName(), "");
}

TEST(CFileDialog, DefaultRunner_QtSaveDialogWithoutOverwritePrompt) {
  bool confirm = true;
  QStringList filters;
  QString suffix;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    // The Qt option is a negative, so it is inverted: confirm ends up false when no overwrite
    // prompt is shown.
    confirm = !dlg->testOption(QFileDialog::DontConfirmOverwrite);
    filters = dlg->nameFilters();
    suffix = dlg->defaultSuffix();
    mode = dlg->acceptMode();
    // Closes the dialog as a cancel, which DoModal must report as IDCANCEL.
    dlg->reject();
  });
  CFileDialog dlg(FALSE, "*.avi", "", OFN_HIDEREADONLY, "AVI File(*.avi)|*.avi||");
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_FALSE(confirm);
  EXPECT_EQ(filters, QStringList{QStringLiteral("AVI File(*.avi)")});
  // The suffix arrives without the star and the dot of "*.avi".
  EXPECT_EQ(suffix, QStringLiteral("avi"));
  EXPECT_EQ(mode, QFileDialog::AcceptSave);
}

}  // namespace
