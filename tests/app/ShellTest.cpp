#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

  void TearDown() override { fs::permissions(m_prog, fs::perms::owner_all, fs::perm_options::add); }

  // Runs the copy with the user's folders inside the scratch folder and `lang` as its locale.
  // `fullDisk`: the program directory is a full disk (libquor_fault_io.so).
  ProbeRun Run(const std::string& lang, bool fullDisk = false) {
    return RunAs((m_prog / "QuorCamera").string(), {}, lang, fullDisk);
  }

  // The same in a program directory the user may not write, as a system
  // install's. Root may write anywhere, so then the copy runs as nobody,
  // owning the scratch home; the program directory stays root's.
  ProbeRun RunReadOnly() {
    fs::permissions(m_prog, fs::perms::owner_write, fs::perm_options::remove);
    if (::geteuid() != 0) return Run("C");
    const passwd* nobody = ::getpwnam("nobody");
    const std::string setpriv = OnPath("setpriv");
    EXPECT_TRUE(nobody && !setpriv.empty()) << "running as root needs the account nobody and setpriv";
    if (!nobody || setpriv.empty()) return {};
    for (const fs::path& p : {m_root, m_root / "home"}) EXPECT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    return RunAs(setpriv, {"--reuid=" + uid, "--regid=" + gid, "--clear-groups", "--", (m_prog / "QuorCamera").string()},
                 "C", false);
  }

  static std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t at = 0; at <= dirs.size();) {
      const std::size_t end = std::min(dirs.find(':', at), dirs.size());
      const std::string candidate = dirs.substr(at, end - at) + "/" + name;
      if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      at = end + 1;
    }
    return {};
  }

  ProbeRun RunAs(const std::string& exe, const std::vector<std::string>& args, const std::string& lang, bool fullDisk) {
    const quor::test::ChildResult child =
        quor::test::RunChild(exe, args,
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
  // A program directory the user may write holds the settings itself; the
  // user's config folder is not even made.
  EXPECT_EQ(run.values.at("datadir"), m_prog.string() + "/");
  EXPECT_FALSE(fs::exists(m_root / "config"));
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

// A read-only program directory: the settings live in the user's config
// folder, made private; the directory is never written.
TEST_F(Shell, ReadOnlyProgramDirectory_SettingsInTheUserConfigFolder) {
  const ProbeRun run = RunReadOnly();
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.values.at("start"), "1");
  EXPECT_EQ(run.values.count("message"), 0u);
  const fs::path data = m_root / "config/QuorCamera";
  EXPECT_EQ(run.values.at("datadir"), data.string() + "/");
  EXPECT_EQ(run.values.at("dataconfigsize"), "486");  // the default, restored at start
  EXPECT_EQ(run.values.at("displaysize"), "4");
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(ReadFile(data / "Config.xml").size(), 486u);
  EXPECT_EQ(std::distance(fs::directory_iterator(m_prog), fs::directory_iterator()), 1);  // the program alone
}

// A read-only program directory and no way to make the user's folder (a
// file where the config folder belongs): a box says so and the start ends.
TEST_F(Shell, ReadOnlyProgramDirectoryAndNoUserFolder_BoxAndStartEnds) {
  WriteFile(m_root / "config", "not a folder");
  const ProbeRun run = RunReadOnly();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.values.at("start"), "0");
  EXPECT_EQ(run.values.at("datadir"), "");
  ASSERT_EQ(run.values.count("message"), 1u);
  EXPECT_NE(run.values.at("message").find(m_prog.string() + "/ may not be written"), std::string::npos)
      << run.values.at("message");
  EXPECT_EQ(ReadFile(m_root / "config"), "not a folder");
  EXPECT_EQ(std::distance(fs::directory_iterator(m_prog), fs::directory_iterator()), 1);
}

// A read-only program directory holding a Config.xml, the user's folder none:
// its values at start, nothing written until the first save (here the
// exit's), which goes to the user's folder; from then on that file is read.
TEST_F(Shell, ReadOnlyProgramDirectoryWithConfig_ItsValuesAtStartUserFolderAtFirstSave) {
  const char* source = std::getenv("QUOR_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string shared = ReadFile(fs::path(source) / "src/resources/Config.xml");
  ASSERT_NE(shared.find("<DisplaySize>4</DisplaySize>"), std::string::npos);
  std::string two = shared;
  two.replace(two.find("<DisplaySize>4<"), 15, "<DisplaySize>2<");
  WriteFile(m_prog / "Config.xml", two);
  ProbeRun run = RunReadOnly();
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.values.at("start"), "1");
  EXPECT_EQ(run.values.at("displaysize"), "2");
  EXPECT_EQ(run.values.at("dataconfigsize"), "-1");
  const fs::path user = m_root / "config/QuorCamera/Config.xml";
  EXPECT_NE(ReadFile(user).find("<DisplaySize>2</DisplaySize>"), std::string::npos) << ReadFile(user);
  EXPECT_EQ(ReadFile(m_prog / "Config.xml"), two);

  fs::permissions(m_prog, fs::perms::owner_write, fs::perm_options::add);
  WriteFile(m_prog / "Config.xml", shared);
  run = RunReadOnly();
  EXPECT_EQ(run.values.at("displaysize"), "2");
  EXPECT_EQ(run.values.at("dataconfigsize"), std::to_string(fs::file_size(user)));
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
