// Whole-file replacement that never leaves a half-written file behind.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace quor::utility {

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames
// it over `path`. On any failure the temporary file is removed, `path` is
// untouched, false is returned and errno says why. An existing file's
// permission bits are kept.
bool WriteFileAtomically(const std::string& path, std::span<const unsigned char> bytes);
// The same for a file made of several pieces written one after the other.
bool WriteFileAtomically(const std::string& path, std::initializer_list<std::span<const unsigned char>> pieces);
inline bool WriteFileAtomically(const std::string& path, std::string_view text) {
  return WriteFileAtomically(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// How a settings file is saved: atomically (as above) into the file that
// `path` names, symbolic links followed, so a link stays a link. Where no
// temporary file can be made beside that file (a read-only folder holding a
// writable file) or it cannot be renamed over (a file mounted on its own),
// the existing file is rewritten in place: written from the start, cut to
// the new length and flushed with fsync. False with errno when neither works.
bool ReplaceFileContents(const std::string& path, std::span<const unsigned char> bytes);
inline bool ReplaceFileContents(const std::string& path, std::string_view text) {
  return ReplaceFileContents(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

}  // namespace quor::utility
