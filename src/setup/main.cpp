// QuorSetup: checks for a supported camera where that applies, then starts the
// installer programs of the pro folder beside it and ends.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "setup/Launcher.h"
#include "setup/SetupPlatform.h"
#include "setup/SetupUi.h"

namespace {

using namespace quor::setup;

// The qualified quor::setup:: calls matter: an unqualified name here would find the member itself,
// not the free function of that name.
class CSetupHost final : public ISetupHost {
 public:
  BOOL AfxWinInit() override { return quor::setup::AfxWinInit(m_pApp); }
  BOOL NeedsCameraCheck() override { return quor::setup::NeedsCameraCheck(); }
  BOOL IsCameraPresent() override { return quor::setup::IsCameraPresent(); }
  int MessageBoxA(const std::string& text, const std::string& caption, UINT type) override {
    return quor::setup::MessageBoxA(text.c_str(), caption.c_str(), type);
  }
  std::string GetModuleFileNameA() override { return quor::setup::GetModuleFileNameA(); }
  int ShellExecuteA(const std::string& verb, const std::string& file) override {
    return quor::setup::ShellExecuteA(verb.c_str(), file.c_str(), SW_SHOW);
  }
  void Sleep(DWORD milliseconds) override { quor::setup::Sleep(milliseconds); }
  void WriteStdout(const std::string& line) override {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushed at once, so the line is out before the launcher goes on even when standard output is
    // a fully buffered pipe or file.
    std::fflush(stdout);
  }

 private:
  // Empty until AfxWinInit succeeds, and MessageBoxA needs it filled. As host is a local of main,
  // the application object lives until SetupMain has returned.
  std::unique_ptr<QApplication> m_pApp;
};

}  // namespace

int main() {
  CSetupHost host;
  return SetupMain(host);
}
