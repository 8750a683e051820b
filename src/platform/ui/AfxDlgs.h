// Stands in for the class library's common dialogs (the file dialog); Qt 6
// Widgets behind AfxModal's runner.
#pragma once

#include <string>

#include "platform/ui/AfxModal.h"
#include "platform/ui/AfxWin.h"

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

// The open or save dialog. The filter is the class library's form:
// "Name(*.a;*.b)|*.a;*.b|Other|*.c||".
class CFileDialog {
 public:
  explicit CFileDialog(BOOL bOpenFileDialog, const std::string& lpszDefExt = {}, const std::string& lpszFileName = {},
                       DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const std::string& lpszFilter = {},
                       CWnd* pParentWnd = nullptr, DWORD dwSize = 0, BOOL bVistaStyle = TRUE);
  virtual ~CFileDialog() = default;

  // UI thread. IDOK when a file was chosen, IDCANCEL otherwise. A chosen
  // name without an extension gets the default extension.
  virtual INT_PTR DoModal();
  CString GetPathName() const { return m_strPath; }
  CString GetFileName() const;
  CString GetFileExt() const;

  // The filter as Qt's name filters ("Name(*.a *.b)"), for the dialog.
  static std::string QtNameFilters(const std::string& filter);

  DWORD m_dwFlags;

 private:
  BOOL m_bOpen;
  std::string m_strDefExt;  // without "*." or "."
  std::string m_strFilter;
  std::string m_strPath;
  CWnd* m_pParent;
};
