// Stands in for the class library's start (AfxWinInit) and for MessageBoxA;
// Qt 6 Widgets does the work.
#pragma once

#include <memory>

#include "setup/SetupTypes.h"

class QApplication;

namespace quor::setup {

// Test seam: when this environment variable names a file, MessageBoxA appends
// "caption<TAB>text<TAB>OK" to it and answers IDOK at once instead of showing
// the box, so end-to-end runs need no one to press OK.
inline constexpr const char* kMessageLogVariable = "QUOR_SETUP_MESSAGE_LOG";

// Main thread, once, before anything else of Qt. Qt ends the process when its
// platform plugin cannot start, so a throw-away child process starts it first
// (the same platform Qt would pick, QT_QPA_PLATFORM included; "offscreen"
// counts when asked for). Only when that worked is app created here.
// FALSE when no display can be opened; app stays empty then.
BOOL AfxWinInit(std::unique_ptr<QApplication>& app);

// Modal box with no owner, the launcher's icon, caption and text as given and
// an OK button (the only button type the launcher uses). Needs the app made by
// AfxWinInit. Returns IDOK.
int MessageBoxA(const char* text, const char* caption, UINT type);

}  // namespace quor::setup
