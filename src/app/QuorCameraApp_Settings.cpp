// CQuorCameraApp: program directory and the Config.xml settings store.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "platform/os/Kernel.h"
#include "platform/os/Shell.h"
#include "platform/ui/AfxMessage.h"
#include "resources/BuiltinConfig.h"

namespace {

// FALSE when `path` is a file over the size limit that could not be moved to
// `path` + ".too-large"; then nothing may be written over it.
BOOL KeepOversizedConfig(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= CBrelParser::kMaxFileSize) return TRUE;
  const std::string aside = path + ".too-large";
  if (std::rename(path.c_str(), aside.c_str()) == 0) {
    std::fprintf(stderr, "QuorCamera: %s is larger than %lld bytes; kept as %s, defaults restored\n", path.c_str(),
                 CBrelParser::kMaxFileSize, aside.c_str());
    return TRUE;
  }
  std::fprintf(stderr, "QuorCamera: %s is larger than %lld bytes and cannot be moved aside: %s\n", path.c_str(),
               CBrelParser::kMaxFileSize, std::strerror(errno));
  return FALSE;
}

}  // namespace

void CQuorCameraApp::InitModuleDir() {
  std::string exe;
  GetModuleFileNameW(nullptr, exe);
  m_strModuleDir = quor::os::DirectoryWithSlash(exe);
}

BOOL CQuorCameraApp::LoadSettings() {
  // Without a program directory the path would name a file in whatever the
  // working directory happens to be.
  if (m_strModuleDir.empty()) {
    std::fprintf(stderr, "QuorCamera: program directory unknown, settings not loaded\n");
    return FALSE;
  }
  const std::string path = m_strModuleDir + "Config.xml";

  int restoreError = 0;
  if (!m_config.Load(path) || !m_config.IsWellFormed()) {
    // A file too large to read may still be someone's data: it is kept
    // beside under another name rather than overwritten by the default.
    if (!KeepOversizedConfig(path)) return FALSE;
    if (!QuorDS::Res2File(IDR_DEFAULT_CONFIG, "Xml", path)) restoreError = errno;
  }
  if (!m_config.Load(path)) {
    // No message box here: the start-up just ends. The line says why.
    std::fprintf(stderr, "QuorCamera: %s cannot be loaded or restored%s%s\n", path.c_str(), restoreError ? ": " : "",
                 restoreError ? std::strerror(restoreError) : "");
    return FALSE;
  }

  m_config.ResetPos();
  m_config.FindFirstElem("Setting");
  m_config.IntoElem();

  AppSettings.DisplaySize = SettingTextToInt(m_config.GetFirstData("DisplaySize"));
  AppSettings.PhotoSize = SettingTextToInt(m_config.GetFirstData("PhotoSize"));
  AppSettings.ReversalV = SettingTextToInt(m_config.GetFirstData("ReversalV"));
  AppSettings.ReversalH = SettingTextToInt(m_config.GetFirstData("ReversalH"));
  AppSettings.Frequency = SettingTextToInt(m_config.GetFirstData("Frequency"));
  AppSettings.ZoomOut = SettingTextToInt(m_config.GetFirstData("ZoomOut"));
  AppSettings.MosaicWidth = SettingTextToInt(m_config.GetFirstData("MosaicWidth"));

  AppSettings.CharFormat = CharFormatFromText(m_config.GetFirstData("CharFormat"));

  AppSettings.PhotoFrame = m_config.GetFirstData("PhotoFrame");
  AppSettings.TextContent = m_config.GetFirstData("TextContent");

  // An unusable album folder falls back to the picture folder for this run
  // only: the document keeps the stored text until the user picks a folder.
  std::string fold = m_config.GetFirstData("FoldPath");
  if (!PathIsDirectoryW(fold)) {
    if (!SHGetSpecialFolderPathW(nullptr, fold, CSIDL_MYPICTURES, TRUE)) {
      AfxMessageBox("Create Fold Failed，Exit Application！");
      return FALSE;
    }
  }
  if (fold.empty() || fold.back() != '/') fold += '/';
  AppSettings.FoldPath = fold;
  return TRUE;
}

void CQuorCameraApp::SaveSettings() {
  // An empty document (nothing was loaded) is refused by Save: the file on
  // disk is never replaced by nothing.
  if (m_strModuleDir.empty()) return;
  m_config.Save(m_strModuleDir + "Config.xml");
}
