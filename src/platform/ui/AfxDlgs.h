// Stands in for the class library's dialogs, property sheets, dialog
// controls, data exchange and common dialogs; Qt 6 Widgets behind AfxModal's
// runner (no Qt type here).
#pragma once

#include <string>
#include <vector>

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
  // name without an extension gets the default extension. A save dialog with
  // OFN_OVERWRITEPROMPT asks before it names an existing file (the name with
  // that extension): a Yes/No message box through the modal runner; No shows
  // the dialog again.
  virtual INT_PTR DoModal();
  CString GetPathName() const { return m_strPath; }
  CString GetFileName() const;
  CString GetFileExt() const;

  // The filter as Qt's name filters ("Name(*.a *.b)"), for the dialog.
  static std::string QtNameFilters(const std::string& filter);

  DWORD m_dwFlags;
  // The folder the dialog starts in when it has no initial path (empty: the
  // window system's choice).
  struct {
    std::string lpstrInitialDir;
  } m_ofn;

 private:
  // True when `path` does not exist or the user agreed to replace it.
  static bool AskToReplace(const std::string& path);

  BOOL m_bOpen;
  std::string m_strDefExt;  // without "*." or "."
  std::string m_strFilter;
  std::string m_strPath;
  CWnd* m_pParent;
};

// ---------------------------------------------------------------------------
// Dialog controls. Each is a window of its dialog; the methods send the
// control's messages, so a generic CWnd of GetDlgItem understands them too.

class CButton : public CWnd {
 public:
  int GetCheck() const;  // BST_CHECKED or BST_UNCHECKED
  void SetCheck(int nCheck);
};

class CComboBox : public CWnd {
 public:
  int AddString(const std::string& text);  // index of the new item
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;  // CB_ERR when nothing is selected
  int SetCurSel(int nSelect);  // -1 clears the selection; CB_ERR for an index out of range
  void GetLBText(int nIndex, CString& text) const;
};

class CSliderCtrl : public CWnd {
 public:
  void SetRange(int nMin, int nMax, BOOL bRedraw = FALSE);
  int GetRangeMin() const;
  int GetRangeMax() const;
  void SetPos(int nPos);
  int GetPos() const;
  int SetPageSize(int nSize);  // the previous page size
  int GetPageSize() const;
  int SetLineSize(int nSize);
  int GetLineSize() const;
  // The buddy sits right of (or below, for a vertical trackbar) the trackbar
  // with fLocation FALSE, left of (above) it with TRUE. Returns the previous one.
  CWnd* SetBuddy(CWnd* pWndBuddy, BOOL fLocation = TRUE);
  CWnd* GetBuddy(BOOL fLocation = TRUE) const;
};

class CEdit : public CWnd {};
class CStatic : public CWnd {};

// ---------------------------------------------------------------------------
// Dialog data exchange: DoDataExchange runs with m_bSaveAndValidate FALSE to
// fill the controls from the members and TRUE to read them back.

class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  // The control; nullptr (and the exchange fails) when the dialog has none of that id.
  CWnd* PrepareCtrl(int nIDC);
  BOOL m_bFailed = FALSE;
};

// The member object takes over the control (once; later calls do nothing).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);
// The selected item's index; -1 for no selection.
void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index);
// The checked button of the radio group that starts at nIDC (up to the next
// WS_GROUP control); -1 for none.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
void DDX_Slider(CDataExchange* pDX, int nIDC, int& value);

// ---------------------------------------------------------------------------

// A dialog made from a dialog template (AfxRes.h).
class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  using CWnd::Create;
  // UI thread. Creates the window and its controls, runs OnInitDialog and
  // hands the dialog to the modal runner; returns the code EndDialog was
  // given (a runner that returns a button without pressing it has that
  // button pressed). The window is gone when DoModal returns.
  virtual INT_PTR DoModal();
  // Modeless, or as a child page of a property sheet.
  BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

  // Fills the controls from the members (FALSE) or reads them (TRUE).
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
  void EndDialog(int nResult);
  INT_PTR GetModalResult() const { return m_nModalResult; }
  UINT GetTemplateId() const { return m_nIDTemplate; }

  virtual BOOL OnInitDialog();  // UpdateData(FALSE); TRUE
  virtual void OnOK();          // UpdateData(TRUE), then EndDialog(IDOK)
  virtual void OnCancel();      // EndDialog(IDCANCEL)

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  AfxWidgetKind GetWidgetKind() const override { return AfxWidgetKind::Dialog; }
  void OnWidgetCreated() override;
  BOOL CreateFromTemplate(CWnd* pParentWnd, bool child);

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
  INT_PTR m_nModalResult = -1;
  bool m_bEnded = false;

 private:
  std::vector<std::unique_ptr<CWnd>> m_controls;  // the controls' own window objects
  friend struct AfxDialogAccess;
};

inline constexpr DWORD PSP_USETITLE = 0x00000008;
inline constexpr DWORD PSH_NOAPPLYNOW = 0x00000080;
inline constexpr DWORD PSH_HASHELP = 0x00000200;
inline constexpr int PSBTN_OK = 3;
inline constexpr int PSBTN_APPLYNOW = 4;
inline constexpr int PSBTN_CANCEL = 5;

struct PROPSHEETPAGE {
  DWORD dwFlags = 0;
  const char* pszTitle = nullptr;  // with PSP_USETITLE: the tab title (the page keeps the text)
};
struct PROPSHEETHEADER {
  DWORD dwFlags = 0;
};

// One page of a property sheet: a child dialog, made when its tab is first shown.
class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);
  PROPSHEETPAGE m_psp;

  // The sheet's OK: the page's OnOK (apply); its Cancel: OnCancel (reset).
  // Both run only for pages whose window exists. The base versions do not
  // end anything: the sheet ends itself.
  void OnOK() override;
  void OnCancel() override;
  virtual BOOL OnKillActive();  // UpdateData(TRUE)
  virtual BOOL OnSetActive();
  std::string GetTabTitle() const;

 protected:
  AfxWidgetKind GetWidgetKind() const override { return AfxWidgetKind::Page; }
};

class CPropertySheet : public CWnd {
 public:
  explicit CPropertySheet(const std::string& pszCaption = {}, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
  ~CPropertySheet() override;

  void AddPage(CPropertyPage* pPage);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPage* GetPage(int nPage) const { return m_pages.at(static_cast<size_t>(nPage)); }
  CPropertyPage* GetActivePage() const;
  BOOL SetActivePage(int nPage);
  // What a click on that button does (PSBTN_OK, PSBTN_CANCEL, PSBTN_APPLYNOW).
  void PressButton(int nButton);
  // IDOK or IDCANCEL, through the modal runner (kind PropertySheet, pDialog = the sheet).
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  INT_PTR GetModalResult() const { return m_nModalResult; }

  PROPSHEETHEADER m_psh;

 protected:
  AfxWidgetKind GetWidgetKind() const override { return AfxWidgetKind::Dialog; }
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void EndSheet(INT_PTR result);
  void ShowPage(int nPage);
  std::string m_strCaption;
  CWnd* m_pParentWnd;
  UINT m_nStartPage;
  int m_nActive = -1;
  INT_PTR m_nModalResult = -1;
  bool m_bEnded = false;
  std::vector<CPropertyPage*> m_pages;
  friend struct AfxDialogAccess;
};
