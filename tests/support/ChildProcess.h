// Runs a program in a child process with an adjusted environment and reads
// what it prints, for tests of start-up steps that need a process of their own.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quor::test {

struct ChildResult {
  bool spawned = false;
  int status = 0;  // as waitpid reports it
  std::string output;

  int ExitCode() const { return spawned && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs `exe` with `args` and this process's environment, where each entry of
// `env` replaces a variable or, with nullopt, removes it. Waits for the end.
inline ChildResult RunChild(const std::string& exe, const std::vector<std::string>& args,
                            const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (!env.contains(kv.substr(0, kv.find('=')))) vars.push_back(kv);
  }
  for (const auto& [name, value] : env) {
    if (value) vars.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& s : vars) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{exe};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  ChildResult result;
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "spawn failed: " << rc;
    return result;
  }
  result.spawned = true;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) result.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

// Calls `onValue` for each `key=value` line of `text`, in order.
inline void ForEachKeyValue(const std::string& text,
                            const std::function<void(const std::string&, const std::string&)>& onValue) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) onValue(line.substr(0, eq), line.substr(eq + 1));
  }
}

}  // namespace quor::test
