// DecodeBase64 on any text, into a buffer of exactly the size its contract
// gives (ASan catches a byte beyond it); what it decodes must encode and
// decode back to itself at any line length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorutility/QuorDS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int len = static_cast<int>(size);
  BYTE* decoded = new BYTE[size ? size : 1];
  const int n = QuorDS::DecodeBase64(text, len, decoded);
  if (n < 0 || n > len) std::abort();

  const int lineLen = size ? data[0] % 130 : 0;
  const int chars = (n + 2) / 3 * 4;
  const int room = chars + (lineLen > 0 && chars > 0 ? (chars - 1) / lineLen : 0) + 1;
  char* encoded = new char[static_cast<size_t>(room)];
  const int m = QuorDS::EncodeBase64(decoded, n, encoded, room, lineLen);
  if (m != room - 1 || encoded[m] != '\0') std::abort();
  // One byte less room must be refused, not overrun.
  if (room > 1 && QuorDS::EncodeBase64(decoded, n, encoded, room - 1, lineLen) != 0) std::abort();
  QuorDS::EncodeBase64(decoded, n, encoded, room, lineLen);

  BYTE* again = new BYTE[static_cast<size_t>(m ? m : 1)];
  const int k = QuorDS::DecodeBase64(encoded, m, again);
  if (k != n || std::memcmp(again, decoded, static_cast<size_t>(n)) != 0) std::abort();
  delete[] again;
  delete[] encoded;
  delete[] decoded;
  return 0;
}
