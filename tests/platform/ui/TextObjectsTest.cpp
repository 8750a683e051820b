// The class library's text pieces: off-screen drawing (CFont, CBitmap, CDC),
// the rich edit control's default character format, the font dialog through
// the modal runner (and once for real), and the language service's dialog texts.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QPushButton>
#include <QSlider>
#include <QTextEdit>
#include <QToolTip>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/ui/AfxGdi.h"
#include "platform/ui/AfxRes.h"
#include "platform/ui/AfxRichEdit.h"
#include "quorutility/QuorLang.h"
#include "support/GuiTestUtil.h"
#include "support/TestDirs.h"

using quor::test::ModalRecorder;

namespace {

constexpr UINT kTextDialog = 960;
constexpr UINT kLabel = 1050, kEdit = 1034, kButton = 1036, kTrack = 1037;

// Builds a whole record. It starts zeroed, so the rest of `szFaceName` after the copied characters
// is zero and the name is terminated; `face` must therefore be shorter than that array. Heights
// are in twips, a twentieth of a point, so 240 means 12 points.
CHARFORMATW Format(const std::u16string& face, LONG twips, DWORD effects, COLORREF colour, DWORD mask = CFM_ALL) {
  CHARFORMATW cf{};
  cf.cbSize = sizeof(CHARFORMATW);
  cf.dwMask = mask;
  cf.dwEffects = effects;
  cf.yHeight = twips;
  cf.crTextColor = colour;
  cf.bCharSet = 134;
  cf.bPitchAndFamily = 0x22;
  for (std::size_t i = 0; i < face.size(); ++i) cf.szFaceName[i] = face[i];
  return cf;
}

class TextDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DialogTemplate t;
    t.caption = "Text";
    t.cx = 200;
    t.cy = 120;
    t.fontFace = "宋体";
    t.fontPointSize = 9;
    t.controls = {{kLabel, DlgControl::Static, "标签", 5, 5, 60, 8, 0, {}},
                  {kEdit, DlgControl::RichEdit, "", 5, 16, 150, 60, ES_MULTILINE | WS_VSCROLL, {}},
                  {kButton, DlgControl::PushButton, "按钮", 5, 90, 50, 14, 0, {}},
                  {kTrack, DlgControl::Trackbar, "", 160, 16, 28, 89, TBS_VERT | TBS_BOTH | TBS_TOOLTIPS, {}}};
    // The template must be registered before Create() can look it up by id.
    AfxRegisterDialog(kTextDialog, t);
    ASSERT_TRUE(dlg.Create(kTextDialog, nullptr));
    // The cast succeeds only if the dialog made a CRichEditCtrl object for the RichEdit entry. The
    // pointer belongs to the dialog and is not deleted here.
    edit = dynamic_cast<CRichEditCtrl*>(dlg.GetDlgItem(static_cast<int>(kEdit)));
    ASSERT_NE(edit, nullptr);
  }
  void TearDown() override { dlg.DestroyWindow(); }
  CDialog dlg{kTextDialog};
  CRichEditCtrl* edit = nullptr;
};

TEST(OffscreenDrawing, Bitmap_RefusesSidesOutsideOneTo16384) {
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  // Each side is tried just outside the limits while the other is valid, so both are checked on
  // their own. The 16384 by 1 bitmap below shows that the limits themselves are accepted.
  const std::pair<int, int> refused[] = {{0, 5}, {5, 0}, {-1, 5}, {16385, 1}, {1, 16385}};
  for (const auto& [w, h] : refused) {
    CBitmap b;
    EXPECT_FALSE(b.CreateCompatibleBitmap(&dc, w, h)) << w << "x" << h;
    EXPECT_TRUE(b.IsNull());
  }
  CBitmap ok;
  EXPECT_TRUE(ok.CreateCompatibleBitmap(&dc, 16384, 1));
  EXPECT_TRUE(ok.DeleteObject());
  EXPECT_FALSE(ok.DeleteObject());  // nothing left to delete
}

TEST(OffscreenDrawing, RedTextOnBlack_OnlyTextAndBackgroundPixels) {
  LOGFONTW lf{};
  // A negative height asks for 20 pixels of character height without internal leading, so the
  // measured line height can be larger but not below 20.
  lf.lfHeight = -20;
  lf.lfWeight = FW_BOLD;
  std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  CFont font;
  ASSERT_TRUE(font.CreateFontIndirect(&lf));
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  EXPECT_EQ(dc.GetPixel(0, 0), CLR_INVALID);  // no bitmap selected
  // SelectObject() returns the previously selected font, and there is none yet.
  EXPECT_EQ(dc.SelectObject(&font), nullptr);
  const CSize size = dc.GetTextExtent("Hi!");
  EXPECT_GT(size.cx, 10);
  EXPECT_GE(size.cy, 20);
  EXPECT_EQ(dc.GetTextExtent("").cx, 0);
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&dc, size.cx, size.cy));
  dc.SelectObject(&bitmap);
  dc.SetTextColor(RGB(255, 0, 0));
  dc.SetBkColor(RGB(0, 0, 0));
  // Gives every pixel a known colour before drawing, so the counts below depend on the text alone.
  dc.FillSolidRect(0, 0, size.cx, size.cy, RGB(0, 0, 0));
  ASSERT_TRUE(dc.TextOut(0, 0, "Hi!"));
  int red = 0, black = 0, other = 0;
  for (int y = 0; y < size.cy; ++y)
    for (int x = 0; x < size.cx; ++x) {
      const COLORREF c = dc.GetPixel(x, y);
      red += c == RGB(255, 0, 0);
      black += c == RGB(0, 0, 0);
      // Counts pixels that are neither pure red nor pure black. Smoothed glyph edges would give
      // in-between reds and make this non-zero.
      other += c != RGB(255, 0, 0) && c != RGB(0, 0, 0);
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(black, red);
  EXPECT_EQ(other, 0);  // not antialiased
  // Valid columns run from 0 to `size.cx` - 1, so this is the first one outside.
  EXPECT_EQ(dc.GetPixel(size.cx, 0), CLR_INVALID);
  EXPECT_EQ(dc.GetPixel(-1, 0), CLR_INVALID);
  dc.FillSolidRect(1, 1, 2, 2, RGB(1, 2, 3));
  // The rectangle starts at (1, 1) and is 2 by 2, so it covers columns and rows 1 and 2; (2, 2) is
  // its last pixel.
  EXPECT_EQ(dc.GetPixel(2, 2), RGB(1, 2, 3));
}

TEST_F(TextDialogTest, FreshRichEdit_DefaultFormatIsTheDialogFontWithAutomaticColour) {
  CHARFORMATW cf{};
  edit->GetDefaultCharFormat(cf);
  EXPECT_EQ(cf.cbSize, 92u);
  EXPECT_EQ(cf.dwMask, CFM_ALL);
  EXPECT_EQ(std::u16string(cf.szFaceName), u"宋体");
  // The dialog font is 9 points, and 9 times 20 twips is 180.
  EXPECT_EQ(cf.yHeight, 180);
  EXPECT_EQ(cf.dwEffects, CFE_AUTOCOLOR);
  EXPECT_EQ(cf.bCharSet, DEFAULT_CHARSET);
}

TEST_F(TextDialogTest, RichEditFormat_SetThenGetGivesTheSameRecord) {
  // Whole records that the control gives back exactly.
  const CHARFORMATW rows[] = {
      Format(u"DejaVu Serif", 240, CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT, 0x00123456),
      Format(u"DejaVu Sans", 180, CFE_AUTOCOLOR, 0),
      Format(u"宋体", 400, CFE_UNDERLINE, 0x000000FF),
  };
  for (const CHARFORMATW& in : rows) {
    ASSERT_TRUE(edit->SetDefaultCharFormat(in));
    CHARFORMATW out{};
    edit->GetDefaultCharFormat(out);
    if (in.dwEffects & CFE_AUTOCOLOR) out.crTextColor = in.crTextColor;  // the automatic colour is the system's
    // Compares the raw bytes of the whole record, so a change in any field fails, including the
    // character set, the pitch byte and the tail of the face name.
    EXPECT_EQ(std::memcmp(&in, &out, sizeof(CHARFORMATW)), 0) << in.yHeight;
  }
}

TEST_F(TextDialogTest, RichEditFormat_OnlyTheMaskedFieldsChange) {
  ASSERT_TRUE(edit->SetDefaultCharFormat(Format(u"DejaVu Sans", 300, CFE_ITALIC, 0x00FF0000)));
  // The record carries a new face, height and colour, but its mask names only CFM_BOLD, so just
  // the bold bit is taken. The italic bit from the first call stays, giving bold and italic
  // together.
  ASSERT_TRUE(edit->SetDefaultCharFormat(Format(u"Other", 999, CFE_BOLD, 0x0000FF00, CFM_BOLD)));
  CHARFORMATW out{};
  edit->GetDefaultCharFormat(out);
  EXPECT_EQ(std::u16string(out.szFaceName), u"DejaVu Sans");
  EXPECT_EQ(out.yHeight, 300);
  EXPECT_EQ(out.dwEffects, CFE_BOLD | CFE_ITALIC);
  EXPECT_EQ(out.crTextColor, 0x00FF0000u);
  CHARFORMATW wrongSize = Format(u"X", 100, 0, 0);
  // `cbSize` must match the record; 60 does not match the expected 92, so the call is refused.
  wrongSize.cbSize = 60;
  EXPECT_FALSE(edit->SetDefaultCharFormat(wrongSize));
}

TEST_F(TextDialogTest, TrackbarWithToolTips_ShowsThePositionWhileDragged) {
  auto* slider = qobject_cast<QSlider*>(quor::test::WidgetOf(dlg.GetDlgItem(static_cast<int>(kTrack))));
  ASSERT_NE(slider, nullptr);
  slider->setRange(0, 24);
  // Holding the slider down makes the next position change count as a drag, which is when the tip
  // appears.
  slider->setSliderDown(true);
  slider->setSliderPosition(7);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("7"));
  slider->setSliderDown(false);
  // In a dialog, Tab leaves the rich edit instead of typing a tab.
  auto* text = qobject_cast<QTextEdit*>(quor::test::WidgetOf(edit));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->tabChangesFocus());
}

TEST(FontDialogRunner, Request_CarriesTheFormatAndTakesTheAnswer) {
  const CHARFORMATW start = Format(u"DejaVu Sans", 240, CFE_BOLD, 0x00445566);
  const CHARFORMATW other = Format(u"DejaVu Serif", 360, CFE_ITALIC, 0x00000080);
  // `answer` is what the runner returns, `change` says whether it overwrites the format first, and
  // `expected` is what the dialog must report afterwards.
  struct Row {
    INT_PTR answer;
    bool change;
    INT_PTR result;
    const CHARFORMATW* expected;
  };
  // Unchanged OK keeps every byte; Cancel keeps the start whatever the runner wrote.
  for (const Row& row : {Row{IDOK, false, IDOK, &start}, Row{IDOK, true, IDOK, &other},
                         Row{IDCANCEL, true, IDCANCEL, &start}}) {
    ModalRecorder modal;
    modal.onRequest = [&](ModalRequest& r) {
      EXPECT_EQ(r.kind, ModalKind::FontDialog);
      EXPECT_EQ(std::memcmp(r.pCharFormat, &start, sizeof(CHARFORMATW)), 0);
      // Writes through the request's pointer, the way a runner hands back the user's choice. The
      // dialog keeps it only when the answer is IDOK.
      if (row.change) *r.pCharFormat = other;
      return row.answer;
    };
    CFontDialog dlg(start, CF_SCREENFONTS, nullptr, nullptr);
    EXPECT_EQ(dlg.DoModal(), row.result);
    CHARFORMATW got{};
    dlg.GetCharFormat(got);
    EXPECT_EQ(std::memcmp(&got, row.expected, sizeof(CHARFORMATW)), 0);
    EXPECT_EQ(modal.requests.size(), 1u);
  }
}

TEST(FontDialogRunner, RealDialog_FontAndColourInOneWindow) {
  const CHARFORMATW start = Format(u"DejaVu Sans", 240, CFE_UNDERLINE, 0x00445566);
  // Once with OK and nothing changed, once with a larger, struck-out font.
  for (const bool change : {false, true}) {
    bool sawColour = false;
    // Queued before DoModal() blocks and run by the dialog's own event loop. The click on OK at
    // the end is what lets DoModal() return.
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      auto* fonts = dlg->findChild<QFontDialog*>();
      ASSERT_NE(fonts, nullptr);
      EXPECT_TRUE(fonts->currentFont().underline());
      auto* colour = dlg->findChild<QPushButton*>(QStringLiteral("afx_font_colour"));
      // A COLORREF holds blue, green, red from high to low byte, so 0x00445566 has red 66, green
      // 55 and blue 44, written "#665544" in the usual order.
      sawColour = colour != nullptr && colour->text() == QStringLiteral("#665544");
      if (change) {
        QFont f = fonts->currentFont();
        f.setPointSize(20);
        fonts->setCurrentFont(f);
        // Finds the box by its label, since it is an inner part of the Qt dialog. The label may
        // hold an '&' that marks the shortcut key, so it is removed before comparing.
        for (QCheckBox* box : fonts->findChildren<QCheckBox*>())
          if (QString(box->text()).remove(QLatin1Char('&')) == QStringLiteral("Strikeout")) box->click();
      }
      dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    CFontDialog dlg(start);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(sawColour);
    CHARFORMATW got{};
    dlg.GetCharFormat(got);
    if (!change) {
      // An OK without changes returns the starting record byte for byte, not one rebuilt from the
      // Qt font.
      EXPECT_EQ(std::memcmp(&got, &start, sizeof(CHARFORMATW)), 0);
    } else {
      // 20 points times 20 twips is 400. The mask in the next check includes bold, so it also
      // proves that bold was not switched on.
      EXPECT_EQ(got.yHeight, 400);
      EXPECT_EQ(got.dwEffects & (CFE_BOLD | CFE_UNDERLINE | CFE_STRIKEOUT), CFE_UNDERLINE | CFE_STRIKEOUT);
      EXPECT_EQ(got.crTextColor, 0x00445566u);
      EXPECT_EQ(got.bCharSet, 134);
      EXPECT_EQ(std::u16string(got.szFaceName), u"DejaVu Sans");
    }
  }
}

TEST_F(TextDialogTest, SetDialogStrings_ControlIdsOnly) {
  const auto dir = quor::test::FreshDir("lang");
  // The section name carries the dialog id, 960. Title and 12ab are not control ids and 9999 has
  // no control, so these lines must be passed over without failing the call. The 1034 text stands
  // under another dialog's section.
  quor::test::WriteFile(dir / "1033.ini",
                        "[ID_960]\nTitle=Not a control\n1050=Label\n1036=Apply\n9999=No such control\n12ab=Bad key\n"
                        "[ID_961]\n1034=Other dialog\n");
  // The language service is one shared object, so it is released before and after the test to keep
  // this path and language out of other tests.
  CQuorLang::Release();
  CQuorLang* lang = CQuorLang::GetInstance();
  lang->SetLanguagePath(dir.string() + "/");
  ASSERT_TRUE(lang->SetLanguageID(1033));
  EXPECT_TRUE(lang->SetDialogStrings(&dlg, kTextDialog));
  CString label, edited, button;
  dlg.GetDlgItem(static_cast<int>(kLabel))->GetWindowText(label);
  dlg.GetDlgItem(static_cast<int>(kEdit))->GetWindowText(edited);
  dlg.GetDlgItem(static_cast<int>(kButton))->GetWindowText(button);
  EXPECT_EQ(label, "Label");
  // 1034 does exist in this dialog, but its text is listed under ID_961, so the edit stays empty.
  EXPECT_EQ(edited, "");
  EXPECT_EQ(button, "Apply");
  EXPECT_FALSE(lang->SetDialogStrings(nullptr, kTextDialog));
  CQuorLang::Release();
}

}  // namespace
