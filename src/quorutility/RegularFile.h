// Reading a file the program expects to be a small regular file.
#pragma once

#include <cstddef>
#include <string>

namespace quor::utility {

// The whole file, when it is a regular file of at most `maxBytes`. The file
// is opened without blocking and its kind checked on the open descriptor, so
// a FIFO, a device or a folder in its place is refused at once (opening a
// FIFO for reading would otherwise wait for a writer for ever).
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* bytes);

}  // namespace quor::utility
