// Take Photo on the real window and preview chain with the virtual camera
// (offscreen): photos asked for faster than they are saved all arrive, and a
// photo whose album folder was deleted lands in the picture folder, which
// the status pane names.
#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/LiveFrameFixture.h"
#include "photo/PhotoTestSupport.h"

namespace fs = std::filesystem;
using quor::capture_test::PumpUntil;
using ::testing::ElementsAre;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new quor::capture_test::OneVirtualCameraEnvironment);

class PhotoVirtual : public quor::capture_test::LiveFrameFixture {
 protected:
  void SetUp() override {
    LiveFrameFixture::SetUp();
    m_album.SetUp();
  }
  void TearDown() override {
    LiveFrameFixture::TearDown();
    m_album.TearDown();
  }
  quor::test::PhotoAlbum m_album;
  const fs::path& album = m_album.folder;
  const fs::path& pictures = m_album.pictures;
  std::vector<std::string>& opened = m_album.opened;
};

// Two Take Photo commands before the first photo is saved: two photos, each
// opened once (the second waits for the first frame to be copied).
TEST_F(PhotoVirtual, TwoTakePhotosInARow_TwoPhotos) {
  Open();
  ASSERT_TRUE(FramesFlow());
  Command(ID_TAKE_PHOTO);
  Command(ID_TAKE_PHOTO);
  ASSERT_TRUE(PumpUntil([&] { return opened.size() >= 2; })) << opened.size() << " photos opened";
  const std::vector<std::string> photos = m_album.Photos(album);
  EXPECT_EQ(photos.size(), 2u);
  std::vector<std::string> sorted = opened;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, photos);
  quor::test::Pump();
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(PhotoVirtual, AlbumFolderDeleted_PhotoInThePictureFolderAndThePaneNamesIt) {
  Open();
  ASSERT_TRUE(FramesFlow());
  fs::remove_all(album);
  Command(ID_TAKE_PHOTO);
  ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); })) << "no photo; pane: " << Pane();
  const std::vector<std::string> photos = m_album.Photos(pictures);
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_THAT(opened, ElementsAre(photos[0]));
  EXPECT_EQ(Pane(), "The album folder was deleted; the photo was saved as " + photos[0]);
  EXPECT_FALSE(fs::exists(album));
}

}  // namespace
