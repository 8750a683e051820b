// The caption: the LOGFONTW made from the caption format, and the mask that
// ApplyOverlayText renders off screen and hands to the overlay filter.
#include <gmock/gmock.h>

#include <algorithm>
#include <numeric>

#include "effects/CaptionFont.h"
#include "effects/EffectsTestSupport.h"

using quor::effects::LogFontFromCharFormat;
using quor::test::CaptionFormat;
using quor::test::MaskCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct LogFontRow {
  const char* name;
  LONG yHeight;
  DWORD effects;
  LONG lfHeight, lfWeight;
  BYTE italic, underline, strikeOut;
};

class LogFontTest : public ::testing::TestWithParam<LogFontRow> {};

// Twips to negative pixel heights truncated toward zero; each effect bit on its own value.
INSTANTIATE_TEST_SUITE_P(
    Rows, LogFontTest,
    ::testing::Values(LogFontRow{"NinePoint", 180, 0, -12, 400, 0, 0, 0}, LogFontRow{"TenPoint", 200, 0, -13, 400, 0, 0, 0},
                      LogFontRow{"TruncatesTowardZero", 209, 0, -13, 400, 0, 0, 0},
                      LogFontRow{"NegativeTwips", -30, 0, 2, 400, 0, 0, 0}, LogFontRow{"Zero", 0, 0, 0, 400, 0, 0, 0},
                      LogFontRow{"AllFourEffects", 180, CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT, -12, 700, 2, 4, 8},
                      LogFontRow{"ItalicOnly", 180, CFE_ITALIC, -12, 400, 2, 0, 0},
                      LogFontRow{"OtherBitsIgnored", 180, CFE_AUTOCOLOR | CFE_UNDERLINE | 0x10, -12, 400, 0, 4, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_P(LogFontTest, CharFormat_MapsToLogFont) {
  const LogFontRow& row = GetParam();
  CHARFORMATW cf = CaptionFormat(u"Arial", row.yHeight, row.effects);
  cf.bCharSet = 134;
  cf.bPitchAndFamily = 0x31;
  cf.yOffset = 99;
  const LOGFONTW lf = LogFontFromCharFormat(cf);
  EXPECT_EQ(lf.lfHeight, row.lfHeight);
  EXPECT_EQ(lf.lfWeight, row.lfWeight);
  EXPECT_EQ(lf.lfItalic, row.italic);
  EXPECT_EQ(lf.lfUnderline, row.underline);
  EXPECT_EQ(lf.lfStrikeOut, row.strikeOut);
  EXPECT_EQ(lf.lfCharSet, 134);
  EXPECT_EQ(lf.lfPitchAndFamily, 0x31);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");
  // Every field the mapping does not name stays 0.
  EXPECT_EQ(lf.lfWidth | lf.lfEscapement | lf.lfOrientation, 0);
  EXPECT_EQ(lf.lfOutPrecision | lf.lfClipPrecision | lf.lfQuality, 0);
}

TEST(LogFontFaceTest, FaceOfThirtyTwoCharacters_CopiedWithinItsBound) {
  CHARFORMATW cf = CaptionFormat(u"", 180);
  for (int i = 0; i < LF_FACESIZE; ++i) cf.szFaceName[i] = static_cast<WCHAR>(u'A' + i % 26);
  cf.bPadding[0] = 'X';  // the bytes right after the face name are not part of it
  const LOGFONTW lf = LogFontFromCharFormat(cf);
  EXPECT_TRUE(std::equal(std::begin(cf.szFaceName), std::end(cf.szFaceName), std::begin(lf.lfFaceName)));
}

class CaptionTest : public quor::test::EffectsFrameTest {
 protected:
  // The mask of one caption, as the filter receives it.
  MaskCall Render(const std::string& text, const CHARFORMATW& cf) {
    masks.clear();
    frame->ApplyOverlayText(text, &cf);
    EXPECT_EQ(masks.size(), 1u) << text;
    return masks.empty() ? MaskCall{} : masks.back();
  }
  static int SetPixels(const MaskCall& m) { return static_cast<int>(std::count(m.mask.begin(), m.mask.end(), 1)); }
};

TEST_F(CaptionTest, Caption_MaskOfOnesAndZerosAtTheTextExtent) {
  OpenPreview();
  const CHARFORMATW cf = CaptionFormat(u"DejaVu Sans", 360, 0, 0x00336699);
  const MaskCall m = Render("Quor 42", cf);
  // The extent of the whole text in that font, measured the same way.
  LOGFONTW lf = LogFontFromCharFormat(cf);
  CFont font;
  font.CreateFontIndirect(&lf);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  dc.SelectObject(&font);
  const CSize extent = dc.GetTextExtent("Quor 42");
  EXPECT_EQ(m.width, extent.cx);
  EXPECT_EQ(m.height, extent.cy);
  EXPECT_GE(m.height, 24);  // 360 twips: a 24-pixel character height
  EXPECT_EQ(m.colour, 0x00336699u);
  EXPECT_TRUE(std::all_of(m.mask.begin(), m.mask.end(), [](BYTE b) { return b == 0 || b == 1; }));
  const int set = SetPixels(m);
  EXPECT_GT(set, m.width);                       // glyphs were drawn
  EXPECT_LT(set, m.width * m.height / 2);        // on a background of zeros
  // Row 0 is the top: the top rows of "Quor 42" are background above the cap height.
  EXPECT_EQ(std::count(m.mask.begin(), m.mask.begin() + m.width, 1), 0);
}

TEST_F(CaptionTest, Colour_PassedUnchangedWhateverTheEffectBits) {
  OpenPreview();
  // CFE_AUTOCOLOR and the other bits do not change the colour the filter gets.
  for (DWORD effects : {DWORD{0}, CFE_AUTOCOLOR, CFE_AUTOCOLOR | CFE_BOLD, CFE_UNDERLINE | CFE_STRIKEOUT}) {
    EXPECT_EQ(Render("A", CaptionFormat(u"DejaVu Sans", 240, effects, 0x00123456)).colour, 0x00123456u) << effects;
  }
}

TEST_F(CaptionTest, EmptyCaption_RemovesCaptionWhateverTheFormat) {
  OpenPreview();
  Render("Hello", CaptionFormat(u"DejaVu Sans", 240));
  masks.clear();
  const CHARFORMATW noFace{};
  frame->ApplyOverlayText("", &noFace);
  ASSERT_EQ(masks.size(), 1u);
  EXPECT_THAT(masks[0].mask, IsEmpty());
  EXPECT_EQ(masks[0].width, 0);
  EXPECT_EQ(masks[0].height, 0);
  EXPECT_EQ(masks[0].colour, 0u);
}

TEST_F(CaptionTest, EmptyFaceName_ChangesNothing) {
  OpenPreview();
  masks.clear();
  const CHARFORMATW cf = CaptionFormat(u"", 240);
  frame->ApplyOverlayText("Hello", &cf);
  EXPECT_THAT(masks, IsEmpty());
  EXPECT_THAT(world.messages, IsEmpty());
}

TEST_F(CaptionTest, TwoLineCaption_MeasuredAndDrawnAsOneLine) {
  OpenPreview();
  const CHARFORMATW cf = CaptionFormat(u"DejaVu Sans", 300);
  const MaskCall one = Render("Top", cf);
  for (const char* text : {"Top\r\nBottom", "Top\nBottom", "Top\rBottom"}) {
    const MaskCall two = Render(text, cf);
    EXPECT_EQ(two.height, one.height) << text;
    EXPECT_GT(two.width, one.width + 20) << text;
  }
}

TEST_F(CaptionTest, LargerHeightAndBold_GiveLargerMasks) {
  OpenPreview();
  const MaskCall small = Render("Mm", CaptionFormat(u"DejaVu Sans", 200));
  const MaskCall large = Render("Mm", CaptionFormat(u"DejaVu Sans", 600));
  const MaskCall bold = Render("Mm", CaptionFormat(u"DejaVu Sans", 200, CFE_BOLD));
  EXPECT_GT(large.height, 2 * small.height);
  EXPECT_GT(SetPixels(bold), SetPixels(small));
}

TEST_F(CaptionTest, ChineseCaption_RendersRealGlyphsInTheCjkFont) {
  OpenPreview();
  // A missing glyph would be the same empty box for both characters.
  const CHARFORMATW cf = CaptionFormat(u"宋体", 360, 0, 0x000000FF);
  const MaskCall zhong = Render("中", cf);
  const MaskCall guo = Render("国", cf);
  EXPECT_GT(SetPixels(zhong), 20);
  EXPECT_GT(SetPixels(guo), 20);
  EXPECT_NE(zhong.mask, guo.mask);
}

TEST_F(CaptionTest, FaceTheMachineLacks_FallsBackToAnInstalledFont) {
  OpenPreview();
  EXPECT_GT(SetPixels(Render("Fallback", CaptionFormat(u"No Such Face 0xQuor", 300))), 50);
}

TEST_F(CaptionTest, AbsurdStoredHeight_RendersNothingAndKeepsTheCaption) {
  OpenPreview();
  masks.clear();
  // 2^31 - 1 twips: a character far taller than any mask the filter takes.
  const CHARFORMATW cf = CaptionFormat(u"DejaVu Sans", 0x7FFFFFFF);
  frame->ApplyOverlayText("Huge", &cf);
  EXPECT_THAT(masks, IsEmpty());
}

TEST_F(CaptionTest, StoredCaption_RenderedWhenThePreviewIsBuilt) {
  AppSettings.TextContent = "Stored";
  AppSettings.CharFormat = CaptionFormat(u"DejaVu Sans", 240, 0, 0x00FF0000);
  OpenPreview();
  ASSERT_FALSE(masks.empty());
  EXPECT_GT(masks.back().width, 0);
  EXPECT_EQ(masks.back().colour, 0x00FF0000u);
}

TEST_F(CaptionTest, OverlayWithoutInterface_ShowsItsMessage) {
  world.onOverlay = [](quor::fakes::MockQuorOverlay& o) { o.Refuse(IID_IQuorFilter); };
  OpenPreview();
  world.messages.clear();
  const CHARFORMATW cf = CaptionFormat(u"DejaVu Sans", 240);
  frame->ApplyOverlayText("Hello", &cf);
  EXPECT_THAT(world.messages, ElementsAre("Can't Find IQuorFilter！"));
}

TEST_F(CaptionTest, NoPreviewGraph_DoesNothing) {
  world.videoDevices.clear();  // nothing to preview: no overlay filter
  Open();
  ASSERT_EQ(frame->m_pOverlay, nullptr);
  const CHARFORMATW cf = CaptionFormat(u"DejaVu Sans", 240);
  frame->ApplyOverlayText("Hello", &cf);
  EXPECT_THAT(masks, IsEmpty());
  EXPECT_THAT(world.messages, IsEmpty());
}

}  // namespace
