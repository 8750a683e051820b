// Stands in for the shell's special-folder and path queries; XDG user
// directories (user-dirs.dirs) and POSIX stat/mkdir.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/WinMsg.h"

inline constexpr int CSIDL_MYPICTURES = 0x27;
inline constexpr int CSIDL_MYVIDEO = 0x0E;

// UI thread (any thread works). Puts the folder of `csidl` into `path`, without
// a trailing '/'. CSIDL_MYPICTURES is the XDG pictures folder
// (XDG_PICTURES_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else the environment
// variable XDG_PICTURES_DIR, else $HOME/Pictures); CSIDL_MYVIDEO the videos
// folder the same way (XDG_VIDEOS_DIR, $HOME/Videos). With `create` the folder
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
// The same for any key ("XDG_VIDEOS_DIR").
std::string UserDirFromUserDirs(std::string_view userDirsText, std::string_view key, std::string_view home);

}  // namespace quor::os
