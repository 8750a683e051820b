// The kernel's file calls over POSIX.
#include "platform/os/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Two kinds of handle are given out here, and neither carries a tag, so they must not be mixed. A
// file handle is the descriptor plus one cast to a pointer, so descriptor 0 becomes 1 and is not
// taken for null; CloseHandle ends it. A search handle points to a heap FindState that
// FindFirstFileW fills and sorts in full, FindNextFileW steps through and FindClose frees.
int FdOf(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)) - 1; }
HANDLE HandleOfFd(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd) + 1); }

// Only ASCII letters change; the bytes of other UTF-8 characters pass through as they are.
std::string Folded(const std::string& s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

struct FindState {
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

}  // namespace

HANDLE CreateFileW(const std::string& path, DWORD, DWORD, void*, DWORD creationDisposition, DWORD, HANDLE) {
  // An embedded NUL would end the path early at c_str() and open a different file.
  if (creationDisposition != OPEN_EXISTING || path.empty() || path.find('\0') != std::string::npos)
    return INVALID_HANDLE_VALUE;
  // O_NONBLOCK lets the open of a FIFO return at once, so the fstat check below gets to reject it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st {};
  // A FIFO or device would block or never end; only regular files are files here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return HandleOfFd(fd);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void*) {
  // Cleared first, so a failure reports 0 even if some bytes had already arrived.
  if (read != nullptr) *read = 0;
  if (file == INVALID_HANDLE_VALUE || file == nullptr || (buffer == nullptr && toRead > 0)) return FALSE;
  DWORD total = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  // One read may return less than asked. With 60 bytes left and toRead 100, the first pass gets
  // 60, the second gets 0 and ends the loop, and the call succeeds with 60.
  while (total < toRead) {
    const ssize_t n = ::read(FdOf(file), out + total, toRead - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FALSE;
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read != nullptr) *read = total;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, std::int64_t* size) {
  struct stat st {};
  if (file == INVALID_HANDLE_VALUE || file == nullptr || size == nullptr || ::fstat(FdOf(file), &st) != 0)
    return FALSE;
  *size = static_cast<std::int64_t>(st.st_size);
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return FALSE;
  return ::close(FdOf(handle)) == 0 ? TRUE : FALSE;
}

HANDLE FindFirstFileW(const std::string& pattern, WIN32_FIND_DATAW* data) {
  if (data == nullptr) return INVALID_HANDLE_VALUE;
  std::string folder = pattern;
  if (const std::size_t slash = folder.rfind('/'); slash != std::string::npos) folder.resize(slash + 1);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return INVALID_HANDLE_VALUE;
  auto* state = new FindState;
  while (const dirent* e = ::readdir(dir)) {
    WIN32_FIND_DATAW entry;
    entry.cFileName = e->d_name;
    struct stat st {};
    // Flag 0 follows symbolic links, so a link to a folder counts as a folder; a dangling link
    // fails here and is listed as a normal file.
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
      entry.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    else
      entry.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    state->entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(state->entries.begin(), state->entries.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    const std::string fa = Folded(a.cFileName), fb = Folded(b.cFileName);
    return fa != fb ? fa < fb : a.cFileName < b.cFileName;
  });
  if (state->entries.empty()) {
    delete state;
    return INVALID_HANDLE_VALUE;
  }
  *data = state->entries[0];
  // Entry 0 has just been handed out, so FindNextFileW goes on from 1.
  state->next = 1;
  return state;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  auto* state = static_cast<FindState*>(find);
  if (state == nullptr || find == INVALID_HANDLE_VALUE || data == nullptr || state->next >= state->entries.size())
    return FALSE;
  *data = state->entries[state->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  if (find == nullptr || find == INVALID_HANDLE_VALUE) return FALSE;
  delete static_cast<FindState*>(find);
  return TRUE;
}
