// Runs a call that must not block on a FIFO lying where a file is expected.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace quor::test {

// Makes a FIFO at `path`, runs `call` on a thread and reports whether it
// returned within a generous bound. A call stuck in open() is released by
// opening the other end, so a failing test ends instead of hanging.
inline bool ReturnsDespiteFifo(const std::string& path, std::function<void()> call) {
  ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0) return false;
  auto done = std::async(std::launch::async, std::move(call));
  const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!returned) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);  // both ends: wakes a reader or a writer
    done.wait();
    if (fd >= 0) ::close(fd);
  }
  ::unlink(path.c_str());
  return returned;
}

}  // namespace quor::test
