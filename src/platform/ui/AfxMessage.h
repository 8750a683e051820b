// Stands in for the class library's AfxMessageBox: a Qt message box (through
// the modal runner of AfxModal.h) once a QApplication exists, standard error
// before; tests install a recorder that answers at once.
#pragma once

#include <functional>
#include <string>

#include "platform/com/WinTypes.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// (text, caption, type) -> button id.
using MessageBoxHandler = std::function<int(const std::string& text, const std::string& caption, UINT type)>;

// Replaces the handler; returns the previous one so a test can put it back.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// UI thread. Caption is the application title "QuorCamera".
int AfxMessageBox(const std::string& text, UINT type = MB_OK, UINT helpId = 0);
