// The main window on QuorCamera's real start-up (offscreen): menu bar and
// its captions in each language situation, status pane, caption, the two
// ways of closing, and a start-up that fails.
#include <gtest/gtest.h>

#include <map>

#include "support/ChildProcess.h"
#include "support/TestDirs.h"

namespace fs = std::filesystem;
using quor::test::WriteFile;

namespace {

using Values = std::map<std::string, std::string>;

// A program directory holding a copy of the probe and a Language folder.
class MainFrame : public testing::Test {
 protected:
  void SetUp() override {
    m_root = quor::test::FreshDir("run");
    m_prog = m_root / "prog";
    fs::create_directories(m_prog / "Language");
    fs::create_directories(m_root / "home");
    fs::copy_file(QUOR_MAINFRAME_PROBE, m_prog / "QuorCamera");
  }

  void Language(int id, const std::string& text) { WriteFile(m_prog / "Language" / (std::to_string(id) + ".ini"), text); }

  // Runs the probe with `lang` as the system locale; `mode` says how it closes.
  Values Run(const std::string& lang, const std::string& mode = "none") {
    const quor::test::ChildResult child =
        quor::test::RunChild((m_prog / "QuorCamera").string(), {mode},
                             {{"HOME", (m_root / "home").string()},
                              {"XDG_CONFIG_HOME", (m_root / "config").string()},
                              {"LC_ALL", std::nullopt},
                              {"LC_MESSAGES", std::nullopt},
                              {"LANG", lang}});
    Values values;
    if (!child.spawned) return values;
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
        << "probe status " << child.status << "\n" << child.output;
    quor::test::ForEachKeyValue(child.output, [&](const std::string& k, const std::string& v) { values[k] += v; });
    return values;
  }

  fs::path m_root, m_prog;
};

const char* const kEnglish =
    "[MainMenu]\n"
    "File=&File\nDevice=&Device\nCapture=&Capture\nOption=&Option\n"
    "57665=E&xit\n32791=Take Photo\n32794=Settings\n32795=Effects\n"
    // Never looked up: these two keep their resource captions in every language.
    "32792=Begin Recording\n32793=End Recording\n";

TEST_F(MainFrame, NoLanguageTexts_FourEntriesWithResourceCaptions) {
  // French system language, and neither 1036 nor 1033 has a file.
  Values v = Run("fr_FR.UTF-8");
  ASSERT_EQ(v["init"], "1");
  EXPECT_EQ(v["caption"], "BrelCamera");
  EXPECT_EQ(v["menucount"], "4");
  EXPECT_EQ(v["top0"], "文件(&F)");
  EXPECT_EQ(v["top1"], "设备(&D)");
  EXPECT_EQ(v["top2"], "捕捉(&C)");
  EXPECT_EQ(v["top3"], "选项(&O)");
  EXPECT_EQ(v["item.57665"], "退出(&X)");
  EXPECT_EQ(v["item.32791"], "拍照");
  EXPECT_EQ(v["item.32794"], "设置");
  EXPECT_EQ(v["item.32795"], "特效");
  EXPECT_EQ(v["item.32792"], "Start Capture");
  EXPECT_EQ(v["item.32793"], "Stop Capture");
  EXPECT_EQ(v.count("message"), 0u);
}

TEST_F(MainFrame, SystemLanguageWithoutFile_EnglishFallbackTranslatesAllEight) {
  Language(1033, kEnglish);
  Values v = Run("fr_FR.UTF-8");
  ASSERT_EQ(v["init"], "1");
  EXPECT_EQ(v["menucount"], "4");
  EXPECT_EQ(v["top0"], "&File");
  EXPECT_EQ(v["top1"], "&Device");
  EXPECT_EQ(v["top2"], "&Capture");
  EXPECT_EQ(v["top3"], "&Option");
  EXPECT_EQ(v["item.57665"], "E&xit");
  EXPECT_EQ(v["item.32791"], "Take Photo");
  EXPECT_EQ(v["item.32794"], "Settings");
  EXPECT_EQ(v["item.32795"], "Effects");
  EXPECT_EQ(v["item.32792"], "Start Capture");
  EXPECT_EQ(v["item.32793"], "Stop Capture");
}

TEST_F(MainFrame, OnlyTopLevelKeys_ItemsKeepResourceCaptions) {
  Language(1031, "[MainMenu]\nFile=&Datei\nDevice=&Gerät\nCapture=&Aufnahme\nOption=&Optionen\n");
  Language(1033, kEnglish);  // not used: the system language has a file
  Values v = Run("de_DE.UTF-8");
  ASSERT_EQ(v["init"], "1");
  EXPECT_EQ(v["top0"], "&Datei");
  EXPECT_EQ(v["top1"], "&Gerät");
  EXPECT_EQ(v["top2"], "&Aufnahme");
  EXPECT_EQ(v["top3"], "&Optionen");
  EXPECT_EQ(v["item.57665"], "退出(&X)");
  EXPECT_EQ(v["item.32791"], "拍照");
  EXPECT_EQ(v["item.32794"], "设置");
  EXPECT_EQ(v["item.32795"], "特效");
}

TEST_F(MainFrame, AfterLocalisation_DropDownsKeepTheirItemsAndPlaces) {
  Language(1033, kEnglish);
  Values v = Run("en_US.UTF-8");
  ASSERT_EQ(v["init"], "1");
  // Position 1 is still the Device drop-down (left empty: no devices are
  // listed yet); the others keep every item.
  EXPECT_EQ(v["top1"], "&Device");
  EXPECT_EQ(v["sub1"], "0");
  EXPECT_EQ(v["sub0"], "1");
  EXPECT_EQ(v["sub2"], "4");
  EXPECT_EQ(v["sub3"], "2");
  // Opening the drop-downs: nothing previews, so every camera command is off.
  EXPECT_EQ(v["enabled.57665"], "1");
  for (const char* id : {"32791", "32792", "32793", "32794", "32795"}) {
    EXPECT_EQ(v[std::string("enabled.") + id], "0") << id;
  }
}

TEST_F(MainFrame, Window_StatusPaneShowsString129_FixedBorderStyle) {
  Values v = Run("C");
  ASSERT_EQ(v["init"], "1");
  // 43 characters: the name, then em spaces (three UTF-8 bytes each).
  EXPECT_EQ(v["pane"].substr(0, 12), "Quor Imaging");
  std::string blanks;
  for (int i = 0; i < 31; ++i) blanks += "\u2003";
  EXPECT_EQ(v["pane"].substr(12), blanks);
  EXPECT_EQ(v["panewidth_ok"], "1");
  EXPECT_EQ(v["icon"], "1");
  EXPECT_EQ(v["style"], std::to_string(0x00CB0000));
}

// The pane shows each status text whole under the locale of every shipped
// language (the locale picks the default font: CJK fonts have wider Latin);
// in the windows of the small display sizes it stays readable: inside the
// window, shortened with the whole text as its tooltip where it must be.
TEST_F(MainFrame, StatusPane_EveryStatusTextFitsUnderEachShippedLanguage) {
  for (const char* lang : {"en_US.UTF-8", "zh_CN.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "ja_JP.UTF-8",
                           "pt_BR.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(lang);
    Values v = Run(lang);
    ASSERT_EQ(v["init"], "1");
    for (const std::string text : {"Stopping Capture (Device Lost). Select New Capture Device",
                                   "Current Frame Rate: 1000.0 fps"}) {
      EXPECT_EQ(v["panefits." + text], "1") << text;
      for (const char* size : {"0", "2", "3"})
        EXPECT_EQ(v["panesmall." + std::string(size) + "." + text], "1") << size << " " << text;
    }
  }
}

// A language file with captions of 100 KB: every caption is shortened to
// fit, the window stays within the screen at the display size, and
// GetMenuString still gives the whole text.
TEST_F(MainFrame, HugeLanguageCaptions_WindowAndDropDownsFitTheScreen) {
  const std::string huge(100 * 1024, 'W');
  Language(1033, "[MainMenu]\nFile=&F" + huge + "\nDevice=&D" + huge + "\nCapture=&C" + huge + "\nOption=&O" + huge +
                     "\n57665=E&xit" + huge + "\n32791=Take Photo" + huge + "\n32794=Settings" + huge +
                     "\n32795=Effects" + huge + "\n");
  Values v = Run("en_US.UTF-8");
  ASSERT_EQ(v["init"], "1");
  EXPECT_EQ(v["top0"], "&F" + huge);
  EXPECT_EQ(v["item.32791"], "Take Photo" + huge);
  EXPECT_EQ(v["fitsscreen.window"], "1");
  for (const char* sub : {"fitsscreen.sub0", "fitsscreen.sub2", "fitsscreen.sub3"}) EXPECT_EQ(v[sub], "1") << sub;
  EXPECT_EQ(v["viewsize"], "640x480");
  EXPECT_EQ(v["hugepane.viewsize"], "640x480");
}

TEST_F(MainFrame, FileExitAndCloseBox_SamePath_BothSaveConfig) {
  for (const char* mode : {"exit", "closebox"}) {
    Values v = Run("C", mode);
    ASSERT_EQ(v["init"], "1") << mode;
    EXPECT_EQ(v["frame_gone"], "1") << mode;  // OnClose ran: window destroyed, frame deleted
    EXPECT_EQ(v["config_before_exit"], "-1") << mode;
    EXPECT_EQ(v["config_after_exit"], "486") << mode;
    EXPECT_EQ(v["exitcode"], "0") << mode;
  }
}

TEST_F(MainFrame, SettingsCannotBeWritten_InitFalse_ExitInstanceHarmless) {
  // Config.xml can be neither read nor restored (a folder stands in its
  // place, which stops even a process running as root).
  fs::create_directories(m_prog / "Config.xml");
  Values v = Run("C");
  EXPECT_EQ(v["init"], "0");
  EXPECT_EQ(v.count("caption"), 0u);  // no window was made
  EXPECT_EQ(v["exitcode"], "0");
  EXPECT_EQ(v["config_after_exit"], "-2");  // still the folder: nothing written
  EXPECT_EQ(v.count("message"), 0u);
}

}  // namespace
