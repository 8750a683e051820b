/*
 * Runs the folder chooser from the stored starting folder and checks the chosen path on disk
 * before accepting it. The result is stored only after that check, so a cancelled or refused
 * choice leaves the earlier one in place.
 */
#include "quorutility/FolderDialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/ui/AfxMessage.h"

CFolderDialog::CFolderDialog(const std::string& lpszFolderName, DWORD dwFlags, CWnd* pParentWnd)
    : m_strFolder(lpszFolderName), m_dwFlags(dwFlags), m_pParent(pParentWnd) {}

INT_PTR CFolderDialog::DoModal() {
  std::string path = m_strFolder;
  if (AfxBrowseForFolder(m_pParent, std::string(), m_dwFlags, path) != IDOK) return IDCANCEL;
  struct stat st {};
  // Write and search permission: what creating a photo file in it takes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(path.c_str(), W_OK | X_OK) != 0) {
    AfxMessageBox(std::string(kNotWritableText) + "\n" + path, MB_OK, 0);
    return IDCANCEL;
  }
  m_strPath = path;
  return IDOK;
}
