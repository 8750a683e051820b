// Stands in for the shell's special folders and PathIsDirectoryW; XDG user
// directories and POSIX stat/mkdir.
#include "platform/os/Shell.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

bool IsAbsolute(std::string_view p) { return !p.empty() && p[0] == '/'; }

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && IsAbsolute(h)) return h;
  // No usable HOME (a service, a scrubbed environment): the account's own.
  std::vector<char> buf(16384);
  passwd pw {};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && IsAbsolute(found->pw_dir))
    return found->pw_dir;
  return {};
}

std::string ConfigHome(const std::string& home) {
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && IsAbsolute(c)) return c;
  return home.empty() ? std::string() : home + "/.config";
}

std::string ReadSmallFile(const std::string& path) {
  // Without blocking and regular files only: a FIFO in its place would hold
  // open() until someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // user-dirs.dirs is a few hundred bytes; a huge file is not one.
    constexpr std::size_t kMax = 1 << 16;
    text.resize(kMax);
    std::size_t got = 0;
    while (got < kMax) {
      const ssize_t n = ::read(fd, text.data() + got, kMax - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  return text;
}

std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// mkdir -p: makes each missing folder of an absolute path.
bool MakeDirs(const std::string& path, mode_t mode = 0755) {
  if (!IsAbsolute(path)) return false;
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return PathIsDirectoryW(path) != FALSE;
}

// An XDG user folder: the file's entry wins, then the environment variable,
// then the usual name under the home folder.
std::string UserDir(const char* key, const char* fallbackName) {
  const std::string home = HomeDir();
  if (const std::string config = ConfigHome(home); !config.empty()) {
    const std::string fromFile = quor::os::UserDirFromUserDirs(ReadSmallFile(config + "/user-dirs.dirs"), key, home);
    if (!fromFile.empty()) return fromFile;
  }
  if (const char* env = std::getenv(key); env && IsAbsolute(env)) return env;
  return home.empty() ? std::string() : home + "/" + fallbackName;
}

}  // namespace

namespace quor::os {

std::string PicturesDirFromUserDirs(std::string_view text, std::string_view home) {
  return UserDirFromUserDirs(text, "XDG_PICTURES_DIR", home);
}

std::string UserDirFromUserDirs(std::string_view text, std::string_view key, std::string_view home) {
  std::string result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != "=") continue;
    line.remove_prefix(key.size() + 1);
    // The value is one double-quoted shell word; a backslash escapes the next character.
    if (line.empty() || line.front() != '"') continue;
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    if (!closed) continue;
    constexpr std::string_view kHome = "$HOME";
    if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      if (home.empty()) continue;
      value = std::string(home) + value.substr(kHome.size());
    } else if (!IsAbsolute(value)) {
      continue;  // the format allows only $HOME-relative or absolute paths
    }
    result = StripTrailingSlashes(value);  // a later line overrides, as the shell would
  }
  return result;
}

std::string ProgramDataDirectory(const std::string& programDir) {
  if (programDir.empty()) return {};
  if (::access(programDir.c_str(), W_OK) == 0) return programDir;
  // A system-wide install: the user's own store takes the program's writes.
  // The XDG base directory rules make missing folders private.
  const std::string config = ConfigHome(HomeDir());
  if (config.empty()) return {};
  const std::string dir = StripTrailingSlashes(config) + "/QuorCamera";
  return MakeDirs(dir, 0700) ? dir + "/" : std::string();
}

}  // namespace quor::os

BOOL SHGetSpecialFolderPathW(HWND, std::string& path, int csidl, BOOL create) {
  path.clear();
  std::string dir;
  if (csidl == CSIDL_MYPICTURES) {
    dir = UserDir("XDG_PICTURES_DIR", "Pictures");
  } else if (csidl == CSIDL_MYVIDEO) {
    dir = UserDir("XDG_VIDEOS_DIR", "Videos");
  } else if (csidl == CSIDL_PROFILE) {
    dir = HomeDir();
  } else {
    return FALSE;
  }
  if (dir.empty()) return FALSE;
  dir = StripTrailingSlashes(dir);
  const bool ok = create ? MakeDirs(dir) : PathIsDirectoryW(dir) != FALSE;
  if (!ok) return FALSE;
  path = dir;
  return TRUE;
}

BOOL PathIsDirectoryW(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? TRUE : FALSE;
}
