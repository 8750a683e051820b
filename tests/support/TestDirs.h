// Scratch folders and environment overrides for tests that touch files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quor::test {

// A fresh, empty folder under QUOR_TEST_TMP for the running test.
inline std::filesystem::path FreshDir(const std::string& name) {
  const char* root = std::getenv("QUOR_TEST_TMP");
  std::filesystem::path dir = root && *root ? root : std::filesystem::temp_directory_path() / "quor-test";
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info) dir /= std::string(info->test_suite_name()) + "." + info->name();
  dir /= name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Sets (or, with nullopt, removes) environment variables for one scope and
// puts the old values back after it.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) Apply(it->first, it->second);
  }
  void Set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Apply(name, value);
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Points HOME and the XDG folders into `root`, so the picture folder is
// `root`/home/Pictures and the videos folder `root`/home/Videos unless a test
// says otherwise.
inline void IsolateHome(ScopedEnv& env, const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "home");
  env.Set("HOME", (root / "home").string());
  env.Set("XDG_CONFIG_HOME", (root / "config").string());
  env.Set("XDG_PICTURES_DIR", std::nullopt);
  env.Set("XDG_VIDEOS_DIR", std::nullopt);
}

}  // namespace quor::test
