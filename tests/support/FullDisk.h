// A full disk for one scope, in a test that runs with libquor_fault_io.so
// preloaded and QUOR_FAULT_IO_FILE set (quor_add_test's ENV): writes under
// each folder given fail with ENOSPC until the scope ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace quor::test {

class FullDisk {
 public:
  explicit FullDisk(std::initializer_list<std::filesystem::path> folders) {
    std::string rules;
    for (const auto& folder : folders) rules += "0 " + folder.string() + "/\n";
    Set(rules);
    // A test that would pass without the library must not pass silently.
    for (const auto& folder : folders) {
      const std::filesystem::path probe = folder / ".full-disk-probe";
      bool refused = false;
      {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "x";
        out.flush();
        refused = !out.good();
      }
      std::filesystem::remove(probe);
      if (!refused) ADD_FAILURE() << "writes under " << folder << " still succeed: libquor_fault_io.so is not preloaded";
    }
  }
  explicit FullDisk(const std::filesystem::path& folder) : FullDisk({folder}) {}
  ~FullDisk() { Set(""); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  // The control file is replaced whole (a new file renamed over), as the library expects.
  static void Set(const std::string& rules) {
    const char* file = std::getenv("QUOR_FAULT_IO_FILE");
    if (file == nullptr) {
      ADD_FAILURE() << "QUOR_FAULT_IO_FILE is not set";
      return;
    }
    const std::string path = file;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      std::ofstream out(path + ".new", std::ios::trunc);
      out << rules;
    }
    std::filesystem::rename(path + ".new", path);
  }
};

}  // namespace quor::test
