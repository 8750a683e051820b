// The effects sheet through the modal runner, on a previewing main frame:
// its texts, the frame list, the live calls of every control, OK storing and
// saving, Cancel showing the stored effects again.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTextEdit>

#include <gmock/gmock.h>

#include <cstring>
#include <functional>

#include "effects/EffectSheet.h"
#include "effects/EffectsTestSupport.h"
#include "platform/ui/AfxRes.h"

using quor::test::CaptionFormat;
using quor::test::MakeBmp;
using quor::test::ModalRecorder;
using quor::test::WidgetOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Finds a control by its dialog id and gives its Qt widget as type W. qobject_cast yields null
// when the widget is of another type, and Slide, Type and Click use the result unchecked, so the
// template must hold that kind of control under that id.
template <class W>
W* Control(CBasicEftPage& page, UINT id) {
  return qobject_cast<W*>(WidgetOf(page.GetDlgItem(static_cast<int>(id))));
}

// The combo's texts from top to bottom. Without a combo the list is empty, so a test comparing it
// fails on the comparison instead of crashing.
std::vector<std::string> ComboItems(CBasicEftPage& page) {
  std::vector<std::string> items;
  auto* c = Control<QComboBox>(page, IDC_FRAME_TYPE);
  for (int i = 0; c != nullptr && i < c->count(); ++i) items.push_back(c->itemText(i).toStdString());
  return items;
}

// What the user does on the page.
void ChooseFrame(CBasicEftPage& page, int index) {
  auto* c = Control<QComboBox>(page, IDC_FRAME_TYPE);
  c->setCurrentIndex(index);
  // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the signal is
  // sent by hand after the index is set. Without it, code that listens for the user's choice would
  // not run.
  emit c->activated(index);
}
// triggerAction moves the slider as keys and clicks on the track do: the new position is clamped
// to the range, and valueChanged follows only if the value really changed.
void Slide(CBasicEftPage& page, QAbstractSlider::SliderAction action) {
  Control<QSlider>(page, IDC_MOSAIC)->triggerAction(action);
}
// Replaces the whole text, so what a stored caption put in the box does not mix with what is
// typed.
void Type(CBasicEftPage& page, const std::string& text) {
  Control<QTextEdit>(page, IDC_CAPTION_TEXT)->setPlainText(QString::fromStdString(text));
}
// click() does nothing on a disabled button, so a test that relies on its effect also needs the
// button enabled.
void Click(CBasicEftPage& page, UINT id) { Control<QPushButton>(page, id)->click(); }

// Drives the effects sheet from the main frame's menu command to its closing. A test prepares
// files, settings and texts first, then calls OpenPreview, then RunSheet with a callback that acts
// and checks while the sheet is open. What must be seen after closing, such as the sheet's
// caption, is kept in members.
class EffectSheetTest : public quor::test::EffectsFrameTest {
 protected:
  void SetUp() override {
    EffectsFrameTest::SetUp();
    // Drops the language object an earlier test may have left, so its texts cannot leak into this
    // one. The path is set on the new instance, hence after the release.
    CQuorLang::Release();
    CQuorLang::GetInstance()->SetLanguagePath(program.string() + "/Language/");
  }
  void TearDown() override {
    CQuorLang::Release();
    EffectsFrameTest::TearDown();
  }
  // Call it before the sheet is opened, since the sheet's texts are compared with this file. The
  // file must exist before SetLanguageID reads it. A failing ASSERT leaves only this helper: the
  // failure is recorded, but the calling test goes on.
  void UseLanguage(const std::string& ini) {
    std::filesystem::create_directories(program / "Language");
    quor::test::WriteFile(program / "Language" / "1033.ini", ini);
    CQuorLang::GetInstance()->SetLanguagePath(program.string() + "/Language/");
    ASSERT_TRUE(CQuorLang::GetInstance()->SetLanguageID(1033));
  }

  // Opens the sheet from the Option menu; `act` plays the user on the page,
  // then the sheet ends with `answer`. Font dialogs go to `onFont`.
  INT_PTR RunSheet(const std::function<void(CEffectSheet&, CBasicEftPage&)>& act, INT_PTR answer) {
    ModalRecorder modal;
    // Handles both the sheet and any font dialog that `act` opens by clicking the font button.
    // That second request arrives while the first is still being handled, so the handler has to be
    // reentrant. The captures by reference hold because Command runs the sheet before it returns.
    modal.onRequest = [&](ModalRequest& r) -> INT_PTR {
      // Without an onFont handler a font dialog counts as cancelled, so tests that don't care
      // about fonts need not set one.
      if (r.kind == ModalKind::FontDialog) return onFont ? onFont(r) : IDCANCEL;
      auto* sheet = dynamic_cast<CEffectSheet*>(r.pDialog);
      EXPECT_NE(sheet, nullptr);
      // A fatal ASSERT needs a function returning void, and this lambda returns a value, so the
      // check is an EXPECT followed by an explicit way out before the pointer is used.
      if (sheet == nullptr) return IDCANCEL;
      sheetCaption = r.caption;
      act(*sheet, sheet->m_pageBasicEft);
      return answer;
    };
    sheetResult = -1;
    Command(ID_EFFECTS);
    // The recorder is local to this call, so its requests are copied out for the test.
    requests = modal.requests;
    return sheetResult;
  }

  // Stays set from one RunSheet to the next within a test. A handler that captures locals of `act`
  // by reference must not be called once `act` has returned.
  std::function<INT_PTR(ModalRequest&)> onFont;
  std::vector<ModalRequest> requests;
  std::string sheetCaption;
  INT_PTR sheetResult = -1;
};

TEST_F(EffectSheetTest, Template313_EveryControlWithItsIdTextAndPlace) {
  RegisterUiResources();
  const DialogTemplate* t = AfxFindDialog(IDD_BASIC_EFFECT);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->caption, "普通特效");
  EXPECT_EQ(t->cx, 248);
  EXPECT_EQ(t->cy, 154);
  EXPECT_EQ(t->fontFace, "宋体");
  EXPECT_EQ(t->fontPointSize, 9);
  struct Row {
    UINT id;
    DlgControl kind;
    std::string text;
    int x, y, cx, cy;
    DWORD style;
  };
  // The order matters: row i is compared with control i of the template, so a control that moved
  // in the list fails even if its own data is right.
  const Row rows[] = {
      {1050, DlgControl::Static, "相框类型", 10, 5, 61, 8, 0},
      {1005, DlgControl::ComboBox, "", 10, 16, 61, 121, CBS_DROPDOWNLIST | WS_VSCROLL},
      {1051, DlgControl::Static, "马赛克设置", 10, 36, 63, 8, 0},
      {1037, DlgControl::Trackbar, "", 16, 48, 28, 89, TBS_VERT | TBS_BOTH | TBS_TOOLTIPS},
      {1052, DlgControl::Static, "文字输出", 85, 5, 89, 8, 0},
      {1034, DlgControl::RichEdit, "", 85, 16, 156, 86, ES_MULTILINE | WS_BORDER | WS_VSCROLL},
      {1035, DlgControl::PushButton, "设置字体", 98, 107, 53, 17, 0},
      {1036, DlgControl::PushButton, "应用特效", 169, 107, 53, 17, 0},
  };
  // An ASSERT, because the loop below indexes the template's controls by row and would read past
  // the end of a shorter list.
  ASSERT_EQ(t->controls.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const DlgItemTemplate& c = t->controls[i];
    EXPECT_EQ(c.id, rows[i].id);
    EXPECT_EQ(c.kind, rows[i].kind) << c.id;
    EXPECT_EQ(c.text, rows[i].text) << c.id;
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ((std::array{c.x, c.y, c.cx, c.cy}), (std::array{rows[i].x, rows[i].y, rows[i].cx, rows[i].cy})) << c.id;
    // Only the bits named in the row are required; further style bits pass, and a row with style 0
    // accepts any style.
    EXPECT_EQ(c.style & rows[i].style, rows[i].style) << c.id;
  }
  // The masked comparison above cannot notice a surplus bit, so the absence of sorting needs its
  // own check. A sorting combo could also move the \"no frame\" entry away from index 0, which
  // stands for no frame.
  EXPECT_EQ(t->controls[1].style & CBS_SORT, 0u);  // frames keep the folder order
  EXPECT_THAT(t->controls[1].items, ElementsAre("无相框"));
}

TEST_F(EffectSheetTest, WithoutLanguageTexts_ResourceTextsAndTheCaptionEffect) {
  OpenPreview();
  RunSheet(
      [](CEffectSheet& sheet, CBasicEftPage& page) {
        EXPECT_EQ(page.GetTabTitle(), "普通特效");
        EXPECT_THAT(ComboItems(page), ElementsAre("无相框"));  // no Effects files
        CString text;
        page.GetDlgItem(IDC_APPLY_EFFECT)->GetWindowText(text);
        EXPECT_EQ(text, "应用特效");
        // OK and Cancel only.
        auto* box = WidgetOf(&sheet)->findChild<QDialogButtonBox*>();
        // Leaves only the callback on failure; RunSheet still ends the sheet with IDCANCEL.
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // The trackbar: vertical, 0 … 24, line 1, page 4.
        auto* s = Control<QSlider>(page, IDC_MOSAIC);
        EXPECT_EQ(s->orientation(), Qt::Vertical);
        EXPECT_EQ(s->tickPosition(), QSlider::TicksBothSides);
        EXPECT_EQ((std::array{page.m_slMosaic.GetRangeMin(), page.m_slMosaic.GetRangeMax(), page.m_slMosaic.GetLineSize(),
                              page.m_slMosaic.GetPageSize()}),
                  (std::array{0, 24, 1, 4}));
        EXPECT_FALSE(Control<QComboBox>(page, IDC_FRAME_TYPE)->isEditable());
      },
      IDCANCEL);
  // With no language file there is no menu text to take the caption from, and this is what the
  // sheet shows instead.
  EXPECT_EQ(sheetCaption, "Effect");
}

TEST_F(EffectSheetTest, LanguageTexts_CaptionTitleFirstEntryAndControls) {
  // Key 32795 under MainMenu becomes the sheet's caption. In ID_313, Title names the page,
  // NoPhotoFrame replaces the combo's first entry, and the numeric keys are control ids.
  UseLanguage(
      "[MainMenu]\n32795=Effects...\n[ID_313]\nTitle=Basic Effects\nNoPhotoFrame=No Frame\n1050=Frame Type\n"
      "1051=Mosaic\n1052=Caption Text\n1035=Set Font\n1036=Apply Effects\n");
  WriteFrame("Sea.bmp", MakeBmp({4, 3}));
  OpenPreview();
  RunSheet(
      [](CEffectSheet& sheet, CBasicEftPage& page) {
        EXPECT_EQ(page.GetTabTitle(), "Basic Effects");
        // The tab the user sees is checked as well as the title the page reports.
        auto* tabs = WidgetOf(&sheet)->findChild<QTabWidget*>();
        EXPECT_EQ(tabs->tabText(0).toStdString(), "Basic Effects");
        EXPECT_THAT(ComboItems(page), ElementsAre("No Frame", "Sea"));
        std::vector<std::string> texts;
        for (UINT id : {1050u, 1051u, 1052u, 1035u, 1036u}) {
          CString t;
          page.GetDlgItem(static_cast<int>(id))->GetWindowText(t);
          texts.push_back(t);
        }
        EXPECT_THAT(texts, ElementsAre("Frame Type", "Mosaic", "Caption Text", "Set Font", "Apply Effects"));
      },
      IDCANCEL);
  EXPECT_EQ(sheetCaption, "Effects...");
}

// One case: the folder's contents and the stored frame going in, the combo's items and selection
// expected, and what OK stores. In the first row x.b.bmp, the folder Dir.bmp and n.txt are not
// listed, which leaves item 0, A and b, so the stored \"b\" is index 2.
struct ListRow {
  const char* name;
  std::vector<std::string> files;  // in Effects/; a trailing '/' makes a folder
  std::string stored;              // PhotoFrame
  std::vector<std::string> items;
  int selected;
  std::string storedOnOk;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one from EffectSheetTest.
class FrameListTest : public EffectSheetTest, public ::testing::WithParamInterface<ListRow> {};

// Item 0, then the frames in name order; the stored frame selected by exact
// text, else item 0, which OK stores as "".
INSTANTIATE_TEST_SUITE_P(
    Lists, FrameListTest,
    ::testing::Values(
        ListRow{"StoredFrameSelected", {"b.bmp", "A.BMP", "x.b.bmp", "Dir.bmp/", "n.txt"}, "b", {"无相框", "A", "b"}, 2, "b"},
        ListRow{"CaseCounts", {"Sea.bmp"}, "sea", {"无相框", "Sea"}, 0, ""},
        ListRow{"DeletedFrame", {"Sea.bmp"}, "Gone", {"无相框", "Sea"}, 0, ""},
        ListRow{"NoFrameStored", {"Sea.bmp"}, "", {"无相框", "Sea"}, 0, ""},
        ListRow{"NoEffectsFolder", {"-"}, "Sea", {"无相框"}, 0, ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_P(FrameListTest, OpenAndOk_SelectionAndStoredFrame) {
  const ListRow& row = GetParam();
  for (const std::string& f : row.files) {
    // \"-\" is a marker, not a file name: the whole Effects folder is removed, and the list must
    // then hold item 0 alone.
    if (f == "-") {
      std::filesystem::remove_all(program / "Effects");
    } else if (f.back() == '/') {
      std::filesystem::create_directories(program / "Effects" / f);
    } else {
      WriteFrame(f, MakeBmp({4, 3}));
    }
  }
  AppSettings.PhotoFrame = row.stored;
  OpenPreview();
  RunSheet(
      [&](CEffectSheet&, CBasicEftPage& page) {
        EXPECT_THAT(ComboItems(page), ElementsAreArray(row.items));
        EXPECT_EQ(page.m_cbFrame.GetCurSel(), row.selected);
      },
      IDOK);
  EXPECT_EQ(AppSettings.PhotoFrame, row.storedOnOk);
  // The file on disk is checked besides the setting in memory, since OK has to update both.
  EXPECT_NE(quor::test::ReadFile(ConfigPath()).find("<PhotoFrame>" + row.storedOnOk + "</PhotoFrame>"), std::string::npos);
}

TEST_F(EffectSheetTest, ChoosingFrames_ShownAtOnce) {
  WriteFrame("A.bmp", MakeBmp({4, 3}));
  WriteFrame("B.bmp", MakeBmp({640, 480}));
  OpenPreview();
  RunSheet(
      [&](CEffectSheet&, CBasicEftPage& page) {
        // Pictures sent while the preview and the sheet were opening are dropped, so the two
        // counted below come from the two choices.
        pictures.clear();
        // The list is item 0 for no frame, then A, then B. B's 640-pixel width, unlike A's 4,
        // tells which file was shown.
        ChooseFrame(page, 2);
        EXPECT_EQ(page.m_strFrame, "B");
        ChooseFrame(page, 0);
        EXPECT_EQ(page.m_strFrame, "");
        ASSERT_EQ(pictures.size(), 2u);
        EXPECT_EQ(pictures[0].width, 640);
        EXPECT_FALSE(pictures[0].pixels.empty());
        EXPECT_TRUE(pictures[1].pixels.empty());  // item 0 removes the frame
      },
      IDCANCEL);
}

TEST_F(EffectSheetTest, Trackbar_StepsOfOnePagesOfFourEachReachingTheFilter) {
  // Two below the maximum of 24, so that one line step still fits but the page step after it is
  // cut short.
  AppSettings.MosaicWidth = 22;
  OpenPreview();
  RunSheet(
      [&](CEffectSheet&, CBasicEftPage& page) {
        EXPECT_EQ(page.m_slMosaic.GetPos(), 22);
        world.log.Clear();
        Slide(page, QAbstractSlider::SliderSingleStepAdd);  // 23
        Slide(page, QAbstractSlider::SliderPageStepAdd);    // 24 at most
        Slide(page, QAbstractSlider::SliderPageStepAdd);    // stays: nothing sent
        Slide(page, QAbstractSlider::SliderPageStepSub);    // 20
        Slide(page, QAbstractSlider::SliderToMinimum);      // 0
        EXPECT_THAT(world.log.Matching("Reversal.SetMosaicWidth"),
                    ElementsAre("Reversal.SetMosaicWidth 23", "Reversal.SetMosaicWidth 24", "Reversal.SetMosaicWidth 20",
                                "Reversal.SetMosaicWidth 0"));
        // Each call carries the saved flips as well.
        EXPECT_EQ(world.log.Matching("Reversal.SetVerticalFlip").size(), 4u);
        // The page's own value must follow the slider too, not just the filter. The size of 4
        // above comes from five moves less the one that changed nothing.
        EXPECT_EQ(page.m_nMosaic, 0);
      },
      IDCANCEL);
}

TEST_F(EffectSheetTest, Cancel_ShowsTheSavedMosaicFrameAndCaption) {
  // The two frames have the same size and differ in their pixels, so comparing pixels is enough to
  // tell which one is shown.
  WriteFrame("Saved.bmp", MakeBmp({640, 480, 54, -1, quor::test::CountingPixels(640 * 480 * 4, 1)}));
  WriteFrame("Other.bmp", MakeBmp({640, 480, 54, -1, quor::test::CountingPixels(640 * 480 * 4, 2)}));
  AppSettings.MosaicWidth = 6;
  AppSettings.PhotoFrame = "Saved";
  AppSettings.TextContent = "Saved caption";
  AppSettings.CharFormat = CaptionFormat(u"DejaVu Sans", 240, 0, 0x000000FF);
  OpenPreview();
  // Taken before the sheet opens: this picture and this mask are what Cancel has to bring back.
  const std::vector<BYTE> savedFrame = pictures.back().pixels;
  const quor::test::MaskCall savedMask = masks.back();
  const CAppSettings before = AppSettings;
  RunSheet(
      [&](CEffectSheet&, CBasicEftPage& page) {
        Slide(page, QAbstractSlider::SliderPageStepAdd);
        ChooseFrame(page, 1);  // "Other"
        Type(page, "Something else");
        Click(page, IDC_APPLY_EFFECT);
        // Proves that the live changes reached the filter. If they had not, the comparisons after
        // Cancel would hold without anything having been restored.
        EXPECT_NE(masks.back().mask, savedMask.mask);
        EXPECT_NE(pictures.back().pixels, savedFrame);
        // Cleared as the last act on the page, so the log afterwards holds just what closing the
        // sheet sent.
        world.log.Clear();
      },
      IDCANCEL);
  EXPECT_THAT(world.log.Matching("Reversal.SetMosaicWidth"), ElementsAre("Reversal.SetMosaicWidth 6"));
  EXPECT_EQ(pictures.back().pixels, savedFrame);
  EXPECT_EQ(masks.back().mask, savedMask.mask);
  EXPECT_EQ(masks.back().colour, savedMask.colour);
  // Nothing stored, nothing written.
  EXPECT_EQ(AppSettings.MosaicWidth, before.MosaicWidth);
  EXPECT_EQ(AppSettings.PhotoFrame, before.PhotoFrame);
  EXPECT_EQ(AppSettings.TextContent, before.TextContent);
  // A byte comparison covers every field of the format, including the unused tail of the face
  // name.
  EXPECT_EQ(std::memcmp(&AppSettings.CharFormat, &before.CharFormat, sizeof(CHARFORMATW)), 0);
  EXPECT_EQ(quor::test::ReadFile(ConfigPath()), quor::test::kConfigXml);
}

TEST_F(EffectSheetTest, Ok_StoresAndWritesTheFourElementsOnly) {
  WriteFrame("Sea.bmp", MakeBmp({4, 3}));
  AppSettings.CharFormat = CaptionFormat(u"DejaVu Sans", 240);
  const CHARFORMATW chosen = CaptionFormat(u"DejaVu Serif", 400, CFE_BOLD | CFE_ITALIC, 0x00FF8000);
  // Stands in for the user picking a font: the choice is written through the request's pointer and
  // confirmed with IDOK.
  onFont = [&](ModalRequest& r) {
    *r.pCharFormat = chosen;
    return static_cast<INT_PTR>(IDOK);
  };
  OpenPreview();
  masks.clear();
  RunSheet(
      [&](CEffectSheet&, CBasicEftPage& page) {
        Click(page, IDC_SET_FONT);
        ChooseFrame(page, 1);
        // A page step of 4 and a line step of 1 from 0 give the 5 expected below.
        Slide(page, QAbstractSlider::SliderPageStepAdd);
        Slide(page, QAbstractSlider::SliderSingleStepAdd);
        Type(page, "Caption <&> 字");  // OK without "应用特效" still shows it
      },
      IDOK);
  EXPECT_EQ(AppSettings.MosaicWidth, 5);
  EXPECT_EQ(AppSettings.PhotoFrame, "Sea");
  EXPECT_EQ(AppSettings.TextContent, "Caption <&> 字");
  EXPECT_EQ(std::memcmp(&AppSettings.CharFormat, &chosen, sizeof(CHARFORMATW)), 0);
  ASSERT_FALSE(masks.empty());
  EXPECT_EQ(masks.back().colour, 0x00FF8000u);
  // Every other byte of the file as it was.
  std::string expected = quor::test::kConfigXml;
  // Expects `from` to be in the text: if find fails, std::string::replace throws std::out_of_range
  // and the test fails, so a changed sample configuration does not go unnoticed.
  auto replace = [&expected](const std::string& from, const std::string& to) {
    expected.replace(expected.find(from), from.size(), to);
  };
  replace("<CharFormat></CharFormat>", "<CharFormat>" + CharFormatToText(chosen) + "</CharFormat>");
  // The markup characters must be written as entities, while the Chinese character stays as it is.
  replace("<TextContent></TextContent>", "<TextContent>Caption &lt;&amp;&gt; 字</TextContent>");
  replace("<PhotoFrame></PhotoFrame>", "<PhotoFrame>Sea</PhotoFrame>");
  replace("<MosaicWidth>0</MosaicWidth>", "<MosaicWidth>5</MosaicWidth>");
  EXPECT_EQ(quor::test::ReadFile(ConfigPath()), expected);
  // And the stored text reads back as the same 92 bytes.
  const CHARFORMATW back = CharFormatFromText(theApp.m_config.GetFirstData("CharFormat"));
  EXPECT_EQ(std::memcmp(&back, &chosen, sizeof(CHARFORMATW)), 0);
}

TEST_F(EffectSheetTest, FirstRunWithEmptyFormat_StoresACompleteFormatWithAFace) {
  AppSettings.CharFormat = CHARFORMATW{};
  OpenPreview();
  RunSheet([](CEffectSheet&, CBasicEftPage& page) { Type(page, "First"); }, IDOK);
  const CHARFORMATW& cf = AppSettings.CharFormat;
  EXPECT_EQ(cf.cbSize, 92u);
  EXPECT_NE(cf.szFaceName[0], 0);
  // A twip is a twentieth of a point, so 9 points are 9 * 20 = 180.
  EXPECT_EQ(cf.yHeight, 180);  // the page's 9-point font
  EXPECT_NE(cf.dwMask & CFM_FACE, 0u);
  // Read back from the configuration, to show that the completed format was stored and not just
  // held in memory.
  const CHARFORMATW stored = CharFormatFromText(theApp.m_config.GetFirstData("CharFormat"));
  EXPECT_EQ(std::memcmp(&stored, &cf, sizeof(CHARFORMATW)), 0);
  EXPECT_GT(masks.back().width, 0);  // the caption is shown in that format
}

TEST_F(EffectSheetTest, FontDialog_UnchangedOrCancelledLeavesTheFormatChangedTakesIt) {
  const CHARFORMATW stored = CaptionFormat(u"DejaVu Sans", 240, CFE_UNDERLINE, 0x00000080);
  AppSettings.CharFormat = stored;
  OpenPreview();
  RunSheet(
      [&](CEffectSheet&, CBasicEftPage& page) {
        CHARFORMATW shown{};
        onFont = [&](ModalRequest& r) {
          shown = *r.pCharFormat;
          return static_cast<INT_PTR>(IDOK);  // OK, nothing changed
        };
        Click(page, IDC_SET_FONT);
        // Compared byte for byte: an OK without changes must not replace the stored format by one
        // that merely looks the same.
        EXPECT_EQ(std::memcmp(&page.m_cf, &stored, sizeof(CHARFORMATW)), 0);
        EXPECT_EQ(std::u16string(shown.szFaceName), u"DejaVu Sans");  // the dialog opens on the rich edit's format
        EXPECT_EQ(shown.yHeight, 240);
        // Tested as a bit, since the control may report other effect bits along with it.
        EXPECT_NE(shown.dwEffects & CFE_UNDERLINE, 0u);
        EXPECT_EQ(shown.crTextColor, 0x00000080u);

        CHARFORMATW other = stored;
        other.yHeight = 480;
        // Writes a different format and then cancels, so the page has to go by the dialog's answer
        // and not by what the buffer holds.
        onFont = [&](ModalRequest& r) {
          *r.pCharFormat = other;
          return static_cast<INT_PTR>(IDCANCEL);
        };
        Click(page, IDC_SET_FONT);
        EXPECT_EQ(std::memcmp(&page.m_cf, &stored, sizeof(CHARFORMATW)), 0);

        onFont = [&](ModalRequest& r) {
          *r.pCharFormat = other;
          return static_cast<INT_PTR>(IDOK);
        };
        Click(page, IDC_SET_FONT);
        EXPECT_EQ(std::memcmp(&page.m_cf, &other, sizeof(CHARFORMATW)), 0);
        // The new format must reach the edit box as well as the page's own copy, because the font
        // dialog opens on the box's format.
        CHARFORMATW now{};
        page.m_reText.GetDefaultCharFormat(now);
        EXPECT_EQ(now.yHeight, 480);
      },
      IDCANCEL);
}

// The caption box holds what a stored caption may be: more is cut off, never
// half a character, and OK stores what it holds.
TEST_F(EffectSheetTest, CaptionBeyondTheBoxLimit_CutAtTheLimitAndStoredSo) {
  const std::string atLimit(kMaxCaptionLength, 'y');
  // The emoji takes two UTF-16 units and starts on the last free place, so the limit falls inside
  // it. It is dropped whole, which leaves one character less than the limit, and the z after it
  // goes too, although it would have fitted.
  const std::string pairAcross = std::string(kMaxCaptionLength - 1, 'y') + "😀z";
  const std::pair<std::string, std::string> cases[] = {
      {atLimit + "tail", atLimit},
      {pairAcross, std::string(kMaxCaptionLength - 1, 'y')},
      {"short", "short"},
  };
  OpenPreview();
  // The sheet is reopened on the same preview, so each case starts from the caption the previous
  // one stored. The short last case shows that nothing of a longer caption remains.
  for (const auto& [typed, kept] : cases) {
    RunSheet([&](CEffectSheet&, CBasicEftPage& page) { Type(page, typed); }, IDOK);
    EXPECT_EQ(AppSettings.TextContent.size(), kept.size());
    EXPECT_EQ(AppSettings.TextContent, kept);
    EXPECT_EQ(theApp.m_config.GetFirstData("TextContent"), kept);
  }
}

TEST_F(EffectSheetTest, WithoutMainFrameWindow_LiveCallsSkippedOkStillStores) {
  WriteFrame("Sea.bmp", MakeBmp({4, 3}));
  OpenPreview();
  // Set after OpenPreview, so a preview is running and the live calls are missing solely because
  // the page finds no main window.
  theApp.m_pMainWnd = nullptr;
  // Opening the preview may already have sent a picture and a mask; both lists must start empty
  // for the checks below to speak of the sheet alone.
  pictures.clear();
  masks.clear();
  RunSheet(
      [&](CEffectSheet&, CBasicEftPage& page) {
        ChooseFrame(page, 1);
        Slide(page, QAbstractSlider::SliderSingleStepAdd);
        Type(page, "Quiet");
        Click(page, IDC_APPLY_EFFECT);
      },
      IDOK);
  EXPECT_THAT(pictures, IsEmpty());
  EXPECT_THAT(masks, IsEmpty());
  EXPECT_EQ(AppSettings.PhotoFrame, "Sea");
  EXPECT_EQ(AppSettings.TextContent, "Quiet");
  // One line step up from 0: the page keeps its values even when they cannot be shown.
  EXPECT_EQ(AppSettings.MosaicWidth, 1);
}

}  // namespace
