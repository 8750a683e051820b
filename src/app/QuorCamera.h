// The application object of QuorCamera: program directory, settings
// document, and the non-window steps of start-up and shut-down.
#pragma once

#include <string>

#include "contracts/QuorUtility.h"
#include "platform/ui/AfxWin.h"

class CQuorCameraApp : public CWinApp {
 public:
  CQuorCameraApp();

  // ---- Application lifecycle (QuorCamera.cpp) ----
  // Common controls, the shell steps, the rich edit control, then the main
  // frame from resource 128, shown. FALSE ends the program (ExitInstance
  // still runs, and the exit code is EXIT_FAILURE).
  BOOL InitInstance() override;
  // StopShell, then the framework's exit code.
  int ExitInstance() override;

  // ---- Start-up and shut-down (QuorCameraApp_Shell.cpp) ----
  // The steps before the window: InitModuleDir; LoadSettings (FALSE ends the
  // start-up at once, with LoadSettings' box and EXIT_FAILURE); the language service
  // on m_strModuleDir + "Language/" with the system language, else 1033;
  // SetRegistryKey("JRW-TE"); CoInitialize. UI thread, once.
  BOOL StartShell();
  // CoUninitialize; SaveSettings; CQuorLang::Release. Harmless after a
  // start-up that stopped early: nothing is written when no settings were
  // loaded. UI thread, once, after every COM object is released.
  void StopShell();

  // ---- Settings store (QuorCameraApp_Settings.cpp) ----
  // m_strModuleDir = folder of the executable, with its trailing '/';
  // m_strDataDir = where the program writes (quor::os::ProgramDataDirectory):
  // the same folder, or the user's config folder when it is not writable.
  void InitModuleDir();
  // Loads m_strDataDir's Config.xml into m_config and AppSettings. When the
  // data folder is not the program directory and holds none, the program
  // directory's copy is read instead (nothing is written until the first
  // save); otherwise the file is restored from the built-in default when it
  // is missing or damaged; a damaged or
  // oversized file (or a link in its place) is first renamed to
  // "Config.xml.damaged" / ".too-large" and a box says so. FALSE, after a
  // box that says why: start-up must stop (the file cannot be kept aside or
  // restored, or no album folder can be found).
  BOOL LoadSettings();
  // Writes m_config to m_strDataDir + "Config.xml" (the two sheets' OK).
  // FALSE after a box naming the file and the reason when it cannot be
  // written; the record keeps its values for the run.
  BOOL SaveSettings();

  // ---- Members, in this order ----
  std::string m_strModuleDir;  // program directory, ends in '/'
  std::string m_strDataDir;    // Config.xml and the files written beside it, ends in '/'
  CBrelParser m_config;        // the settings document, mirrors Config.xml

 private:
  // SaveSettings without the box (the exit's save: no window is left to own
  // one, and a logout must not wait on it); a line on stderr says why.
  // `pError`: errno of a failed write, 0 when nothing was loaded.
  BOOL WriteSettings(int* pError);
  // LoadSettings' step for a TextContent longer than kMaxCaptionLength:
  // kept as `path` + ".caption", emptied in the document, not used; a box says so.
  void RefuseLongCaption(const std::string& path);

  bool m_bComStarted = false;  // StartShell reached CoInitialize

  // ID_APP_EXIT: the framework's OnAppExit (WM_CLOSE to the main window).
  DECLARE_MESSAGE_MAP()
};

extern CQuorCameraApp theApp;
