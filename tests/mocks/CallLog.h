// One ordered record of what the fakes were asked to do, shared by all the
// fakes of a test, so a test can compare call orders across objects.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace quor::fakes {

class CallLog {
 public:
  void Add(std::string entry) { m_entries.push_back(std::move(entry)); }
  void Clear() { m_entries.clear(); }
  const std::vector<std::string>& Entries() const { return m_entries; }

  // Entries that start with `prefix`, in order.
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : m_entries)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  bool Contains(const std::string& entry) const {
    return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
  }
  // Position of the first entry equal to `entry`, -1 when absent.
  int IndexOf(const std::string& entry) const {
    auto it = std::find(m_entries.begin(), m_entries.end(), entry);
    return it == m_entries.end() ? -1 : static_cast<int>(it - m_entries.begin());
  }
  std::string Joined(const char* sep = "\n") const {
    std::string s;
    for (const auto& e : m_entries) {
      if (!s.empty()) s += sep;
      s += e;
    }
    return s;
  }

 private:
  std::vector<std::string> m_entries;
};

}  // namespace quor::fakes
