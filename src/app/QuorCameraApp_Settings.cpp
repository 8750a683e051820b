// CQuorCameraApp: program and data directories and the Config.xml settings store.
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

// What became of a Config.xml that could not be used, before the default
// takes its place: moved to `aside` (empty when there was nothing to keep).
struct CKeptConfig {
  BOOL bOk = TRUE;  // FALSE: it could not be moved, so nothing may be written over it
  std::string aside;
  const char* why = "";
};

// A file (or a symbolic link) that does not load may still be someone's
// data: it is renamed to ".too-large" (over the size limit) or ".damaged"
// beside it. A link is moved itself, so the file it points to is left alone
// and the default becomes a plain file in its place. A folder or device in
// the way is not moved: the restore then fails and says so.
CKeptConfig KeepUnusableConfig(const std::string& path) {
  CKeptConfig kept;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return kept;
  struct stat target {};
  const bool large = ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
                     target.st_size > CBrelParser::kMaxFileSize;
  kept.why = large ? "is larger than the 16 MiB a settings file may be" : "could not be read as settings";
  const std::string aside = path + (large ? ".too-large" : ".damaged");
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    kept.bOk = FALSE;
    return kept;
  }
  kept.aside = aside;
  std::fprintf(stderr, "QuorCamera: %s %s; kept as %s, defaults restored\n", path.c_str(), kept.why, aside.c_str());
  return kept;
}

std::string ErrorText(int error) { return error ? std::strerror(error) : "unknown error"; }

}  // namespace

void CQuorCameraApp::RefuseLongCaption(const std::string& path) {
  // More than the caption box holds is not taken: laying it out froze the
  // window. The text is kept in a file of its own and left out of the
  // document, so the next save is small again; where it cannot be kept, it
  // stays in Config.xml.
  const std::string aside = path + ".caption";
  const bool kept = quor::utility::WriteFileAtomically(aside, AppSettings.TextContent);
  const int error = errno;
  std::fprintf(stderr, "QuorCamera: the caption in %s is longer than %zu characters; not used%s%s\n", path.c_str(),
               kMaxCaptionLength, kept ? ", kept as " : " and not kept aside: ",
               kept ? aside.c_str() : std::strerror(error));
  if (kept) m_config.SetFirstData("TextContent", "");
  AfxMessageBox("The caption in Config.xml is longer than the " + std::to_string(kMaxCaptionLength) +
                " characters a caption may have; it is not used, " +
                (kept ? "and was kept as " + aside : "and stays in Config.xml (" + ErrorText(error) + ")"));
  AppSettings.TextContent.clear();
}

void CQuorCameraApp::InitModuleDir() {
  std::string exe;
  GetModuleFileNameW(nullptr, exe);
  m_strModuleDir = quor::os::DirectoryWithSlash(exe);
  m_strDataDir = quor::os::ProgramDataDirectory(m_strModuleDir);
}

BOOL CQuorCameraApp::LoadSettings() {
  // Without a program directory the path would name a file in whatever the
  // working directory happens to be.
  if (m_strModuleDir.empty()) {
    std::fprintf(stderr, "QuorCamera: program directory unknown, settings not loaded\n");
    return FALSE;
  }
  if (m_strDataDir.empty()) {
    std::fprintf(stderr, "QuorCamera: %s is not writable and no settings folder can be made\n", m_strModuleDir.c_str());
    AfxMessageBox("The settings cannot be kept: " + m_strModuleDir +
                  " may not be written and the folder QuorCamera in the user's configuration folder "
                  "($XDG_CONFIG_HOME, else ~/.config) cannot be made; the program cannot start.");
    return FALSE;
  }
  const std::string path = m_strDataDir + "Config.xml";

  // A program directory the user may not write: its copy is where a system
  // install keeps the settings every user starts from. It is only read; an
  // unusable one is passed over, as it cannot be kept aside there.
  bool loaded = false;
  struct stat st {};
  if (m_strDataDir != m_strModuleDir && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    const std::string shared = m_strModuleDir + "Config.xml";
    loaded = m_config.Load(shared) && m_config.IsWellFormed();
    if (!loaded && ::lstat(shared.c_str(), &st) == 0)
      std::fprintf(stderr, "QuorCamera: %s could not be read as settings; defaults used\n", shared.c_str());
  }

  int restoreError = 0;
  CKeptConfig kept;
  if (!loaded && (!m_config.Load(path) || !m_config.IsWellFormed())) {
    kept = KeepUnusableConfig(path);
    if (!kept.bOk) {
      const int error = errno;
      std::fprintf(stderr, "QuorCamera: %s %s and cannot be kept aside: %s\n", path.c_str(), kept.why,
                   std::strerror(error));
      AfxMessageBox(path + " " + kept.why + " and cannot be kept aside (" + ErrorText(error) +
                    "), so it was not replaced; the program cannot start.");
      return FALSE;
    }
    errno = 0;
    if (!QuorDS::Res2File(IDR_DEFAULT_CONFIG, "Xml", path)) restoreError = errno;
  }
  if (!loaded && !m_config.Load(path)) {
    // A program that cannot keep its settings does not start; the box says why.
    std::fprintf(stderr, "QuorCamera: %s cannot be loaded or restored%s%s\n", path.c_str(), restoreError ? ": " : "",
                 restoreError ? std::strerror(restoreError) : "");
    AfxMessageBox("The settings file " + path + " cannot be written (" + ErrorText(restoreError) +
                  "); the program cannot start.");
    return FALSE;
  }
  // Said once: the next start finds the restored file.
  if (!kept.aside.empty())
    AfxMessageBox("Config.xml " + std::string(kept.why) + "; the default settings were restored, and the old file was kept as " +
                  kept.aside);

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
  if (CaptionLength(AppSettings.TextContent) > kMaxCaptionLength) RefuseLongCaption(path);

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

BOOL CQuorCameraApp::WriteSettings(int* pError) {
  *pError = 0;
  // An empty document (nothing was loaded) is refused by Save: the file on
  // disk is never replaced by nothing.
  if (m_strDataDir.empty() || !m_config.IsWellFormed()) return FALSE;
  const std::string path = m_strDataDir + "Config.xml";
  errno = 0;
  if (m_config.Save(path)) return TRUE;
  *pError = errno;
  std::fprintf(stderr, "QuorCamera: settings not saved to %s: %s\n", path.c_str(), ErrorText(*pError).c_str());
  return FALSE;
}

BOOL CQuorCameraApp::SaveSettings() {
  int error = 0;
  if (WriteSettings(&error)) return TRUE;
  if (m_config.IsWellFormed() && !m_strDataDir.empty())
    AfxMessageBox("The settings could not be saved to " + m_strDataDir + "Config.xml (" + ErrorText(error) +
                  "); they apply until the program ends.");
  return FALSE;
}
