#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <random>

#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "platform/ui/AfxMessage.h"
#include "support/FullDisk.h"
#include "support/TestDirs.h"

namespace fs = std::filesystem;
using quor::test::ReadFile;
using quor::test::WriteFile;

namespace {

// The built-in default, written out here independently of the resource file.
const std::string kDefault =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "\r\n"
    "<Setting>\r\n"
    "  <DisplaySize>4</DisplaySize>\r\n"
    "  <PhotoSize>4</PhotoSize>\r\n"
    "  <FoldPath></FoldPath>\r\n"
    "  <ReversalV>0</ReversalV>\r\n"
    "  <ReversalH>0</ReversalH>\r\n"
    "  <CharFormat></CharFormat>\r\n"
    "  <TextContent></TextContent>\r\n"
    "  <PhotoFrame></PhotoFrame>\r\n"
    "  <MosaicWidth>0</MosaicWidth>\r\n"
    "  <Frequency>0</Frequency>\r\n"
    "  <ZoomOut>0</ZoomOut>\r\n"
    "  <Language></Language>\r\n"
    "  <VideoDisplayName></VideoDisplayName>\r\n"
    "  <AudioDisplayName></AudioDisplayName>\r\n"
    "</Setting>\r\n";

// A Config.xml with the given element texts in the default order.
std::string ConfigWith(const std::map<std::string, std::string>& values) {
  // Lines end in \n here but in \r\n in kDefault, so a file built by this function can never be
  // mistaken for a restored default.
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Setting>\n";
  for (const char* name : {"DisplaySize", "PhotoSize", "FoldPath", "ReversalV", "ReversalH", "CharFormat", "TextContent",
                           "PhotoFrame", "MosaicWidth", "Frequency", "ZoomOut", "Language", "VideoDisplayName",
                           "AudioDisplayName"}) {
    const auto it = values.find(name);
    // A name missing from values gives an empty element, not an absent one, and a key outside the
    // list is ignored. Texts go in unescaped, so they must not contain markup characters.
    out += std::string("  <") + name + ">" + (it == values.end() ? "" : it->second) + "</" + name + ">\n";
  }
  return out + "</Setting>\n";
}

class Settings : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kDefault.size(), 486u);
    m_root = quor::test::FreshDir("run");
    quor::test::IsolateHome(m_env, m_root);
    m_prog = m_root / "prog";
    fs::create_directories(m_prog);
    m_pictures = (m_root / "home/Pictures").string();
    theApp.m_strModuleDir = m_prog.string() + "/";
    theApp.m_strDataDir = theApp.m_strModuleDir;
    theApp.m_config = CBrelParser();
    AppSettings = CAppSettings();
    m_oldHandler = SetMessageBoxHandler([this](const std::string& text, const std::string& caption, UINT) {
      m_messages.push_back(caption + ": " + text);
      return IDOK;
    });
  }
  void TearDown() override { SetMessageBoxHandler(m_oldHandler); }

  std::string ConfigPath() const { return (m_prog / "Config.xml").string(); }
  // Reads the document, not the record, so a test can tell stored text from the value in use. It
  // moves the document's position into Setting.
  std::string Element(const std::string& name) {
    theApp.m_config.ResetPos();
    theApp.m_config.FindFirstElem("Setting");
    theApp.m_config.IntoElem();
    return theApp.m_config.GetFirstData(name);
  }

  quor::test::ScopedEnv m_env;
  fs::path m_root, m_prog;
  std::string m_pictures;
  std::vector<std::string> m_messages;
  MessageBoxHandler m_oldHandler;
};

TEST_F(Settings, FirstStart_CreatesExactDefaultAndUsesPictureFolder) {
  ASSERT_TRUE(theApp.LoadSettings());
  EXPECT_EQ(ReadFile(ConfigPath()), kDefault);
  EXPECT_EQ(AppSettings.DisplaySize, 4);
  EXPECT_EQ(AppSettings.PhotoSize, 4);
  EXPECT_EQ(AppSettings.FoldPath, m_pictures + "/");
  EXPECT_TRUE(fs::is_directory(m_pictures));
  EXPECT_EQ(Element("FoldPath"), "");  // the document keeps the empty text
  // An empty CharFormat element must leave the whole record zero; memcmp covers the padding bytes
  // too.
  const CHARFORMATW zero{};
  EXPECT_EQ(std::memcmp(&AppSettings.CharFormat, &zero, sizeof zero), 0);
  EXPECT_TRUE(m_messages.empty());
}

// Files that cannot be used are replaced by the default; what they held is
// kept beside as Config.xml.damaged, and one box says so.
TEST_F(Settings, DamagedConfig_KeptAsDamagedThenDefaultRestored) {
  const std::string good = ConfigWith({{"DisplaySize", "7"}, {"ZoomOut", "3"}, {"FoldPath", m_root.string()}});
  std::string noBracket = good;
  noBracket.erase(noBracket.find("<ZoomOut>") + 8, 1);  // one missing '>'
  const std::pair<const char*, std::string> cases[] = {
      {"one missing '>'", noBracket},
      {"cut in the middle of an element", good.substr(0, good.find("<ZoomOut>") + 7)},
      {"cut before the root closes", good.substr(0, good.rfind("</Setting>"))},
      {"empty", ""},
      {"not XML", "DisplaySize=7\n"},
      {"other root twice", "<A/><A/>"},
  };
  for (const auto& [what, bytes] : cases) {
    m_messages.clear();
    WriteFile(ConfigPath(), bytes);
    ASSERT_TRUE(theApp.LoadSettings()) << what;
    EXPECT_EQ(ReadFile(ConfigPath()), kDefault) << what;
    EXPECT_EQ(ReadFile(ConfigPath() + ".damaged"), bytes) << what;
    EXPECT_EQ(AppSettings.DisplaySize, 4) << what;
    EXPECT_EQ(AppSettings.ZoomOut, 0) << what;
    EXPECT_EQ(AppSettings.FoldPath, m_pictures + "/") << what;
    ASSERT_EQ(m_messages.size(), 1u) << what;
    EXPECT_NE(m_messages[0].find(ConfigPath() + ".damaged"), std::string::npos) << m_messages[0];
    // The restored file is good: the next start says nothing.
    ASSERT_TRUE(theApp.LoadSettings()) << what;
    EXPECT_EQ(m_messages.size(), 1u) << what;
  }
}

// A Config.xml that is a link to a file that is no settings file: the link
// is what moves aside, the file it names is left as it was, and the default
// is a plain file of its own.
TEST_F(Settings, ConfigLinkToAnotherFile_LinkMovedAsideTargetUntouched) {
  const fs::path other = m_root / "passwd";
  const std::string account = "root:x:0:0:root:/root:/bin/bash\n";
  WriteFile(other, account);
  fs::create_symlink(other, ConfigPath());
  ASSERT_TRUE(theApp.LoadSettings());
  EXPECT_EQ(ReadFile(other), account);
  EXPECT_FALSE(fs::is_symlink(ConfigPath()));
  EXPECT_EQ(ReadFile(ConfigPath()), kDefault);
  ASSERT_TRUE(fs::is_symlink(ConfigPath() + ".damaged"));
  EXPECT_EQ(fs::read_symlink(ConfigPath() + ".damaged"), other);
  EXPECT_EQ(m_messages.size(), 1u);
  theApp.SaveSettings();  // and the exit's save goes into the new file too
  EXPECT_EQ(ReadFile(other), account);
}

// Where the damaged file cannot be moved aside it is not overwritten either:
// the start ends, and the box says why.
TEST_F(Settings, DamagedConfigThatCannotBeKeptAside_LeftAsItIsAndStartEnds) {
  WriteFile(ConfigPath(), "<Setting>");
  fs::create_directory(ConfigPath() + ".damaged");  // a folder with something in it takes no rename
  WriteFile(ConfigPath() + ".damaged/keep", "kept");
  EXPECT_FALSE(theApp.LoadSettings());
  EXPECT_EQ(ReadFile(ConfigPath()), "<Setting>");
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_NE(m_messages[0].find(ConfigPath()), std::string::npos) << m_messages[0];
  EXPECT_NE(m_messages[0].find("cannot start"), std::string::npos) << m_messages[0];
}

// A file over the size limit is not read, but neither is it lost: it is kept
// beside under another name before the default takes its place.
TEST_F(Settings, OversizedConfig_KeptAsideThenDefaultRestored) {
  WriteFile(ConfigPath(), ConfigWith({{"DisplaySize", "7"}}));
  const auto size = static_cast<std::uintmax_t>(CBrelParser::kMaxFileSize) + 1;
  fs::resize_file(ConfigPath(), size);  // sparse: cheap to make
  testing::internal::CaptureStderr();
  ASSERT_TRUE(theApp.LoadSettings());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(ConfigPath()), kDefault);
  ASSERT_TRUE(fs::exists(ConfigPath() + ".too-large"));
  EXPECT_EQ(fs::file_size(ConfigPath() + ".too-large"), size);
  EXPECT_NE(err.find(ConfigPath() + ".too-large"), std::string::npos) << err;
  EXPECT_EQ(AppSettings.DisplaySize, 4);
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_NE(m_messages[0].find(ConfigPath() + ".too-large"), std::string::npos) << m_messages[0];
}

TEST_F(Settings, DeletedAlbumFolder_PictureFolderForTheRunFileKeepsOldText) {
  // This folder is never created. DisplaySize 2 must still be taken over: a missing album folder
  // does not make the file count as damaged.
  const std::string gone = (m_root / "gone").string();
  const std::string file = ConfigWith({{"FoldPath", gone}, {"DisplaySize", "2"}});
  WriteFile(ConfigPath(), file);
  ASSERT_TRUE(theApp.LoadSettings());
  EXPECT_EQ(AppSettings.FoldPath, m_pictures + "/");
  EXPECT_EQ(AppSettings.DisplaySize, 2);
  EXPECT_EQ(ReadFile(ConfigPath()), file);  // loading does not write
  // The record now holds the picture folder while the document holds the old text; the save must
  // not carry the record's value into the file.
  theApp.SaveSettings();
  // Loading again makes the next check read what was saved, not what was still in memory.
  ASSERT_TRUE(theApp.LoadSettings());
  EXPECT_EQ(Element("FoldPath"), gone);  // nor does saving change the stored folder
}

TEST_F(Settings, AlbumFolderWithoutSlash_SlashAddedInTheRecordOnly) {
  fs::create_directories(m_root / "album");
  fs::create_directories(m_root / "ends");
  // The root folder is the edge case: it is already its own closing slash, so a slash added
  // blindly would give "//". None of the three texts is empty, which back() below relies on.
  for (const std::string& stored : {(m_root / "album").string(), (m_root / "ends").string() + "/", std::string("/")}) {
    WriteFile(ConfigPath(), ConfigWith({{"FoldPath", stored}}));
    ASSERT_TRUE(theApp.LoadSettings());
    EXPECT_EQ(AppSettings.FoldPath, stored.back() == '/' ? stored : stored + "/");
    EXPECT_EQ(Element("FoldPath"), stored);
  }
}

TEST_F(Settings, StoredNumbers_ReadWithTheDecimalRule) {
  // Each text tries one part of the number rule: " 2ab" skips the space, reads 2 and stops at the
  // letter, while "yes" has no digits and gives 0. The tab and line break before 12 must also get
  // through the XML parser.
  WriteFile(ConfigPath(), ConfigWith({{"ZoomOut", " 2ab"},
                                      {"DisplaySize", "\t\n12"},
                                      {"PhotoSize", "-1"},
                                      {"ReversalV", "yes"},
                                      {"ReversalH", "+1"},
                                      {"MosaicWidth", "99999999999"},
                                      {"Frequency", ""}}));
  ASSERT_TRUE(theApp.LoadSettings());
  EXPECT_EQ(AppSettings.ZoomOut, 2);
  EXPECT_EQ(AppSettings.DisplaySize, 12);
  EXPECT_EQ(AppSettings.PhotoSize, -1);  // out of range reaches the readers unchanged
  EXPECT_EQ(AppSettings.ReversalV, 0);
  EXPECT_EQ(AppSettings.ReversalH, 1);
  // 99999999999 is above 2147483647, so it stops at the limit instead of wrapping round.
  EXPECT_EQ(AppSettings.MosaicWidth, INT_MAX);
  EXPECT_EQ(AppSettings.Frequency, 0);
}

// The decimal rule: leading white space, optional sign, digits up to the first other character.
TEST(SettingTextToInt, Texts_Values) {
  // Both limits are tried from each side: 2147483647 fits and one more is clamped, -2147483648
  // fits exactly. "- 2" is 0 because the space after the sign ends the number, and "0012" is 12,
  // not octal 10.
  const std::pair<const char*, int> cases[] = {
      {" 2ab", 2},   {"42", 42},         {"-7x", -7},          {"+3", 3},           {"\v\f\r 5", 5},
      {"", 0},       {"ab2", 0},         {"-", 0},             {"- 2", 0},          {"2 3", 2},
      {"0012", 12},  {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
      {"-99999999999999999999", INT_MIN},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(SettingTextToInt(text), value) << '"' << text << '"';
}

// The box counts UTF-16 units: a character beyond the Basic Multilingual Plane is two.
TEST(CaptionLength, Utf8Texts_Utf16Units) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0}, {"abc", 3}, {"é", 1}, {"字幕", 2}, {"😀", 2}, {"a😀b", 4}, {"\n", 1},
  };
  for (const auto& [text, units] : cases) EXPECT_EQ(CaptionLength(text), units) << text;
}

// A stored caption is at most what the caption box holds. More is not used:
// it is kept beside as Config.xml.caption and left out of the document, so
// the next save is small again; one box says so.
TEST_F(Settings, CaptionLongerThanTheBoxHolds_KeptAsideNotUsedAndDropped) {
  const std::string atLimit(kMaxCaptionLength, 'x');
  const std::string overByAPair = std::string(kMaxCaptionLength - 1, 'x') + "😀";
  const std::string huge(8 << 20, 'c');
  const struct {
    const char* what;
    std::string caption;
    bool used;
  } cases[] = {{"at the limit", atLimit, true}, {"a surrogate pair over", overByAPair, false}, {"8 MB", huge, false}};
  for (const auto& c : cases) {
    m_messages.clear();
    fs::remove(ConfigPath() + ".caption");
    WriteFile(ConfigPath(), ConfigWith({{"TextContent", c.caption}, {"DisplaySize", "6"}}));
    ASSERT_TRUE(theApp.LoadSettings()) << c.what;
    EXPECT_EQ(AppSettings.DisplaySize, 6) << c.what;
    if (c.used) {
      EXPECT_EQ(AppSettings.TextContent, c.caption) << c.what;
      EXPECT_TRUE(m_messages.empty()) << c.what;
      EXPECT_FALSE(fs::exists(ConfigPath() + ".caption")) << c.what;
      continue;
    }
    EXPECT_EQ(AppSettings.TextContent, "") << c.what;
    EXPECT_EQ(ReadFile(ConfigPath() + ".caption"), c.caption) << c.what;
    EXPECT_EQ(Element("TextContent"), "") << c.what;
    ASSERT_EQ(m_messages.size(), 1u) << c.what;
    EXPECT_NE(m_messages[0].find(ConfigPath() + ".caption"), std::string::npos) << m_messages[0];
    theApp.SaveSettings();
    EXPECT_LT(fs::file_size(ConfigPath()), 1000u) << c.what;
    ASSERT_TRUE(theApp.LoadSettings()) << c.what;
    EXPECT_EQ(AppSettings.DisplaySize, 6) << c.what;
    EXPECT_EQ(m_messages.size(), 1u) << c.what;  // said once
  }
}

// Where the caption cannot be kept aside it stays in the file, still unused.
TEST_F(Settings, LongCaptionThatCannotBeKeptAside_StaysInTheFileUnused) {
  WriteFile(ConfigPath(), ConfigWith({{"TextContent", std::string(kMaxCaptionLength + 1, 'x')}}));
  fs::create_directory(ConfigPath() + ".caption");  // a folder in the way, for root too
  testing::internal::CaptureStderr();
  ASSERT_TRUE(theApp.LoadSettings());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(AppSettings.TextContent, "");
  EXPECT_EQ(Element("TextContent").size(), kMaxCaptionLength + 1);
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_NE(m_messages[0].find("stays in Config.xml"), std::string::npos) << m_messages[0];
  theApp.SaveSettings();
  ASSERT_TRUE(theApp.LoadSettings());  // written back whole, and refused again
  EXPECT_EQ(Element("TextContent").size(), kMaxCaptionLength + 1);
  EXPECT_EQ(m_messages.size(), 2u);
}

TEST_F(Settings, StoredCharFormat_ReadsBackAll92BytesPaddingIncluded) {
  ASSERT_TRUE(theApp.LoadSettings());
  CHARFORMATW cf{};
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 rng(1);
  auto* bytes = reinterpret_cast<BYTE*>(&cf);
  // Setting the lowest bit turns 0x00 into 0x01, for example. A byte lost on the way would come
  // back as zero and so be noticed.
  for (std::size_t i = 0; i < sizeof cf; ++i) bytes[i] = static_cast<BYTE>(rng() | 1);  // no zero byte anywhere
  cf.bPadding[0] = 0xA5;
  cf.bPadding[1] = 0x5A;

  // The effects page's write: position, then SetFirstData with the Base64 text.
  theApp.m_config.ResetPos();
  theApp.m_config.FindFirstElem("Setting");
  theApp.m_config.IntoElem();
  ASSERT_TRUE(theApp.m_config.SetFirstData("CharFormat", CharFormatToText(cf)));
  theApp.SaveSettings();

  // Record and document are both emptied, so the bytes compared below can only have come from the
  // file.
  AppSettings = CAppSettings();
  theApp.m_config = CBrelParser();
  ASSERT_TRUE(theApp.LoadSettings());
  EXPECT_EQ(std::memcmp(&AppSettings.CharFormat, &cf, sizeof cf), 0);
  EXPECT_EQ(AppSettings.CharFormat.bPadding[0], 0xA5);
  EXPECT_EQ(AppSettings.CharFormat.bPadding[1], 0x5A);
}

// Texts that are not a whole record fill only what they decode to.
TEST_F(Settings, ShortOrDamagedCharFormat_OnlyDecodedBytesFilled) {
  // "QUJ*REVG" stops at the star: three characters carry 18 bits, which make the two whole bytes
  // "AB", and the valid group after the star is not read.
  const std::pair<const char*, std::string> cases[] = {
      {"QUJD", "ABC"},
      {"QUJ*REVG", "AB"},
      {"!!!!", ""},
      {"", ""},
  };
  for (const auto& [text, prefix] : cases) {
    WriteFile(ConfigPath(), ConfigWith({{"CharFormat", text}}));
    AppSettings.CharFormat.cbSize = 0xFFFFFFFF;  // stale bytes must not survive
    ASSERT_TRUE(theApp.LoadSettings());
    // The decoded bytes land at the start of the record and everything after them must be zero.
    CHARFORMATW expected{};
    std::memcpy(&expected, prefix.data(), prefix.size());
    EXPECT_EQ(std::memcmp(&AppSettings.CharFormat, &expected, sizeof expected), 0) << text;
  }
}

TEST_F(Settings, MissingElements_ReadAsZeroOrEmptyAndFileIsNotRepaired) {
  // Written by hand because ConfigWith would add the other elements as empty ones, which is a
  // different case.
  const std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Setting>\n  <DisplaySize>7</DisplaySize>\n</Setting>\n";
  WriteFile(ConfigPath(), file);
  // Old values that loading must overwrite even though the file has no element for them.
  AppSettings.PhotoSize = 9;
  AppSettings.TextContent = "stale";
  ASSERT_TRUE(theApp.LoadSettings());
  EXPECT_EQ(AppSettings.DisplaySize, 7);
  EXPECT_EQ(AppSettings.PhotoSize, 0);
  EXPECT_EQ(AppSettings.ZoomOut, 0);
  EXPECT_EQ(AppSettings.TextContent, "");
  EXPECT_EQ(AppSettings.PhotoFrame, "");
  // A missing FoldPath acts like an empty one.
  EXPECT_EQ(AppSettings.FoldPath, m_pictures + "/");
  EXPECT_EQ(ReadFile(ConfigPath()), file);

  // A later write of a lost key adds it at the end of Setting.
  theApp.m_config.ResetPos();
  theApp.m_config.FindFirstElem("Setting");
  theApp.m_config.IntoElem();
  theApp.m_config.SetFirstData("ZoomOut", 2);
  theApp.SaveSettings();
  const std::string saved = ReadFile(ConfigPath());
  // Checks only the order; the reload below shows that the value was really stored.
  EXPECT_LT(saved.find("<DisplaySize>7</DisplaySize>"), saved.find("<ZoomOut>2</ZoomOut>")) << saved;
  ASSERT_TRUE(theApp.LoadSettings());
  EXPECT_EQ(AppSettings.ZoomOut, 2);
}

TEST_F(Settings, CaptionChangedAndSaved_OtherElementsUnchanged) {
  fs::create_directories(m_root / "album");
  WriteFile(ConfigPath(), ConfigWith({{"FoldPath", (m_root / "album").string()}, {"DisplaySize", "5"},
                                      {"Language", "kept"}, {"VideoDisplayName", "@device:x"}, {"ZoomOut", "1"}}));
  ASSERT_TRUE(theApp.LoadSettings());
  theApp.m_config.ResetPos();
  theApp.m_config.FindFirstElem("Setting");
  theApp.m_config.IntoElem();
  theApp.m_config.SetFirstData("CharFormat", CharFormatToText(AppSettings.CharFormat));
  // Text outside ASCII must survive saving and parsing as the same UTF-8 bytes.
  theApp.m_config.SetFirstData("TextContent", "Hello, 世界");
  theApp.m_config.SetFirstData("PhotoFrame", "");
  theApp.m_config.SetFirstData("MosaicWidth", 0);
  theApp.SaveSettings();

  // A separate parser reads the file itself, independent of the document still held by theApp.
  CBrelParser reread;
  ASSERT_TRUE(reread.Load(ConfigPath()));
  reread.FindFirstElem("Setting");
  reread.IntoElem();
  // The names are asked for out of document order, TextContent before FoldPath before DisplaySize,
  // so a lookup must not depend on where the last one ended.
  EXPECT_EQ(reread.GetFirstData("TextContent"), "Hello, 世界");
  EXPECT_EQ(reread.GetFirstData("FoldPath"), (m_root / "album").string());
  EXPECT_EQ(reread.GetFirstData("DisplaySize"), "5");
  EXPECT_EQ(reread.GetFirstData("ZoomOut"), "1");
  EXPECT_EQ(reread.GetFirstData("Language"), "kept");
  EXPECT_EQ(reread.GetFirstData("VideoDisplayName"), "@device:x");
  const std::string saved = ReadFile(ConfigPath());
  EXPECT_LT(saved.find("<CharFormat>"), saved.find("<TextContent>"));
  // Searched without the closing bracket, so a self-closed empty element would match too.
  EXPECT_LT(saved.find("<AudioDisplayName"), saved.find("</Setting>"));
  EXPECT_EQ(saved.find("<CharFormat>"), saved.rfind("<CharFormat>"));  // replaced, not added
}

// A program directory that cannot hold Config.xml, as root too: its "folder" is a
// regular file, or Config.xml is a folder. The start ends with a box that names the file.
TEST_F(Settings, UnwritableProgramDirectory_EndsStartupWithABoxThatSaysWhy) {
  WriteFile(m_root / "notadir", "a file");
  theApp.m_strModuleDir = (m_root / "notadir").string() + "/";
  theApp.m_strDataDir = theApp.m_strModuleDir;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(theApp.LoadSettings());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find((m_root / "notadir/Config.xml").string()), std::string::npos) << err;
  EXPECT_EQ(ReadFile(m_root / "notadir"), "a file");
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_NE(m_messages[0].find((m_root / "notadir/Config.xml").string()), std::string::npos) << m_messages[0];
  EXPECT_NE(m_messages[0].find(std::strerror(ENOTDIR)), std::string::npos) << m_messages[0];

  m_messages.clear();
  theApp.m_strModuleDir = m_prog.string() + "/";
  theApp.m_strDataDir = theApp.m_strModuleDir;
  fs::create_directory(ConfigPath());
  EXPECT_FALSE(theApp.LoadSettings());
  EXPECT_TRUE(fs::is_directory(ConfigPath()));
  EXPECT_EQ(std::distance(fs::directory_iterator(m_prog), fs::directory_iterator()), 1);
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_NE(m_messages[0].find(ConfigPath()), std::string::npos) << m_messages[0];
  theApp.SaveSettings();  // the exit path: nothing loaded, nothing written, nothing said
  EXPECT_TRUE(fs::is_directory(ConfigPath()));
  EXPECT_EQ(m_messages.size(), 1u);
  EXPECT_FALSE(fs::exists(m_pictures));  // start-up ended before the album folder
}

// A first start in a full program folder: no Config.xml can be made, and the box says why.
TEST_F(Settings, FirstStartInAFullProgramFolder_StartEndsWithABoxThatSaysWhy) {
  quor::test::FullDisk full(m_prog);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(theApp.LoadSettings());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(ConfigPath()));
  ASSERT_EQ(m_messages.size(), 1u);
  EXPECT_NE(m_messages[0].find(ConfigPath()), std::string::npos) << m_messages[0];
  EXPECT_NE(m_messages[0].find(std::strerror(ENOSPC)), std::string::npos) << m_messages[0];
}

// A save that fails says so, naming the file and the reason; the record
// keeps its values, the old file stays whole, and a later save stores them.
TEST_F(Settings, SaveThatFails_BoxNamesTheFileAndTheReason) {
  const struct {
    const char* what;
    int error;
  } cases[] = {{"full disk", ENOSPC}, {"a folder in the file's place", EISDIR}};
  for (const auto& c : cases) {
    m_messages.clear();
    fs::remove_all(ConfigPath());
    ASSERT_TRUE(theApp.LoadSettings()) << c.what;
    AppSettings.ZoomOut = 3;
    theApp.m_config.ResetPos();
    theApp.m_config.FindFirstElem("Setting");
    theApp.m_config.IntoElem();
    theApp.m_config.SetFirstData("ZoomOut", 3);
    testing::internal::CaptureStderr();
    {
      std::optional<quor::test::FullDisk> full;
      if (c.error == ENOSPC) {
        full.emplace(m_prog);
      } else {
        fs::remove(ConfigPath());
        fs::create_directory(ConfigPath());  // a folder takes no file's place, for root too
      }
      theApp.SaveSettings();
    }
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(m_messages.size(), 1u) << c.what;
    EXPECT_NE(m_messages[0].find(ConfigPath()), std::string::npos) << m_messages[0];
    EXPECT_NE(m_messages[0].find(std::strerror(c.error)), std::string::npos) << m_messages[0];
    EXPECT_EQ(AppSettings.ZoomOut, 3) << c.what;
    if (c.error == ENOSPC) {
      EXPECT_EQ(ReadFile(ConfigPath()), kDefault) << c.what;  // the old file stays whole
    }
    if (c.error == EISDIR) fs::remove_all(ConfigPath());
    theApp.SaveSettings();
    EXPECT_EQ(m_messages.size(), 1u) << c.what;
    ASSERT_TRUE(theApp.LoadSettings()) << c.what;
    EXPECT_EQ(AppSettings.ZoomOut, 3) << c.what;
  }
}

TEST_F(Settings, NoPictureFolderPossible_MessageAndStartupEnds) {
  // A regular file holds the name, so the fallback folder cannot be created, and the stored folder
  // does not exist either.
  WriteFile(m_root / "home/Pictures", "a file where the folder belongs");
  WriteFile(ConfigPath(), ConfigWith({{"FoldPath", (m_root / "gone").string()}}));
  EXPECT_FALSE(theApp.LoadSettings());
  // Exactly one box is expected. The comma and exclamation mark are full-width characters and are
  // compared byte for byte.
  EXPECT_EQ(m_messages, std::vector<std::string>{"QuorCamera: Create Fold Failed，Exit Application！"});
}

// A program directory the user may not write (a system install): the data
// folder is the user's own. It wins when it holds a Config.xml; else the
// program directory's copy gives the values, is never written, and the
// first save goes to the user's folder.
class SettingsInUserFolder : public Settings {
 protected:
  void SetUp() override {
    Settings::SetUp();
    m_data = m_root / "config/QuorCamera";
    fs::create_directories(m_data);
    theApp.m_strDataDir = m_data.string() + "/";
  }
  void TearDown() override {
    theApp.m_strDataDir = theApp.m_strModuleDir;
    Settings::TearDown();
  }
  std::string UserConfig() const { return (m_data / "Config.xml").string(); }
  std::vector<std::string> Names(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path m_data;
};

TEST_F(SettingsInUserFolder, ProgramCopyReadAtStartUserFolderWrittenAtFirstSave) {
  const std::string shared = ConfigWith({{"DisplaySize", "2"}, {"ZoomOut", "3"}, {"FoldPath", m_root.string()}});
  WriteFile(ConfigPath(), shared);
  ASSERT_TRUE(theApp.LoadSettings());
  EXPECT_EQ(AppSettings.DisplaySize, 2);
  EXPECT_EQ(AppSettings.ZoomOut, 3);
  EXPECT_EQ(AppSettings.FoldPath, m_root.string() + "/");
  EXPECT_TRUE(Names(m_data).empty());  // nothing written before a save
  EXPECT_TRUE(m_messages.empty());

  theApp.m_config.SetFirstData("DisplaySize", "1");
  ASSERT_TRUE(theApp.SaveSettings());
  EXPECT_EQ(ReadFile(ConfigPath()), shared);
  const std::string saved = ReadFile(UserConfig());
  for (const char* e : {"<DisplaySize>1</DisplaySize>", "<ZoomOut>3</ZoomOut>"})
    EXPECT_NE(saved.find(e), std::string::npos) << e << "\n" << saved;

  // From now on the user's file is the one read, whatever the copy says.
  WriteFile(ConfigPath(), ConfigWith({{"DisplaySize", "3"}}));
  ASSERT_TRUE(theApp.LoadSettings());
  EXPECT_EQ(AppSettings.DisplaySize, 1);
  EXPECT_EQ(AppSettings.ZoomOut, 3);
}

// Whatever cannot be used is handled in the user's folder; the program
// directory is only ever read.
TEST_F(SettingsInUserFolder, MissingOrUnusableFiles_DefaultAndKeptFilesInTheUserFolder) {
  struct Case {
    const char* what;
    std::optional<std::string> shared;  // the program directory's Config.xml
    std::optional<std::string> user;    // the user's Config.xml
    std::vector<std::string> userFiles;
    std::size_t messages;
  };
  const Case cases[] = {
      {"no file anywhere", std::nullopt, std::nullopt, {"Config.xml"}, 0},
      {"damaged copy, passed over", "<Setting><DisplaySize>2</Setting>", std::nullopt, {"Config.xml"}, 0},
      {"damaged user file, kept beside it", ConfigWith({{"DisplaySize", "2"}}), "<Setting>",
       {"Config.xml", "Config.xml.damaged"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_data);
    fs::create_directories(m_data);
    fs::remove(ConfigPath());
    if (c.shared) WriteFile(ConfigPath(), *c.shared);
    if (c.user) WriteFile(UserConfig(), *c.user);
    m_messages.clear();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(theApp.LoadSettings());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(UserConfig()), kDefault);
    EXPECT_EQ(AppSettings.DisplaySize, 4);
    EXPECT_EQ(Names(m_data), c.userFiles);
    if (c.user) {
      EXPECT_EQ(ReadFile(m_data / "Config.xml.damaged"), *c.user);
    }
    EXPECT_EQ(Names(m_prog), c.shared ? std::vector<std::string>{"Config.xml"} : std::vector<std::string>{});
    if (c.shared) {
      EXPECT_EQ(ReadFile(ConfigPath()), *c.shared);
    }
    EXPECT_EQ(m_messages.size(), c.messages);
  }
}

TEST_F(SettingsInUserFolder, LongCaptionInTheProgramCopy_KeptAsideInTheUserFolder) {
  const std::string caption(kMaxCaptionLength + 1, 'x');
  WriteFile(ConfigPath(), ConfigWith({{"TextContent", caption}}));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(theApp.LoadSettings());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(AppSettings.TextContent, "");
  EXPECT_EQ(ReadFile(UserConfig() + ".caption"), caption);
  EXPECT_EQ(Names(m_prog), std::vector<std::string>{"Config.xml"});
}

TEST_F(Settings, ProgramDirectoryUnknown_NothingReadFromWorkingDirectory) {
  theApp.m_strModuleDir.clear();
  theApp.m_strDataDir.clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(theApp.LoadSettings());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists("Config.xml"));
}

}  // namespace
