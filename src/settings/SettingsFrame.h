// The pages reach the live picture and the camera through the application's
// main window, the CMainFrame.
#pragma once

#include "mainframe/MainFrm.h"

// UI thread. The main window of the current thread; null when there is none
// (the live calls then do nothing).
inline CMainFrame* SettingsMainFrame() {
  CWinThread* thread = AfxGetThread();
  return thread != nullptr ? dynamic_cast<CMainFrame*>(thread->GetMainWnd()) : nullptr;
}
