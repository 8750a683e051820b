// Stands in for the class library's command targets and windows; Qt 6
// Widgets: each window is a widget whose events become window messages.
#include <QApplication>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/ui/AfxImpl_p.h"

// ---------------------------------------------------------------------------
// Handle registry. Handles are numbers that are never reused, so a handle of
// a destroyed window can never reach a newer one.

namespace {

// The QPointer turns null by itself when Qt deletes the widget. `wnd` is a plain pointer, so a
// window must leave the registry before its object goes away; DestroyImpl and Detach see to that.
struct Registered {
  CWnd* wnd;
  QPointer<QWidget> widget;
};

std::mutex g_registryMutex;
// The map is a local static, built on first use, so it does not depend on the order in which
// globals are initialised. Access it only with g_registryMutex held.
std::unordered_map<HWND, Registered>& Registry() {
  static std::unordered_map<HWND, Registered> r;
  return r;
}
// Handles run 0x10000, 0x10010, 0x10020 and so on. They start above zero so that none equals the
// null handle, and the atomic counter lets a number be taken before the registry lock.
std::atomic<std::uintptr_t> g_nextHandle{0x10000};

}  // namespace

QEvent::Type AfxPostedMessageEvent::EventType() {
  // Qt hands out a new number on each registration, so the static keeps one for the whole run;
  // posting and Translate must compare the same value.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

namespace afx_impl {

HWND RegisterWindow(CWnd* wnd, QWidget* widget) {
  auto hwnd = reinterpret_cast<HWND>(g_nextHandle.fetch_add(16));
  std::lock_guard lock(g_registryMutex);
  Registry()[hwnd] = {wnd, widget};
  return hwnd;
}

void UnregisterWindow(HWND hwnd) {
  std::lock_guard lock(g_registryMutex);
  Registry().erase(hwnd);
}

// Only the window object changes; handle and widget stay paired, so a handle held elsewhere now
// leads to the new object. An unknown handle is ignored.
void ReplaceWindow(HWND hwnd, CWnd* wnd) {
  std::lock_guard lock(g_registryMutex);
  auto it = Registry().find(hwnd);
  if (it != Registry().end()) it->second.wnd = wnd;
}

// Binds a widget that already exists to a window object, without the steps of CreateEx: no
// PreCreateWindow and no WM_CREATE. The window is entered among the parent's children, so
// destroying the parent destroys it too.
void AdoptWidget(CWnd* wnd, QWidget* widget, UINT id, DWORD style, CWnd* parent) {
  CWndState& st = AfxWndAccess::State(wnd);
  st.widget = widget;
  st.id = id;
  st.style = style | WS_CHILD;
  st.parent = parent;
  wnd->m_hWnd = RegisterWindow(wnd, widget);
  if (parent != nullptr) AfxWndAccess::State(parent).children.push_back(wnd);
}

CWnd* LookupWindow(HWND hwnd) {
  // The lock covers the lookup only. The caller must make sure that the window lives for as long
  // as it uses the returned pointer.
  std::lock_guard lock(g_registryMutex);
  auto it = Registry().find(hwnd);
  return it == Registry().end() ? nullptr : it->second.wnd;
}

// Any thread. The widget cannot go away while the registry lock is held,
// because a window leaves the registry before its widget is deleted.
BOOL PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(g_registryMutex);
  auto it = Registry().find(hwnd);
  if (it == Registry().end() || it->second.widget.isNull()) return FALSE;
  auto* event = new AfxPostedMessageEvent(msg, wParam, lParam);
  // This has to come before the post: once posted, the event belongs to Qt, and the UI thread may
  // handle and delete it at once.
  QUOR_HANDOFF_RELEASE(event);
  QCoreApplication::postEvent(it->second.widget.data(), event);
  return TRUE;
}

QWidget* WidgetOf(HWND hwnd) {
  std::lock_guard lock(g_registryMutex);
  auto it = Registry().find(hwnd);
  return it == Registry().end() ? nullptr : it->second.widget.data();
}

}  // namespace afx_impl

// ---------------------------------------------------------------------------
// Command targets

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The null base pointer ends the walk through the message maps.
  static const AFX_MSGMAP map{nullptr, {}};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the maps from the most derived class to the base, and the first matching entry wins.
// With pHandlerInfo the call only asks whether a handler exists: it names the target and runs
// nothing.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
       map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY& e : map->entries) {
      // Both ends belong to the range: for 100 to 109, the IDs 100 and 109 match.
      const bool inRange = nID >= e.nID && nID <= e.nLastID;
      // Commands and control notifications: the entry's code must match
      // (CN_COMMAND and BN_CLICKED are both 0).
      if (nCode >= 0 && e.nMessage == static_cast<UINT>(nCode) &&
          ((e.sig == AfxSig::Command && e.nID == nID) || (e.sig == AfxSig::CommandRange && inRange))) {
        if (pHandlerInfo != nullptr) {
          pHandlerInfo->pTarget = this;
          return TRUE;
        }
        e.pfn(this, nID, 0);
        return TRUE;
      }
      if (nCode == CN_UPDATE_COMMAND_UI && ((e.sig == AfxSig::UpdateUI && e.nID == nID) ||
                                            (e.sig == AfxSig::UpdateUIRange && inRange))) {
        if (pHandlerInfo != nullptr) {
          pHandlerInfo->pTarget = this;
          return TRUE;
        }
        // The update handler receives the CCmdUI object as its LPARAM and answers by calling
        // Enable, SetCheck or SetText on it.
        e.pfn(this, nID, reinterpret_cast<LPARAM>(pExtra));
        return TRUE;
      }
    }
  }
  return FALSE;
}

void CCmdUI::Enable(BOOL bOn) {
  if (m_pMenu != nullptr) {
    // m_nIndex is a position in the menu and not a command ID, hence MF_BYPOSITION here and in the
    // methods below.
    m_pMenu->EnableMenuItem(m_nIndex, MF_BYPOSITION | (bOn ? MF_ENABLED : (MF_DISABLED | MF_GRAYED)));
  } else if (m_pOther != nullptr) {
    m_pOther->EnableWindow(bOn);
  }
  // Set even when there is neither a menu nor a control, because DoUpdate reads it as the sign
  // that a handler has decided the state.
  m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int nCheck) {
  if (m_pMenu != nullptr) m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | (nCheck != 0 ? MF_CHECKED : MF_UNCHECKED));
}

void CCmdUI::SetText(const std::string& text) {
  if (m_pMenu != nullptr) {
    // ModifyMenuW sets the ID together with the text, so the current ID is read first and passed
    // back.
    const UINT id = m_pMenu->GetMenuItemID(static_cast<int>(m_nIndex));
    m_pMenu->ModifyMenuW(m_nIndex, MF_BYPOSITION | MF_STRING, id, text);
  } else if (m_pOther != nullptr) {
    m_pOther->SetWindowText(text);
  }
}

// Runs the update handler. If that did not call Enable, the item is enabled only when a command
// handler exists, so a handler that merely sets a check mark still leaves an item without a
// command greyed.
BOOL CCmdUI::DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler) {
  m_bEnableChanged = FALSE;
  const BOOL bResult = pTarget->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
  if (bDisableIfNoHndler && !m_bEnableChanged) {
    AFX_CMDHANDLERINFO info;
    // Passing `info` makes OnCmdMsg look for the command's handler without running it.
    Enable(pTarget->OnCmdMsg(m_nID, CN_COMMAND, this, &info));
  }
  return bResult;
}

namespace {

// Asks the update handler whether a command may run now.
class CTestCmdUI : public CCmdUI {
 public:
  // Starts enabled, so a command without an update handler is allowed to run.
  BOOL m_bEnabled = TRUE;
  void Enable(BOOL bOn) override {
    m_bEnabled = bOn;
    m_bEnableChanged = TRUE;
  }
  // Check marks and texts are dropped, because asking for the state must not alter a menu or
  // control.
  void SetCheck(int) override {}
  void SetText(const std::string&) override {}
};

}  // namespace

// ---------------------------------------------------------------------------
// Windows

CWnd::CWnd() : m_pState(std::make_unique<CWndState>()) { m_pState->self = this; }

// The flag is cleared first: a WindowProc call further up the stack shares it and so learns that
// this object is gone.
CWnd::~CWnd() {
  *m_pState->alive = false;
  if (m_hWnd != nullptr) DestroyImpl(true);
}

CWnd* CWnd::FromHandle(HWND hWnd) { return hWnd == nullptr ? nullptr : afx_impl::LookupWindow(hWnd); }

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  static const AFX_MSGMAP map{&CCmdTarget::GetThisMessageMap, {}};
  return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

BOOL CWnd::Create(const std::string& lpszClassName, const std::string& lpszWindowName, DWORD dwStyle,
                  const RECT& rect, CWnd* pParentWnd, UINT nID, void*) {
  // The corners become a size (left 10 and right 110 give a width of 100), and the control ID
  // travels in the menu parameter, from which CreateEx takes it back for a child.
  return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top, pParentWnd ? pParentWnd->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(nID)));
}

// Lets PreCreateWindow adjust the parameters, builds the widget for the window's kind, registers
// the handle and then sends WM_CREATE. A failure after the first check ends in PostNcDestroy,
// directly or through DestroyWindow, so an object that deletes itself there may be gone when this
// returns FALSE.
BOOL CWnd::CreateEx(DWORD dwExStyle, const std::string& lpszClassName, const std::string& lpszWindowName,
                    DWORD dwStyle, int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                    void* lpParam) {
  if (m_hWnd != nullptr) return FALSE;
  CREATESTRUCT cs;
  cs.dwExStyle = dwExStyle;
  cs.lpszClass = lpszClassName;
  cs.lpszName = lpszWindowName;
  cs.style = static_cast<LONG>(dwStyle);
  cs.x = x;
  cs.y = y;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.hwndParent = hWndParent;
  cs.hMenu = nIDorHMenu;
  cs.lpCreateParams = lpParam;
  // For a child the same parameter carries the control ID, which must not be destroyed as a menu.
  const bool topLevelMenu = (dwStyle & WS_CHILD) == 0 && nIDorHMenu != nullptr;
  if (!PreCreateWindow(cs)) {
    // A top-level window owns the menu it is created with, also on failure.
    if (topLevelMenu) afx_impl::DestroyMenuTree(nIDorHMenu);
    CWinThread* thread = AfxGetThread();
    // The thread must let go of this window before PostNcDestroy, which may delete the object.
    if (thread != nullptr && thread->m_pMainWnd == this) thread->m_pMainWnd = nullptr;
    PostNcDestroy();
    return FALSE;
  }

  // From here on the values come from `cs`, so what PreCreateWindow changed takes effect.
  CWnd* parent = FromHandle(cs.hwndParent);
  const bool child = (static_cast<DWORD>(cs.style) & WS_CHILD) != 0;
  if (child && parent == nullptr) {
    PostNcDestroy();
    return FALSE;
  }
  QWidget* parentWidget = parent != nullptr ? AfxWndAccess::State(parent).widget.data() : nullptr;

  CWndState& st = *m_pState;
  st.style = static_cast<DWORD>(cs.style);
  st.exStyle = cs.dwExStyle;
  st.className = cs.lpszClass;
  // A top-level window records no parent. It is therefore not among the other window's children
  // and is not destroyed along with them.
  st.parent = child ? parent : nullptr;
  st.id = child ? static_cast<UINT>(reinterpret_cast<std::uintptr_t>(cs.hMenu)) : 0;

  QWidget* w = nullptr;
  switch (GetWidgetKind()) {
    case AfxWidgetKind::Frame:
      w = new AfxFrameWidget(this, child ? parentWidget : nullptr);
      break;
    case AfxWidgetKind::StatusBar:
      w = new AfxStatusWidget(this, parentWidget);
      break;
    case AfxWidgetKind::Child:
    case AfxWidgetKind::Page:
      w = new AfxChildWidget(this, parentWidget);
      break;
    case AfxWidgetKind::Dialog:
      w = new AfxDialogWidget(this, child ? parentWidget : afx_impl::ModalParent());
      break;
  }
  st.widget = w;
  if (auto* main = qobject_cast<QMainWindow*>(parentWidget); main != nullptr && child) {
    // A frame lays out its view (the first pane) and its status bar.
    if (auto* bar = qobject_cast<QStatusBar*>(w)) {
      main->setStatusBar(bar);
    } else if (st.id == AFX_IDW_PANE_FIRST) {
      main->setCentralWidget(w);
    }
  }
  w->setWindowTitle(QString::fromStdString(cs.lpszName));

  const afx_impl::WndClass cls = afx_impl::FindWndClass(st.className);
  if (cls.arrowCursor) w->setCursor(Qt::ArrowCursor);
  // A negative brush colour means that the class brings no background, and the widget's fill
  // settings are left alone.
  if (cls.brushColor >= 0) {
    w->setAutoFillBackground(true);
    w->setBackgroundRole(cls.brushColor == COLOR_WINDOW ? QPalette::Base : QPalette::Window);
  }

  if (child) {
    // A child with neither a width nor a height keeps the geometry it has, for instance one that
    // the frame's layout will place.
    if (cs.cx > 0 || cs.cy > 0) w->setGeometry(cs.x, cs.y, cs.cx, cs.cy);
    st.ApplyChildStyle();
  } else {
    if (cs.x != CW_USEDEFAULT && cs.y != CW_USEDEFAULT) w->move(cs.x, cs.y);
    if (cs.cx != CW_USEDEFAULT && cs.cy != CW_USEDEFAULT && cs.cx > 0 && cs.cy > 0) {
      // The flag tells Translate that this resize is the program's own, so a window without a
      // sizing border does not snap back. A resize event that comes only when the window is shown
      // already matches normalSize.
      st.programResize = true;
      w->resize(cs.cx, cs.cy);
      st.programResize = false;
      st.normalSize = QSize(cs.cx, cs.cy);
    }
  }

  // The handle must exist before WM_CREATE, whose handler may create children that look up this
  // window as their parent.
  m_hWnd = afx_impl::RegisterWindow(this, w);
  if (parent != nullptr && child) AfxWndAccess::State(parent).children.push_back(this);
  if (!child && cs.hMenu != nullptr) SetMenu(CMenu::FromHandle(cs.hMenu));
  OnWidgetCreated();

  // A handler returns -1 to refuse the window, which then goes through the full teardown. Nothing
  // here touches the object after DestroyWindow, as it may have been deleted.
  if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow();
    return FALSE;
  }
  // Only a child is shown here; a top-level window waits for ShowWindow. The widget is checked
  // because the WM_CREATE handler may have destroyed the window.
  if (child && (st.style & WS_VISIBLE) != 0 && !st.widget.isNull()) st.widget->show();
  return TRUE;
}

void CWndState::ApplyChildStyle() {
  // Only widgets based on QFrame can draw these borders; others are left alone. The client edge
  // wins when both styles are set.
  auto* frame = qobject_cast<QFrame*>(widget.data());
  if (frame == nullptr) return;
  if ((exStyle & WS_EX_CLIENTEDGE) != 0) {
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  } else if ((style & WS_BORDER) != 0) {
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
  } else {
    frame->setFrameStyle(QFrame::NoFrame);
  }
}

BOOL CWnd::DestroyWindow() { return DestroyImpl(false); }

// Takes the window apart in a fixed order: WM_DESTROY while everything still exists, then
// children, timers, menu, handle and widget, and the final notifications last. A second call finds
// m_hWnd null and returns FALSE.
BOOL CWnd::DestroyImpl(bool bFromDestructor) {
  if (m_hWnd == nullptr) return FALSE;
  CWndState& st = *m_pState;
  // Skipped in the destructor, where the derived part of the object, with its handlers, is already
  // gone.
  if (!bFromDestructor) SendMessage(WM_DESTROY);
  // Children go first, as the window system destroys them with their parent.
  const std::vector<CWnd*> children = st.children;
  // The loop runs over a copy because each child erases itself from st.children while it is
  // destroyed.
  for (CWnd* c : children) c->DestroyWindow();
  st.children.clear();
  if (st.parent != nullptr) {
    auto& siblings = AfxWndAccess::State(st.parent).children;
    std::erase(siblings, this);
  }
  for (auto [id, qtId] : st.timers) {
    if (!st.widget.isNull()) st.widget->killTimer(qtId);
  }
  st.timers.clear();
  if (st.menu != nullptr) {
    afx_impl::DestroyMenuTree(st.menu);
    st.menu = nullptr;
  }
  const HWND hwnd = m_hWnd;
  // The handle goes before the widget, so that PostToWindow on another thread cannot find a widget
  // about to be deleted.
  afx_impl::UnregisterWindow(hwnd);
  m_hWnd = nullptr;
  if (QWidget* w = st.widget.data()) {
    // The widget lives on until the event loop deletes it. Clearing its back pointer keeps later
    // events and GetFocus from reaching this object.
    if (auto* a = dynamic_cast<AfxChildWidget*>(w)) a->m_pWnd = nullptr;
    if (auto* a = dynamic_cast<AfxFrameWidget*>(w)) a->m_pWnd = nullptr;
    if (auto* a = dynamic_cast<AfxStatusWidget*>(w)) a->m_pWnd = nullptr;
    if (auto* a = dynamic_cast<AfxWidget<QDialog>*>(w)) a->m_pWnd = nullptr;
    w->hide();
    // Deleted later: the window may be destroyed from inside one of its own
    // event handlers (the close box).
    w->deleteLater();
  }
  st.widget = nullptr;
  if (bFromDestructor) return TRUE;
  OnNcDestroy();
  // This must stay the last step, because an override may delete the object; no member is used
  // after it.
  PostNcDestroy();
  return TRUE;
}

void CWnd::OnNcDestroy() {
  CWinThread* thread = AfxGetThread();
  if (thread != nullptr && thread->m_pMainWnd == this) {
    thread->m_pMainWnd = nullptr;
    // The message loop ends with its main window.
    AfxEndMessageLoop(0);
  }
}

void CWnd::PostNcDestroy() {}

// Runs the handler directly and returns its result, whereas PostMessage queues the message for the
// event loop.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); }

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return afx_impl::PostToWindow(m_hWnd, message, wParam, lParam);
}

// Records the message as the current one, sends it to the first matching handler or to
// DefWindowProc, and then restores the previous one. Calls nest: closing a window sends WM_DESTROY
// from inside WM_CLOSE, and Default() must afterwards see WM_CLOSE again.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  CWndState& st = *m_pState;
  // This shared copy keeps the flag readable even after the window and its state have been
  // deleted.
  const std::shared_ptr<bool> alive = st.alive;
  const UINT prevMsg = st.curMsg;
  const WPARAM prevW = st.curWParam;
  const LPARAM prevL = st.curLParam;
  st.curMsg = message;
  st.curWParam = wParam;
  st.curLParam = lParam;

  LRESULT result = 0;
  bool handled = false;
  if (message == WM_COMMAND) {
    // Commands do not go through the message entries below or DefWindowProc; OnCommand routes them
    // through OnCmdMsg.
    result = OnCommand(wParam, lParam);
    handled = true;
  } else {
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr && !handled;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
      for (const AFX_MSGMAP_ENTRY& e : map->entries) {
        if (e.sig == AfxSig::Message && e.nMessage == message) {
          result = e.pfn(this, wParam, lParam);
          handled = true;
          break;
        }
      }
    }
    if (!handled) result = DefWindowProc(message, wParam, lParam);
  }
  // The handler may have deleted this window object (PostNcDestroy).
  if (*alive) {
    st.curMsg = prevMsg;
    st.curWParam = prevW;
    st.curLParam = prevL;
  }
  return result;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The low word is the command and the high word its origin or notification code: 0x00010064 is
  // command 100 from an accelerator. A nonzero lParam marks a control's notification, whose code
  // is kept as it is.
  const UINT nID = LOWORD(wParam);
  int nCode = HIWORD(wParam);
  if (lParam == 0) {
    // From a menu (0) or an accelerator (1): a command that its update
    // handler disables does not run, however it was invoked.
    if (nCode == 0 || nCode == 1) {
      CTestCmdUI state;
      state.m_nID = nID;
      OnCmdMsg(nID, CN_UPDATE_COMMAND_UI, &state, nullptr);
      // TRUE reports the disabled command as handled, so the caller does not look for another way
      // to run it.
      if (!state.m_bEnabled) return TRUE;
    }
    nCode = CN_COMMAND;
  }
  return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (QWidget* w = m_pState->widget.data()) {
    LRESULT r = 0;
    // The control code gets the message first; the cases below serve only what it does not take.
    if (afx_impl::ControlMessage(this, w, message, wParam, lParam, &r)) return r;
  }
  switch (message) {
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    case WM_SETICON: {
      QWidget* w = m_pState->widget.data();
      if (w != nullptr && lParam != 0) {
        // One icon serves both sizes; Qt picks the pixmap size it needs.
        w->setWindowIcon(afx_impl::IconOf(reinterpret_cast<HICON>(lParam)));
      }
      (void)wParam;
      return 0;
    }
    case WM_SETTEXT:
      if (QWidget* w = m_pState->widget.data(); w != nullptr && lParam != 0) {
        afx_impl::SetWidgetText(w, reinterpret_cast<const char*>(lParam));
      }
      return TRUE;
    default:
      return 0;
  }
}

// Replays the message being handled with the parameters it arrived with, whatever the handler did
// to its own arguments. It goes straight to DefWindowProc, so it does not enter the handler again.
LRESULT CWnd::Default() { return DefWindowProc(m_pState->curMsg, m_pState->curWParam, m_pState->curLParam); }

int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnClose() { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer) {
  QWidget* w = m_pState->widget.data();
  // Timer callbacks are not supported, and 0 cannot be an ID because it is the failure result.
  if (w == nullptr || lpfnTimer != nullptr || nIDEvent == 0) return 0;
  // Setting an ID again replaces its timer; without this the old Qt timer would keep running with
  // no entry to stop it by.
  KillTimer(nIDEvent);
  // An interval of 0 is raised to 1 ms, since Qt would fire a zero timer on every pass of the
  // event loop.
  const int qtId = w->startTimer(std::chrono::milliseconds(nElapse == 0 ? 1 : nElapse), Qt::PreciseTimer);
  if (qtId == 0) return 0;
  m_pState->timers[nIDEvent] = qtId;
  return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
  auto it = m_pState->timers.find(nIDEvent);
  if (it == m_pState->timers.end()) return FALSE;
  if (QWidget* w = m_pState->widget.data()) w->killTimer(it->second);
  m_pState->timers.erase(it);
  return TRUE;
}

BOOL CWnd::ShowWindow(int nCmdShow) {
  QWidget* w = m_pState->widget.data();
  if (w == nullptr) return FALSE;
  // The result is the earlier visibility and not success, so FALSE is normal when a window is
  // first shown.
  const BOOL wasVisible = w->isVisible();
  switch (nCmdShow) {
    case SW_HIDE:
      w->hide();
      break;
    case SW_SHOWMINIMIZED:
      w->showMinimized();
      break;
    case SW_SHOWMAXIMIZED:
      w->showMaximized();
      break;
    default:
      w->show();
      break;
  }
  return wasVisible;
}

void CWnd::UpdateWindow() {
  // repaint() paints before it returns, while update() would only schedule it.
  if (QWidget* w = m_pState->widget.data(); w != nullptr && w->isVisible()) w->repaint();
}

BOOL CWnd::IsWindowVisible() const {
  const QWidget* w = m_pState->widget.data();
  return w != nullptr && w->isVisible();
}

BOOL CWnd::IsZoomed() const {
  const QWidget* w = m_pState->widget.data();
  return w != nullptr && (w->windowState() & Qt::WindowMaximized) != 0;
}

void CWnd::SetWindowText(const std::string& text) {
  if (QWidget* w = m_pState->widget.data()) afx_impl::SetWidgetText(w, text);
}

void CWnd::GetWindowText(CString& text) const {
  const QWidget* w = m_pState->widget.data();
  text = w != nullptr ? afx_impl::WidgetText(w) : std::string();
}

void CWnd::OnHScroll(UINT, UINT, CWnd*) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CWnd*) { Default(); }

BOOL CWnd::Attach(HWND hWnd) {
  CWnd* owner = FromHandle(hWnd);
  // The handle must belong to another window object, and this one must not have a window yet.
  if (owner == nullptr || owner == this || m_hWnd != nullptr) return FALSE;
  CWndState& from = *owner->m_pState;
  CWndState& to = *m_pState;
  to.widget = from.widget;
  to.style = from.style;
  to.exStyle = from.exStyle;
  to.id = from.id;
  to.parent = from.parent;
  to.className = from.className;
  // The new object takes the old one's place in the parent's list, which keeps the order of the
  // children.
  if (to.parent != nullptr) std::replace(to.parent->m_pState->children.begin(), to.parent->m_pState->children.end(), owner, this);
  from.widget = nullptr;
  from.parent = nullptr;
  // With its handle cleared, the old object's destructor no longer destroys the window that now
  // belongs here.
  owner->m_hWnd = nullptr;
  m_hWnd = hWnd;
  afx_impl::ReplaceWindow(hWnd, this);
  return TRUE;
}

HWND CWnd::Detach() {
  const HWND h = m_hWnd;
  if (h == nullptr) return nullptr;
  // After this, FromHandle no longer finds the handle. The widget is neither hidden nor deleted.
  afx_impl::UnregisterWindow(h);
  if (m_pState->parent != nullptr) std::erase(m_pState->parent->m_pState->children, this);
  m_pState->parent = nullptr;
  m_pState->widget = nullptr;
  m_hWnd = nullptr;
  return h;
}

void CWnd::GetClientRect(LPRECT rect) const {
  *rect = RECT{};
  const QWidget* w = m_pState->widget.data();
  if (w == nullptr) return;
  QSize size = w->size();
  // The client area excludes a frame's border and a visible menu bar: a 640 x 480 main window with
  // a menu 22 high gives 640 x 458.
  if (auto* frame = qobject_cast<const QFrame*>(w)) size = frame->contentsRect().size();
  if (auto* main = qobject_cast<const QMainWindow*>(w); main != nullptr && main->menuWidget() != nullptr &&
                                                          !main->menuWidget()->isHidden()) {
    size.rheight() -= main->menuWidget()->height();
  }
  rect->right = size.width();
  rect->bottom = size.height();
}

void CWnd::GetWindowRect(LPRECT rect) const {
  *rect = RECT{};
  const QWidget* w = m_pState->widget.data();
  if (w == nullptr) return;
  // A child's pos() is relative to its parent, so its corner is mapped to the screen; that of a
  // top-level window is in screen coordinates already.
  const QPoint topLeft = w->isWindow() ? w->pos() : w->mapToGlobal(QPoint(0, 0));
  rect->left = topLeft.x();
  rect->top = topLeft.y();
  rect->right = topLeft.x() + w->width();
  rect->bottom = topLeft.y() + w->height();
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL) {
  QWidget* w = m_pState->widget.data();
  if (w == nullptr) return;
  m_pState->programResize = true;
  w->setGeometry(x, y, nWidth, nHeight);
  m_pState->programResize = false;
  // The new size becomes the one that Translate restores after a drag on a window without a sizing
  // border.
  if (w->isWindow()) m_pState->normalSize = QSize(nWidth, nHeight);
}

CWnd* CWnd::SetFocus() {
  CWnd* old = GetFocus();
  if (QWidget* w = m_pState->widget.data()) w->setFocus(Qt::OtherFocusReason);
  return old;
}

CWnd* CWnd::GetFocus() {
  // The focus may be on an inner Qt widget that has no window object, so the search climbs to the
  // nearest ancestor that has one. A destroyed window's widget has a null m_pWnd and is passed
  // over.
  for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* a = dynamic_cast<AfxChildWidget*>(w); a != nullptr && a->m_pWnd != nullptr) return a->m_pWnd;
    if (auto* a = dynamic_cast<AfxFrameWidget*>(w); a != nullptr && a->m_pWnd != nullptr) return a->m_pWnd;
  }
  return nullptr;
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
  QWidget* w = m_pState->widget.data();
  if (w == nullptr) return FALSE;
  // The result tells whether the window was disabled before the call, not whether the call
  // succeeded.
  const BOOL wasDisabled = !w->isEnabled();
  w->setEnabled(bEnable != FALSE);
  return wasDisabled;
}

DWORD CWnd::GetStyle() const { return m_pState->style; }
DWORD CWnd::GetExStyle() const { return m_pState->exStyle; }

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT) {
  const DWORD old = m_pState->style;
  // Removal comes first, so a bit named in both arguments ends up set.
  m_pState->style = (old & ~dwRemove) | dwAdd;
  if ((m_pState->style & WS_CHILD) != 0) m_pState->ApplyChildStyle();
  return old != m_pState->style;
}

CWnd* CWnd::GetParent() const { return m_pState->parent; }

CWnd* CWnd::GetDlgItem(int nID) const {
  // Only direct children are searched, and the first with the ID wins.
  for (CWnd* c : m_pState->children) {
    if (c->m_pState->id == static_cast<UINT>(nID)) return c;
  }
  return nullptr;
}

CMenu* CWnd::GetMenu() const { return m_pState->menu != nullptr ? CMenu::FromHandle(m_pState->menu) : nullptr; }

// ---------------------------------------------------------------------------
// Qt events to window messages

void CWndState::NoteFrameMargins(QWidget* widget) {
  // The window manager decorates a window only once it is mapped, after the
  // program placed it with estimated decorations; their true sizes are
  // known by the first paint. Neither a move nor a resize need come with
  // them, so the window hears of it as of a change of the caption's and
  // borders' sizes, and may place itself again.
  const QRect frame = widget->frameGeometry(), client = widget->geometry();
  // If the frame starts at (100, 100) and the client area at (104, 130), the left margin is 4 and
  // the top margin 30.
  const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom());
  // No margins means that the window is not decorated yet, and equal ones have been reported
  // already, so repeated paints send nothing more.
  if (margins.isNull() || margins == frameMargins) return;
  frameMargins = margins;
  // Posted and not sent, because the handler may move the window and this runs inside a paint
  // event.
  self->PostMessage(WM_SETTINGCHANGE, SPI_SETNONCLIENTMETRICS, 0);
}

bool CWndState::Translate(CWnd* wnd, QWidget* widget, QEvent* event) {
  CWndState& st = AfxWndAccess::State(wnd);
  switch (event->type()) {
    case QEvent::Close:
      // The window decides in WM_CLOSE whether and how it goes away.
      event->ignore();
      wnd->SendMessage(WM_CLOSE);
      return true;
    case QEvent::Resize: {
      if (widget->isWindow() && !st.resizable && !st.programResize && st.normalSize.isValid() &&
          (widget->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) == 0 &&
          static_cast<QResizeEvent*>(event)->size() != st.normalSize) {
        // No sizing border: a drag on the border snaps back to the size the
        // program chose; maximising is still allowed.
        QPointer<QWidget> guard(widget);
        // The resize waits for the event loop, so it does not run inside the event being handled.
        // It causes a resize event whose size equals normalSize, which ends the exchange.
        const QSize keep = st.normalSize;
        QTimer::singleShot(0, widget, [guard, keep] {
          if (guard) guard->resize(keep);
        });
      }
      RECT rc{};
      // WM_SIZE carries the client size, which can be smaller than the size in Qt's event.
      wnd->GetClientRect(&rc);
      UINT type = SIZE_RESTORED;
      if ((widget->windowState() & Qt::WindowMaximized) != 0) type = SIZE_MAXIMIZED;
      // Checked last so that minimised wins when a window has both states.
      if ((widget->windowState() & Qt::WindowMinimized) != 0) type = SIZE_MINIMIZED;
      wnd->SendMessage(WM_SIZE, type, MAKELPARAM(rc.right, rc.bottom));
      return true;
    }
    case QEvent::WindowActivate:
      // A frame that becomes active takes the focus, as on activation.
      if (widget->isWindow()) wnd->SendMessage(WM_SETFOCUS, 0, 0);
      return false;
    case QEvent::FocusIn:
      // Top-level windows are left out here because WindowActivate already gives them this
      // message.
      if (!widget->isWindow()) wnd->SendMessage(WM_SETFOCUS, 0, 0);
      return false;
    case QEvent::Paint:
      if (widget->isWindow()) st.NoteFrameMargins(widget);
      // The widget paints its frame and background; then the window paints.
      wnd->SendMessage(WM_PAINT);
      return false;
    case QEvent::Timer: {
      const int qtId = static_cast<QTimerEvent*>(event)->timerId();
      for (auto [id, q] : st.timers) {
        if (q == qtId) {
          const UINT_PTR ourId = id;  // the handler may kill timers
          wnd->SendMessage(WM_TIMER, ourId, 0);
          // The loop must end here, since the handler may have changed the timer map or destroyed
          // the window.
          return true;
        }
      }
      return false;
    }
    default:
      // The type is a number obtained at run time, so it cannot be a case label.
      if (event->type() == AfxPostedMessageEvent::EventType()) {
        auto* m = static_cast<AfxPostedMessageEvent*>(event);
        wnd->SendMessage(m->m_msg, m->m_wParam, m->m_lParam);
        return true;
      }
      return false;
  }
}
