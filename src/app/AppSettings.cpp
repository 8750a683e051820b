/*
 * Holds the one settings record and turns stored text into its values and back. LoadSettings
 * passes numbers through SettingTextToInt and the caption format through CharFormatFromText, then
 * measures the caption with CaptionLength. The conversions keep no state and report no error, so
 * unreadable text simply ends as zeros.
 */
#include "app/AppSettings.h"

#include <climits>
#include <cstring>
#include <vector>

#include "contracts/QuorUtility.h"

CAppSettings AppSettings;

int SettingTextToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;  // saturate, no overflow
  }
  // The cap sits one above INT_MAX, so "-2147483648" converts exactly; the same value without a
  // sign is cut to 2147483647 below.
  if (negative) return static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::size_t CaptionLength(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) ++units;  // each character's first byte
    if (b >= 0xF0) ++units;           // a four-byte character is a surrogate pair
  }
  return units;
}

std::string CharFormatToText(const CHARFORMATW& cf) {
  // 92 bytes give 124 Base64 characters; one line break and the terminator make 126, which fits.
  char szText[184] = {};
  QuorDS::EncodeBase64(reinterpret_cast<const BYTE*>(&cf), sizeof cf, szText, 100);
  return szText;
}

CHARFORMATW CharFormatFromText(const std::string& text) {
  CHARFORMATW cf{};
  if (text.empty() || text.size() > 0x7FFFFFFF) return cf;
  // A buffer as long as the text always holds what it decodes to.
  std::vector<BYTE> decoded(text.size());
  const int n = QuorDS::DecodeBase64(text.data(), static_cast<int>(text.size()), decoded.data());
  std::memcpy(&cf, decoded.data(), n < static_cast<int>(sizeof cf) ? static_cast<std::size_t>(n) : sizeof cf);
  return cf;
}
