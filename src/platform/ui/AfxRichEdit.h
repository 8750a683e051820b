// Stands in for the class library's rich edit control (its default
// character format as a CHARFORMATW) and its font dialog, which offers face,
// size, bold, italic, underline, strike-out and colour; Qt 6 QTextEdit,
// QFontDialog and QColorDialog behind them (no Qt type here).
#pragma once

#include "platform/ui/AfxDlgs.h"
#include "platform/ui/AfxGdi.h"
#include "platform/ui/CharFormat.h"

inline constexpr DWORD CFM_EFFECTS = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR | CFM_STRIKEOUT | CFM_PROTECTED;
inline constexpr DWORD CFM_ALL = CFM_EFFECTS | CFM_SIZE | CFM_FACE | CFM_OFFSET | CFM_CHARSET;

// Font dialog flags; the dialog always shows screen fonts and effects.
inline constexpr DWORD CF_SCREENFONTS = 0x00000001;
inline constexpr DWORD CF_EFFECTS = 0x00000100;

// The most characters (UTF-16 units) the user can put into a rich edit
// control, the platform's default limit; what is typed or pasted beyond it
// is cut off.
inline constexpr int kRichEditTextLimit = 32767;

// A rich edit control of a dialog (control kind RichEdit). Its text is the
// window text; the default character format is the font and colour of all
// of its text.
class CRichEditCtrl : public CWnd {
 public:
  // The format with every CFM_ALL field filled (cbSize 92, dwMask CFM_ALL);
  // CFE_AUTOCOLOR set while no colour was given. Charset and pitch are those
  // last set (DEFAULT_CHARSET, DEFAULT_PITCH at first).
  void GetDefaultCharFormat(CHARFORMATW& cf) const;
  // Applies the fields that dwMask names. FALSE without a window or when
  // cbSize is not 92.
  BOOL SetDefaultCharFormat(const CHARFORMATW& cf);
};

// The font dialog, built from a character format. Qt's font dialog has no
// colour choice: the dialog shows it with a colour button beside it, in one
// window. DoModal goes through the modal runner (kind FontDialog, the format
// in pCharFormat).
class CFontDialog {
 public:
  explicit CFontDialog(const CHARFORMATW& charformat, DWORD dwFlags = CF_SCREENFONTS, CDC* pdcPrinter = nullptr,
                       CWnd* pParentWnd = nullptr);
  virtual ~CFontDialog() = default;

  // UI thread. IDOK or IDCANCEL.
  virtual INT_PTR DoModal();
  // The chosen format. When the user changed nothing it is the format the
  // dialog was built from, byte for byte.
  void GetCharFormat(CHARFORMATW& cf) const { cf = m_cf; }

  CHARFORMATW m_cf;
  DWORD m_dwFlags;

 private:
  CWnd* m_pParent;
};
