// The companion library's folder picker: the shell's folder chooser, and a
// refusal of folders the program could not write photos into.
#pragma once

#include <string>

#include "platform/ui/AfxFolderDlg.h"
#include "platform/ui/AfxTypes.h"

class CWnd;

class CFolderDialog {
 public:
  // UI thread. `lpszFolderName`: the starting folder (may end in '/');
  // `dwFlags`: the chooser's BIF_ flags (0x41: folders only, new-folder button).
  explicit CFolderDialog(const std::string& lpszFolderName = {}, DWORD dwFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE,
                         CWnd* pParentWnd = nullptr);
  virtual ~CFolderDialog() = default;

  // IDOK when the user chose a folder the program can write into; then
  // GetPathName gives it (no trailing '/' except the root). A chosen folder
  // that is not a writable folder is refused with a message box
  // (kNotWritableText, the folder on the next line) and gives IDCANCEL:
  // photos saved there would be lost without a word.
  virtual INT_PTR DoModal();
  CString GetPathName() const { return m_strPath; }

  static constexpr const char* kNotWritableText =
      "This folder cannot be written to, so photos could not be saved in it. Please choose another folder！";

 private:
  std::string m_strFolder;
  DWORD m_dwFlags;
  CWnd* m_pParent;
  std::string m_strPath;
};
