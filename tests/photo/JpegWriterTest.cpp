// The companion library's JPEG writer: pixels, row and colour order, the
// Exif block as a reader walks it, and writes that fail leaving nothing.
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "contracts/QuorUtility.h"
#include "quorutility/ExifBlock.h"
#include "quorutility/JpegWriter.h"
#include "support/TestDirs.h"

namespace fs = std::filesystem;
using quor::test::FreshDir;

namespace {

struct Decoded {
  int width = 0;
  int height = 0;
  int subsamp = -1;
  std::vector<unsigned char> bgr;
};

Decoded Decode(const std::vector<unsigned char>& jpeg) {
  Decoded d;
  tjhandle tj = tjInitDecompress();
  int colourspace = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &d.width, &d.height, &d.subsamp, &colourspace) == 0) {
    d.bgr.resize(std::size_t(d.width) * d.height * 3);
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), d.bgr.data(), d.width, d.width * 3, d.height, TJPF_BGR, 0) != 0)
      d.bgr.clear();
  }
  tjDestroy(tj);
  return d;
}

std::vector<unsigned char> Bytes(const fs::path& p) {
  const std::string s = quor::test::ReadFile(p);
  return {s.begin(), s.end()};
}

// A smooth picture whose pixels say where they are: blue = column, green =
// row, red = their sum, so a flip, a mirror or swapped channels all show.
std::vector<unsigned char> Coordinates(int w, int h) {
  std::vector<unsigned char> img(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &img[(std::size_t(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(x * 255 / (w - 1));
      p[1] = static_cast<unsigned char>(y * 255 / (h - 1));
      p[2] = static_cast<unsigned char>((x * 255 / (w - 1) + y * 255 / (h - 1)) / 2);
    }
  return img;
}

int MaxDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Pixel (x, y), 3 bytes.
std::vector<unsigned char> At(const Decoded& d, int x, int y) {
  const unsigned char* p = &d.bgr[(std::size_t(y) * d.width + x) * 3];
  return {p[0], p[1], p[2]};
}

TEST(EncodeBgrJpeg, Quality100FullChroma_DecodesToTheSamePixels) {
  // Sizes that are and are not multiples of the 8-pixel block.
  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{37, 23}, std::pair{2, 2}}) {
    const std::vector<unsigned char> img = Coordinates(w, h);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(quor::utility::EncodeBgrJpeg(img.data(), w, h, 100, true, nullptr, jpeg)) << w << "x" << h;
    const Decoded d = Decode(jpeg);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.subsamp, TJSAMP_444);
    EXPECT_LE(MaxDifference(d.bgr, img), 3) << w << "x" << h;
  }
}

TEST(BmpToJpeg, PhotoRecord_UprightTrueColourAtPhotoQuality) {
  const int w = 96, h = 64;
  std::vector<unsigned char> img = Coordinates(w, h);
  PIC_PARAM param = {w, h, w * h * 3, img.data()};
  const fs::path file = FreshDir("out") / "photo.jpg";
  ASSERT_EQ(CSampleGrabberCB::BmpToJpeg(file.c_str(), &param), TRUE);
  const Decoded d = Decode(Bytes(file));
  ASSERT_EQ(d.width, w);
  ASSERT_EQ(d.height, h);
  EXPECT_EQ(d.subsamp, TJSAMP_444);
  EXPECT_LE(MaxDifference(d.bgr, img), 8);
  // Row 0 of the record is the top of the photo; byte 0 of a pixel is blue.
  EXPECT_THAT(At(d, 0, 0), testing::ElementsAre(testing::Le(4), testing::Le(4), testing::Le(4)));
  EXPECT_THAT(At(d, w - 1, 0), testing::ElementsAre(testing::Ge(251), testing::Le(4), testing::AllOf(testing::Ge(123), testing::Le(131))));
  EXPECT_THAT(At(d, 0, h - 1), testing::ElementsAre(testing::Le(4), testing::Ge(251), testing::AllOf(testing::Ge(123), testing::Le(131))));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "a temporary file is left";
}

// A small reader of the Exif segment: the ASCII or UNDEFINED value of `tag`
// in the IFD at `ifd` (TIFF offsets, little-endian), found by walking the
// entries as a viewer does. Empty when it is not there.
struct ExifReader {
  std::vector<unsigned char> tiff;
  unsigned U16(std::size_t at) const { return tiff.at(at) | (tiff.at(at + 1) << 8); }
  unsigned U32(std::size_t at) const { return U16(at) | (U16(at + 2) << 16); }
  std::string Value(std::size_t ifd, unsigned tag) const {
    const unsigned n = U16(ifd);
    for (unsigned i = 0; i < n; ++i) {
      const std::size_t e = ifd + 2 + 12 * i;
      if (U16(e) != tag) continue;
      const unsigned count = U32(e + 4);
      const std::size_t at = count <= 4 ? e + 8 : U32(e + 8);
      if (at + count > tiff.size()) return "(out of the segment)";
      return std::string(tiff.begin() + at, tiff.begin() + at + count);
    }
    return {};
  }
  std::size_t ExifIfd() const {
    const unsigned n = U16(8);
    for (unsigned i = 0; i < n; ++i)
      if (U16(8 + 2 + 12 * i) == 0x8769) return U32(8 + 2 + 12 * i + 8);
    return 0;
  }
};

// Finds the APP1 Exif segment of a JPEG; says which marker came before it.
ExifReader ExifOf(const std::vector<unsigned char>& jpeg, int* previousMarker = nullptr) {
  ExifReader r;
  std::size_t at = 2;
  int previous = 0xD8;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const std::size_t len = (jpeg[at + 2] << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xE1 && len > 8 && std::memcmp(&jpeg[at + 4], "Exif\0\0", 6) == 0) {
      r.tiff.assign(jpeg.begin() + at + 10, jpeg.begin() + at + 2 + len);
      if (previousMarker) *previousMarker = previous;
      return r;
    }
    previous = jpeg[at + 1];
    at += 2 + len;
  }
  return r;
}

TEST(ExifSegment, TimeAndModel_ReadBackAsAViewerWalksThem) {
  // Covers: model inline (≤ 4 bytes) and out of line, no model, multi-byte
  // names cut on a character boundary, milliseconds padded to three digits.
  const std::string longName(300, 'x');
  std::string wideName;
  for (int i = 0; i < 100; ++i) wideName += "照";  // 3 bytes each
  const struct {
    SYSTEMTIME time;
    std::string model;
    const char* stamp;
    const char* subsec;
    std::string modelRead;
  } cases[] = {
      {{2012, 3, 1, 5, 8, 4, 9, 7}, "Quor Virtual Camera", "2012:03:05 08:04:09", "007", "Quor Virtual Camera"},
      {{1999, 12, 5, 31, 23, 59, 59, 999}, "Cam", "1999:12:31 23:59:59", "999", "Cam"},
      {{2026, 1, 4, 1, 0, 0, 0, 0}, "", "2026:01:01 00:00:00", "000", ""},
      {{2026, 7, 4, 9, 10, 11, 12, 45}, longName, "2026:07:09 10:11:12", "045", longName.substr(0, 255)},
      {{2026, 7, 4, 9, 10, 11, 12, 450}, wideName, "2026:07:09 10:11:12", "450", wideName.substr(0, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    const std::vector<unsigned char> seg = quor::utility::BuildExifSegment(c.time, c.model);
    ASSERT_GT(seg.size(), 10u);
    EXPECT_EQ(seg[0], 0xFF);
    EXPECT_EQ(seg[1], 0xE1);
    EXPECT_EQ(std::size_t((seg[2] << 8) | seg[3]), seg.size() - 2);
    ExifReader r;
    r.tiff.assign(seg.begin() + 10, seg.end());
    ASSERT_EQ(std::string(r.tiff.begin(), r.tiff.begin() + 4), std::string("II*\0", 4));
    const std::size_t exif = r.ExifIfd();
    ASSERT_GT(exif, 8u);
    EXPECT_EQ(r.Value(exif, 0x9003), std::string(c.stamp) + '\0');
    EXPECT_EQ(r.Value(exif, 0x9291), std::string(c.subsec) + '\0');
    EXPECT_EQ(r.Value(exif, 0x9000), "0232");
    EXPECT_EQ(r.Value(8, 0x0132), std::string(c.stamp) + '\0');
    EXPECT_EQ(r.Value(8, 0x0110), c.modelRead.empty() ? std::string() : c.modelRead + '\0');
  }
}

TEST(BmpToJpeg, WithExif_SegmentFollowsJfifAndPictureIsUnchanged) {
  const int w = 16, h = 16;
  std::vector<unsigned char> img = Coordinates(w, h);
  PIC_PARAM param = {w, h, w * h * 3, img.data()};
  const PHOTO_EXIF exif = {{2012, 3, 1, 5, 8, 4, 9, 7}, "Quor Virtual Camera"};
  const fs::path dir = FreshDir("out");
  ASSERT_EQ(CSampleGrabberCB::BmpToJpeg((dir / "with.jpg").c_str(), &param, &exif), TRUE);
  ASSERT_EQ(CSampleGrabberCB::BmpToJpeg((dir / "without.jpg").c_str(), &param), TRUE);
  const std::vector<unsigned char> with = Bytes(dir / "with.jpg");
  int previous = 0;
  const ExifReader r = ExifOf(with, &previous);
  ASSERT_FALSE(r.tiff.empty());
  EXPECT_EQ(previous, 0xE0) << "the Exif segment comes right after JFIF";
  EXPECT_EQ(r.Value(r.ExifIfd(), 0x9003), std::string("2012:03:05 08:04:09\0", 20));
  EXPECT_EQ(r.Value(8, 0x0110), std::string("Quor Virtual Camera\0", 20));
  EXPECT_TRUE(ExifOf(Bytes(dir / "without.jpg")).tiff.empty());
  EXPECT_EQ(Decode(with).bgr, Decode(Bytes(dir / "without.jpg")).bgr);
}

TEST(BmpToJpeg, UnusableRecordOrPath_FalseAndNoFile) {
  std::vector<unsigned char> img(8 * 8 * 3, 0x80);
  const fs::path dir = FreshDir("out");
  const std::string file = (dir / "p.jpg").string();
  const std::string missing = (dir / "gone" / "p.jpg").string();
  fs::create_directory(dir / "taken.jpg");
  const struct {
    const char* what;
    std::string path;
    PIC_PARAM param;
  } cases[] = {
      {"null buffer", file, {8, 8, 192, nullptr}},
      {"zero width", file, {0, 8, 192, img.data()}},
      {"negative height", file, {8, -8, 192, img.data()}},
      {"size short of the pixels", file, {8, 8, 191, img.data()}},
      {"negative size", file, {8, 8, -1, img.data()}},
      {"empty path", "", {8, 8, 192, img.data()}},
      {"folder gone", missing, {8, 8, 192, img.data()}},
      {"a folder under the name", (dir / "taken.jpg").string(), {8, 8, 192, img.data()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CSampleGrabberCB::BmpToJpeg(c.path.c_str(), &c.param), FALSE) << c.what;
    EXPECT_FALSE(fs::exists(file)) << c.what;
  }
  EXPECT_EQ(CSampleGrabberCB::BmpToJpeg(nullptr, &cases[0].param), FALSE);
  EXPECT_EQ(CSampleGrabberCB::BmpToJpeg(file.c_str(), nullptr), FALSE);
  // Only the folder made above is there: no temporary is left by any case.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_directory(dir / "taken.jpg"));
}

// A disk that fills up in the middle of the write: the file-size limit makes
// the write fail after the temporary file has been opened and partly written.
TEST(BmpToJpeg, WriteFailsPartWay_OldPhotoUntouchedAndNoTemporaryLeft) {
  std::vector<unsigned char> noise(128 * 128 * 3);
  unsigned seed = 12345;
  for (unsigned char& b : noise) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
  PIC_PARAM param = {128, 128, int(noise.size()), noise.data()};
  const fs::path dir = FreshDir("out");
  const fs::path file = dir / "2012_03_05_08_04_09_7.jpg";
  quor::test::WriteFile(file, "old photo");

  rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
  rlimit small = old;
  small.rlim_cur = 4096;  // far below the noise picture's JPEG
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = CSampleGrabberCB::BmpToJpeg(file.c_str(), &param);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(quor::test::ReadFile(file), "old photo");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // The same photo goes through once the disk has room.
  EXPECT_EQ(CSampleGrabberCB::BmpToJpeg(file.c_str(), &param), TRUE);
  EXPECT_GT(fs::file_size(file), 4096u);
}

}  // namespace
