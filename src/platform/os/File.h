// Stands in for the kernel's file calls the effects code makes (open, read,
// size, close, and the folder search FindFirstFileW/FindNextFileW); POSIX
// open/read/fstat/opendir.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os/Kernel.h"

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD OPEN_EXISTING = 3;

// Any thread. Opens an existing regular file for reading (the only mode the
// program uses: GENERIC_READ, OPEN_EXISTING); INVALID_HANDLE_VALUE when it
// cannot be opened or is not a regular file. The other arguments are kept
// for the call's shape.
HANDLE CreateFileW(const std::string& path, DWORD desiredAccess, DWORD shareMode, void* security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Reads up to `toRead` bytes; `*read` gets the count (0 at the end of the
// file). FALSE on an error. EINTR is retried, so a short count means the end.
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);

// The file's size in bytes; FALSE on an error.
BOOL GetFileSizeEx(HANDLE file, std::int64_t* size);

BOOL CloseHandle(HANDLE handle);

// One entry of a folder search. cFileName is the entry's name without its
// folder ("." and ".." included, as the platform reports them).
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;  // FILE_ATTRIBUTE_DIRECTORY for folders
  std::string cFileName;
};

// Folder search for "<folder>/*.*" (the only pattern the program uses: every
// entry). Entries come sorted by name, letters compared without case and
// ties by their bytes, since the kernel's own order is arbitrary here.
// INVALID_HANDLE_VALUE when the folder cannot be read.
HANDLE FindFirstFileW(const std::string& pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);
