// Stands in for the shell's special-folder and path queries and its "open"
// request; XDG user directories (user-dirs.dirs), POSIX stat/mkdir, xdg-open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/winsys/WinMsg.h"

inline constexpr int CSIDL_MYVIDEO = 0x0e;
inline constexpr int CSIDL_MYPICTURES = 0x27;
inline constexpr int CSIDL_PROFILE = 0x28;

// UI thread (any thread works). Puts the folder of `csidl` into `path`, without
// a trailing '/'. CSIDL_MYPICTURES is the XDG pictures folder
// (XDG_PICTURES_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else the environment
// variable XDG_PICTURES_DIR, else $HOME/Pictures), CSIDL_MYVIDEO the videos
// folder the same way (XDG_VIDEOS_DIR, $HOME/Videos), CSIDL_PROFILE the home
// folder. With `create` the folder
// and its missing parents are made. FALSE, with `path` empty, when there is no
// such folder or it cannot be made; nothing is thrown.
BOOL SHGetSpecialFolderPathW(HWND owner, std::string& path, int csidl, BOOL create);

// TRUE when `path` names an existing folder (symbolic links followed).
BOOL PathIsDirectoryW(const std::string& path);

namespace quor::os {

// The value of XDG_PICTURES_DIR in the text of a user-dirs.dirs file, with
// "$HOME" replaced by `home`; empty when the file does not set a usable
// (quoted, absolute or $HOME-relative) value.
std::string PicturesDirFromUserDirs(std::string_view userDirsText, std::string_view home);
// The same for any entry (`key` such as "XDG_VIDEOS_DIR").
std::string UserDirFromUserDirs(std::string_view userDirsText, std::string_view key, std::string_view home);

// Where the program writes its own files (Config.xml and what lies beside
// it), ending in '/': `programDir` (ending in '/') itself when the user may
// write there, else $XDG_CONFIG_HOME/QuorCamera/ (~/.config/QuorCamera/),
// made with its missing parents (mode 0700) when absent. Empty when
// `programDir` is empty or that folder cannot be found or made.
std::string ProgramDataDirectory(const std::string& programDir);

}  // namespace quor::os

// ---- ShellExecuteW ----

using HINSTANCE = void*;  // the same alias as the class library's
// Results at or below 32 are errors, as the platform's.
inline constexpr std::intptr_t SE_ERR_FILE_NOT_FOUND = 2;
inline constexpr std::intptr_t SE_ERR_NOASSOC = 31;
inline constexpr std::intptr_t SHELL_OPEN_STARTED = 42;  // any value above 32 means started

// UI thread. With the verb "open" asks the desktop to open `file` in its
// default program: `xdg-open` with the path as its one argument (an argument
// vector, never a shell), started and not waited for; it ends on its own and
// is reaped off the caller's thread. A missing file gives
// SE_ERR_FILE_NOT_FOUND and starts nothing; another verb, parameters or a
// program that cannot be started give SE_ERR_NOASSOC; started,
// SHELL_OPEN_STARTED. `owner`, `directory` and `showCmd` change nothing
// here. Silent: nothing is shown, whatever happens.
HINSTANCE ShellExecuteW(HWND owner, const char* verb, const std::string& file, const char* parameters,
                        const char* directory, int showCmd);

namespace quor::os {

// Tests: replaces the start of the desktop's opener (after the checks
// above); it gets the path and says whether it started. An empty function
// restores xdg-open.
void SetShellOpenerForTesting(std::function<bool(const std::string& path)> opener);

}  // namespace quor::os
