// The standard dialogs (save, folder chooser, font, message box) carry Qt's
// translated texts once AfxSetQtLanguage has picked the program's language.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QStringList>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include "platform/ui/AfxDlgs.h"
#include "platform/ui/AfxFolderDlg.h"
#include "platform/ui/AfxRichEdit.h"
#include "platform/ui/AfxWin.h"

namespace {

// Every text the user reads on the modal dialog that opens next: its title,
// its buttons' captions and its labels; the dialog is then cancelled.
QStringList TextsOfNextModal(const std::function<void()>& open) {
  QStringList texts;
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dlg == nullptr) return;
    seen = true;
    texts << dlg->windowTitle();
    for (QAbstractButton* b : dlg->findChildren<QAbstractButton*>())
      if (b->isVisible()) texts << b->text();
    for (QLabel* l : dlg->findChildren<QLabel*>())
      if (l->isVisible()) texts << l->text();
    dlg->reject();
  });
  open();
  EXPECT_TRUE(seen) << "no modal dialog opened";
  return texts;
}

struct DialogTexts {
  QStringList save, folder, font, message;
};

DialogTexts OpenEachDialog() {
  DialogTexts t;
  t.save = TextsOfNextModal([] {
    CFileDialog dlg(FALSE, "avi", "clip", OFN_OVERWRITEPROMPT, "AVI (*.avi)|*.avi||");
    dlg.DoModal();
  });
  t.folder = TextsOfNextModal([] {
    std::string path = "/";
    AfxBrowseForFolder(nullptr, "", BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, path);
  });
  t.font = TextsOfNextModal([] {
    CHARFORMATW cf{};
    cf.cbSize = sizeof cf;
    CFontDialog dlg(cf);
    dlg.DoModal();
  });
  t.message = TextsOfNextModal([] { AfxMessageBox("text", MB_OKCANCEL); });
  return t;
}

bool Has(const QStringList& texts, const char* text) { return texts.contains(QString::fromUtf8(text)); }

TEST(QtLanguage, StandardDialogsCarryTheTranslatedTexts_EnglishAndUntranslatedStayEnglish) {
  // language id -> loaded, then a text of each dialog: the save dialog's
  // accept button and its Cancel, the folder chooser's title, the font
  // dialog's title and its colour row, the message box's Cancel. Each language runs after
  // another one, so a choice also replaces the one before.
  const struct {
    WORD id;
    bool loaded;
    const char* save;
    const char* cancel;
    const char* folder;
    const char* font;
    const char* colour;
  } cases[] = {
      {2052, true, "保存(&S)", "取消", "查找目录", "选择字体", "选择颜色"},
      {1049, true, "&Сохранить", "Отмена", "Найти каталог", "Выбор шрифта", "Выбор цвета"},
      {1031, true, "S&peichern", "Abbrechen", "Verzeichnis suchen", "Schriftart auswählen", "Farbauswahl"},
      {1033, false, "&Save", "Cancel", "Find Directory", "Select Font", "Select Color"},
      {2052, true, "保存(&S)", "取消", "查找目录", "选择字体", "选择颜色"},
      // Estonian: Qt has no translation, the Chinese one must not stay.
      {1061, false, "&Save", "Cancel", "Find Directory", "Select Font", "Select Color"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AfxSetQtLanguage(c.id), c.loaded) << c.id;
    const DialogTexts t = OpenEachDialog();
    EXPECT_TRUE(Has(t.save, c.save) && Has(t.save, c.cancel)) << c.id << ": " << t.save.join(" | ").toStdString();
    EXPECT_TRUE(Has(t.folder, c.folder) && Has(t.folder, c.cancel)) << c.id << ": " << t.folder.join(" | ").toStdString();
    EXPECT_TRUE(Has(t.font, c.font) && Has(t.font, c.cancel) && Has(t.font, c.colour)) << c.id << ": " << t.font.join(" | ").toStdString();
    EXPECT_TRUE(Has(t.message, c.cancel)) << c.id << ": " << t.message.join(" | ").toStdString();
  }
  AfxSetQtLanguage(1033);
}

}  // namespace
