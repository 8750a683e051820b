// QuorDS helpers: resource to file over the program's resource table; Base64.
#include "quorutility/QuorDS.h"

#include <span>

#include "platform/os/Resource.h"
#include "quorutility/AtomicFile.h"

namespace QuorDS {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 outside the alphabet, -2 for characters that are skipped.
int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return -2;
  return -1;
}

}  // namespace

// The lookup comes first, so an unknown resource returns FALSE before the file at the path is
// touched.
BOOL Res2File(UINT id, const std::string& type, const std::string& path) {
  std::span<const BYTE> data;
  if (!quor::os::FindResourceData(id, type, &data)) return FALSE;
  return quor::utility::ReplaceFileContents(path, data) ? TRUE : FALSE;
}

// Returns the characters written without the final NUL. 0 means a refusal or empty input, with dst
// an empty string if it has any room.
int EncodeBase64(const BYTE* src, int srcLen, char* dst, int dstSize, int lineLen) {
  if (!dst || dstSize <= 0) return 0;
  dst[0] = '\0';
  if (srcLen < 0 || (srcLen > 0 && !src)) return 0;
  // Four characters for each started group of three bytes, with breaks only between lines. With
  // lineLen 76, 57 bytes give 76 characters and no break; 58 give 80 and one break, so dstSize
  // must be at least 82.
  const long long chars = (static_cast<long long>(srcLen) + 2) / 3 * 4;
  const long long breaks = lineLen > 0 && chars > 0 ? (chars - 1) / lineLen : 0;
  if (chars + breaks + 1 > dstSize) return 0;

  int out = 0;
  int onLine = 0;
  auto put = [&](char c) {
    // The break waits for the next character, so none trails the text and the count agrees with
    // the size check above.
    if (lineLen > 0 && onLine == lineLen) {
      dst[out++] = '\n';
      onLine = 0;
    }
    dst[out++] = c;
    ++onLine;
  };
  for (int i = 0; i < srcLen; i += 3) {
    const int n = srcLen - i < 3 ? srcLen - i : 3;
    const unsigned v = (static_cast<unsigned>(src[i]) << 16) | (n > 1 ? static_cast<unsigned>(src[i + 1]) << 8 : 0u) |
                       (n > 2 ? static_cast<unsigned>(src[i + 2]) : 0u);
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    put(n > 2 ? kAlphabet[v & 63] : '=');
  }
  dst[out] = '\0';
  return out;
}

// dst carries no size: the caller must provide srcLen * 3 / 4 bytes, rounded down, so 7 characters
// need 5.
int DecodeBase64(const char* src, int srcLen, BYTE* dst) {
  if (!src || !dst || srcLen <= 0) return 0;
  int out = 0;
  unsigned acc = 0;
  int have = 0;  // sextets in acc
  for (int i = 0; i < srcLen; ++i) {
    const int v = ValueOf(src[i]);
    // Skipped characters are negative too, so this test must come before the next one, or a line
    // break would end the data.
    if (v == -2) continue;
    if (v < 0) break;  // '=' or damage: the data ends here
    acc = (acc << 6) | static_cast<unsigned>(v);
    if (++have == 4) {
      dst[out++] = static_cast<BYTE>(acc >> 16);
      dst[out++] = static_cast<BYTE>(acc >> 8);
      dst[out++] = static_cast<BYTE>(acc);
      acc = 0;
      have = 0;
    }
  }
  // A partial group: 2 sextets carry one byte, 3 carry two; 1 carries none.
  if (have == 2) {
    // Two sextets hold 12 bits, and the low 4 are padding: "TQ==" gives 19 and 16, acc is 1232,
    // and 1232 >> 4 is 77, the letter M.
    dst[out++] = static_cast<BYTE>(acc >> 4);
  } else if (have == 3) {
    dst[out++] = static_cast<BYTE>(acc >> 10);
    dst[out++] = static_cast<BYTE>(acc >> 2);
  }
  return out;
}

}  // namespace QuorDS
