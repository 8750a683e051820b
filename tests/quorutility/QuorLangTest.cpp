/*
 * Checks how language files are parsed and how the CQuorLang singleton serves their texts.
 * ParseLangFile turns a text into sections of key and value pairs, with names in upper case, and
 * counts the lines it drops. The service tests write small files named after a language id into a
 * fresh directory, select the id and look texts up by key, number or page attribute. A failed
 * selection must also clear the texts of the language before it. The last test runs the parser
 * over the shipped files.
 */
#include <gtest/gtest.h>

#include <set>

#include "quorutility/QuorLang.h"
#include "support/Fifo.h"
#include "support/TestDirs.h"

namespace fs = std::filesystem;
using quor::test::FreshDir;
using quor::test::WriteFile;
using quor::utility::ParseLangFile;

namespace {

TEST(ParseLangFile, MixedFile_GoodLinesKeptBadLinesSkipped) {
  const std::string text =
      "\xEF\xBB\xBF; comment\r\n"
      "orphan=before any section\r\n"
      "[MainMenu]\r\n"
      "  File = &File  \r\n"
      "57665=\"  E&xit \"\r\n"
      "no equals sign\r\n"
      "=no key\r\n"
      "Bad=\xC3\x28 invalid UTF-8\n"
      "# another comment\n"
      "[broken\n"
      "Lost=in the broken section\n"
      "[ID_313]\n"
      "NoPhotoFrame=无相框\n"
      "Title=A=B\n"
      "title=later wins\n"
      "Empty=\n";
  // Starts at -1, a count the parser cannot produce, so a parser that leaves it unset fails the
  // check.
  int skipped = -1;
  const auto texts = ParseLangFile(text, &skipped);
  EXPECT_EQ(skipped, 6);  // orphan, no '=', no key, bad UTF-8, "[broken", "Lost"
  ASSERT_EQ(texts.size(), 2u);
  const auto& menu = texts.at("MAINMENU");
  EXPECT_EQ(menu.at("FILE"), "&File");
  // Blanks inside the quotes survive, while the unquoted "File" entry above loses the blanks
  // around its key and its value.
  EXPECT_EQ(menu.at("57665"), "  E&xit ");
  EXPECT_EQ(menu.size(), 2u);
  const auto& page = texts.at("ID_313");
  EXPECT_EQ(page.at("NOPHOTOFRAME"), "无相框");
  // "Title" and "title" are the same key after upper-casing, so the later line replaces "A=B" and
  // is not counted as skipped.
  EXPECT_EQ(page.at("TITLE"), "later wins");
  EXPECT_EQ(page.at("EMPTY"), "");
  EXPECT_EQ(page.count("LOST"), 0u);
}

// Each test gets an empty language directory and a new CQuorLang. The singleton is released on
// both sides of a test because its texts would otherwise carry over into the next one.
class LangService : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = FreshDir("Language");
    CQuorLang::Release();
  }
  void TearDown() override { CQuorLang::Release(); }
  CQuorLang* Lang() {
    CQuorLang* lang = CQuorLang::GetInstance();
    // The path is passed with its trailing slash, as a directory prefix for names such as
    // 1033.ini.
    lang->SetLanguagePath(m_dir.string() + "/");
    return lang;
  }
  fs::path m_dir;
};

TEST_F(LangService, FileForId_TextsByKeyIdAndAttribute) {
  WriteFile(m_dir / "1031.ini",
            "[MainMenu]\nFile=&Datei\n32794=Einstellungen\n[ID_310]\nTitle=Grundeinstellungen\n1044=Ausgabegröße\n");
  CQuorLang* lang = Lang();
  ASSERT_TRUE(lang->SetLanguageID(1031));
  EXPECT_EQ(lang->GetLangString("MainMenu", "File"), "&Datei");
  EXPECT_EQ(lang->GetLangString("mainmenu", "FILE"), "&Datei");
  EXPECT_EQ(lang->GetLangString("MainMenu", 32794u), "Einstellungen");
  EXPECT_EQ(lang->GetLangAttrib(310, "Title"), "Grundeinstellungen");
  EXPECT_EQ(lang->GetLangString("ID_310", 1044u), "Ausgabegröße");
  EXPECT_EQ(lang->GetLangString("MainMenu", "Device"), "");
  EXPECT_EQ(lang->GetLangString("Nowhere", 1u), "");
  EXPECT_EQ(lang->GetLangAttrib(313, "Title"), "");
}

// What counts as "no texts for this id": every lookup is empty afterwards,
// including texts an earlier language had.
TEST_F(LangService, FifoInPlaceOfTheFile_NoTextsWithoutWaitingForAWriter) {
  CQuorLang* lang = Lang();
  // Starts as TRUE, so the check below fails unless the call really returned FALSE.
  BOOL set = TRUE;
  // Opening a FIFO for reading normally blocks until a writer appears; the language change has to
  // return without one.
  EXPECT_TRUE(quor::test::ReturnsDespiteFifo((m_dir / "1033.ini").string(), [&] { set = lang->SetLanguageID(1033); }));
  EXPECT_FALSE(set);
  EXPECT_EQ(lang->GetLangString("MainMenu", "File"), "");
}

TEST_F(LangService, NoTexts_ZeroAndEveryLookupEmpty) {
  WriteFile(m_dir / "1033.ini", "[MainMenu]\nFile=&File\n");
  WriteFile(m_dir / "1036.ini", "; only a comment\n[MainMenu]\n");
  WriteFile(m_dir / "1041.ini", "garbage without sections\n");
  fs::create_directory(m_dir / "1049.ini");  // unreadable as a file
  CQuorLang* lang = Lang();
  for (LANGID id : {LANGID(1036), LANGID(1041), LANGID(1049), LANGID(2052)}) {
    // English is loaded again in every round, so there is a text that the failing id must clear.
    ASSERT_TRUE(lang->SetLanguageID(1033));
    EXPECT_FALSE(lang->SetLanguageID(id)) << id;
    EXPECT_EQ(lang->GetLangString("MainMenu", "File"), "") << id;
  }
}

TEST_F(LangService, MissingSystemLanguage_FallbackTo1033FindsEnglish) {
  WriteFile(m_dir / "1033.ini", "[MainMenu]\nFile=&File\n");
  CQuorLang* lang = Lang();
  // SetLanguageID does not fall back by itself: it reports failure, and the caller chooses 1033.
  if (!lang->SetLanguageID(1031)) lang->SetLanguageID(1033);
  EXPECT_EQ(lang->GetLanguageID(), 1033);
  EXPECT_EQ(lang->GetLangString("MainMenu", "File"), "&File");
}

TEST_F(LangService, Release_NextInstanceStartsEmpty) {
  WriteFile(m_dir / "1033.ini", "[MainMenu]\nFile=&File\n");
  CQuorLang* first = Lang();
  ASSERT_TRUE(first->SetLanguageID(1033));
  EXPECT_EQ(CQuorLang::GetInstance(), first);
  CQuorLang::Release();
  CQuorLang::Release();  // a second release is harmless
  EXPECT_EQ(CQuorLang::GetInstance()->GetLangString("MainMenu", "File"), "");
}

// Every text the program looks up must be in each shipped language file,
// and no line of those files may be malformed.
TEST(ShippedLanguages, EveryFile_HasEveryLookedUpKey) {
  const char* programDir = std::getenv("QUOR_PROGRAM_DIR");
  ASSERT_NE(programDir, nullptr);
  const fs::path dir = fs::path(programDir) / "Language";
  const std::vector<std::pair<std::string, std::vector<std::string>>> required = {
      {"MainMenu", {"File", "Device", "Capture", "Option", "57665", "32791", "32794", "32795"}},
      {"ID_310", {"Title", "1044", "1045", "1046", "1032", "1033", "1047", "1038", "1039", "1048", "1040", "1041",
                  "1042", "1043", "1049", "1006"}},
      {"ID_311", {"Title", "1031"}},
      {"ID_313", {"Title", "NoPhotoFrame", "1050", "1051", "1052", "1035", "1036"}},
  };
  std::set<std::string> seen;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    seen.insert(name);
    int skipped = -1;
    const auto texts = ParseLangFile(quor::test::ReadFile(entry.path()), &skipped);
    EXPECT_EQ(skipped, 0) << name;
    for (const auto& [section, keys] : required) {
      for (const std::string& key : keys) {
        std::string s = section, k = key;
        // Parsed names are in upper case, so the required ones are converted too. The cast to
        // unsigned char matters because toupper is undefined for negative char values.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto sec = texts.find(s);
        const bool present = sec != texts.end() && sec->second.count(k) && !sec->second.at(k).empty();
        EXPECT_TRUE(present) << name << " [" << section << "] " << key;
      }
    }
  }
  // The loop above checks just the files it finds, so a missing language would go unnoticed
  // without this list.
  for (const char* lang : {"1033.ini", "2052.ini", "1031.ini", "1036.ini", "3082.ini", "1041.ini", "1046.ini", "1049.ini"})
    EXPECT_TRUE(seen.count(lang)) << lang;
}

}  // namespace
