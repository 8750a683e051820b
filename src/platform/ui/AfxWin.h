// Stands in for the class library's application, command-target, window,
// frame, menu and status-bar classes and their message tables; Qt 6 Widgets
// does the work behind private implementation files (no Qt type here).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/AfxMessage.h"
#include "platform/ui/AfxRes.h"
#include "platform/ui/AfxTypes.h"

class CCmdTarget;
class CCmdUI;
class CMenu;
class CWnd;
class CWinApp;

// ---------------------------------------------------------------------------
// Message tables
//
// A class lists its handlers in a table; lookup runs in table order, the
// class's own table before its base class's, and the first matching entry
// wins. Commands reach the table through OnCmdMsg, window messages through
// WindowProc.

inline constexpr int CN_COMMAND = 0;
inline constexpr int CN_UPDATE_COMMAND_UI = -1;

enum class AfxSig { Message, Command, CommandRange, UpdateUI, UpdateUIRange };

struct AFX_MSGMAP_ENTRY {
  AfxSig sig;
  UINT nMessage;  // window message (Message entries); notification code (Command entries, 0 = a command or BN_CLICKED)
  UINT nID;       // first command id
  UINT nLastID;   // last command id (ranges)
  // Commands get the id as wParam; update handlers get the CCmdUI* as lParam.
  std::function<LRESULT(CCmdTarget*, WPARAM, LPARAM)> pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();  // nullptr for the root
  std::vector<AFX_MSGMAP_ENTRY> entries;
};

struct AFX_CMDHANDLERINFO {
  CCmdTarget* pTarget = nullptr;
};

namespace afx_map {

template <class T>
T* Cast(CCmdTarget* p) {
  return static_cast<T*>(p);
}
template <class T>
AFX_MSGMAP_ENTRY Create(int (T::*pfn)(LPCREATESTRUCT)) {
  return {AfxSig::Message, WM_CREATE, 0, 0, [pfn](CCmdTarget* p, WPARAM, LPARAM l) -> LRESULT {
            return (Cast<T>(p)->*pfn)(reinterpret_cast<LPCREATESTRUCT>(l));
          }};
}
template <class T>
AFX_MSGMAP_ENTRY Void(UINT msg, void (T::*pfn)()) {
  return {AfxSig::Message, msg, 0, 0, [pfn](CCmdTarget* p, WPARAM, LPARAM) -> LRESULT {
            (Cast<T>(p)->*pfn)();
            return 0;
          }};
}
template <class T>
AFX_MSGMAP_ENTRY Focus(UINT msg, void (T::*pfn)(CWnd*));
template <class T>
AFX_MSGMAP_ENTRY Size(void (T::*pfn)(UINT, int, int)) {
  return {AfxSig::Message, WM_SIZE, 0, 0, [pfn](CCmdTarget* p, WPARAM w, LPARAM l) -> LRESULT {
            (Cast<T>(p)->*pfn)(static_cast<UINT>(w), static_cast<short>(LOWORD(static_cast<std::uintptr_t>(l))),
                               static_cast<short>(HIWORD(static_cast<std::uintptr_t>(l))));
            return 0;
          }};
}
template <class T>
AFX_MSGMAP_ENTRY Timer(void (T::*pfn)(UINT_PTR)) {
  return {AfxSig::Message, WM_TIMER, 0, 0, [pfn](CCmdTarget* p, WPARAM w, LPARAM) -> LRESULT {
            (Cast<T>(p)->*pfn)(static_cast<UINT_PTR>(w));
            return 0;
          }};
}
template <class T>
AFX_MSGMAP_ENTRY DeviceChange(BOOL (T::*pfn)(UINT, DWORD_PTR)) {
  return {AfxSig::Message, WM_DEVICECHANGE, 0, 0, [pfn](CCmdTarget* p, WPARAM w, LPARAM l) -> LRESULT {
            return (Cast<T>(p)->*pfn)(static_cast<UINT>(w), static_cast<DWORD_PTR>(l));
          }};
}
template <class T>
AFX_MSGMAP_ENTRY InitMenuPopup(void (T::*pfn)(CMenu*, UINT, BOOL));
template <class T>
AFX_MSGMAP_ENTRY Message(UINT msg, LRESULT (T::*pfn)(WPARAM, LPARAM)) {
  return {AfxSig::Message, msg, 0, 0,
          [pfn](CCmdTarget* p, WPARAM w, LPARAM l) -> LRESULT { return (Cast<T>(p)->*pfn)(w, l); }};
}
template <class T>
AFX_MSGMAP_ENTRY Command(UINT id, void (T::*pfn)()) {
  return {AfxSig::Command, 0, id, id, [pfn](CCmdTarget* p, WPARAM, LPARAM) -> LRESULT {
            (Cast<T>(p)->*pfn)();
            return 0;
          }};
}
template <class T>
AFX_MSGMAP_ENTRY CommandRange(UINT first, UINT last, void (T::*pfn)(UINT)) {
  return {AfxSig::CommandRange, 0, first, last, [pfn](CCmdTarget* p, WPARAM w, LPARAM) -> LRESULT {
            (Cast<T>(p)->*pfn)(static_cast<UINT>(w));
            return 0;
          }};
}
template <class T>
AFX_MSGMAP_ENTRY UpdateUI(UINT id, void (T::*pfn)(CCmdUI*)) {
  return {AfxSig::UpdateUI, 0, id, id, [pfn](CCmdTarget* p, WPARAM, LPARAM l) -> LRESULT {
            (Cast<T>(p)->*pfn)(reinterpret_cast<CCmdUI*>(l));
            return 0;
          }};
}
template <class T>
AFX_MSGMAP_ENTRY UpdateUIRange(UINT first, UINT last, void (T::*pfn)(CCmdUI*)) {
  return {AfxSig::UpdateUIRange, 0, first, last, [pfn](CCmdTarget* p, WPARAM, LPARAM l) -> LRESULT {
            (Cast<T>(p)->*pfn)(reinterpret_cast<CCmdUI*>(l));
            return 0;
          }};
}

template <class T>
AFX_MSGMAP_ENTRY Notify(int code, UINT id, void (T::*pfn)()) {
  return {AfxSig::Command, static_cast<UINT>(code), id, id, [pfn](CCmdTarget* p, WPARAM, LPARAM) -> LRESULT {
            (Cast<T>(p)->*pfn)();
            return 0;
          }};
}
template <class T>
AFX_MSGMAP_ENTRY NotifyRange(int code, UINT first, UINT last, void (T::*pfn)(UINT)) {
  return {AfxSig::CommandRange, static_cast<UINT>(code), first, last,
          [pfn](CCmdTarget* p, WPARAM w, LPARAM) -> LRESULT {
            (Cast<T>(p)->*pfn)(static_cast<UINT>(w));
            return 0;
          }};
}
template <class T>
AFX_MSGMAP_ENTRY Scroll(UINT msg, void (T::*pfn)(UINT, UINT, CWnd*));

}  // namespace afx_map

#define DECLARE_MESSAGE_MAP()                      \
 protected:                                        \
  static const AFX_MSGMAP* GetThisMessageMap();    \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }     \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                     \
    using ThisClass [[maybe_unused]] = theClass;                                        \
    static const AFX_MSGMAP messageMap{&baseClass::GetThisMessageMap, {
#define END_MESSAGE_MAP() \
  }                       \
  }                       \
  ;                       \
  return &messageMap;     \
  }

#define ON_WM_CREATE() afx_map::Create(&ThisClass::OnCreate),
#define ON_WM_CLOSE() afx_map::Void(WM_CLOSE, &ThisClass::OnClose),
#define ON_WM_DESTROY() afx_map::Void(WM_DESTROY, &ThisClass::OnDestroy),
#define ON_WM_PAINT() afx_map::Void(WM_PAINT, &ThisClass::OnPaint),
#define ON_WM_SETFOCUS() afx_map::Focus(WM_SETFOCUS, &ThisClass::OnSetFocus),
#define ON_WM_SIZE() afx_map::Size(&ThisClass::OnSize),
#define ON_WM_TIMER() afx_map::Timer(&ThisClass::OnTimer),
#define ON_WM_DEVICECHANGE() afx_map::DeviceChange(&ThisClass::OnDeviceChange),
#define ON_WM_INITMENUPOPUP() afx_map::InitMenuPopup(&ThisClass::OnInitMenuPopup),
#define ON_MESSAGE(msg, fn) afx_map::Message(msg, fn),
#define ON_COMMAND(id, fn) afx_map::Command(id, fn),
#define ON_COMMAND_RANGE(first, last, fn) afx_map::CommandRange(first, last, fn),
#define ON_UPDATE_COMMAND_UI(id, fn) afx_map::UpdateUI(id, fn),
#define ON_UPDATE_COMMAND_UI_RANGE(first, last, fn) afx_map::UpdateUIRange(first, last, fn),
#define ON_BN_CLICKED(id, fn) afx_map::Notify(BN_CLICKED, id, fn),
#define ON_CBN_SELCHANGE(id, fn) afx_map::Notify(CBN_SELCHANGE, id, fn),
#define ON_CONTROL_RANGE(code, first, last, fn) afx_map::NotifyRange(code, first, last, fn),
#define ON_WM_HSCROLL() afx_map::Scroll(WM_HSCROLL, &ThisClass::OnHScroll),
#define ON_WM_VSCROLL() afx_map::Scroll(WM_VSCROLL, &ThisClass::OnVScroll),

// ---------------------------------------------------------------------------

class CCmdTarget {
 public:
  CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;
  virtual ~CCmdTarget() = default;

  // UI thread. Offers command `nID` to this object's table: nCode CN_COMMAND
  // runs the handler (or, with pHandlerInfo, only reports that one exists);
  // CN_UPDATE_COMMAND_UI runs the update handler with pExtra as CCmdUI*.
  // TRUE when an entry took it.
  virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
  friend class CWnd;
};

// The state of one menu item or other command source, handed to update handlers.
class CCmdUI {
 public:
  virtual ~CCmdUI() = default;
  UINT m_nID = 0;
  UINT m_nIndex = 0;
  UINT m_nIndexMax = 0;
  CMenu* m_pMenu = nullptr;
  CWnd* m_pOther = nullptr;
  BOOL m_bEnableChanged = FALSE;

  virtual void Enable(BOOL bOn = TRUE);
  virtual void SetCheck(int nCheck = 1);
  virtual void SetText(const std::string& text);
  // Runs the update handler of m_nID on pTarget; with bDisableIfNoHndler an
  // item whose update handler does not decide is enabled exactly when a
  // command handler exists. TRUE when an update handler ran.
  BOOL DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler);
};

// ---------------------------------------------------------------------------

// A menu bar or drop-down. FromHandle gives the wrapper every handle owns;
// a CMenu made by the program owns its handle and destroys it.
class CMenu {
 public:
  HMENU m_hMenu = nullptr;

  CMenu() = default;
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;
  virtual ~CMenu();

  static CMenu* FromHandle(HMENU hMenu);
  HMENU GetSafeHmenu() const { return m_hMenu; }
  operator HMENU() const { return m_hMenu; }

  BOOL Attach(HMENU hMenu);
  HMENU Detach();
  BOOL LoadMenu(UINT nIDResource);
  BOOL CreateMenu();
  BOOL CreatePopupMenu();
  BOOL DestroyMenu();

  CMenu* GetSubMenu(int nPos) const;  // nullptr when the entry is not a drop-down
  int GetMenuItemCount() const;       // -1 for no menu
  UINT GetMenuItemID(int nPos) const;  // 0 separator, (UINT)-1 drop-down or none
  int GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const;
  UINT GetMenuState(UINT nID, UINT nFlags) const;  // MF_CHECKED/MF_GRAYED/MF_POPUP/MF_SEPARATOR bits, (UINT)-1 when none

  // By position (MF_BYPOSITION) or by command id, searching drop-downs too.
  // Changing a drop-down entry without MF_POPUP keeps its drop-down.
  BOOL ModifyMenuW(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, const std::string& lpszNewItem = {});
  BOOL DeleteMenu(UINT nPosition, UINT nFlags);  // a drop-down goes with its entry
  BOOL RemoveMenu(UINT nPosition, UINT nFlags);  // a drop-down survives; its handle stays valid
  BOOL AppendMenuW(UINT nFlags, UINT_PTR nIDNewItem = 0, const std::string& lpszNewItem = {});
  UINT CheckMenuItem(UINT nIDCheckItem, UINT nCheck);     // previous MF_CHECKED state, (UINT)-1 when none
  UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);  // previous MF_GRAYED state, (UINT)-1 when none

 private:
  bool m_bOwns = false;
  friend struct HMENU__;
};

// ---------------------------------------------------------------------------

enum class AfxWidgetKind { Child, Frame, StatusBar, Dialog, Page };

struct CWndState;  // private to the implementation

// A window. m_hWnd is set from creation to destruction.
class CWnd : public CCmdTarget {
 public:
  HWND m_hWnd = nullptr;

  CWnd();
  ~CWnd() override;

  static CWnd* FromHandle(HWND hWnd);  // nullptr when the handle is not a live window
  HWND GetSafeHwnd() const { return m_hWnd; }

  virtual BOOL Create(const std::string& lpszClassName, const std::string& lpszWindowName, DWORD dwStyle,
                      const RECT& rect, CWnd* pParentWnd, UINT nID, void* pContext = nullptr);
  BOOL CreateEx(DWORD dwExStyle, const std::string& lpszClassName, const std::string& lpszWindowName,
                DWORD dwStyle, int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                void* lpParam = nullptr);
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  virtual BOOL DestroyWindow();

  // Message dispatch: WM_COMMAND through OnCommand, the rest through the table.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Default();  // the default processing of the message being handled

  // UI thread; runs the handler at once.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Any thread; handled later on the UI thread. FALSE when the window is gone.
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Timer `nIDEvent` posts WM_TIMER every nElapse ms; a second SetTimer with
  // the same id restarts it. Callbacks are not supported (nullptr only).
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer);
  BOOL KillTimer(UINT_PTR nIDEvent);

  BOOL ShowWindow(int nCmdShow);
  void UpdateWindow();
  BOOL IsWindowVisible() const;
  BOOL IsZoomed() const;  // maximised
  void SetWindowText(const std::string& text);
  void GetWindowText(CString& text) const;
  void GetClientRect(LPRECT rect) const;
  void GetWindowRect(LPRECT rect) const;
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
  // Position, size and z-order in one call (SWP_ flags). A top-level
  // window's size is its outer size, as GetWindowRect reports it;
  // pWndInsertAfter is one of the markers below (or null with SWP_NOZORDER).
  BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
  // A child over its parent's client area; a top-level window over the
  // available area of its screen (or over pAlternateOwner).
  void CenterWindow(CWnd* pAlternateOwner = nullptr);
  // Insert-after markers for SetWindowPos.
  static const CWnd wndTop;
  static const CWnd wndTopMost;
  static const CWnd wndNoTopMost;
  CWnd* SetFocus();
  static CWnd* GetFocus();
  BOOL EnableWindow(BOOL bEnable = TRUE);
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
  CWnd* GetParent() const;
  CWnd* GetDlgItem(int nID) const;
  CMenu* GetMenu() const;
  BOOL SetMenu(CMenu* pMenu);
  // Takes over a window made elsewhere (a dialog's control): the handle then
  // names this object. Detach gives it back to its former owner object.
  BOOL Attach(HWND hWnd);
  HWND Detach();

 protected:
  // Default handlers of the window messages; a class routes a message to its
  // own handler with an entry and calls these for the default processing.
  int OnCreate(LPCREATESTRUCT lpCreateStruct);
  void OnClose();
  void OnDestroy();
  void OnPaint();
  void OnSetFocus(CWnd* pOldWnd);
  void OnSize(UINT nType, int cx, int cy);
  void OnTimer(UINT_PTR nIDEvent);
  void OnHScroll(UINT nSBCode, UINT nPos, CWnd* pScrollBar);
  void OnVScroll(UINT nSBCode, UINT nPos, CWnd* pScrollBar);
  void OnNcDestroy();
  // Last call for a destroyed window; the object may delete itself here.
  virtual void PostNcDestroy();
  virtual AfxWidgetKind GetWidgetKind() const { return AfxWidgetKind::Child; }
  // The window's widget came into being (before WM_CREATE).
  virtual void OnWidgetCreated() {}

  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;

  // Destroys the window; from a destructor without messages or PostNcDestroy.
  BOOL DestroyImpl(bool bFromDestructor);

 private:
  std::unique_ptr<CWndState> m_pState;
  friend struct CWndState;
  friend class CFrameWnd;
  friend class CStatusBar;
  friend class CWinApp;
  friend struct AfxWndAccess;
};

// A trackbar's scroll messages name the control as the scroll-bar window.
using CScrollBar = CWnd;

// Painting scope of an OnPaint handler. The window system paints through the
// widget's paint event, so beginning and ending the paint is implicit.
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) {}
  CWnd* m_pWnd;
};

// ---------------------------------------------------------------------------

// A top-level window with a menu bar, accelerators, a view and control bars.
// A child created with id AFX_IDW_PANE_FIRST becomes the client area; a
// status bar is laid out along the bottom.
class CFrameWnd : public CWnd {
 public:
  CFrameWnd();
  ~CFrameWnd() override;

  // Creates the frame from resource nIDResource: its menu, its accelerator
  // table and, from the string of the same id, its first caption. FALSE when
  // PreCreateWindow or OnCreate fails; the frame object is then deleted
  // (PostNcDestroy) and is no longer the application's main window.
  virtual BOOL LoadFrame(UINT nIDResource, DWORD dwDefaultStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                         CWnd* pParentWnd = nullptr, void* pContext = nullptr);
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;
  // Routing: the frame's table, then the application's.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  virtual void RecalcLayout(BOOL bNotify = TRUE);

  BOOL m_bAutoMenuEnable = TRUE;  // items without any handler are greyed when their drop-down opens

 protected:
  int OnCreate(LPCREATESTRUCT lpCreateStruct);
  void OnClose();
  void OnSize(UINT nType, int cx, int cy);
  void OnSetFocus(CWnd* pOldWnd);
  void OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu);
  void PostNcDestroy() override;  // deletes the frame object
  AfxWidgetKind GetWidgetKind() const override { return AfxWidgetKind::Frame; }
  void OnWidgetCreated() override;

  HACCEL m_hAccelTable = nullptr;
  UINT m_nIDResource = 0;

  DECLARE_MESSAGE_MAP()
};

namespace afx_map {
template <class T>
AFX_MSGMAP_ENTRY InitMenuPopup(void (T::*pfn)(CMenu*, UINT, BOOL)) {
  return {AfxSig::Message, WM_INITMENUPOPUP, 0, 0, [pfn](CCmdTarget* p, WPARAM w, LPARAM l) -> LRESULT {
            (Cast<T>(p)->*pfn)(CMenu::FromHandle(reinterpret_cast<HMENU>(w)),
                               LOWORD(static_cast<std::uintptr_t>(l)), HIWORD(static_cast<std::uintptr_t>(l)));
            return 0;
          }};
}
template <class T>
AFX_MSGMAP_ENTRY Focus(UINT msg, void (T::*pfn)(CWnd*)) {
  return {AfxSig::Message, msg, 0, 0, [pfn](CCmdTarget* p, WPARAM w, LPARAM) -> LRESULT {
            (Cast<T>(p)->*pfn)(CWnd::FromHandle(reinterpret_cast<HWND>(w)));
            return 0;
          }};
}
// A trackbar's scroll message: code and position in wParam, the control in lParam.
template <class T>
AFX_MSGMAP_ENTRY Scroll(UINT msg, void (T::*pfn)(UINT, UINT, CWnd*)) {
  return {AfxSig::Message, msg, 0, 0, [pfn](CCmdTarget* p, WPARAM w, LPARAM l) -> LRESULT {
            (Cast<T>(p)->*pfn)(LOWORD(w), HIWORD(w), CWnd::FromHandle(reinterpret_cast<HWND>(l)));
            return 0;
          }};
}
}  // namespace afx_map

// ---------------------------------------------------------------------------

// The status bar: a row of panes, each sized to the text of its indicator's
// string resource. A window narrower than its panes narrows them; a text
// longer than its pane shows its first whole words and an ellipsis, with the
// whole text as the pane's tooltip.
class CStatusBar : public CWnd {
 public:
  CStatusBar();
  ~CStatusBar() override;

  using CWnd::Create;
  virtual BOOL Create(CWnd* pParentWnd, DWORD dwStyle = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
                      UINT nID = AFX_IDW_STATUS_BAR);
  // One pane per id; a pane's width is measured from the string of its id
  // (ID_SEPARATOR: a stretching pane), and the pane shows that string.
  BOOL SetIndicators(const UINT* lpIDArray, int nIDCount);
  // bUpdate repaints the pane before the call returns.
  BOOL SetPaneText(int nIndex, const std::string& lpszNewText, BOOL bUpdate = TRUE);
  CString GetPaneText(int nIndex) const;  // the whole text, however much is shown
  int GetCount() const;
  UINT GetItemID(int nIndex) const;
  int GetPaneWidth(int nIndex) const;  // pixels

 protected:
  AfxWidgetKind GetWidgetKind() const override { return AfxWidgetKind::StatusBar; }
  void OnWidgetCreated() override;

 private:
  struct Pane;
  std::vector<UINT> m_ids;
};

// ---------------------------------------------------------------------------

class CWinThread : public CCmdTarget {
 public:
  CWnd* m_pMainWnd = nullptr;
  virtual BOOL InitInstance();
  virtual int ExitInstance();
  virtual int Run();
  virtual CWnd* GetMainWnd() { return m_pMainWnd; }
};

// The application. Its one object is created statically; AfxWinMain starts
// the window system and runs InitInstance, the message loop and ExitInstance.
class CWinApp : public CWinThread {
 public:
  explicit CWinApp(const char* lpszAppName = nullptr);
  ~CWinApp() override;

  BOOL InitInstance() override;
  // Result: the process exit code (the code the message loop ended with).
  int ExitInstance() override;
  // Runs the message loop until the main window is destroyed, then ExitInstance.
  int Run() override;
  // The program keeps no profile values; the key is only remembered.
  void SetRegistryKey(const std::string& lpszRegistryKey);
  HICON LoadIcon(UINT nIDResource) const { return LoadIconW(nullptr, nIDResource); }

  std::string m_pszAppName;
  std::string m_pszRegistryKey;

 protected:
  // ID_APP_EXIT: sends WM_CLOSE to the main window.
  void OnAppExit();
  int m_nExitCode = 0;

  DECLARE_MESSAGE_MAP()
};

CWinApp* AfxGetApp();
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();

// The program's entry: makes the window system (a QApplication over argc and
// argv), installs its hooks, then InitInstance; Run when it returns TRUE, or
// ExitInstance at once when it returns FALSE. Returns the exit code.
int AfxWinMain(int argc, char** argv);

// Installs the window-system hooks of WinMsg.h (post, send, video surfaces)
// and the font substitutions; needs a QApplication. Idempotent. AfxWinMain
// calls it; tests that make their own QApplication call it too.
void AfxInitWindowSystem();

// Qt's own texts (the standard dialogs' captions and buttons, the message
// boxes' buttons) in the language of a language id, from the Qt translations
// the system has; English, or a language Qt has no translation for, leaves
// them untranslated. Replaces the previous choice. AfxWinMain calls it with
// the system's language; the program calls it again once its language
// service has settled on one. Returns whether a translation was loaded.
bool AfxSetQtLanguage(WORD langId);

// Registers a window class (class styles, cursor, background brush, icon)
// and returns its name for CREATESTRUCT::lpszClass. A null brush means the
// window paints no background of its own.
std::string AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                                HICON hIcon = nullptr);
// The brush of a system colour, as (HBRUSH)(COLOR_x + 1) would give it.
HBRUSH AfxSysColorBrush(int nColorIndex);

// The screen a window is on, and that screen's work area (the desktop less
// its panels). MONITOR_DEFAULTTONEAREST: a window off every screen gets the
// nearest; the other flags are taken as it. Null for a gone window.
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTOPRIMARY = 1, MONITOR_DEFAULTTONEAREST = 2;
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags);
BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO* lpmi);
// A top-level window's outer rectangle with the window manager's
// decorations (rcWindow; GetWindowRect gives the window without them) and
// its widget's (rcClient), in screen coordinates; the two agree until it was
// first shown.
struct WINDOWINFO {
  DWORD cbSize;
  RECT rcWindow;
  RECT rcClient;
};
BOOL GetWindowInfo(HWND hwnd, WINDOWINFO* pwi);

// Common controls and the rich edit control are Qt widgets that need no
// registration; these report success.
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
inline constexpr DWORD ICC_WIN95_CLASSES = 0xFF;
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
BOOL AfxInitRichEdit2();
