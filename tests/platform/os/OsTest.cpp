/*
 * Exercises a layer that answers Windows-style calls on a POSIX system, by running the calls
 * against real files, environment variables, clocks and processes. Where many inputs matter, a
 * table of inputs and expected results is walked in one loop that names the failing input. The
 * state a call reads is prepared first: fresh folders, changed variables, a registered resource or
 * a replaced opener. Two fixtures carry such state: one holds a separate home folder with its
 * environment, the other drops the replaced opener after each test, because that setting outlives
 * the test body.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/os/Kernel.h"
#include "platform/os/Resource.h"
#include "platform/os/Shell.h"
#include "support/TestDirs.h"

namespace fs = std::filesystem;
using quor::test::FreshDir;
using quor::test::ScopedEnv;

namespace {

// Folder part of an executable path, the program at the root included.
TEST(DirectoryWithSlash, Paths_KeepUpToLastSlash) {
  // The slash stays in the result, so a file name can be appended directly. A path without a slash
  // gives an empty string, not "." or "/".
  const struct {
    const char* path;
    const char* dir;
  } cases[] = {
      {"/opt/quor/QuorCamera", "/opt/quor/"},
      {"/QuorCamera", "/"},
      {"/", "/"},
      {"/a/b/", "/a/b/"},
      {"QuorCamera", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quor::os::DirectoryWithSlash(c.path), c.dir) << c.path;
}

TEST(GetModuleFileNameW, ThisProgram_NamesItsOwnExecutable) {
  std::string path;
  const DWORD n = GetModuleFileNameW(nullptr, path);
  ASSERT_GT(n, 0u);
  // The returned length counts the characters of the path without a terminating NUL.
  EXPECT_EQ(n, path.size());
  ASSERT_EQ(path.front(), '/');
  // Ties the test to the name of its own binary: renaming the test program means changing this
  // string.
  EXPECT_EQ(fs::path(path).filename(), "platform_os_test");
  struct stat self {}, named {};
  ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
  ASSERT_EQ(::stat(path.c_str(), &named), 0);
  // stat follows the /proc link, so equal inode numbers show that the reported path leads to the
  // running file, however that path is spelled.
  EXPECT_EQ(self.st_ino, named.st_ino);

  // Starts non-empty so that the check below proves a failed call clears the string rather than
  // leaving it alone.
  std::string other = "x";
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1000), other), 0u);
  EXPECT_TRUE(other.empty());
}

TEST(PathIsDirectoryW, Kinds_OnlyFoldersAreDirectories) {
  const fs::path root = FreshDir("kinds");
  fs::create_directory(root / "dir");
  quor::test::WriteFile(root / "file", "x");
  // A link to a folder has to count as a folder, so the lookup must follow links instead of
  // examining the link itself.
  fs::create_directory_symlink(root / "dir", root / "link");
  EXPECT_TRUE(PathIsDirectoryW((root / "dir").string()));
  EXPECT_TRUE(PathIsDirectoryW((root / "dir/").string()));
  EXPECT_TRUE(PathIsDirectoryW((root / "link").string()));
  EXPECT_FALSE(PathIsDirectoryW((root / "file").string()));
  EXPECT_FALSE(PathIsDirectoryW((root / "missing").string()));
  EXPECT_FALSE(PathIsDirectoryW(""));

  // These compare whole values, not single bits: a dot file reports the hidden attribute alone,
  // without the normal one.
  EXPECT_EQ(GetFileAttributesW((root / "dir").string()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW((root / "file").string()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW((root / "missing").string()), INVALID_FILE_ATTRIBUTES);
  quor::test::WriteFile(root / ".hidden", "x");
  EXPECT_EQ(GetFileAttributesW((root / ".hidden").string()), FILE_ATTRIBUTE_HIDDEN);
}

// user-dirs.dirs lines: which values count and how $HOME expands.
TEST(PicturesDirFromUserDirs, FileTexts_UsableValuesOnly) {
  // The last valid assignment wins, so A followed by B gives /home/u/B, and a trailing slash is
  // dropped. $HOME expands only as a whole path component, which is why $HOMEX is refused.
  // Relative, unquoted and unclosed values yield an empty string, the same result as a missing
  // entry.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/u/Bilder"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"/data/pics/\"\n", "/data/pics"},
      {"XDG_PICTURES_DIR=\"$HOME\"", "/home/u"},
      {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "/home/u/My \"Pics\""},
      {"XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", "/home/u/B"},
      {"XDG_PICTURES_DIR=\"relative/pics\"\n", ""},
      {"XDG_PICTURES_DIR=$HOME/unquoted\n", ""},
      {"XDG_PICTURES_DIR=\"$HOMEX/pics\"\n", ""},
      {"XDG_PICTURES_DIR=\"$HOME/unclosed\n", ""},
      {"XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quor::os::PicturesDirFromUserDirs(c.text, "/home/u"), c.expected) << c.text;
  // Other entries by their key; a longer key that starts the same is another entry.
  EXPECT_EQ(quor::os::UserDirFromUserDirs("XDG_VIDEOS_DIRS=\"/x\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "XDG_VIDEOS_DIR",
                                          "/home/u"),
            "/home/u/Filme");
}

// The tests below rely on the home folder being m_root/home and the configuration folder being
// m_root/config, so the real user's folders stay out of the results.
class PictureFolder : public testing::Test {
 protected:
  void SetUp() override {
    m_root = FreshDir("env");
    quor::test::IsolateHome(m_env, m_root);
  }
  fs::path m_root;
  ScopedEnv m_env;
};

TEST_F(PictureFolder, NoUserDirs_HomePicturesCreated) {
  std::string path;
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYPICTURES, TRUE));
  EXPECT_EQ(path, (m_root / "home/Pictures").string());
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(PictureFolder, UserDirsFile_WinsOverEnvironmentAndNestedFolderIsMade) {
  fs::create_directories(m_root / "config");
  quor::test::WriteFile(m_root / "config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/media/Fotos\"\n");
  // Both sources are set to different folders, so the expected path shows which one was taken.
  m_env.Set("XDG_PICTURES_DIR", (m_root / "from-env").string());
  std::string path;
  // Neither home/media nor Fotos exists yet; the create flag has to make the parent as well as the
  // last folder.
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYPICTURES, TRUE));
  EXPECT_EQ(path, (m_root / "home/media/Fotos").string());
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(PictureFolder, EnvironmentOnly_Used) {
  // The trailing slash is deliberate: the value from the environment must come back without it,
  // like one from the file.
  m_env.Set("XDG_PICTURES_DIR", (m_root / "from-env/").string());
  std::string path;
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYPICTURES, TRUE));
  EXPECT_EQ(path, (m_root / "from-env").string());
}

TEST_F(PictureFolder, FileInTheWay_FailsWithEmptyPath) {
  quor::test::WriteFile(m_root / "home/Pictures", "not a folder");
  // The old text must be gone after the failure, so a caller that ignores the result cannot go on
  // with a leftover path.
  std::string path = "stale";
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYPICTURES, TRUE));
  EXPECT_TRUE(path.empty());
}

TEST_F(PictureFolder, WithoutCreateFlag_MissingFolderFailsAndIsNotMade) {
  std::string path;
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYPICTURES, FALSE));
  EXPECT_FALSE(fs::exists(m_root / "home/Pictures"));
  // Creation is requested here, yet the call still fails: this folder id is refused whatever the
  // flag says.
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, 0x05 /* CSIDL_PERSONAL */, TRUE));
}

// POSIX locale names to language ids, including the neutral forms.
TEST(LangIdFromLocaleName, Locales_MapToLanguageIds) {
  // Encoding and modifier suffixes do not affect the match, and unknown or empty names fall back
  // to 1033. An id is the sublanguage times 1024 plus the primary language: es_ES is 3 * 1024 + 10
  // = 3082.
  const struct {
    const char* locale;
    LANGID id;
  } cases[] = {
      {"zh_CN.UTF-8", 2052}, {"zh", 2052},         {"zh_TW.Big5", 1028},  {"en_US.UTF-8", 1033},
      {"en_GB", 2057},       {"de_DE@euro", 1031}, {"de", 1031},          {"fr_FR.UTF-8", 1036},
      {"es_ES", 3082},       {"ja_JP.UTF-8", 1041}, {"pt_BR", 1046},      {"pt", 1046},
      {"ru_RU.KOI8-R", 1049}, {"C", 1033},          {"POSIX", 1033},      {"C.UTF-8", 1033},
      {"", 1033},            {"xx_YY", 1033},
  };
  for (const auto& c : cases) EXPECT_EQ(quor::os::LangIdFromLocaleName(c.locale), c.id) << c.locale;
}

TEST(GetSystemDefaultLangID, Environment_PosixPrecedence) {
  ScopedEnv env;
  // LC_ALL outranks the other two, so a value inherited from the caller's environment would hide
  // them.
  env.Set("LC_ALL", std::nullopt);
  env.Set("LC_MESSAGES", "de_DE.UTF-8");
  env.Set("LANG", "fr_FR.UTF-8");
  EXPECT_EQ(GetSystemDefaultLangID(), 1031);
  env.Set("LC_ALL", "ja_JP.UTF-8");
  EXPECT_EQ(GetSystemDefaultLangID(), 1041);
  env.Set("LC_ALL", std::nullopt);
  // Set but empty counts as unset, so the lookup moves on to LANG and its French value.
  env.Set("LC_MESSAGES", "");
  EXPECT_EQ(GetSystemDefaultLangID(), 1036);
  env.Set("LANG", std::nullopt);
  EXPECT_EQ(GetSystemDefaultLangID(), 1033);
}

// Milliseconds since the epoch of a local time.
long long EpochMs(const SYSTEMTIME& t) {
  std::tm tm {};
  // std::tm counts years from 1900 and months from 0: March 2012 becomes 112 and 2.
  tm.tm_year = t.wYear - 1900;
  tm.tm_mon = t.wMonth - 1;
  tm.tm_mday = t.wDay;
  tm.tm_hour = t.wHour;
  tm.tm_min = t.wMinute;
  tm.tm_sec = t.wSecond;
  // A negative value lets mktime work out whether daylight saving time applies; a fixed 0 could
  // shift the result by an hour in summer.
  tm.tm_isdst = -1;
  return static_cast<long long>(std::mktime(&tm)) * 1000 + t.wMilliseconds;
}

TEST(GetLocalTime, LiesBetweenTheClockReadingsAroundIt_ToTheMillisecond) {
  using std::chrono::system_clock;
  // Cutting the bounds to whole milliseconds keeps the comparison fair: a start of 1000.9 ms
  // becomes 1000, so a reading of 1000 still passes.
  const auto ms = [](system_clock::time_point p) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(p.time_since_epoch()).count();
  };
  // The wall clock may be stepped (a time service) between the readings: a
  // bracket that runs backwards or spans more than a second is taken again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const auto before = system_clock::now();
    SYSTEMTIME t {};
    GetLocalTime(&t);
    const auto after = system_clock::now();
    if (after < before || after - before > std::chrono::seconds(1)) continue;
    EXPECT_LT(t.wMilliseconds, 1000);
    EXPECT_GE(EpochMs(t), ms(before));
    EXPECT_LE(EpochMs(t), ms(after));
    const std::time_t now = system_clock::to_time_t(before);
    std::tm local {};
    localtime_r(&now, &local);
    EXPECT_EQ(t.wDayOfWeek, local.tm_wday);
    // One usable bracket settles the test; the failure below is reached only after ten unusable
    // ones.
    return;
  }
  FAIL() << "the wall clock stepped at every reading";
}

TEST(timeGetTime, Sleep_AdvancesByMilliseconds) {
  const DWORD t0 = timeGetTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // For example, a start of 4294967290 and an end of 54 give 60.
  const DWORD elapsed = timeGetTime() - t0;  // unsigned: right across the 2^32 wrap too
  // The bounds also catch a wrong unit: 60 ms counted in seconds would give 0, in microseconds at
  // least 60000. The upper one is wide because a sleep may overrun on a busy machine.
  EXPECT_GE(elapsed, 59u);
  EXPECT_LT(elapsed, 60000u);
}

TEST(FindResourceData, RegisteredResource_FoundWhateverTheTypeCase) {
  // Static because the lookup hands back this very address, not a copy: the bytes must live as
  // long as the registration, which this test never removes.
  static const BYTE kBytes[] = {1, 2, 3};
  quor::os::RegisterResource(9001, "XML", kBytes);
  std::span<const BYTE> data;
  ASSERT_TRUE(quor::os::FindResourceData(9001, "Xml", &data));
  EXPECT_EQ(data.data(), kBytes);
  EXPECT_EQ(data.size(), 3u);
  // Id and type must both match; the right id with another type finds nothing.
  EXPECT_FALSE(quor::os::FindResourceData(9001, "BITMAP", &data));
  EXPECT_FALSE(quor::os::FindResourceData(9002, "XML", &data));
}

// The program's texts are UTF-8 and so is the ANSI code page: bytes pass unchanged.
TEST(WideCharToMultiByte, Texts_CopiedWithTheirNulAndSizedFirst) {
  // Lengths are in bytes and include the NUL when the input is NUL-terminated. The second path has
  // 28 bytes, three for each Chinese character and two for the u with its dots, so 29 are needed.
  // With an explicit length of 3 no NUL is added.
  const struct {
    const char* text;
    int length;  // -1: NUL-terminated
    int expected;
  } cases[] = {
      {"/home/a/Pictures/2012_03_05_08_04_09_7.jpg", -1, 43},
      {"/home/a/照片 Müller/x.jpg", -1, 29},
      {"\xff\xfe not UTF-8", -1, 13},  // a file name of bytes still names the same file
      {"", -1, 1},
      {"abcdef", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as TRUE so that FALSE afterwards proves the call wrote it.
    BOOL usedDefault = TRUE;
    const int need = WideCharToMultiByte(CP_ACP, 0, c.text, c.length, nullptr, 0, nullptr, &usedDefault);
    EXPECT_EQ(need, c.expected);
    EXPECT_EQ(usedDefault, FALSE);
    // Four extra marker bytes lie beyond the size passed to the call and reveal any write past it.
    std::string out(static_cast<std::size_t>(need) + 4, '#');
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.text, c.length, out.data(), need, nullptr, nullptr), need);
    EXPECT_EQ(out.substr(0, static_cast<std::size_t>(need)),
              std::string(c.text, static_cast<std::size_t>(c.length < 0 ? need : c.length)));
    EXPECT_EQ(out.substr(static_cast<std::size_t>(need)), "####") << "wrote past the size";
    // With a need of 1, one byte less would be size 0, which asks for the size instead of testing
    // a short buffer.
    if (need > 1) {
      EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.text, c.length, out.data(), need - 1, nullptr, nullptr), 0)
          << "a buffer one byte short";
    }
  }
  char out[8];
  // Another code page, non-zero flags, a null text and a zero length are each refused with 0, even
  // though the buffer is large enough.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, "abc", -1, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0x400, "abc", -1, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, nullptr, -1, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, "abc", 0, out, 8, nullptr, nullptr), 0);
}

class ShellOpen : public ::testing::Test {
 protected:
  // An empty function removes the replacement, so the xdg-open test below reaches the real start
  // whatever ran before it.
  void TearDown() override { quor::os::SetShellOpenerForTesting({}); }
  std::intptr_t Open(const char* verb, const std::string& file, const char* parameters = nullptr) {
    // The pointer-typed result carries a status code, not an address, so it is turned into an
    // integer for comparison.
    return reinterpret_cast<std::intptr_t>(ShellExecuteW(nullptr, verb, file, parameters, nullptr, 3));
  }
};

TEST_F(ShellOpen, Requests_OnlyAnExistingFileIsHandedToTheOpener) {
  std::vector<std::string> asked;
  quor::os::SetShellOpenerForTesting([&](const std::string& p) {
    asked.push_back(p);
    return true;
  });
  const fs::path dir = FreshDir("files");
  const std::string photo = (dir / "2012_03_05_08_04_09_7.jpg").string();
  quor::test::WriteFile(photo, "jpeg");
  const struct {
    const char* what;
    const char* verb;
    std::string file;
    const char* parameters;
    std::intptr_t result;
    bool handed;
  } cases[] = {
      {"open a photo", "open", photo, nullptr, SHELL_OPEN_STARTED, true},
      {"empty parameters", "open", photo, "", SHELL_OPEN_STARTED, true},
      {"missing file", "open", (dir / "none.jpg").string(), nullptr, SE_ERR_FILE_NOT_FOUND, false},
      {"missing folder", "open", (dir / "gone/a.jpg").string(), nullptr, SE_ERR_FILE_NOT_FOUND, false},
      {"empty path", "open", "", nullptr, SE_ERR_FILE_NOT_FOUND, false},
      {"other verb", "print", photo, nullptr, SE_ERR_NOASSOC, false},
      {"null verb", nullptr, photo, nullptr, SE_ERR_NOASSOC, false},
      {"parameters", "open", photo, "--fullscreen", SE_ERR_NOASSOC, false},
  };
  for (const auto& c : cases) {
    asked.clear();
    EXPECT_EQ(Open(c.verb, c.file, c.parameters), c.result) << c.what;
    // Compares the whole list, so a second request for the same file would fail as well as a
    // missing or unwanted one.
    EXPECT_EQ(asked, c.handed ? std::vector<std::string>{c.file} : std::vector<std::string>{}) << c.what;
  }
  quor::os::SetShellOpenerForTesting([](const std::string&) { return false; });
  EXPECT_EQ(Open("open", photo), SE_ERR_NOASSOC) << "an opener that cannot start";
}

// The real start: xdg-open (a stand-in first on PATH) gets the path as its one
// argument, so blanks, quotes and shell syntax in a folder name are just text.
TEST_F(ShellOpen, XdgOpen_PathIsOneArgumentAndNoShellRuns) {
  const fs::path dir = FreshDir("files");
  const fs::path bin = dir / "bin";
  fs::create_directory(bin);
  const fs::path log = dir / "args.txt";
  quor::test::WriteFile(bin / "xdg-open",
                        "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >\"" + log.string() + ".new\"\nmv \"" + log.string() +
                            ".new\" \"" + log.string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // If a shell evaluated this name, either form of command substitution would create a marker
  // file, which the checks at the end look for.
  const fs::path album = dir / "it's a \"$(touch pwned)\"; album `touch pwned2`";
  fs::create_directory(album);
  const std::string photo = (album / "1.jpg").string();
  quor::test::WriteFile(photo, "jpeg");

  ScopedEnv env;
  env.Set("PATH", bin.string() + ":/usr/bin:/bin");
  ASSERT_EQ(Open("open", photo), SHELL_OPEN_STARTED);
  // Not waited for: the call has returned; the opener finishes on its own.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(log) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(quor::test::ReadFile(log), "1|" + photo + "|");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(album / "pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));

  // This folder is never created, so the search for xdg-open finds nothing, and the call itself
  // must report that.
  env.Set("PATH", (dir / "empty").string());
  EXPECT_EQ(Open("open", photo), SE_ERR_NOASSOC) << "no opener installed: silent failure";
}

}  // namespace
