// CQuorCameraApp: the start-up and shut-down steps outside the window layer.
#include <cstdlib>

#include "app/QuorCamera.h"
#include "platform/com/ComRuntime.h"
#include "platform/os/Kernel.h"

BOOL CQuorCameraApp::StartShell() {
  InitModuleDir();
  if (!LoadSettings()) {
    // A start that cannot go on is a failure to whoever started the program.
    m_nExitCode = EXIT_FAILURE;
    return FALSE;
  }

  CQuorLang* lang = CQuorLang::GetInstance();
  lang->SetLanguagePath(m_strModuleDir + "Language/");
  if (!lang->SetLanguageID(GetSystemDefaultLangID())) lang->SetLanguageID(LANG_ID_ENGLISH_US);
  // The standard dialogs speak the language the program speaks.
  AfxSetQtLanguage(lang->GetLanguageID());

  SetRegistryKey("JRW-TE");
  CoInitialize(nullptr);
  m_bComStarted = true;
  return TRUE;
}

void CQuorCameraApp::StopShell() {
  // Only StartShell's own CoInitialize is undone: after a start-up that
  // stopped early, an apartment someone else opened stays open.
  if (m_bComStarted) CoUninitialize();
  m_bComStarted = false;
  int error = 0;
  WriteSettings(&error);
  CQuorLang::Release();
}
