// QuorDS: the companion library's free helpers (resource to file, Base64).
// The media helpers (AddFilterByCLSID, ConnectFilters, …) join this namespace
// with the capture engine.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/WinTypes.h"

namespace QuorDS {

// Writes resource `id` of `type` of the program, byte for byte, to `path`
// (temporary file, then rename). FALSE when the program has no such resource
// or the file cannot be written; `path` is then unchanged.
BOOL Res2File(UINT id, const std::string& type, const std::string& path);

// Base64 (RFC 4648 alphabet, '=' padding) of `srcLen` bytes into `dst`,
// zero-terminated. `lineLen` > 0 breaks the text with '\n' after every
// `lineLen` characters (the settings store passes 100: one break in the 124
// characters of a 92-byte record); 0 writes one line. Returns the number of
// characters written without the terminator; when `dstSize` cannot hold the
// whole text nothing but an empty text is written and 0 is returned.
int EncodeBase64(const BYTE* src, int srcLen, char* dst, int dstSize, int lineLen);

// The call shape the program uses, EncodeBase64(bytes, 92, szText, 100): the
// destination's room is taken from the array itself.
template <std::size_t N>
int EncodeBase64(const BYTE* src, int srcLen, char (&dst)[N], int lineLen) {
  static_assert(N <= 0x7FFFFFFF);
  return EncodeBase64(src, srcLen, dst, static_cast<int>(N), lineLen);
}

// Decodes `srcLen` characters of Base64 into `dst`, which has room for
// `srcLen` bytes (decoded data is always shorter than its text). Blanks and
// line breaks are skipped; decoding ends at the first '=' or at any other
// character outside the alphabet, and a trailing group of one character is
// dropped. Returns the number of bytes written; nothing is read beyond
// `srcLen` characters or written beyond the decoded bytes.
int DecodeBase64(const char* src, int srcLen, BYTE* dst);

}  // namespace QuorDS
