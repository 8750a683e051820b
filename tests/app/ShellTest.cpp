#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "support/ChildProcess.h"
#include "support/TestDirs.h"

namespace fs = std::filesystem;
using quor::test::ReadFile;
using quor::test::WriteFile;

namespace {

struct ProbeRun {
  int exitCode = -1;
  std::map<std::string, std::string> values;
};

// A program directory holding a copy of the probe.
class Shell : public testing::Test {
 protected:
  void SetUp() override {
    m_root = quor::test::FreshDir("run");
    m_prog = m_root / "QuorCamera";
    fs::create_directories(m_prog);
    fs::copy_file(QUOR_SHELL_PROBE, m_prog / "QuorCamera");
    fs::create_directories(m_root / "home");
  }

  // Runs the copy with the user's folders inside the scratch folder and `lang` as its locale.
  // `fullDisk`: the program directory is a full disk (libquor_fault_io.so).
  ProbeRun Run(const std::string& lang, bool fullDisk = false) {
    const quor::test::ChildResult child =
        quor::test::RunChild((m_prog / "QuorCamera").string(), {},
                             {{"HOME", (m_root / "home").string()},
                              {"XDG_CONFIG_HOME", (m_root / "config").string()},
                              {"XDG_PICTURES_DIR", std::nullopt},
                              {"LC_ALL", std::nullopt},
                              {"LC_MESSAGES", std::nullopt},
                              {"LANG", lang},
                              {"LD_PRELOAD", fullDisk ? std::optional<std::string>(QUOR_FAULT_IO_PRELOAD) : std::nullopt},
                              {"QUOR_FAULT_IO", "0 " + m_prog.string() + "/"},
                              {"QUOR_FAULT_IO_FILE", std::nullopt}});
    ProbeRun run;
    if (!child.spawned) return run;
    run.exitCode = child.ExitCode();
    quor::test::ForEachKeyValue(child.output, [&](const std::string& k, const std::string& v) { run.values[k] = v; });
    return run;
  }

  fs::path m_root;
  fs::path m_prog;
};

TEST_F(Shell, FirstStart_DefaultConfigCreatedAndSavedAgainAtExit) {
  const ProbeRun run = Run("C");
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.values.at("start"), "1");
  EXPECT_EQ(run.values.at("moduledir"), m_prog.string() + "/");
  EXPECT_EQ(run.values.at("configsize"), "486");
  EXPECT_EQ(run.values.at("foldpath"), (m_root / "home/Pictures/").string());
  EXPECT_TRUE(fs::is_directory(m_root / "home/Pictures"));
  EXPECT_EQ(run.values.at("registry"), "JRW-TE");
  EXPECT_EQ(run.values.at("com"), "1");
  EXPECT_EQ(run.values.at("com_after"), "0");
  EXPECT_EQ(run.values.at("exitcode"), "0");
  EXPECT_EQ(run.values.count("message"), 0u);
  // Written back at exit by Save in the default's own layout: an unchanged
  // document gives the 486 bytes again, FoldPath still empty.
  const std::string saved = ReadFile(m_prog / "Config.xml");
  EXPECT_EQ(saved.size(), 486u) << saved;
  for (const char* e : {"<DisplaySize>4</DisplaySize>\r\n", "<PhotoSize>4</PhotoSize>", "<FoldPath></FoldPath>",
                        "<ZoomOut>0</ZoomOut>", "<Language></Language>", "<VideoDisplayName></VideoDisplayName>",
                        "<AudioDisplayName></AudioDisplayName>\r\n</Setting>\r\n"})
    EXPECT_NE(saved.find(e), std::string::npos) << e << "\n" << saved;
}

// Which language the service (and Qt's texts) end with for a system language and the files present.
TEST_F(Shell, SystemLanguage_UsedElseEnglishElseNoTexts) {
  fs::create_directories(m_prog / "Language");
  WriteFile(m_prog / "Language/1033.ini", "[MainMenu]\nFile=&File\n57665=E&xit\n");
  WriteFile(m_prog / "Language/1031.ini", "[MainMenu]\nFile=&Datei\n");

  ProbeRun run = Run("de_DE.UTF-8");
  EXPECT_EQ(run.values.at("langid"), "1031");
  EXPECT_EQ(run.values.at("file"), "&Datei");
  EXPECT_EQ(run.values.at("exit"), "");  // German has no Exit text; no mixing with English
  // Qt's own texts follow the language the program settled on, not the locale.
  EXPECT_EQ(run.values.at("qtcancel"), "Abbrechen");

  run = Run("ru_RU.UTF-8");
  EXPECT_EQ(run.values.at("langid"), "1033");
  EXPECT_EQ(run.values.at("file"), "&File");
  EXPECT_EQ(run.values.at("exit"), "E&xit");
  EXPECT_EQ(run.values.at("qtcancel"), "Cancel");

  fs::remove(m_prog / "Language/1033.ini");
  run = Run("ru_RU.UTF-8");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.values.at("file"), "");
  EXPECT_EQ(run.values.at("exit"), "");
}

// A start that cannot go on says why in a box and ends with a failure code:
// a folder where Config.xml belongs (neither loadable nor replaceable, for
// root too), or a full program folder without one.
TEST_F(Shell, ConfigCannotBeRestored_BoxSaysWhyExitCodeFailsAndExitStepsAreHarmless) {
  for (const bool fullDisk : {false, true}) {
    SCOPED_TRACE(fullDisk ? "full program folder" : "a folder in Config.xml's place");
    if (!fullDisk) fs::create_directory(m_prog / "Config.xml");
    const ProbeRun run = Run("C", fullDisk);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.values.at("start"), "0");
    EXPECT_EQ(run.values.at("exitcode"), "1");
    EXPECT_EQ(run.values.at("registry"), "");  // nothing after LoadSettings ran
    EXPECT_EQ(run.values.at("com"), "0");
    EXPECT_EQ(run.values.at("com_after"), "0");
    ASSERT_EQ(run.values.count("message"), 1u);
    const std::string& message = run.values.at("message");
    EXPECT_NE(message.find((m_prog / "Config.xml").string()), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(fullDisk ? ENOSPC : EISDIR)), std::string::npos) << message;
    EXPECT_EQ(fs::is_directory(m_prog / "Config.xml"), !fullDisk);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_prog)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        fullDisk ? std::vector<std::string>{"QuorCamera"} : std::vector<std::string>{"Config.xml", "QuorCamera"};
    EXPECT_EQ(names, expected);
    fs::remove_all(m_prog / "Config.xml");
  }
}

}  // namespace
