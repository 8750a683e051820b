// Stands in for the window-system types, message numbers and style bits the
// class library's users write against; plain C++ (Qt stays in the .cpp files).
#pragma once

#include <cstdint>
#include <string>

#include "platform/winsys/WinMsg.h"
#include "platform/com/WinTypes.h"

using CString = std::string;  // texts are UTF-8
using INT_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;

// Declared only, so each handle is a pointer to its own struct type and the compiler rejects an
// HICON where an HMENU is wanted. HMENU__ is defined in AfxImpl_p.h, which keeps Qt out of this
// header.
struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;
struct HACCEL__;
using HACCEL = HACCEL__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
using HINSTANCE = void*;

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// Takes bits 16 to 31 and drops everything above them, which matters where a pointer-sized value
// has 64 bits: 0x00030005 gives 3.
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// Packs two 16-bit halves. Masking after the cast to DWORD keeps a negative low half from spilling
// into the high one: (-2, 3) gives 0x0003FFFE. Only the low 16 bits of each argument survive, and
// a reader that wants the sign back must cast the half to short, as afx_map::Size does.
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>((static_cast<DWORD>(lo) & 0xFFFF) | ((static_cast<DWORD>(hi) & 0xFFFF) << 16));
}
// Goes through DWORD so that a high half of 0x8000 or more cannot sign-extend into the upper bits
// of a wider WPARAM. Command 5 with CBN_SELCHANGE gives 0x00010005.
constexpr WPARAM MAKEWPARAM(int lo, int hi) { return static_cast<WPARAM>(static_cast<DWORD>(MAKELPARAM(lo, hi))); }

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};

// RECT comes from platform/com/WinTypes.h (the media layer's format records use it too).

using LPRECT = RECT*;
using LPCRECT = const RECT*;

// Adds no data to RECT, so its address can be passed as LPRECT or LPCRECT. Right and bottom lie
// just outside the area: (10, 20, 110, 70) is 100 wide and 50 high.
class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  // Swapped edges give a negative width or height and count as empty too.
  bool IsRectEmpty() const { return Width() <= 0 || Height() <= 0; }
};

// Its fields are all zero, the same as a default CRect, so the values alone do not tell the two
// apart. Being an inline variable, it has one address throughout the program.
inline const RECT rectDefault{};  // "let the window system choose"

// Window creation record, adjusted by PreCreateWindow before the window exists.
struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  // Height comes before width and y before x, so a positional initialiser in the usual x, y order
  // would fill the wrong fields. Set these by name.
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  std::string lpszName;   // caption
  std::string lpszClass;  // window class from AfxRegisterWndClass; empty = the library's default
  DWORD dwExStyle = 0;
};
using LPCREATESTRUCT = CREATESTRUCT*;

// The smallest int, -2147483648. Test for it before doing arithmetic on a coordinate, since adding
// an offset destroys the marker.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Window styles (the subset the program sets or tests).
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
// Equals WS_BORDER | WS_DLGFRAME, so test it with (style & WS_CAPTION) == WS_CAPTION. A plain
// non-zero test also succeeds for a window with only a border, such as one made with
// AFX_WS_DEFAULT_VIEW.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
// WS_CHILD, WS_VISIBLE, WS_CLIPCHILDREN and WS_CLIPSIBLINGS come from platform/winsys/WinMsg.h.
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
// Has the same value as CBRS_ALIGN_BOTTOM, so the bit can be read only when it is known whether
// the window is a frame or a control bar.
inline constexpr DWORD FWS_ADDTOTITLE = 0x00008000;  // class-library flag: caption follows the document
inline constexpr DWORD AFX_WS_DEFAULT_VIEW = WS_CHILD | WS_VISIBLE | WS_BORDER;

// Control-bar styles.
inline constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
inline constexpr DWORD CBRS_BORDER_TOP = 0x0200;
inline constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP;

// Window-class styles, cursors, system colours.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_BTNFACE = 15;
inline const char* const IDC_ARROW = "IDC_ARROW";

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
// wParam holds a SIZE_ type; lParam holds the width in its low word and the height in its high
// word. 1280 by 720 travels as 0x02D00500. afx_map::Size reads both as signed 16-bit values, so
// 32767 is the largest size that arrives intact.
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCDESTROY = 0x0082;
// The low word of wParam is the command id and the high word the notification code. A bare id, as
// AfxDialogWidget sends for IDOK and IDCANCEL, therefore has code 0, the same as BN_CLICKED.
inline constexpr UINT WM_COMMAND = 0x0111;
// afx_map::Scroll hands on the position from the high word of wParam as an unsigned 16-bit value,
// so -1 would arrive as 65535. TBM_GETPOS is the way to ask for a position outside 0 to 65535.
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;

// WM_SETTINGCHANGE: the caption's and borders' sizes changed.
inline constexpr UINT SPI_SETNONCLIENTMETRICS = 0x002A;

// WM_SIZE types.
inline constexpr UINT SIZE_RESTORED = 0;
inline constexpr UINT SIZE_MINIMIZED = 1;
inline constexpr UINT SIZE_MAXIMIZED = 2;

// CWnd::SetWindowPos flags.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;

// WM_SETICON kinds.
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// ShowWindow.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;

// Menu flags.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_STRING = 0x0000;
// Zero, like MF_STRING and MF_UNCHECKED, so it cannot be tested with &; an item is enabled when
// MF_GRAYED and MF_DISABLED are absent.
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

// Ids the framework defines.
inline constexpr UINT ID_SEPARATOR = 0;
inline constexpr UINT ID_APP_EXIT = 0xE141;  // 57665
inline constexpr UINT ID_EDIT_COPY = 0xE122;
inline constexpr UINT ID_EDIT_CUT = 0xE123;
inline constexpr UINT ID_EDIT_PASTE = 0xE125;
inline constexpr UINT ID_EDIT_UNDO = 0xE12B;
inline constexpr UINT ID_NEXT_PANE = 0xE150;
inline constexpr UINT ID_PREV_PANE = 0xE151;
inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
inline constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
// AfxMessageBox loads its caption through the literal 0xE000, so the two values must stay equal.
inline constexpr UINT AFX_IDS_APP_TITLE = 0xE000;     // 57344
inline constexpr UINT AFX_IDS_IDLEMESSAGE = 0xE001;  // 57345

// Dialogs and controls.
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT IDC_STATIC = 0xFFFF;
// Same bit as WS_MAXIMIZEBOX, and WS_GROUP below equals WS_MINIMIZEBOX: the meaning depends on
// whether the window is a control or a top-level window.
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
// The control styles from here on reuse bits between control kinds: SS_RIGHT equals TBS_VERT, and
// CBS_SORT equals TBS_TOOLTIPS. Check the kind of control before testing one.
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_BOTH = 0x0008;
inline constexpr DWORD TBS_NOTICKS = 0x0010;
inline constexpr DWORD TBS_TOOLTIPS = 0x0100;
// Notification codes (HIWORD of WM_COMMAND's wParam).
inline constexpr int BN_CLICKED = 0;
inline constexpr int CBN_SELCHANGE = 1;
// Button, combo box and trackbar messages.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
// Negative, so compare the LRESULT itself before converting it to an unsigned index or length.
inline constexpr LRESULT CB_ERR = -1;
// Counted from WM_USER, the start of the range for private messages, so these numbers mean a
// trackbar request only when sent to a trackbar.
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
inline constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;
inline constexpr UINT TBM_GETPAGESIZE = WM_USER + 22;
inline constexpr UINT TBM_SETLINESIZE = WM_USER + 23;
inline constexpr UINT TBM_GETLINESIZE = WM_USER + 24;
inline constexpr UINT TBM_SETBUDDY = WM_USER + 32;
inline constexpr UINT TBM_GETBUDDY = WM_USER + 33;
// Trackbar scroll codes (LOWORD of WM_HSCROLL/WM_VSCROLL's wParam).
inline constexpr UINT TB_LINEUP = 0;
inline constexpr UINT TB_LINEDOWN = 1;
inline constexpr UINT TB_PAGEUP = 2;
inline constexpr UINT TB_PAGEDOWN = 3;
inline constexpr UINT TB_THUMBPOSITION = 4;
inline constexpr UINT TB_THUMBTRACK = 5;
inline constexpr UINT TB_TOP = 6;
inline constexpr UINT TB_BOTTOM = 7;
inline constexpr UINT TB_ENDTRACK = 8;

// Accelerator records.
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;
inline constexpr WORD VK_BACK = 0x08;
inline constexpr WORD VK_INSERT = 0x2D;
inline constexpr WORD VK_DELETE = 0x2E;
inline constexpr WORD VK_F6 = 0x75;

// Ctrl+C as a copy command is {FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY}, with fVirt 0x09. The
// fields have no default values, so a plain local ACCEL starts out indeterminate.
struct ACCEL {
  BYTE fVirt;  // FVIRTKEY | FSHIFT | FCONTROL | FALT
  WORD key;    // a virtual-key code; letters and digits are their upper-case ASCII codes
  // Only 16 bits wide, while command ids are UINT elsewhere: an id above 0xFFFF would be cut off.
  WORD cmd;
};

// Resource ids as the resource functions take them.
inline constexpr UINT MAKEINTRESOURCE(UINT id) { return id; }
