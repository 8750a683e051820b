// The companion library's dialog parts on real widgets: a dialog's texts
// from the language file, and the folder picker refusing folders that could
// not take a photo.
#include <QLabel>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/ui/AfxDlgs.h"
#include "platform/ui/AfxMessage.h"
#include "quorutility/FolderDialog.h"
#include "quorutility/QuorLang.h"
#include "support/GuiTestUtil.h"
#include "support/TestDirs.h"

namespace fs = std::filesystem;
using quor::test::MessageBoxRecorder;
using quor::test::ModalRecorder;

namespace {

// Modal dialogs run to their end without a user: a ModalRecorder hook is called inside DoModal and
// supplies the answer. The language test writes an ini file, loads it through the shared CQuorLang
// instance and reads the control texts back from within that hook. The folder tests play the
// system chooser instead, then check CFolderDialog's result, its path and the message boxes it
// raised.
constexpr UINT kDialog = 970;

TEST(SetDialogStrings, ControlIdsTakeTheirTexts_OtherKeysLeaveResourceTexts) {
  DialogTemplate d;
  d.caption = "基本设置";
  d.cx = 200;
  d.cy = 80;
  d.controls = {
      {1044, DlgControl::Static, "输出大小", 5, 6, 64, 8, 0, {}},
      {1032, DlgControl::CheckBox, "水平翻转", 5, 20, 48, 10, 0, {}},
      {1046, DlgControl::GroupBox, "翻转", 5, 34, 59, 41, 0, {}},
      {1049, DlgControl::Static, "相册位置", 80, 6, 64, 8, 0, {}},
  };
  AfxRegisterDialog(kDialog, d);
  const fs::path dir = quor::test::FreshDir("Language");
  quor::test::WriteFile(dir / "1033.ini",
                        "[ID_970]\nTitle=Basic Settings\n1044=Output Size\n1032=Horizontal\n1046=Flip\n"
                        "9999=No such control\n");
  // CQuorLang is one shared instance, so it is released before and after the test to keep a path
  // or language from carrying over. The path is set before SetLanguageID, which has to find
  // 1033.ini there.
  CQuorLang::Release();
  CQuorLang* lang = CQuorLang::GetInstance();
  lang->SetLanguagePath(dir.string() + "/");
  ASSERT_TRUE(lang->SetLanguageID(1033));

  CDialog dlg(kDialog);
  std::map<UINT, std::string> texts;
  ModalRecorder runner(IDCANCEL);
  runner.onRequest = [&](ModalRequest&) -> INT_PTR {
    // The controls can be reached only while the dialog is up, so their texts are replaced and
    // copied out here; DoModal has returned before they are compared.
    lang->SetDialogStrings(&dlg, kDialog);
    for (UINT id : {1044u, 1032u, 1046u, 1049u}) dlg.GetDlgItem(static_cast<int>(id))->GetWindowText(texts[id]);
    return IDCANCEL;
  };
  dlg.DoModal();
  // 1049 has no key in the ini section and keeps its template text, while key 9999 matches no
  // control and is passed over.
  const std::map<UINT, std::string> expected = {
      {1044, "Output Size"}, {1032, "Horizontal"}, {1046, "Flip"}, {1049, "相册位置"}};
  EXPECT_EQ(texts, expected);
  // The dialog's caption is not a control text.
  EXPECT_EQ(runner.requests.at(0).caption, "基本设置");
  EXPECT_FALSE(lang->SetDialogStrings(nullptr, kDialog));
  CQuorLang::Release();
}

TEST(CFolderDialog, WritableFolderChosen_OthersRefusedWithMessage) {
  const fs::path root = quor::test::FreshDir("folders");
  fs::create_directories(root / "album");
  fs::create_directories(root / "locked");
  fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  quor::test::WriteFile(root / "file", "x");
  // A superuser may write into a read-only folder: then it is a fine album folder.
  const bool lockedRefused = ::access((root / "locked").c_str(), W_OK) != 0;
  // chosen folder -> accepted
  const struct {
    fs::path chosen;
    bool accepted;
  } cases[] = {
      {root / "album", true},
      {root / "locked", !lockedRefused},
      {root / "file", false},
      {root / "vanished", false},
  };
  for (const auto& c : cases) {
    ModalRecorder runner;
    runner.onRequest = [&](ModalRequest& r) -> INT_PTR {
      EXPECT_EQ(r.kind, ModalKind::FolderDialog);
      EXPECT_EQ(r.path, "/start/");
      // The same field brings in the start folder and carries the choice back. IDOK here means
      // only that the chooser was confirmed: CFolderDialog still tests the folder and turns a
      // refusal into IDCANCEL with an empty path.
      r.path = c.chosen.string();
      return IDOK;
    };
    MessageBoxRecorder boxes;
    CFolderDialog dlg("/start/", BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, nullptr);
    EXPECT_EQ(dlg.DoModal(), c.accepted ? IDOK : IDCANCEL) << c.chosen;
    EXPECT_EQ(dlg.GetPathName(), c.accepted ? c.chosen.string() : std::string()) << c.chosen;
    if (c.accepted) {
      EXPECT_TRUE(boxes.texts.empty()) << c.chosen;
    } else {
      // Stops the test unless there is exactly one message, because the next line indexes it.
      ASSERT_EQ(boxes.texts.size(), 1u) << c.chosen;
      EXPECT_EQ(boxes.texts[0], std::string(CFolderDialog::kNotWritableText) + "\n" + c.chosen.string());
    }
  }
  // Gives the owner write permission back, so the folder can be cleared later.
  fs::permissions(root / "locked", fs::perms::owner_all);
}

TEST(CFolderDialog, CancelledChooser_NoPathNoMessage) {
  ModalRecorder runner(IDCANCEL);
  MessageBoxRecorder boxes;
  CFolderDialog dlg("/start/");
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.GetPathName(), "");
  EXPECT_TRUE(boxes.texts.empty());
  ASSERT_EQ(runner.requests.size(), 1u);
  EXPECT_EQ(runner.requests[0].path, "/start/");
}

}  // namespace
