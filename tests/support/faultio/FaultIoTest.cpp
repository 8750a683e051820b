// The full-disk library itself (preloaded by the test's environment, its
// control file named there): what the disk-fault tests rely on.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Tmp() { return std::getenv("QUOR_TEST_TMP"); }
std::string Disk() { return Tmp() + "/disk/"; }

// Rewrites the control file the way tests do mid-run: a new file renamed over.
void SetRules(const std::string& text) {
  const std::string path = std::getenv("QUOR_FAULT_IO_FILE");
  {
    std::ofstream out(path + ".new", std::ios::trunc);
    out << text;
  }
  fs::rename(path + ".new", path);
}

class FaultIo : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRules("");
    fs::remove_all(Disk());
    fs::create_directories(Disk());
  }
  void TearDown() override { SetRules(""); }
  static std::uintmax_t Size(const std::string& name) { return fs::file_size(Disk() + name); }
};

// A source file outside the disk, for copy_file_range and sendfile.
int SourceOf(std::size_t n) {
  const std::string path = Tmp() + "/source.bin";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(n, 's');
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

struct Writer {
  const char* name;
  // Writes n bytes at the file's end; the call's result (bytes, or -1 with errno).
  std::function<long(int fd, FILE* f, std::size_t n)> put;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> w = {
      {"write", [](int fd, FILE*, std::size_t n) { return static_cast<long>(::write(fd, std::string(n, 'w').data(), n)); }},
      {"writev",
       [](int fd, FILE*, std::size_t n) {
         std::string a(n / 2, 'a'), b(n - n / 2, 'b');
         iovec v[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
         return static_cast<long>(::writev(fd, v, 2));
       }},
      {"pwrite",
       [](int fd, FILE*, std::size_t n) {
         return static_cast<long>(::pwrite(fd, std::string(n, 'p').data(), n, ::lseek(fd, 0, SEEK_END)));
       }},
      {"pwritev",
       [](int fd, FILE*, std::size_t n) {
         std::string a(n, 'v');
         iovec v{a.data(), a.size()};
         return static_cast<long>(::pwritev(fd, &v, 1, ::lseek(fd, 0, SEEK_END)));
       }},
      {"copy_file_range",
       [](int fd, FILE*, std::size_t n) {
         const int in = SourceOf(n);
         const long r = static_cast<long>(::copy_file_range(in, nullptr, fd, nullptr, n, 0));
         const int e = errno;
         ::close(in);
         errno = e;
         return r;
       }},
      {"sendfile",
       [](int fd, FILE*, std::size_t n) {
         const int in = SourceOf(n);
         const long r = static_cast<long>(::sendfile(fd, in, nullptr, n));
         const int e = errno;
         ::close(in);
         errno = e;
         return r;
       }},
      {"fwrite",
       [](int, FILE* f, std::size_t n) {
         const std::size_t r = std::fwrite(std::string(n, 'f').data(), 1, n, f);
         const int e = errno;
         std::fflush(f);
         errno = e;
         return r == n ? static_cast<long>(r) : (r == 0 ? -1L : static_cast<long>(r));
       }},
  };
  return w;
}

// Every write call: whole while the budget lasts, cut short where it ends, then ENOSPC.
TEST_F(FaultIo, EveryWriteCall_StopsAtTheBudget) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    SetRules("1000 " + Disk());
    const std::string path = Disk() + w.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const int fd = ::fileno(f);
    EXPECT_EQ(w.put(fd, f, 600), 600);
    EXPECT_EQ(w.put(fd, f, 600), 400);
    errno = 0;
    EXPECT_EQ(w.put(fd, f, 10), -1);
    EXPECT_EQ(errno, ENOSPC);
    if (std::string(w.name) == "fwrite") {
      EXPECT_TRUE(std::ferror(f));
    }
    std::fclose(f);
    EXPECT_EQ(Size(w.name), 1000u);
  }
}

// Space that is there costs nothing: rewrites and writes into a reserve succeed on a full disk.
TEST_F(FaultIo, FullDisk_RewritesAndReservedSpaceStillWrite) {
  SetRules("8k " + Disk());
  const int fd = ::open((Disk() + "a").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, std::string(1000, 'x').data(), 1000), 1000);
  ASSERT_EQ(::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 8192), 0);
  SetRules("0 " + Disk());
  EXPECT_EQ(::pwrite(fd, "head", 4, 0), 4);                                // over what was written
  EXPECT_EQ(::write(fd, std::string(7192, 'y').data(), 7192), 7192);      // into the reserve
  errno = 0;
  EXPECT_EQ(::write(fd, "z", 1), -1);                                      // past it
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
  EXPECT_EQ(Size("a"), 8192u);
}

// Growth by allocation or truncation is charged whole or refused; shrinking is free.
TEST_F(FaultIo, Growth_ChargedWholeOrRefused) {
  SetRules("4k " + Disk());
  const int fd = ::open((Disk() + "g").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(::fallocate(fd, 0, 0, 8192), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(::posix_fallocate(fd, 0, 8192), ENOSPC);
  EXPECT_EQ(::ftruncate(fd, 8192), -1);
  EXPECT_EQ(::truncate((Disk() + "g").c_str(), 8192), -1);
  EXPECT_EQ(Size("g"), 0u);
  EXPECT_EQ(::posix_fallocate(fd, 0, 4096), 0);  // the whole budget
  EXPECT_EQ(::ftruncate(fd, 4097), -1);
  EXPECT_EQ(::ftruncate(fd, 100), 0);
  ::close(fd);
}

// A rewritten control file applies to the next call, starting the budget afresh; an empty one lifts it.
TEST_F(FaultIo, ControlFile_ChangesApplyAtTheNextCall) {
  const int fd = ::open((Disk() + "c").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "1234", 4), 4);
  SetRules("# full\n0 " + Disk() + "\n");
  EXPECT_EQ(::write(fd, "1234", 4), -1);
  SetRules("2 " + Disk());
  EXPECT_EQ(::write(fd, "1234", 4), 2);
  EXPECT_EQ(::write(fd, "1234", 4), -1);
  SetRules("3 " + Disk());  // a new text: a new budget
  EXPECT_EQ(::write(fd, "1234", 4), 3);
  SetRules("");
  EXPECT_EQ(::write(fd, std::string(100000, 'u').data(), 100000), 100000);
  ::close(fd);
}

// The budget is the folder's, shared by its files, followed through dup and rename; other files are untouched.
TEST_F(FaultIo, Budget_SharedUnderThePrefixOnly) {
  fs::create_directories(Tmp() + "/other");
  SetRules("1k " + Disk() + "\n# rules after the first that matches are not reached\n1m " + Disk());
  const int a = ::open((Disk() + "a").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int b = ::open((Disk() + "b").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int o = ::open((Tmp() + "/other/o").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_TRUE(a >= 0 && b >= 0 && o >= 0);
  EXPECT_EQ(::write(a, std::string(1000, 'a').data(), 1000), 1000);
  fs::rename(Disk() + "b", Disk() + "b2");
  const int b2 = ::dup(b);
  EXPECT_EQ(::write(b2, std::string(100, 'b').data(), 100), 24);
  EXPECT_EQ(::write(o, std::string(100000, 'o').data(), 100000), 100000);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_EQ(::write(p[1], "pipe", 4), 4);
  for (int fd : {a, b, b2, o, p[0], p[1]}) ::close(fd);
}

// stdio's character and formatted writes are refused with the stream's error flag.
TEST_F(FaultIo, Stdio_RefusedCallsSetTheErrorFlag) {
  SetRules("6 " + Disk());
  FILE* f = std::fopen((Disk() + "s").c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_GE(std::fputs("abc", f), 0);
  EXPECT_EQ(std::fprintf(f, "%d", 12), 2);
  EXPECT_EQ(std::fputc('x', f), 'x');
  EXPECT_FALSE(std::ferror(f));
  EXPECT_EQ(std::fputc('y', f), EOF);
  EXPECT_EQ(std::fprintf(f, "%s", "more"), -1);
  EXPECT_EQ(std::fputs("more", f), EOF);
  EXPECT_TRUE(std::ferror(f));
  std::fclose(f);
  EXPECT_EQ(Size("s"), 6u);
}

// A child given the rules in QUOR_FAULT_IO (no control file) sees the same disk.
TEST_F(FaultIo, EnvironmentText_RulesAChildProcess) {
  std::string lib;
  for (std::string item : {std::string(std::getenv("LD_PRELOAD"))}) {
    for (std::size_t at = 0; at <= item.size();) {
      const std::size_t end = std::min(item.find(':', at), item.size());
      const std::string one = item.substr(at, end - at);
      if (one.find("quor_fault_io") != std::string::npos) lib = one;
      at = end + 1;
    }
  }
  ASSERT_FALSE(lib.empty()) << "the library is not preloaded";
  const std::string out = Disk() + "child.txt";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The shell runs uninstrumented: only the library itself is preloaded.
    ::setenv("LD_PRELOAD", lib.c_str(), 1);
    ::unsetenv("QUOR_FAULT_IO_FILE");
    ::setenv("QUOR_FAULT_IO", ("5 " + Disk()).c_str(), 1);
    ::execl("/bin/sh", "sh", "-c", ("printf 0123456789 > '" + out + "'").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(WEXITSTATUS(status), 127);
  EXPECT_EQ(Size("child.txt"), 5u);
}

}  // namespace
