// What a photo test sets up around the frame: a fresh album folder as
// AppSettings.FoldPath, a home folder of its own (so the picture folder a
// photo may fall back to is the test's), and a desktop opener that records
// what it is asked to open and opens nothing.
#pragma once

#include <algorithm>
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
    const std::filesystem::path root = FreshDir("user");
    IsolateHome(env, root);
    pictures = root / "home/Pictures";
    folder = FreshDir("album");
    AppSettings.FoldPath = folder.string() + "/";
    quor::os::SetShellOpenerForTesting([this](const std::string& path) {
      opened.push_back(path);
      return true;
    });
  }
  void TearDown() { quor::os::SetShellOpenerForTesting({}); }

  // The paths of the files in `dir`, sorted; none for a missing folder.
  static std::vector<std::string> Photos(const std::filesystem::path& dir) {
    std::vector<std::string> paths;
    if (std::filesystem::is_directory(dir))
      for (const auto& e : std::filesystem::directory_iterator(dir)) paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  ScopedEnv env;
  std::filesystem::path folder;
  std::filesystem::path pictures;   // made by the program when it falls back to it
  std::vector<std::string> opened;  // each path the viewer was asked to open
};

}  // namespace quor::test
