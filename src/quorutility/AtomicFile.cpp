#include "quorutility/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace quor::utility {

namespace {

std::atomic<unsigned> g_counter{0};

bool WriteAll(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The file a path finally names: symbolic links followed one by one (a
// dangling link gives the path it points to, where the file will be made).
// Empty, with errno set, for a loop or a link that cannot be read: writing
// there would replace the link itself.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
      if (n >= 0) errno = ENAMETOOLONG;
      return {};
    }
    std::string next(target, static_cast<std::size_t>(n));
    if (next.front() != '/') {
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    }
    path = std::move(next);
  }
  errno = ELOOP;
  return {};
}

bool WriteInPlace(const std::string& path, std::span<const unsigned char> bytes) {
  // No O_CREAT: this path only rewrites a file that is there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    ok = false;
    errno = EINVAL;
  }
  ok = ok && ::ftruncate(fd, 0) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  errno = err;
  return ok;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::span<const unsigned char> bytes) {
  const std::string target = FollowLinks(path);
  if (target.empty()) return false;
  if (WriteFileAtomically(target, bytes)) return true;
  const int err = errno;
  // Only a folder that refuses the temporary file, or a target that cannot
  // be renamed over, sends the bytes into the file itself; anything else
  // (a full disk above all) must leave the old file as it was.
  if (err != EACCES && err != EPERM && err != EROFS && err != EBUSY) return false;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = err;
    return false;
  }
  return WriteInPlace(target, bytes);
}

bool WriteFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
  return WriteFileAtomically(path, std::initializer_list<std::span<const unsigned char>>{bytes});
}

bool WriteFileAtomically(const std::string& path, std::initializer_list<std::span<const unsigned char>> pieces) {
  if (path.empty() || path.back() == '/') {
    errno = EISDIR;
    return false;
  }
  const std::string temp =
      path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_counter.fetch_add(1));
  // 0666 lets the umask decide, as for any new file of the user.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat old {};
  bool ok = true;
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  for (const auto& piece : pieces) ok = ok && WriteAll(fd, piece.data(), piece.size());
  ok = ok && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = err;
    return false;
  }
  // Make the rename itself durable; a failure here loses nothing already written.
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace quor::utility
