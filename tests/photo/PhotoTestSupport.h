// What a photo test sets up around the frame: a fresh album folder as
// AppSettings.FoldPath, and a desktop opener that records what it is asked
// to open and opens nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "platform/os/Shell.h"
#include "support/TestDirs.h"

namespace quor::test {

struct PhotoAlbum {
  // After the test has set AppSettings up.
  void SetUp() {
    folder = FreshDir("album");
    AppSettings.FoldPath = folder.string() + "/";
    quor::os::SetShellOpenerForTesting([this](const std::string& path) {
      opened.push_back(path);
      return true;
    });
  }
  void TearDown() { quor::os::SetShellOpenerForTesting({}); }

  std::filesystem::path folder;
  std::vector<std::string> opened;  // each path the viewer was asked to open
};

}  // namespace quor::test
