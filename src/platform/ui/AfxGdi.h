// Stands in for the class library's off-screen drawing objects (CFont,
// CBitmap, CDC over a memory device context) and the LOGFONTW record; Qt 6
// QFont, QImage and QPainter behind them (no Qt type here).
#pragma once

#include <memory>
#include <string>

#include "platform/ui/AfxTypes.h"
#include "platform/ui/CharFormat.h"

inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE DEFAULT_CHARSET = 1;
inline constexpr BYTE GB2312_CHARSET = 134;
// bPitchAndFamily: pitch in the low two bits, family in the high nibble.
inline constexpr BYTE DEFAULT_PITCH = 0;
inline constexpr BYTE FIXED_PITCH = 1;
inline constexpr BYTE VARIABLE_PITCH = 2;
inline constexpr BYTE FF_ROMAN = 0x10;
inline constexpr BYTE FF_SWISS = 0x20;
inline constexpr BYTE FF_MODERN = 0x30;
inline constexpr BYTE FF_SCRIPT = 0x40;
inline constexpr BYTE FF_DECORATIVE = 0x50;

struct LOGFONTW {
  LONG lfHeight;  // < 0: character height in pixels; > 0: cell height; 0: the default
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];  // UTF-16, zero-terminated when shorter
};

class CSize : public SIZE {
 public:
  CSize() = default;
  CSize(LONG x, LONG y) : SIZE{x, y} {}
};

struct AfxGdiObject;
class CDC;

// Base of the drawing objects: holds one object, released by DeleteObject or
// the destructor.
class CGdiObject {
 public:
  CGdiObject();
  virtual ~CGdiObject();
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  BOOL DeleteObject();  // FALSE when nothing was held
  bool IsNull() const;

 protected:
  std::unique_ptr<AfxGdiObject> m_pObject;
  friend class CDC;
};

// A font made from a LOGFONTW. The face is looked up the way Qt matches
// fonts: a face the machine lacks falls back to a close installed one, and
// characters the face has no glyph for come from a font that has them.
// Heights are in pixels (96 dots per inch); drawing is not antialiased, so a
// pixel is either text or background, as with the platform's plain text
// output into a memory bitmap.
class CFont : public CGdiObject {
 public:
  BOOL CreateFontIndirect(const LOGFONTW* lpLogFont);
};

// A 32-bit colour bitmap. Creation refuses sizes of 0 or less and above
// 16384 on a side (FALSE, nothing held).
class CBitmap : public CGdiObject {
 public:
  BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
};

// A memory device context: a font and a bitmap selected into it, text and
// background colours, and drawing into the bitmap. UI thread only.
class CDC {
 public:
  CDC();
  ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // A memory context; pDC (a reference context) is not needed here.
  BOOL CreateCompatibleDC(CDC* pDC);
  BOOL DeleteDC();
  // The previously selected object of that kind (nullptr when none).
  CFont* SelectObject(CFont* pFont);
  CBitmap* SelectObject(CBitmap* pBitmap);
  COLORREF SetTextColor(COLORREF crColor);  // the previous colour
  COLORREF SetBkColor(COLORREF crColor);
  // Width and height of the text as one line in the selected font (the
  // system's default font when none is selected). Carriage returns and line
  // feeds are characters of the line, not breaks.
  CSize GetTextExtent(const CString& text) const;
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);
  // The text as one line, its top-left corner at (x, y), in the text colour
  // on an opaque background of the background colour.
  BOOL TextOut(int x, int y, const CString& text);
  // The pixel of the selected bitmap; CLR_INVALID outside it or without one.
  COLORREF GetPixel(int x, int y) const;

 private:
  struct State;
  std::unique_ptr<State> m_pState;
};

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;
