// Stands in for the kernel and multimedia-timer calls the logic makes (module
// path, file attributes, system language, local time, code-page conversion,
// millisecond clock); POSIX and /proc/self/exe, ICU for the language id.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/WinTypes.h"

using LANGID = WORD;
using HMODULE = void*;

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

inline constexpr LANGID LANG_ID_ENGLISH_US = 1033;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1..12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// Any thread. Full path of the running executable (symbolic links resolved)
// into `path`; only `module == nullptr` (the program itself) is supported.
// Returns the length, or 0 with `path` empty on failure.
DWORD GetModuleFileNameW(HMODULE module, std::string& path);

// Attributes of a file or folder; INVALID_FILE_ATTRIBUTES when it does not
// exist. READONLY when the caller may not write it, HIDDEN for dot names.
DWORD GetFileAttributesW(const std::string& path);

// The user's language as a Windows language id, from the POSIX locale
// environment (LC_ALL, then LC_MESSAGES, then LANG). "C", "POSIX", unset and
// unknown locales give 1033.
LANGID GetSystemDefaultLangID();

// Any thread. Wall-clock local time, milliseconds included.
void GetLocalTime(SYSTEMTIME* time);

// Code pages of WideCharToMultiByte. The program's texts are UTF-8 and so is
// the ANSI code page here: every character of a name survives the conversion.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

// Any thread. Converts the program's text `wide` (UTF-8) to the code page:
// with CP_ACP and CP_UTF8 the bytes are copied unchanged, so a file name
// that is not valid UTF-8 still names the same file. `cchWide` is the byte
// count, or -1 for a NUL-terminated text whose NUL is converted too. With
// `cbMulti` 0 the result is the size needed and nothing is written;
// otherwise the bytes written, or 0 when they do not fit. 0 also for another
// code page, nonzero `flags`, a null text or a zero length. `*usedDefault`,
// when given, is FALSE: no character is ever replaced.
int WideCharToMultiByte(UINT codePage, DWORD flags, const char* wide, int cchWide, char* multi, int cbMulti,
                        const char* defaultChar, BOOL* usedDefault);

// Any thread. Milliseconds of a monotonic clock; wraps around at 2^32 like
// the platform's, so callers compare with unsigned differences.
DWORD timeGetTime();

namespace quor::os {

// The text up to and including its last '/': the folder of a file path with
// its trailing separator. "/QuorCamera" gives "/"; a path without '/' gives "".
std::string DirectoryWithSlash(std::string_view filePath);

// Maps a POSIX locale name ("zh_CN.UTF-8", "de", "pt_BR@euro") to a Windows
// language id; "C", "POSIX", "" and names without an id give 1033.
LANGID LangIdFromLocaleName(std::string_view locale);

// Any thread; takes a few milliseconds. Gives the pages of freed heap memory
// back to the system (malloc_trim). Tearing a graph down frees its buffers in
// the middle of the heap, where the allocator would otherwise keep them
// resident. True when anything was given back.
bool ReturnFreedMemory();

}  // namespace quor::os
