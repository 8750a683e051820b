// Stands in for the kernel's resource lookup; an in-process table.
#include "platform/os/Resource.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Keeps one process-wide map from an id and a type name to a span of bytes. Registering and
// looking up both fold the type here, so their keys meet whatever the case, and both hold the
// table's mutex while they touch the map.
std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

struct Table {
  std::mutex lock;
  std::map<std::pair<UINT, std::string>, std::span<const BYTE>> entries;
};

Table& TheTable() {
  // Built on first use, so even a registration during static initialisation finds it ready.
  static Table t;
  return t;
}

}  // namespace

namespace quor::os {

void RegisterResource(UINT id, std::string_view type, std::span<const BYTE> data) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  t.entries[{id, Folded(type)}] = data;
}

BOOL FindResourceData(UINT id, std::string_view type, std::span<const BYTE>* data) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  const auto it = t.entries.find({id, Folded(type)});
  if (it == t.entries.end()) return FALSE;
  if (data) *data = it->second;
  return TRUE;
}

}  // namespace quor::os
