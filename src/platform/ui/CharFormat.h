// Stands in for the rich-edit character-format record CHARFORMATW: the
// 92-byte layout the settings file stores as Base64; plain C++.
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/com/WinTypes.h"

using WCHAR = char16_t;

inline constexpr DWORD CFM_BOLD = 0x00000001;
inline constexpr DWORD CFM_ITALIC = 0x00000002;
inline constexpr DWORD CFM_UNDERLINE = 0x00000004;
inline constexpr DWORD CFM_STRIKEOUT = 0x00000008;
inline constexpr DWORD CFM_PROTECTED = 0x00000010;
inline constexpr DWORD CFM_SIZE = 0x80000000;
inline constexpr DWORD CFM_COLOR = 0x40000000;
inline constexpr DWORD CFM_FACE = 0x20000000;
inline constexpr DWORD CFM_OFFSET = 0x10000000;
inline constexpr DWORD CFM_CHARSET = 0x08000000;
inline constexpr DWORD CFE_BOLD = 0x00000001;
inline constexpr DWORD CFE_ITALIC = 0x00000002;
inline constexpr DWORD CFE_UNDERLINE = 0x00000004;
inline constexpr DWORD CFE_STRIKEOUT = 0x00000008;
inline constexpr DWORD CFE_AUTOCOLOR = 0x40000000;
inline constexpr int LF_FACESIZE = 32;

struct CHARFORMATW {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;  // twips
  LONG yOffset;
  COLORREF crTextColor;  // 0x00BBGGRR
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  WCHAR szFaceName[LF_FACESIZE];  // UTF-16, zero-terminated when shorter
  // The record's tail padding, named so that copies keep the stored bytes.
  BYTE bPadding[2];
};

static_assert(std::is_standard_layout_v<CHARFORMATW> && std::is_trivially_copyable_v<CHARFORMATW>);
static_assert(sizeof(CHARFORMATW) == 92);
static_assert(offsetof(CHARFORMATW, cbSize) == 0);
static_assert(offsetof(CHARFORMATW, dwMask) == 4);
static_assert(offsetof(CHARFORMATW, dwEffects) == 8);
static_assert(offsetof(CHARFORMATW, yHeight) == 12);
static_assert(offsetof(CHARFORMATW, yOffset) == 16);
static_assert(offsetof(CHARFORMATW, crTextColor) == 20);
static_assert(offsetof(CHARFORMATW, bCharSet) == 24);
static_assert(offsetof(CHARFORMATW, bPitchAndFamily) == 25);
static_assert(offsetof(CHARFORMATW, szFaceName) == 26);
static_assert(offsetof(CHARFORMATW, bPadding) == 90);
