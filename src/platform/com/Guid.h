// Stands in for the COM GUID type; plain C++, literal ids parsed at compile time.
#pragma once

#include <string>

#include "platform/com/WinTypes.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

constexpr BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }

namespace quor::com::detail {
// A throw reached during constant evaluation is a compile error, so a bad digit in a literal stops
// the build.
constexpr unsigned HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? unsigned(c - '0')
         : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                  : throw "bad hex digit in GUID literal";
}
// Each digit shifts the value up by 4 bits: "1C94" goes 0x1, 0x1C, 0x1C9, 0x1C94. Up to 16 digits
// fit the result.
constexpr unsigned long long Hex(const char* s, int n) {
  unsigned long long v = 0;
  for (int i = 0; i < n; ++i) v = (v << 4) | HexDigit(s[i]);
  return v;
}
}  // namespace quor::com::detail

// "{3008202E-1C94-492A-8309-94FEB1CEE6AB}" (braces optional) -> GUID, at compile time.
template <std::size_t N>
consteval GUID MakeGuid(const char (&text)[N]) {
  using quor::com::detail::Hex;
  const char* s = text;
  // N counts the terminating null, so 36 characters give 37 and the braced form gives 39.
  if (N != 37 && N != 39) throw "GUID literal must be 36 characters, optionally in braces";
  // Stepping over the brace lets the same offsets serve both forms.
  if (N == 39) ++s;
  GUID g{};
  // The dashes sit at offsets 8, 13, 18 and 23, so the groups start at 0, 9, 14, 19 and 24.
  g.Data1 = static_cast<DWORD>(Hex(s, 8));
  g.Data2 = static_cast<WORD>(Hex(s + 9, 4));
  g.Data3 = static_cast<WORD>(Hex(s + 14, 4));
  g.Data4[0] = static_cast<BYTE>(Hex(s + 19, 2));
  g.Data4[1] = static_cast<BYTE>(Hex(s + 21, 2));
  // The last group fills Data4[2] to Data4[7], two digits a byte: i = 1 reads s + 26 into
  // Data4[3].
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(Hex(s + 24 + 2 * i, 2));
  return g;
}

// Upper-case registry form with braces, e.g. "{33D9A760-90C8-11D0-BD43-00A0C911CE86}".
std::string GuidToString(REFGUID g);
