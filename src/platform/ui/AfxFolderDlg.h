// Stands in for the shell's folder chooser (browse for folder); Qt's
// QFileDialog in directory mode behind AfxModal's runner (no Qt type here).
#pragma once

#include <string>

#include "platform/ui/AfxModal.h"

class CWnd;

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;  // folders of the file system only
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;    // resizable, with a new-folder button
inline constexpr UINT BIF_NONEWFOLDERBUTTON = 0x0200;

// UI thread. Runs the folder chooser through the modal runner (kind
// FolderDialog, caption, path = the starting folder) and returns IDOK with
// the chosen folder in `path` (absolute, no trailing '/' except the root
// itself), IDCANCEL otherwise (`path` unchanged). The real chooser shows
// folders only and offers a new-folder button with BIF_NEWDIALOGSTYLE
// (unless BIF_NONEWFOLDERBUTTON); a starting folder that does not exist
// opens at the nearest folder above it that does.
INT_PTR AfxBrowseForFolder(CWnd* pParentWnd, const std::string& caption, UINT flags, std::string& path);
