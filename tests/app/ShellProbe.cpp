// Runs the start-up and shut-down steps of the application object and prints
// what they left, one "key=value" per line, for app_shell_test.
#include <QCoreApplication>

#include <sys/stat.h>

#include <cstdio>

#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "platform/com/ComRuntime.h"
#include "platform/ui/AfxMessage.h"

int main(int argc, char** argv) {
  // Qt's translations need an application object, as the program has one.
  QCoreApplication qapp(argc, argv);
  SetMessageBoxHandler([](const std::string& text, const std::string&, UINT) {
    std::printf("message=%s\n", text.c_str());
    return IDOK;
  });
  const BOOL started = theApp.StartShell();
  struct stat st {};
  const std::string config = theApp.m_strModuleDir + "Config.xml";
  CQuorLang* lang = CQuorLang::GetInstance();
  std::printf("start=%d\nmoduledir=%s\nconfigsize=%lld\nfoldpath=%s\n", started, theApp.m_strModuleDir.c_str(),
              ::stat(config.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1LL,
              AppSettings.FoldPath.c_str());
  std::printf("langid=%u\nfile=%s\nexit=%s\n", lang->GetLanguageID(), lang->GetLangString("MainMenu", "File").c_str(),
              lang->GetLangString("MainMenu", 57665u).c_str());
  // The standard dialogs' Cancel, in the language the service settled on.
  std::printf("qtcancel=%s\n", QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString().c_str());
  std::printf("registry=%s\ncom=%d\n", theApp.m_pszRegistryKey.c_str(), CoIsInitialized() ? 1 : 0);
  // The framework's exit: StopShell, then the process exit code.
  const int exitCode = theApp.ExitInstance();
  std::printf("com_after=%d\nexitcode=%d\n", CoIsInitialized() ? 1 : 0, exitCode);
  return started ? 0 : 1;
}
