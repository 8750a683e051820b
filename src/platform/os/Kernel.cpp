// Stands in for the kernel's module path, file attributes, clocks and code-page
// conversion; POSIX and /proc/self/exe.
#include "platform/os/Kernel.h"

#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

DWORD GetModuleFileNameW(HMODULE module, std::string& path) {
  path.clear();
  if (module != nullptr) return 0;
  // readlink truncates silently, so grow the buffer until the link fits.
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return 0;
    // A result that fills the buffer exactly may have been cut, so it counts as too long: a
    // 256-byte link goes round again with 512. readlink adds no NUL, hence the explicit length.
    if (static_cast<std::size_t>(n) < buf.size()) {
      path.assign(buf.data(), static_cast<std::size_t>(n));
      return static_cast<DWORD>(path.size());
    }
    // Growth ends at 1 MiB, which bounds the loop; `path` is still empty from the clear above.
    if (buf.size() >= (1u << 20)) return 0;
    buf.resize(buf.size() * 2);
  }
}

DWORD GetFileAttributesW(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a dangling link counts as not existing.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  DWORD attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= FILE_ATTRIBUTE_DIRECTORY;
  if (::access(path.c_str(), W_OK) != 0) attr |= FILE_ATTRIBUTE_READONLY;
  // Trailing slashes go first, or the last component would come out empty: "/home/u/.cache/" must
  // yield ".cache". The root "/" ends up as an empty name and is not hidden.
  std::string_view name(path);
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.size() > 1 && name[0] == '.' && name != "..") attr |= FILE_ATTRIBUTE_HIDDEN;
  // NORMAL stands alone: it is returned only when no other bit was set.
  return attr ? attr : FILE_ATTRIBUTE_NORMAL;
}

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local {};
  const time_t secs = ts.tv_sec;
  ::localtime_r(&secs, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  // A leap second (tm_sec 60) is shown as 59, as the platform never reports 60.
  time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
  // The division truncates, so 999999999 ns gives 999 and the field never reaches 1000.
  time->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const char* wide, int cchWide, char* multi, int cbMulti,
                        const char* /*defaultChar*/, BOOL* usedDefault) {
  if (usedDefault) *usedDefault = FALSE;
  if ((codePage != CP_ACP && codePage != CP_UTF8) || flags != 0 || !wide || cchWide == 0 || cchWide < -1 ||
      cbMulti < 0)
    return 0;
  // With -1 the NUL is counted: "abc" gives 4, while an explicit 3 gives 3 and leaves the output
  // unterminated.
  const std::size_t length = cchWide == -1 ? std::strlen(wide) + 1 : static_cast<std::size_t>(cchWide);
  if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return 0;
  // The size query comes before the check of `multi`, so a caller may pass null there.
  if (cbMulti == 0) return static_cast<int>(length);
  // Checked before the copy, so a buffer that is too small is left untouched, not partly filled.
  if (!multi || length > static_cast<std::size_t>(cbMulti)) return 0;
  std::memcpy(multi, wide, length);
  return static_cast<int>(length);
}

DWORD timeGetTime() {
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened to 64 bits before multiplying, so only the final cast wraps.
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);  // keeps the low 32 bits: the platform clock wraps after 49.7 days
}

namespace quor::os {

std::string DirectoryWithSlash(std::string_view filePath) {
  const std::size_t slash = filePath.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(filePath.substr(0, slash + 1));
}

bool ReturnFreedMemory() { return ::malloc_trim(0) != 0; }

}  // namespace quor::os
