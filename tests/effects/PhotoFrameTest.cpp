// Photo frames: which files are frames, the frame-bitmap reader on honest and
// hostile files, and ApplyPhotoFrame / LoadPhotoFrame on the overlay filter.
#include <gmock/gmock.h>

#include <climits>

#include "effects/EffectsTestSupport.h"
#include "effects/PhotoFrameFile.h"
#include "photo/Resample.h"

using quor::test::BmpSpec;
using quor::test::CountingPixels;
using quor::test::MakeBmp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// One file name and the verdict expected for it. frameName counts only when isFrame is true, so
// the refused rows leave it empty.
struct NameRow {
  const char* file;
  bool isFrame;
  const char* frameName;
};

// From the first dot on ".bmp" in any letter case; the part before it, case kept.
TEST(FrameNameTest, FileNames_FramesByTheFirstDotRule) {
  // The first dot decides, not the last. In "a.b.bmp" the text from the first dot is ".b.bmp" and
  // in "Sea.bmp.bak" it is ".bmp.bak", so neither equals ".bmp". Plain ".bmp" has the right ending
  // but leaves an empty name, which is refused too.
  const NameRow rows[] = {
      {"Sea.bmp", true, "Sea"},      {"Sea.BMP", true, "Sea"},  {"sea.bMp", true, "sea"},
      {"海边.bmp", true, "海边"},    {"a b.bmp", true, "a b"},  {"a.b.bmp", false, ""},
      {"Sea.bmpx", false, ""},       {"Sea.bm", false, ""},     {"Sea", false, ""},
      {"Sea.bmp.bak", false, ""},    {".bmp", false, ""},       {"Sea.jpg", false, ""},
  };
  for (const NameRow& row : rows) {
    std::string name = "unchanged";
    EXPECT_EQ(quor::effects::FrameNameOf(row.file, &name), row.isFrame) << row.file;
    if (row.isFrame) {
      EXPECT_EQ(name, row.frameName) << row.file;
    }
  }
}

// Stored names that could reach outside Effects/ are refused.
TEST(FrameNameTest, StoredNames_OnlyPlainNamesAreSafe) {
  // The names are std::string because the last row holds a NUL: built with length 3 it keeps all
  // of a, NUL, b, while a C string would end after "a" and look like a plain name. A single dot
  // inside a name is accepted, two in a row are not.
  const std::pair<std::string, bool> rows[] = {
      {"Sea", true},        {"海边 1", true},   {"a.b", true},         {"", false},
      {"..", false},        {"../Sea", false},  {"a..b", false},       {"sub/Sea", false},
      {"/etc/x", false},    {"a\\b", false},    {std::string("a\0b", 3), false},
  };
  for (const auto& [name, safe] : rows) EXPECT_EQ(quor::effects::IsSafeFrameName(name), safe) << name;
}

// One bitmap to build and the outcome expected of reading it. name becomes part of the test's
// name, so it must be unique and hold only letters, digits or underscores. Refused rows leave
// width and height at 0, since they are not compared.
struct ReadRow {
  const char* name;
  BmpSpec spec;
  bool accepted;
  int width = 0, height = 0;
};

// The rows count on 54 header bytes and 4 bytes a pixel: a 4 × 3 picture needs 48 bytes, so 47 is
// one too few and a declared size of 54 + 48 + 1 is one too many. Sides of 16384 × 16384 would
// need 1 GiB, which a 48-byte picture must not make the reader accept. INT_MIN is a row of its own
// because its negation does not fit in an int.
class FrameReadTest : public ::testing::TestWithParam<ReadRow> {};

// Honest files are read; a header that lies about sizes, short pixel data and
// sides outside 2 … 16384 are refused.
INSTANTIATE_TEST_SUITE_P(
    Files, FrameReadTest,
    ::testing::Values(
        ReadRow{"Plain", {4, 3}, true, 4, 3}, ReadRow{"TopDownRowsKeepTheirOrder", {4, -3}, true, 4, 3},
        ReadRow{"SmallestSides", {2, 2}, true, 2, 2}, ReadRow{"WidestSide", {16384, 2}, true, 16384, 2},
        ReadRow{"TrailingBytesIgnored", {4, 3, 54, 54 + 48 + 100, CountingPixels(48 + 100)}, true, 4, 3},
        ReadRow{"WidthOne", {1, 3}, false}, ReadRow{"HeightOne", {4, 1}, false},
        ReadRow{"WidthZero", {0, 3}, false}, ReadRow{"WidthNegative", {-4, 3, 54, 54 + 48, CountingPixels(48)}, false},
        ReadRow{"WidthAboveLimit", {16385, 2}, false}, ReadRow{"HeightAboveLimit", {2, -16385}, false},
        ReadRow{"HeightMostNegative", {4, INT_MIN, 54, 54 + 48, CountingPixels(48)}, false},
        ReadRow{"SizeBelowOffset", {4, 3, 54, 20}, false},
        ReadRow{"SizeBeyondTheFile", {4, 3, 54, 0xFFFFFFF0}, false},
        ReadRow{"SizeOneBeyondTheFile", {4, 3, 54, 54 + 48 + 1}, false},
        ReadRow{"PixelDataShorterThanThePicture", {4, 3, 54, 54 + 47, CountingPixels(47)}, false},
        ReadRow{"HugeSidesInATinyFile", {16384, 16384, 54, 54 + 48, CountingPixels(48)}, false},
        ReadRow{"CutInTheFileHeader", {4, 3, 54, -1, {}, 10}, false},
        ReadRow{"CutInTheInfoHeader", {4, 3, 54, -1, {}, 40}, false},
        ReadRow{"CutInThePixels", {4, 3, 54, -1, {}, 54 + 20}, false}, ReadRow{"Empty", {4, 3, 54, -1, {}, 0}, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_P(FrameReadTest, FrameFile_ReadOrRefused) {
  const ReadRow& row = GetParam();
  const auto path = quor::test::FreshDir("read") / "frame.bmp";
  const std::string bytes = MakeBmp(row.spec);
  quor::test::WriteFile(path, bytes);
  quor::effects::FrameBitmap frame;
  // A width no accepted picture can have, so a refused read that still wrote to the frame would
  // show.
  frame.width = -7;
  ASSERT_EQ(quor::effects::ReadFrameBitmap(path.string(), &frame), row.accepted);
  if (!row.accepted) {
    EXPECT_EQ(frame.width, -7);  // untouched
    return;
  }
  EXPECT_EQ(frame.width, row.width);
  EXPECT_EQ(frame.height, row.height);
  // Rows must come out in file order whatever the sign of the stored height, so the same slice of
  // the file serves {4, 3} and {4, -3}. Its length comes from the expected sides: 4 * 3 * 4 = 48
  // bytes, which leaves out the extra 100 bytes of the TrailingBytesIgnored row.
  EXPECT_EQ(std::string(frame.pixels.begin(), frame.pixels.end()),
            bytes.substr(54, static_cast<std::size_t>(row.width) * row.height * 4));
}

TEST(FrameReadTest2, LargerInfoHeader_PixelsReadFromByte54) {
  // bfOffBits 138: the 84 extra header bytes become the first pixels and the
  // last 84 bytes of pixel data are not read.
  const std::string extra = std::string(84, '\x5A');
  const std::string picture = CountingPixels(4 * 3 * 4, 3);
  BmpSpec spec{4, 3, 138, 138 + 48, extra + picture};
  const auto path = quor::test::FreshDir("read") / "v5.bmp";
  quor::test::WriteFile(path, MakeBmp(spec));
  quor::effects::FrameBitmap frame;
  ASSERT_TRUE(quor::effects::ReadFrameBitmap(path.string(), &frame));
  // The 84 filler bytes are more than the 48 the picture needs, so the expected pixels are all
  // 0x5A and none of them comes from picture.
  EXPECT_EQ(std::string(frame.pixels.begin(), frame.pixels.end()), (extra + picture).substr(0, 48));
}

// The folder exists but is no file, the second path does not exist at all; both must give false.
TEST(FrameReadTest2, NotARegularFile_Refused) {
  const auto dir = quor::test::FreshDir("read");
  quor::effects::FrameBitmap frame;
  EXPECT_FALSE(quor::effects::ReadFrameBitmap(dir.string(), &frame));
  EXPECT_FALSE(quor::effects::ReadFrameBitmap((dir / "missing.bmp").string(), &frame));
}

TEST(FrameListTest, FolderSearch_FramesOnlyInNameOrder) {
  const auto dir = quor::test::FreshDir("Effects");
  // The contents are just "x", so the listing has to go by name alone and not by whether a file is
  // a readable bitmap. "A.BMP" and "a.bmp" must be two separate files, which needs a file system
  // that tells case apart.
  for (const char* f : {"b.bmp", "A.BMP", "c.txt", "d.e.bmp", "Sea.Bmp", "a.bmp"}) quor::test::WriteFile(dir / f, "x");
  // A folder whose name passes the frame rule, to show that only files are listed.
  std::filesystem::create_directories(dir / "Folder.bmp");
  // The order ignores case: by plain byte values "Sea.Bmp" would come before "a.bmp". The folder
  // is passed with its closing slash here and in the call below, where a missing folder gives an
  // empty list.
  EXPECT_THAT(quor::effects::ListFrameFiles(dir.string() + "/"), ElementsAre("A.BMP", "a.bmp", "b.bmp", "Sea.Bmp"));
  EXPECT_THAT(quor::effects::ListFrameFiles((dir / "missing").string() + "/"), IsEmpty());
}

class PhotoFrameTest : public quor::test::EffectsFrameTest {};

TEST_F(PhotoFrameTest, FrameOfTheVideoSize_HandedOverByteForByte) {
  const std::string bytes = MakeBmp({640, 480});
  WriteFrame("Exact.bmp", bytes);
  OpenPreview();
  // Building the preview can hand over pictures itself, as the StoredFrame test relies on, so the
  // list is emptied to count only what ApplyPhotoFrame sends.
  pictures.clear();
  frame->ApplyPhotoFrame("Exact");
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].width, 640);
  EXPECT_EQ(pictures[0].height, 480);
  // At the video's own size no resampling may touch the data: all 640 * 480 * 4 = 1,228,800 bytes
  // after the header must arrive as stored.
  EXPECT_EQ(std::string(pictures[0].pixels.begin(), pictures[0].pixels.end()), bytes.substr(54));
}

TEST_F(PhotoFrameTest, SmallerFrame_ResampledToTheVideoSize) {
  const std::string bytes = MakeBmp({5, 3});
  WriteFrame("Small.bmp", bytes);
  OpenPreview();
  pictures.clear();
  frame->ApplyPhotoFrame("Small");
  ASSERT_EQ(pictures.size(), 1u);
  ASSERT_EQ(pictures[0].width, 640);
  ASSERT_EQ(pictures[0].height, 480);
  std::vector<unsigned char> expected(640 * 480 * 4);
  // The expected picture comes from the resampler itself, so this pins down what is fed to it
  // (pixels from byte 54, 5 × 3 to 640 × 480) and not the quality of the scaling.
  ResampleBilinear32(expected.data(), reinterpret_cast<const unsigned char*>(bytes.data()) + 54, 5, 3, 640, 480);
  EXPECT_EQ(pictures[0].pixels, expected);
}

TEST_F(PhotoFrameTest, NameSpelledOtherwiseOnDisk_OpensTheFileThatMatched) {
  // Each file is 2 × 2 pixels of one repeated byte, 16 in all. Scaling a uniform picture keeps its
  // value, so the first byte received tells which file was opened.
  WriteFrame("Sea.BMP", MakeBmp({2, 2, 54, -1, std::string(16, '\x11')}));
  WriteFrame("Both.BMP", MakeBmp({2, 2, 54, -1, std::string(16, '\x22')}));
  WriteFrame("Both.bmp", MakeBmp({2, 2, 54, -1, std::string(16, '\x33')}));
  OpenPreview();
  pictures.clear();
  frame->ApplyPhotoFrame("Sea");
  frame->ApplyPhotoFrame("Both");  // the ".bmp" spelling is the frame's own path
  frame->ApplyPhotoFrame("sea");   // names keep their case
  // Three calls but two pictures: "sea" matches no file and sends nothing.
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].pixels[0], 0x11);
  EXPECT_EQ(pictures[1].pixels[0], 0x33);
}

TEST_F(PhotoFrameTest, MissingUnsafeOrRefusedFrame_KeepsThePreviousFrame) {
  WriteFrame("Good.bmp", MakeBmp({4, 3}));
  WriteFrame("Short.bmp", MakeBmp({4, 3, 54, 54 + 47, CountingPixels(47)}));
  // A valid frame one level above Effects. If the name were simply joined to the folder,
  // "../Outside" would open it, so only the name check can refuse it; sub/Inner.bmp does the same
  // for subfolders.
  quor::test::WriteFile(program / "Outside.bmp", MakeBmp({4, 3}));
  std::filesystem::create_directories(program / "Effects" / "sub");
  WriteFrame("sub/Inner.bmp", MakeBmp({4, 3}));
  OpenPreview();
  frame->ApplyPhotoFrame("Good");
  pictures.clear();
  for (const char* name : {"Gone", "Short", "../Outside", "sub/Inner", "..", "sub\\Inner"}) frame->ApplyPhotoFrame(name);
  // A refused name must not reach the overlay at all. Sending an empty picture instead would
  // remove "Good", and the user gets no message either.
  EXPECT_THAT(pictures, IsEmpty());
  EXPECT_THAT(world.messages, IsEmpty());
}

TEST_F(PhotoFrameTest, EmptyName_RemovesTheFrame) {
  WriteFrame("Good.bmp", MakeBmp({4, 3}));
  OpenPreview();
  frame->ApplyPhotoFrame("Good");
  pictures.clear();
  frame->ApplyPhotoFrame("");
  // Removal is a real hand-over of an empty 0 × 0 picture, unlike a missing frame, which sends
  // nothing.
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_THAT(pictures[0].pixels, IsEmpty());
  EXPECT_EQ(pictures[0].width, 0);
  EXPECT_EQ(pictures[0].height, 0);
}

TEST_F(PhotoFrameTest, StoredFrame_ShownWhenThePreviewIsBuilt) {
  WriteFrame("Stored.bmp", MakeBmp({640, 480}));
  // Set before OpenPreview, because the stored name is applied while the preview is built; no
  // ApplyPhotoFrame call follows.
  AppSettings.PhotoFrame = "Stored";
  OpenPreview();
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures.back().width, 640);
  EXPECT_FALSE(pictures.back().pixels.empty());
}

TEST_F(PhotoFrameTest, OverlayWithoutInterface_ShowsItsMessage) {
  // The hook must be in place before OpenPreview creates the overlay. Even the empty name needs
  // the interface, since removing a frame goes through it.
  world.onOverlay = [](quor::fakes::MockQuorOverlay& o) { o.Refuse(IID_IQuorFilter); };
  OpenPreview();
  world.messages.clear();
  frame->ApplyPhotoFrame("");
  EXPECT_THAT(world.messages, ElementsAre("Cant Find IQuorFilter！"));
}

TEST_F(PhotoFrameTest, ShippedFrames_AreReadAsFrames) {
  // The frames the program installs (copied beside the test programs' build).
  const char* dir = std::getenv("QUOR_PROGRAM_DIR");
  if (dir == nullptr) GTEST_SKIP() << "QUOR_PROGRAM_DIR not set";
  const std::string folder = std::string(dir) + "/Effects/";
  const auto files = quor::effects::ListFrameFiles(folder);
  EXPECT_THAT(files, ElementsAre("Classic.bmp", "Filmstrip.bmp", "Oval.bmp"));
  for (const std::string& f : files) {
    quor::effects::FrameBitmap frameBitmap;
    ASSERT_TRUE(quor::effects::ReadFrameBitmap(folder + f, &frameBitmap)) << f;
    // Real transparency: some pixels show the video, some cover it.
    int clear = 0, opaque = 0;
    // Starts at 3 and steps by 4 to visit each pixel's fourth byte, its opacity. The comparisons
    // add 0 or 1 to the counters; values from 1 to 199 count for neither.
    for (std::size_t i = 3; i < frameBitmap.pixels.size(); i += 4) {
      clear += frameBitmap.pixels[i] == 0;
      opaque += frameBitmap.pixels[i] >= 200;
    }
    EXPECT_GT(clear, 1000) << f;
    EXPECT_GT(opaque, 1000) << f;
  }
}

}  // namespace
