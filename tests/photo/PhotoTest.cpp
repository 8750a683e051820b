// Still photos in the program: the size table, the photo buffer, the file
// name, and what Take Photo's second step writes and opens (real frame
// object, no window, no devices; the frame's buffer is filled by the test).
#include <gmock/gmock.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "mainframe/MainFrm.h"
#include "photo/Photo.h"
#include "photo/PhotoTestSupport.h"
#include "photo/Resample.h"
#include "platform/os/Shell.h"
#include "support/FullDisk.h"
#include "support/GuiTestUtil.h"
#include "support/TestDirs.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The row number is the index the settings store, so a swapped or missing row would give users
// another size than the one they picked.
TEST(PhotoSizeFromIndex, Table_SixteenRowsElse640x480) {
  const int expected[16][2] = {{160, 120},   {176, 144},   {320, 240},   {352, 288},  {640, 480},   {800, 600},
                               {1024, 768},  {1280, 960},  {1280, 1024}, {1600, 1200}, {2592, 1944}, {2848, 2136},
                               {3264, 2448}, {3648, 2736}, {4000, 3000}, {5160, 3870}};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(PhotoSizeFromIndex(i).cx, expected[i][0]) << i;
    EXPECT_EQ(PhotoSizeFromIndex(i).cy, expected[i][1]) << i;
  }
  // Both neighbours of the table and both ends of int are tried. The smallest int is written as
  // -2147483647 - 1 because 2147483648 alone does not fit an int.
  for (const int outside : {-1, 16, 17, -2147483647 - 1, 2147483647}) {
    EXPECT_EQ(PhotoSizeFromIndex(outside).cx, 640) << outside;
    EXPECT_EQ(PhotoSizeFromIndex(outside).cy, 480) << outside;
  }
}

TEST(FormatPhotoFileName, LocalTime_UnpaddedMilliseconds) {
  // Within one second the names do not sort by time: _09_45 sorts before _09_5.
  const struct {
    // The fields run year, month, day of week, day, hour, minute, second, millisecond: {2012, 3,
    // 1, 5, 8, 4, 9, 7} is Monday 5 March 2012, 08:04:09.007. The day of week must not appear in
    // the name.
    SYSTEMTIME time;
    const char* name;
  } cases[] = {
      {{2012, 3, 1, 5, 8, 4, 9, 7}, "2012_03_05_08_04_09_7.jpg"},
      {{2012, 3, 1, 5, 8, 4, 9, 5}, "2012_03_05_08_04_09_5.jpg"},
      {{2012, 3, 1, 5, 8, 4, 9, 45}, "2012_03_05_08_04_09_45.jpg"},
      {{1999, 12, 5, 31, 23, 59, 59, 999}, "1999_12_31_23_59_59_999.jpg"},
      {{2026, 1, 4, 1, 0, 0, 0, 0}, "2026_01_01_00_00_00_0.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPhotoFileName(c.time), c.name);
}

// Exposes the handlers the message table would call.
class CTestFrame : public CMainFrame {
 public:
  using CMainFrame::OnSnapshotReady;
  using CMainFrame::OnTakePhoto;
};

// Stands in for the photo buffer's allocator and fails for any size, so the out-of-memory path
// runs without using up memory.
void* NoMemory(std::size_t) { return nullptr; }

class Photo : public ::testing::Test {
 protected:
  void SetUp() override {
    AppSettings = CAppSettings{};
    std::free(g_picParam.pData);
    g_picParam = {0, 0, 0, nullptr};
    m_album.SetUp();
  }
  void TearDown() override {
    m_album.TearDown();
    SetPhotoBufferAllocatorForTesting(nullptr);
    EXPECT_THAT(boxes.texts, IsEmpty());
  }

  // A grabbed frame whose pixels say where they are.
  void Grab(int w, int h) {
    frame.m_grabberCB.SetSize(nullptr, w, h);
    ASSERT_NE(frame.m_grabberCB.m_pBuffer, nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        BYTE* p = frame.m_grabberCB.m_pBuffer + (std::size_t(y) * w + x) * 3;
        p[0] = static_cast<BYTE>(x * 255 / (w - 1));
        p[1] = static_cast<BYTE>(y * 255 / (h - 1));
        p[2] = static_cast<BYTE>(128 + (x + y) % 64);
      }
  }
  void SetPhotoSize(int index) {
    AppSettings.PhotoSize = index;
    frame.UpdatePhotoBuffer();
  }
  // The names of the files in `dir`.
  static std::vector<std::string> Files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const std::string& path : quor::test::PhotoAlbum::Photos(dir)) names.push_back(fs::path(path).filename());
    return names;
  }

  std::vector<unsigned char> DecodeFile(const fs::path& p, int& w, int& h) const {
    const std::string jpeg = quor::test::ReadFile(p);
    tjhandle tj = tjInitDecompress();
    int samp = 0, cs = 0;
    std::vector<unsigned char> bgr;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(tj, data, jpeg.size(), &w, &h, &samp, &cs) == 0) {
      bgr.resize(std::size_t(w) * h * 3);
      if (tjDecompress2(tj, data, jpeg.size(), bgr.data(), w, w * 3, h, TJPF_BGR, 0) != 0) bgr.clear();
    }
    tjDestroy(tj);
    return bgr;
  }

  quor::test::MessageBoxRecorder boxes;
  CTestFrame frame;
  quor::test::PhotoAlbum m_album;
  const fs::path& album = m_album.folder;
  const fs::path& pictures = m_album.pictures;
  std::vector<std::string>& opened = m_album.opened;
};

TEST_F(Photo, UpdatePhotoBuffer_SizeAlreadyInUse_KeepsPointerAndBytes) {
  SetPhotoSize(4);
  EXPECT_EQ(g_picParam.nWidth, 640);
  EXPECT_EQ(g_picParam.nHeight, 480);
  EXPECT_EQ(g_picParam.nSize, 640 * 480 * 3);
  ASSERT_NE(g_picParam.pData, nullptr);
  // A new block could land at the old address, so the bytes are marked too: the pointer alone
  // would not prove that the buffer was kept.
  std::memset(g_picParam.pData, 0x5A, std::size_t(g_picParam.nSize));
  BYTE* const buffer = g_picParam.pData;
  // -1 and 16 name the same 640 × 480.
  for (const int index : {4, -1, 16}) {
    SetPhotoSize(index);
    EXPECT_EQ(g_picParam.pData, buffer) << index;
    EXPECT_EQ(g_picParam.nSize, 640 * 480 * 3) << index;
  }
  EXPECT_EQ(std::count(buffer, buffer + 640 * 480 * 3, 0x5A), 640 * 480 * 3);
  SetPhotoSize(15);
  EXPECT_EQ(g_picParam.nWidth, 5160);
  EXPECT_EQ(g_picParam.nHeight, 3870);
  // 5160 × 3870 × 3. The old pointer is not read from here on, because its block may be gone.
  EXPECT_EQ(g_picParam.nSize, 59907600);
  EXPECT_NE(g_picParam.pData, nullptr);
}

TEST_F(Photo, SnapshotAtFrameSize_FileHoldsTheGrabbedPixelsAndIsOpened) {
  Grab(640, 480);
  SetPhotoSize(4);
  EXPECT_EQ(frame.OnSnapshotReady(0, 0), 1);
  // What went to the writer is the frame, byte for byte.
  EXPECT_EQ(std::memcmp(g_picParam.pData, frame.m_grabberCB.m_pBuffer, 640 * 480 * 3), 0);
  const std::vector<std::string> files = Files(album);
  ASSERT_EQ(files.size(), 1u);
  // The milliseconds are not padded, so one to three digits are accepted.
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d_\d{1,3}\.jpg)"))) << files[0];
  EXPECT_THAT(opened, ElementsAre(AppSettings.FoldPath + files[0]));
  int w = 0, h = 0;
  const std::vector<unsigned char> decoded = DecodeFile(album / files[0], w, h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  int worst = 0;
  // JPEG is lossy, so the decoded file is held to a largest difference per byte, not to equality.
  for (std::size_t i = 0; i < decoded.size(); ++i)
    worst = std::max(worst, std::abs(decoded[i] - frame.m_grabberCB.m_pBuffer[i]));
  EXPECT_LE(worst, 12);
}

TEST_F(Photo, SnapshotAtOtherSize_ResampledIntoThePhotoSize) {
  Grab(640, 480);
  SetPhotoSize(0);
  frame.OnSnapshotReady(0, 0);
  std::vector<BYTE> expected(160 * 120 * 3);
  // Calling the resampler directly on the same frame gives the exact bytes to expect, so this
  // checks the handler's choice of source, sizes and argument order, not the arithmetic.
  ResampleBilinear24(expected.data(), frame.m_grabberCB.m_pBuffer, 640, 480, 160, 120);
  EXPECT_EQ(std::memcmp(g_picParam.pData, expected.data(), expected.size()), 0);
  const std::vector<std::string> files = Files(album);
  ASSERT_EQ(files.size(), 1u);
  int w = 0, h = 0;
  DecodeFile(album / files[0], w, h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  EXPECT_EQ(opened.size(), 1u);
}

// The photo goes where the next start would put it, and the pane says where.
TEST_F(Photo, AlbumFolderDeletedAfterStart_SavedInThePictureFolderAndNamedInThePane) {
  Grab(64, 48);
  SetPhotoSize(0);
  fs::remove_all(album);
  EXPECT_EQ(frame.OnSnapshotReady(0, 0), 1);
  EXPECT_FALSE(fs::exists(album));
  const std::vector<std::string> files = Files(pictures);
  ASSERT_EQ(files.size(), 1u);
  const std::string path = pictures.string() + "/" + files[0];
  EXPECT_THAT(opened, ElementsAre(path));
  EXPECT_EQ(frame.m_strNotice, "The album folder was deleted; the photo was saved as " + path);
  int w = 0, h = 0;
  EXPECT_FALSE(DecodeFile(path, w, h).empty());
  EXPECT_EQ(w, 160);
  EXPECT_EQ(AppSettings.FoldPath, album.string() + "/");  // the setting is the user's to change

  // Nowhere to go: said so, nothing opened.
  opened.clear();
  fs::remove_all(pictures);
  quor::test::WriteFile(pictures, "a file where the folder belongs");
  frame.OnSnapshotReady(0, 0);
  EXPECT_THAT(opened, IsEmpty());
  EXPECT_EQ(frame.m_strNotice,
            "The album folder was deleted and the picture folder cannot be made; the photo was not saved");
}

// An album folder that takes no file: the photo goes into the picture
// folder, and the pane says why; where that takes none either, the pane
// names both tries and nothing is opened.
TEST_F(Photo, PhotoCannotBeWrittenInTheAlbum_PictureFolderElsePaneSaysWhyAndNothingIsOpened) {
  // A folder whose path leaves no room for the photo's name within PATH_MAX.
  fs::path deep = album / "deep";
  while (deep.string().size() < 4080) deep /= std::string(std::min<std::size_t>(200, 4080 - deep.string().size()), 'd');
  fs::create_directories(deep);
  fs::create_directories(pictures);
  const struct {
    const char* what;
    fs::path folder;
    int error;
    bool picturesFull;
  } cases[] = {{"full album", album, ENOSPC, false},
               {"name too long", deep, ENAMETOOLONG, false},
               {"album and pictures full", album, ENOSPC, true}};
  Grab(32, 24);
  SetPhotoSize(0);
  for (const auto& c : cases) {
    frame.m_strNotice.clear();
    opened.clear();
    for (const std::string& name : Files(pictures)) fs::remove(pictures / name);
    AppSettings.FoldPath = c.folder.string() + "/";
    {
      std::optional<quor::test::FullDisk> full;
      if (c.picturesFull) {
        full.emplace(std::initializer_list<fs::path>{album, pictures});
      } else if (c.error == ENOSPC) {
        full.emplace(album);
      }
      frame.OnSnapshotReady(0, 0);
    }
    std::vector<std::string> left = Files(c.folder);
    std::erase(left, "deep");
    EXPECT_THAT(left, IsEmpty()) << c.what;  // no photo, no temporary file
    const std::string reason = std::string(": ") + std::strerror(c.error);
    const std::vector<std::string> saved = Files(pictures);
    if (c.picturesFull) {
      EXPECT_THAT(saved, IsEmpty()) << c.what;
      EXPECT_THAT(opened, IsEmpty()) << c.what;
      EXPECT_EQ(frame.m_strNotice.rfind("The photo could not be saved as " + c.folder.string() + "/", 0), 0u)
          << c.what << ": " << frame.m_strNotice;
      EXPECT_NE(frame.m_strNotice.find(reason + ", nor as " + pictures.string() + "/"), std::string::npos)
          << frame.m_strNotice;
      continue;
    }
    ASSERT_EQ(saved.size(), 1u) << c.what;
    const std::string path = pictures.string() + "/" + saved[0];
    EXPECT_THAT(opened, ElementsAre(path)) << c.what;
    EXPECT_EQ(frame.m_strNotice, "The photo could not be saved in the album folder" + reason + "; it was saved as " + path)
        << c.what;
  }
}

TEST_F(Photo, BufferCannotBeAllocated_NoCopyNoFileAndRetriedAtTheSameSize) {
  Grab(640, 480);
  SetPhotoBufferAllocatorForTesting(&NoMemory);
  SetPhotoSize(2);
  EXPECT_EQ(g_picParam.pData, nullptr);
  // The record takes the new size even though the pointer is null, so a matching size alone does
  // not mean there is a buffer.
  EXPECT_EQ(g_picParam.nWidth, 320);
  EXPECT_EQ(g_picParam.nSize, 320 * 240 * 3);
  EXPECT_EQ(frame.OnSnapshotReady(0, 0), 1);
  EXPECT_THAT(Files(album), IsEmpty());
  EXPECT_THAT(opened, IsEmpty());
  SetPhotoBufferAllocatorForTesting(nullptr);
  // Same index as the failed call. A check that compared only the sizes would find 320 × 240 in
  // place and leave the pointer null.
  SetPhotoSize(2);
  ASSERT_NE(g_picParam.pData, nullptr);
  frame.OnSnapshotReady(0, 0);
  EXPECT_EQ(Files(album).size(), 1u);
}

TEST_F(Photo, AlbumNameOutsideAscii_WriterAndOpenerGetTheSamePath) {
  const fs::path named = album / "Fotos Müller 照片 ☃";
  fs::create_directory(named);
  AppSettings.FoldPath = named.string() + "/";
  Grab(32, 24);
  SetPhotoSize(0);
  frame.OnSnapshotReady(0, 0);
  // The name is read back from the folder itself, which shows that the writer reached it; the
  // opener's path is then compared byte for byte.
  const std::vector<std::string> files = Files(named);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(opened, ElementsAre(named.string() + "/" + files[0]));
}

TEST_F(Photo, TakePhoto_AsksTheGrabberForOneFrame) {
  // The request shows in the grabber taking the next frame it sees, and only that one.
  Grab(4, 2);
  frame.OnTakePhoto();
  std::vector<BYTE> sample(2 * 12, 0x33);  // rows of 12 bytes: already 4-byte aligned
  frame.m_grabberCB.BufferCB(0, sample.data(), static_cast<LONG>(sample.size()));
  // Grab left 0 in this byte, so 0x33 can only have come from the sample. Samples of one repeated
  // value make the row order irrelevant.
  EXPECT_EQ(frame.m_grabberCB.m_pBuffer[0], 0x33);
  std::vector<BYTE> next(sample.size(), 0x44);
  frame.m_grabberCB.BufferCB(0, next.data(), static_cast<LONG>(next.size()));
  EXPECT_EQ(frame.m_grabberCB.m_pBuffer[0], 0x33);
}

// A second Take Photo before the first photo's WM_SNAPSHOT_READY is handled:
// the frame announced stays in the buffer until it is copied, and the second
// photo is a later frame.
TEST_F(Photo, SecondTakePhotoBeforeTheFirstIsHandled_FirstFrameKeptSecondPhotoFollows) {
  Grab(4, 2);
  SetPhotoSize(0);
  const auto deliver = [&](BYTE value) {
    std::vector<BYTE> sample(2 * 12, value);
    frame.m_grabberCB.BufferCB(0, sample.data(), static_cast<LONG>(sample.size()));
  };
  const auto photoIs = [&](BYTE value) {
    const std::vector<BYTE> source(4 * 2 * 3, value);
    std::vector<BYTE> expected(std::size_t(g_picParam.nSize));
    ResampleBilinear24(expected.data(), source.data(), 4, 2, g_picParam.nWidth, g_picParam.nHeight);
    return std::memcmp(g_picParam.pData, expected.data(), expected.size()) == 0;
  };
  frame.OnTakePhoto();
  deliver(0x11);  // posted; the window has not handled it yet
  frame.OnTakePhoto();
  deliver(0x22);  // what the streaming thread does meanwhile
  EXPECT_EQ(frame.m_grabberCB.m_pBuffer[0], 0x11) << "the announced frame was overwritten while it waits to be read";
  frame.OnSnapshotReady(0, 0);
  EXPECT_TRUE(photoIs(0x11));
  deliver(0x33);  // the second request goes out once the first frame is copied
  EXPECT_EQ(frame.m_grabberCB.m_pBuffer[0], 0x33);
  frame.OnSnapshotReady(0, 0);
  EXPECT_TRUE(photoIs(0x33));
  deliver(0x44);  // two requests, two frames, no more
  EXPECT_EQ(frame.m_grabberCB.m_pBuffer[0], 0x33);
  EXPECT_EQ(opened.size(), 2u);
}

}  // namespace
