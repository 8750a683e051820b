/*
 * Checks the Base64 coder and the resource writer of QuorDS against fixed byte patterns. Encode
 * and Decode wrap the raw-buffer calls in strings, and the round-trip test sends encoded records
 * back through Decode and compares them with the input. Damaged text is expected to give the bytes
 * that precede the damage, while a destination that is too small gets an empty text instead of a
 * partial one. The resource test registers bytes under an id, has them written into a fresh
 * directory and reads the file back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <span>

#include "platform/os/Resource.h"
#include "quorutility/QuorDS.h"
#include "support/TestDirs.h"

namespace fs = std::filesystem;

namespace {

std::string Encode(const std::string& bytes, int lineLen = 0) {
  // Four characters per three bytes fit into twice the size plus 8: a single byte needs 4
  // characters and a terminator and gets 10. The returned string ends at that terminator.
  std::vector<char> out(bytes.size() * 2 + 8);
  QuorDS::EncodeBase64(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()), out.data(),
                       static_cast<int>(out.size()), lineLen);
  return out.data();
}

// Decodes into a heap buffer of exactly the size the contract gives (the
// text's length), so ASan sees any write beyond it.
std::string Decode(const std::string& text) {
  auto* buf = new BYTE[text.size() ? text.size() : 1];
  const int n = QuorDS::DecodeBase64(text.data(), static_cast<int>(text.size()), buf);
  // A zero or negative count becomes an empty string; cast straight to size_t, a negative one
  // would turn into a huge length.
  std::string out(reinterpret_cast<char*>(buf), n > 0 ? static_cast<std::size_t>(n) : 0);
  delete[] buf;
  return out;
}

// RFC 4648 test vectors.
TEST(Base64, Rfc4648Vectors_EncodeAndDecode) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Encode(plain), coded) << plain;
    EXPECT_EQ(Decode(coded), plain) << coded;
  }
}

TEST(Base64, AnyRecordOf92Bytes_RoundTripsThroughTheProgramsCallShape) {
  std::mt19937 rng(92);
  for (int round = 0; round < 2000; ++round) {
    BYTE record[92];
    for (BYTE& b : record) b = static_cast<BYTE>(round == 0 ? 0 : round == 1 ? 0xFF : rng());
    char szText[184];
    // The filler is not zero, so the terminator checked at index 125 must come from the encoder.
    std::memset(szText, 0x7F, sizeof szText);
    const int n = QuorDS::EncodeBase64(record, 92, szText, 100);
    ASSERT_EQ(n, 125);  // 124 characters and the one line break after 100
    ASSERT_EQ(szText[125], '\0');
    ASSERT_EQ(szText[100], '\n');
    const std::string decoded = Decode(szText);
    ASSERT_EQ(decoded.size(), 92u);
    ASSERT_EQ(std::memcmp(decoded.data(), record, 92), 0) << round;
  }
}

TEST(Base64, DestinationTooSmall_WritesOnlyAnEmptyText) {
  const BYTE data[6] = {'f', 'o', 'o', 'b', 'a', 'r'};
  char exact[9];
  EXPECT_EQ(QuorDS::EncodeBase64(data, 6, exact, 0), 8);
  EXPECT_STREQ(exact, "Zm9vYmFy");
  char small[9] = "xxxxxxxx";
  // Six bytes need 8 characters plus the terminator, so a size of 8 is one short.
  EXPECT_EQ(QuorDS::EncodeBase64(data, 6, small, 8, 0), 0);
  EXPECT_STREQ(small, "");
  char lined[10];
  EXPECT_EQ(QuorDS::EncodeBase64(data, 6, lined, 4), 9);  // "Zm9v\nYmFy"
  EXPECT_STREQ(lined, "Zm9v\nYmFy");
  // With the line break the text has 9 characters and needs 10 bytes, one more than the size
  // passed here.
  EXPECT_EQ(QuorDS::EncodeBase64(data, 6, lined, 9, 4), 0);
}

// Short, wrongly padded and damaged texts: what decodes, and never more.
TEST(Base64, DamagedTexts_DecodeOnlyTheGoodPrefix) {
  const std::pair<std::string, std::string> cases[] = {
      {"QUJD", "ABC"},
      {"QUI", "AB"},          // padding missing
      {"QQ", "A"},            // padding missing
      {"Q", ""},              // one character carries no byte
      {"QQ=A", "A"},          // data after padding is ignored
      {"QUJ*REVG", "AB"},     // damage ends the data
      {"QU JD\r\nRE VG", "ABCDEF"},  // blanks and line breaks are skipped
      {std::string("QUJD\0REVG", 9), "ABC"},
      {"====", ""},
      {"\xFF\xFE", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Decode(text), expected) << text;
  BYTE guard[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(QuorDS::DecodeBase64(nullptr, 4, guard), 0);
  EXPECT_EQ(QuorDS::DecodeBase64("QUJD", 0, guard), 0);
  EXPECT_EQ(QuorDS::DecodeBase64("QUJD", -1, guard), 0);
  EXPECT_EQ(guard[0], 0xAA);
}

TEST(Res2File, RegisteredResource_WrittenByteForByte) {
  static const BYTE kData[] = {'<', 'a', '/', '>', '\r', '\n', 0x00, 0xFF};
  quor::os::RegisterResource(7312, "XML", kData);
  const fs::path dir = quor::test::FreshDir("res");
  const std::string path = (dir / "out.xml").string();
  quor::test::WriteFile(path, "old content that is longer than the resource");
  // The type is asked for as "Xml" but registered as "XML", so the match must ignore case. The
  // longer old content shows that the file is cut to the resource's 8 bytes.
  ASSERT_TRUE(QuorDS::Res2File(7312, "Xml", path));
  EXPECT_EQ(quor::test::ReadFile(path), std::string(reinterpret_cast<const char*>(kData), sizeof kData));

  EXPECT_FALSE(QuorDS::Res2File(7313, "Xml", (dir / "none.xml").string()));
  EXPECT_FALSE(fs::exists(dir / "none.xml"));
  quor::test::WriteFile(dir / "file", "x");
  EXPECT_FALSE(QuorDS::Res2File(7312, "Xml", (dir / "file/out.xml").string()));
}

}  // namespace
