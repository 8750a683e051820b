// libquor_fault_io.so (see FaultIo.h): write calls on files under a prefix
// checked against a byte budget, everything else passed to the C library.
#include "support/faultio/FaultIo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Searches the libraries after this one in lookup order, which is how a wrapper reaches the
// function it stands in front of instead of calling itself.
template <class F>
F RealFn(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
// Each function that uses this keeps its own static pointer, looked up on the first call. The type
// comes from the header's declaration, so a wrong argument list does not compile.
#define REAL(name) static const auto real_##name = RealFn<decltype(&::name)>(#name)

// Messages go straight to the descriptor: the intercepted calls take the lock
// their callers may hold.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  REAL(write);
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had: for 600 characters n is 600 while
  // the buffer holds 511, so the length is capped before writing.
  if (n > 0) (void)!real_write(2, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

// The budget is shared by the files whose path starts with the prefix. It goes down before the
// real call is made and goes up again for charged bytes that were not written.
struct Rule {
  std::string prefix;
  std::uint64_t budget = 0;  // what is left
};

// A file by device, inode and birth time: a deleted file's inode comes back.
using FileKey = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::uint32_t>;

struct FileInfo {
  FileKey key;
  std::int64_t size = 0;
  std::int64_t blockBytes = 0;
};

// A regular file's facts, by descriptor (path null) or by path.
bool Look(int fd, const char* path, FileInfo* out) {
  struct statx x {};
  const int r = path ? ::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &x)
                     : ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &x);
  // Pipes, sockets, devices and failed lookups end here. The callers then let the call through
  // without a charge.
  if (r != 0 || !S_ISREG(x.stx_mode)) return false;
  // Not every file system reports a birth time. Without one the last two parts of the key are zero
  // and the file is known by device and inode alone.
  const bool born = x.stx_mask & STATX_BTIME;
  out->key = {(std::uint64_t{x.stx_dev_major} << 32) | x.stx_dev_minor, x.stx_ino, born ? x.stx_btime.tv_sec : 0,
              born ? x.stx_btime.tv_nsec : 0};
  out->size = static_cast<std::int64_t>(x.stx_size);
  // statx counts blocks in units of 512 bytes, whatever block size the file system uses.
  out->blockBytes = static_cast<std::int64_t>(x.stx_blocks) * 512;
  return true;
}

// The mutex guards the other members. It is not recursive, so a function whose name ends in Locked
// expects it held, and nothing called under it may go through one of the intercepted functions.
struct State {
  std::mutex mutex;
  bool loaded = false;
  std::string file;  // the control file, empty without one
  std::string name;  // its name in its folder
  int notify = -1;   // inotify on its folder
  std::string text;
  std::vector<Rule> rules;
  // The end of what fallocate reserved in each file.
  std::map<FileKey, std::int64_t> reserved;
  bool trace = false;
};

State& S() {
  static auto* s = new State;  // never destroyed: calls may come during exit
  return *s;
}

// Reads decimal digits with an optional k, m or g in either case: "64k" gives 64 << 10 = 65536.
// "k" has no digits and "64kb" has two trailing letters, so both are refused. *out is written only
// on success.
bool ParseBudget(const std::string& word, std::uint64_t* out) {
  if (word.empty()) return false;
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    // Checked before multiplying: at this limit v * 10 + 9 still fits in 64 bits, so the next step
    // cannot wrap.
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<unsigned>(word[i] - '0');
  }
  if (i == 0) return false;
  int shift = 0;
  if (i + 1 == word.size()) {
    // Setting bit 0x20 turns an upper case ASCII letter into its lower case form, so 'K' and 'k'
    // take the same case.
    switch (word[i] | 0x20) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      default: return false;
    }
  } else if (i != word.size()) {
    return false;
  }
  if (shift && v > (UINT64_MAX >> shift)) return false;
  *out = v << shift;
  return true;
}

// Each rule is a budget, blanks, then a prefix that runs to the end of the line, so "64k /tmp/a b"
// has the prefix "/tmp/a b". Semicolons separate rules too, which lets several fit in one line of
// an environment variable. A rule that does not parse is reported and skipped, and the others
// still count.
std::vector<Rule> ParseRules(const std::string& text) {
  std::vector<Rule> rules;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find_first_of("\n;", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // When no separator is left, end is text.size() and this puts at one past it, which ends the
    // loop.
    at = end + 1;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    const auto b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    const auto sp = line.find_first_of(" \t", b);
    const auto p = sp == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", sp);
    Rule r;
    if (p == std::string::npos || !ParseBudget(line.substr(b, sp - b), &r.budget)) {
      Say("quor_fault_io: ignored rule \"%s\"\n", line.c_str());
      continue;
    }
    // A non-blank character was found at p, so the prefix is never empty and cannot match the
    // empty path that a failed path lookup returns.
    r.prefix = line.substr(p);
    rules.push_back(std::move(r));
  }
  return rules;
}

// A file that cannot be opened reads as empty text. For the control file this means no rules, so
// removing it lifts the limits.
std::string ReadAll(const char* path) {
  std::string text;
  if (FILE* f = std::fopen(path, "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// The rules are replaced as a whole, so budgets start again from the amounts in the file, whatever
// was spent before.
void LoadFileLocked(State& s) {
  s.text = ReadAll(s.file.c_str());
  s.rules = ParseRules(s.text);
}

// Brings the rules up to date with the control file. Called with the lock
// held. The directory's inotify queue is read without blocking: a rewrite has
// queued its event before the writer's rename or close returns, so it applies
// to the very next call.
void RefreshLocked(State& s) {
  // The environment is read once, on the first intercepted call that gets here; later changes to
  // the variables have no effect.
  if (!s.loaded) {
    s.loaded = true;
    const char* trace = std::getenv("QUOR_FAULT_IO_TRACE");
    s.trace = trace && *trace == '1';
    if (const char* f = std::getenv(quor::faultio::kFileVariable); f && *f) {
      s.file = f;
      const auto slash = s.file.rfind('/');
      // The folder is watched rather than the file, because a rename puts a new inode under the
      // name and a watch on the old inode would not follow it. "rules" gives ".", "/rules" gives
      // "/", and "/a/rules" gives "/a".
      const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : s.file.substr(0, slash);
      s.name = slash == std::string::npos ? s.file : s.file.substr(slash + 1);
      s.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (s.notify < 0 || inotify_add_watch(s.notify, dir.c_str(),
                                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) < 0)
        Say("quor_fault_io: cannot watch %s\n", s.file.c_str());
      // Loaded after the watch is set: a rewrite that falls between the two steps leaves an event
      // and is picked up below. Loading opens the file for reading only, so closing it raises none
      // of the watched events.
      LoadFileLocked(s);
    } else if (const char* t = std::getenv(quor::faultio::kTextVariable)) {
      s.text = t;
      s.rules = ParseRules(s.text);
    }
  }
  // Without a descriptor there is nothing to poll. Rules taken from the text variable therefore
  // stay as they were first parsed.
  if (s.notify < 0) return;
  bool ours = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(s.notify, buf, sizeof buf);
    // An empty queue makes the non-blocking read fail, which is the normal way out of the loop.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      // Events for other files in the folder are dropped. Several events for the control file lead
      // to one reload, after the queue is empty.
      if (ev->len && s.name == ev->name) ours = true;
      // Records vary in size: ev->len counts the name with its padding, so it has to be added to
      // reach the next one.
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  if (ours) LoadFileLocked(s);
}

// The rule for an absolute path; null when none applies.
Rule* RuleForLocked(State& s, const std::string& path) {
  // The first match wins, so a narrower prefix must be listed before a wider one. The comparison
  // is by characters: "/tmp/a" also covers "/tmp/ab", while "/tmp/a/" covers just what is inside
  // that folder.
  for (Rule& r : s.rules)
    if (path.compare(0, r.prefix.size(), r.prefix) == 0) return &r;
  return nullptr;
}

std::string PathOfFd(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  const ssize_t n = ::readlink(link, buf, sizeof buf);
  // Pipes and sockets have link texts such as "pipe:[123]". With no leading slash they give an
  // empty path, which matches no rule.
  if (n <= 0 || buf[0] != '/') return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string AbsolutePath(const char* path) {
  if (!path) return {};
  if (path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return {};
  return std::string(cwd) + "/" + path;
}

// The file's size, or the end of a reserve that still holds its blocks (a
// truncation frees them, as it does on a disk). Called with the lock held.
std::int64_t AllocatedEndLocked(State& s, const FileInfo& f) {
  const auto it = s.reserved.find(f.key);
  // With 1 MiB reserved and size 0, the blocks keep the end at 1 MiB. After a truncation to 0 the
  // block count is 0, and so is the end.
  const std::int64_t reserve = it == s.reserved.end() ? 0 : std::min(it->second, f.blockBytes);
  return std::max(f.size, reserve);
}

// A write of `len` bytes at `offset` (-1: the descriptor's position, or the
// end for O_APPEND) into `fd`: how many bytes it may write. Charges them; the
// caller refunds what the real call did not write. Returns len for files
// under no rule (`charged` then false).
struct Grant {
  std::size_t allowed = 0;
  std::uint64_t charged = 0;
  Rule* rule = nullptr;
};

Grant GrantLocked(State& s, Rule* rule, std::int64_t end, std::int64_t offset, std::size_t len) {
  Grant g;
  g.allowed = len;
  if (!rule) return g;
  // Only bytes beyond the present end cost budget. With end 100, offset 80 and len 50, 30 bytes
  // are new; with budget 10 the write may take 50 - 30 + 10 = 30 bytes and stops at 110. For an
  // offset past the end, the hole before it is not charged.
  const std::int64_t past = std::max<std::int64_t>(0, offset + static_cast<std::int64_t>(len) - std::max(end, offset));
  const std::uint64_t need = static_cast<std::uint64_t>(std::min<std::int64_t>(past, static_cast<std::int64_t>(len)));
  const std::uint64_t give = std::min(need, rule->budget);
  // The free part (over what is there) comes first, so a write is cut where the space ends.
  g.allowed = static_cast<std::size_t>(len - need + give);
  g.charged = give;
  g.rule = rule;
  // Taken while the lock is held and before the real write, so two threads cannot spend the same
  // bytes.
  rule->budget -= give;
  if (s.trace && g.allowed < len)
    Say("quor_fault_io: %zu of %zu bytes at %lld\n", g.allowed, len, static_cast<long long>(offset));
  return g;
}

Grant GrantFd(int fd, std::int64_t offset, std::size_t len) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  RefreshLocked(s);
  Grant g;
  g.allowed = len;
  if (s.rules.empty()) return g;
  Rule* rule = RuleForLocked(s, PathOfFd(fd));
  if (!rule) return g;
  FileInfo st;
  if (!Look(fd, nullptr, &st)) return g;
  if (offset < 0) {
    const int fl = ::fcntl(fd, F_GETFL);
    // An O_APPEND write lands at the end of the file wherever the position stands, so the size is
    // used instead of lseek.
    offset = (fl >= 0 && (fl & O_APPEND)) ? st.size : ::lseek(fd, 0, SEEK_CUR);
    if (offset < 0) offset = st.size;
  }
  return GrantLocked(s, rule, AllocatedEndLocked(s, st), offset, len);
}

void Refund(const Grant& g, ssize_t written) {
  if (!g.rule) return;
  const std::uint64_t done = written > 0 ? static_cast<std::uint64_t>(written) : 0;
  // Bytes over what was there were written first; the charged part is the tail.
  const std::uint64_t freePart = g.allowed - g.charged;
  // With 30 allowed, 10 of them charged, the first 20 are free. If 25 were written, 5 charged
  // bytes were used and 5 go back; a failed call (-1) counts as 0 written and gives back all 10.
  const std::uint64_t chargedDone = done > freePart ? done - freePart : 0;
  if (chargedDone >= g.charged) return;
  State& s = S();
  std::lock_guard lock(s.mutex);
  g.rule->budget += g.charged - chargedDone;
}

// Growth to `newEnd` (fallocate, truncate): charged whole or refused; a
// `reserve` (fallocate) is remembered, so writing into it later is free.
bool GrowFd(int fd, const char* path, std::int64_t newEnd, bool reserve) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  RefreshLocked(s);
  if (s.rules.empty()) return true;
  Rule* rule = RuleForLocked(s, fd >= 0 ? PathOfFd(fd) : AbsolutePath(path));
  if (!rule) return true;
  FileInfo st;
  if (!Look(fd, fd >= 0 ? nullptr : path, &st)) return true;
  const std::int64_t grow = newEnd - AllocatedEndLocked(s, st);
  // Shrinking, or staying within what is already there, costs nothing.
  if (grow <= 0) return true;
  if (static_cast<std::uint64_t>(grow) > rule->budget) {
    if (s.trace) Say("quor_fault_io: refused growth to %lld\n", static_cast<long long>(newEnd));
    return false;
  }
  rule->budget -= static_cast<std::uint64_t>(grow);
  // Needed because fallocate can reserve blocks without changing the size. Truncation needs no
  // entry: the new size itself covers later writes.
  if (reserve) s.reserved[st.key] = newEnd;
  return true;
}

ssize_t Refused() {
  errno = ENOSPC;
  return -1;
}

std::size_t IovLength(const struct iovec* iov, int n) {
  std::size_t t = 0;
  for (int i = 0; i < n; ++i) t += iov[i].iov_len;
  return t;
}

// The first `allowed` bytes of an iovec array (the copy shares the buffers).
std::vector<struct iovec> CutIov(const struct iovec* iov, int n, std::size_t allowed) {
  std::vector<struct iovec> out;
  for (int i = 0; i < n && allowed > 0; ++i) {
    struct iovec v = iov[i];
    v.iov_len = std::min(v.iov_len, allowed);
    allowed -= v.iov_len;
    out.push_back(v);
  }
  return out;
}

template <class Call>
ssize_t Granted(int fd, std::int64_t offset, std::size_t len, Call call) {
  const Grant g = GrantFd(fd, offset, len);
  // A partly covered write goes ahead shortened, and the next one that needs space gets ENOSPC, as
  // on a disk that fills up. A zero-length write is not refused but reaches the real call.
  if (g.allowed == 0 && len > 0) return Refused();
  const ssize_t r = call(g.allowed);
  Refund(g, r);
  return r;
}

template <class Call>
ssize_t GrantedIov(int fd, std::int64_t offset, const struct iovec* iov, int n, Call call) {
  const std::size_t len = IovLength(iov, n);
  const Grant g = GrantFd(fd, offset, len);
  if (g.allowed == 0 && len > 0) return Refused();
  ssize_t r;
  // An uncut call passes the caller's own array and count. A negative count adds up to length 0,
  // so it also comes this way and the real function reports the error.
  if (g.allowed == len) {
    r = call(iov, n);
  } else {
    const auto cut = CutIov(iov, n, g.allowed);
    r = call(cut.data(), static_cast<int>(cut.size()));
  }
  Refund(g, r);
  return r;
}

// stdio: the stream's logical position counts bytes still in its buffer.
std::size_t StreamWrite(const void* p, std::size_t size, std::size_t n, FILE* f) {
  REAL(fwrite);
  const std::size_t len = size * n;
  if (size == 0 || n == 0) return real_fwrite(p, size, n, f);
  const int fd = ::fileno(f);
  Grant g;
  g.allowed = len;
  {
    // This scope must end before the write below, because Refund takes the same mutex.
    State& s = S();
    std::lock_guard lock(s.mutex);
    RefreshLocked(s);
    if (fd >= 0 && !s.rules.empty()) {
      if (Rule* rule = RuleForLocked(s, PathOfFd(fd))) {
        FileInfo st;
        if (Look(fd, nullptr, &st)) {
          // Bytes still buffered are not in the file's size yet. With size 0 and 100 bytes
          // buffered, the position is 100, so a further 50 bytes cost 50 and the buffered ones are
          // not charged twice.
          std::int64_t pos = ::ftello(f);
          if (pos < 0) pos = st.size;
          g = GrantLocked(s, rule, AllocatedEndLocked(s, st), pos, len);
        }
      }
    }
  }
  // Only whole items are written: 20 allowed bytes with items of 8 give 2 items, and Refund
  // returns the charged part of the other 4 bytes.
  const std::size_t items = g.allowed / size;
  std::size_t done = items ? real_fwrite(p, size, items, f) : 0;
  if (g.rule) {
    Refund(g, static_cast<ssize_t>(done * size));
    if (done < n) {
      // Sets the C library's own error flag on the stream, so that ferror reports the short write
      // even when the real fwrite was not called.
      f->_flags |= _IO_ERR_SEEN;
      errno = ENOSPC;
    }
  }
  return done;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  // The -1 makes GrantFd work out the position itself; the lambda receives the length already cut
  // to the grant.
  return Granted(fd, -1, n, [&](std::size_t k) { return real_write(fd, buf, k); });
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  REAL(pwrite);
  return Granted(fd, off, n, [&](std::size_t k) { return real_pwrite(fd, buf, k, off); });
}

// The 64-bit names are separate symbols that a program may be linked to, so each needs its own
// wrapper.
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
  REAL(pwrite64);
  return Granted(fd, off, n, [&](std::size_t k) { return real_pwrite64(fd, buf, k, off); });
}

ssize_t writev(int fd, const struct iovec* iov, int n) {
  REAL(writev);
  return GrantedIov(fd, -1, iov, n, [&](const struct iovec* v, int c) { return real_writev(fd, v, c); });
}

ssize_t pwritev(int fd, const struct iovec* iov, int n, off_t off) {
  REAL(pwritev);
  return GrantedIov(fd, off, iov, n, [&](const struct iovec* v, int c) { return real_pwritev(fd, v, c, off); });
}

ssize_t pwritev64(int fd, const struct iovec* iov, int n, off64_t off) {
  REAL(pwritev64);
  return GrantedIov(fd, off, iov, n, [&](const struct iovec* v, int c) { return real_pwritev64(fd, v, c, off); });
}

ssize_t pwritev2(int fd, const struct iovec* iov, int n, off_t off, int flags) {
  REAL(pwritev2);
  // An offset of -1 tells pwritev2 to use the descriptor's position, which is also what -1 means
  // to GrantedIov.
  return GrantedIov(fd, off, iov, n, [&](const struct iovec* v, int c) { return real_pwritev2(fd, v, c, off, flags); });
}

ssize_t pwritev64v2(int fd, const struct iovec* iov, int n, off64_t off, int flags) {
  REAL(pwritev64v2);
  return GrantedIov(fd, off, iov, n,
                    [&](const struct iovec* v, int c) { return real_pwritev64v2(fd, v, c, off, flags); });
}

ssize_t copy_file_range(int in, off64_t* inOff, int out, off64_t* outOff, size_t n, unsigned flags) {
  REAL(copy_file_range);
  // The budget concerns the file written to, so the output descriptor and offset are used. A null
  // outOff means that descriptor's own position.
  return Granted(out, outOff ? *outOff : -1, n,
                 [&](std::size_t k) { return real_copy_file_range(in, inOff, out, outOff, k, flags); });
}

ssize_t sendfile(int out, int in, off_t* off, size_t n) {
  REAL(sendfile);
  // The offset argument belongs to the input; the output is written at its own position, hence -1.
  return Granted(out, -1, n, [&](std::size_t k) { return real_sendfile(out, in, off, k); });
}

ssize_t sendfile64(int out, int in, off64_t* off, size_t n) {
  REAL(sendfile64);
  return Granted(out, -1, n, [&](std::size_t k) { return real_sendfile64(out, in, off, k); });
}

int fallocate(int fd, int mode, off_t off, off_t len) {
  REAL(fallocate);
  // True for mode 0 and for KEEP_SIZE alone. Other modes, such as punching holes, go to the real
  // call without a charge.
  const bool grows = (mode & ~FALLOC_FL_KEEP_SIZE) == 0;
  if (grows && !GrowFd(fd, nullptr, off + len, true)) return static_cast<int>(Refused());
  return real_fallocate(fd, mode, off, len);
}

int fallocate64(int fd, int mode, off64_t off, off64_t len) {
  REAL(fallocate64);
  const bool grows = (mode & ~FALLOC_FL_KEEP_SIZE) == 0;
  if (grows && !GrowFd(fd, nullptr, off + len, true)) return static_cast<int>(Refused());
  return real_fallocate64(fd, mode, off, len);
}

int posix_fallocate(int fd, off_t off, off_t len) {
  REAL(posix_fallocate);
  // posix_fallocate returns the error number instead of setting errno, so Refused() does not fit
  // here.
  if (!GrowFd(fd, nullptr, off + len, true)) return ENOSPC;
  return real_posix_fallocate(fd, off, len);
}

int posix_fallocate64(int fd, off64_t off, off64_t len) {
  REAL(posix_fallocate64);
  if (!GrowFd(fd, nullptr, off + len, true)) return ENOSPC;
  return real_posix_fallocate64(fd, off, len);
}

int ftruncate(int fd, off_t len) {
  REAL(ftruncate);
  if (!GrowFd(fd, nullptr, len, false)) return static_cast<int>(Refused());
  return real_ftruncate(fd, len);
}

int ftruncate64(int fd, off64_t len) {
  REAL(ftruncate64);
  if (!GrowFd(fd, nullptr, len, false)) return static_cast<int>(Refused());
  return real_ftruncate64(fd, len);
}

int truncate(const char* path, off_t len) {
  REAL(truncate);
  if (!GrowFd(-1, path, len, false)) return static_cast<int>(Refused());
  return real_truncate(path, len);
}

int truncate64(const char* path, off64_t len) {
  REAL(truncate64);
  if (!GrowFd(-1, path, len, false)) return static_cast<int>(Refused());
  return real_truncate64(path, len);
}

size_t fwrite(const void* p, size_t size, size_t n, FILE* f) { return StreamWrite(p, size, n, f); }

int fputs(const char* str, FILE* f) {
  const std::size_t n = std::strlen(str);
  // An empty string asks for 0 bytes and gets 0, which counts as success.
  return StreamWrite(str, 1, n, f) == n ? 1 : EOF;
}

int fputc(int c, FILE* f) {
  const unsigned char b = static_cast<unsigned char>(c);
  // The value returned is the unsigned byte, so writing 0xFF gives 255 and cannot be mistaken for
  // EOF.
  return StreamWrite(&b, 1, 1, f) == 1 ? b : EOF;
}

int putc(int c, FILE* f) { return fputc(c, f); }

int vfprintf(FILE* f, const char* format, va_list args) {
  va_list copy;
  // The first pass uses up the list it is given, so it works on a copy and args remains for a
  // second pass.
  va_copy(copy, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return n;
  std::string big;
  const char* text = small;
  // 511 characters fit with their terminator; 512 do not, and are formatted again into a string of
  // 513 bytes.
  if (static_cast<std::size_t>(n) >= sizeof small) {
    big.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    text = big.data();
  }
  // Formatting first gives the exact byte count to check against the budget. Text that was cut
  // short returns -1, though its first part may have been written.
  return StreamWrite(text, 1, static_cast<std::size_t>(n), f) == static_cast<std::size_t>(n) ? n : -1;
}

int fprintf(FILE* f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int r = vfprintf(f, format, args);
  va_end(args);
  return r;
}

}  // extern "C"
