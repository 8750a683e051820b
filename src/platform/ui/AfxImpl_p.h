// Private to the class library: the Qt widgets behind windows and menus, and
// the registry of live window handles; Qt 6 Widgets.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QMainWindow>
#include <QMargins>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/AfxWin.h"
#include "platform/ui/Handoff_p.h"

// A message posted to a window, delivered through the Qt event queue.
class AfxPostedMessageEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  AfxPostedMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
      : QEvent(EventType()), m_msg(msg), m_wParam(wParam), m_lParam(lParam) {}
  UINT m_msg;
  WPARAM m_wParam;
  LPARAM m_lParam;
};

struct CWndState {
  CWnd* self = nullptr;
  QPointer<QWidget> widget;
  DWORD style = 0;
  DWORD exStyle = 0;
  UINT id = 0;
  CWnd* parent = nullptr;
  std::vector<CWnd*> children;
  std::string className;
  HMENU menu = nullptr;
  std::map<UINT_PTR, int> timers;  // our id -> Qt timer id
  // The message being handled, for Default().
  UINT curMsg = 0;
  WPARAM curWParam = 0;
  LPARAM curLParam = 0;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  bool resizable = true;   // top level: the user may drag the border
  QSize normalSize;        // top level without sizing border: the size it keeps
  bool programResize = false;
  QMargins frameMargins;   // top level: the window manager's decorations as last told

  // Routes a Qt event to the window's messages; TRUE when consumed.
  static bool Translate(CWnd* wnd, QWidget* widget, QEvent* event);
  // Tells a top level when the window manager's decorations appear or change.
  void NoteFrameMargins(QWidget* widget);
  void ApplyChildStyle();
};

// Reach into CWnd for the implementation files.
struct AfxWndAccess {
  static CWndState& State(CWnd* w) { return *w->m_pState; }
  static const CWndState& State(const CWnd* w) { return *w->m_pState; }
  static void OnWidgetCreated(CWnd* w) { w->OnWidgetCreated(); }
  static AfxWidgetKind Kind(const CWnd* w) { return w->GetWidgetKind(); }
};

// Widgets that carry a window: events go to its messages first.
template <class Base>
class AfxWidget : public Base {
 public:
  template <class... A>
  explicit AfxWidget(CWnd* wnd, A&&... a) : Base(std::forward<A>(a)...), m_pWnd(wnd) {}
  CWnd* m_pWnd;  // nullptr once the window is destroyed

 protected:
  bool event(QEvent* e) override {
    QUOR_HANDOFF_ACQUIRE(e);
    if (e->type() == QEvent::Resize) {
      // The widget lays out its children first; then the window hears of it.
      const bool r = Base::event(e);
      if (m_pWnd != nullptr) CWndState::Translate(m_pWnd, this, e);
      return r;
    }
    if (m_pWnd != nullptr && CWndState::Translate(m_pWnd, this, e)) return true;
    return Base::event(e);
  }
};

using AfxChildWidget = AfxWidget<QFrame>;
using AfxFrameWidget = AfxWidget<QMainWindow>;
using AfxStatusWidget = AfxWidget<QStatusBar>;

// A dialog's window: Esc and the dialog's own accept/reject become the
// commands IDCANCEL and IDOK, so they reach OnCancel/OnOK like a button.
class AfxDialogWidget : public AfxWidget<QDialog> {
 public:
  using AfxWidget<QDialog>::AfxWidget;
  void reject() override {
    if (m_pWnd != nullptr) m_pWnd->SendMessage(WM_COMMAND, IDCANCEL, 0);
  }
  void accept() override {
    if (m_pWnd != nullptr) m_pWnd->SendMessage(WM_COMMAND, IDOK, 0);
  }
};

// A menu handle: a menu bar or a drop-down, with the permanent wrapper that
// CMenu::FromHandle returns.
struct HMENU__ {
  bool isBar = false;
  QPointer<QMenuBar> bar;
  QPointer<QMenu> popup;
  HMENU parent = nullptr;  // the menu whose entry holds this drop-down
  HWND owner = nullptr;    // root menus: the window they are attached to
  CMenu wrapper;

  QWidget* Widget() const { return isBar ? static_cast<QWidget*>(bar.data()) : popup.data(); }
  QList<QAction*> Actions() const;
  HMENU Root();
};

namespace afx_impl {

// Makes `wnd` the window object of an existing widget (a dialog control).
void AdoptWidget(CWnd* wnd, QWidget* widget, UINT id, DWORD style, CWnd* parent);
// Control messages (buttons, combo boxes, trackbars) and control texts.
bool ControlMessage(CWnd* wnd, QWidget* w, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
void SetWidgetText(QWidget* w, const std::string& text);
std::string WidgetText(const QWidget* w);

// Handle registry: lookups from any thread.
HWND RegisterWindow(CWnd* wnd, QWidget* widget);
void UnregisterWindow(HWND hwnd);
CWnd* LookupWindow(HWND hwnd);
void ReplaceWindow(HWND hwnd, CWnd* wnd);

HMENU NewMenu(bool bar);
void DestroyMenuTree(HMENU menu);
HMENU MenuOfAction(QAction* action);
UINT ActionId(QAction* action);
HMENU ActionSubMenu(QAction* action);
void AttachMenuToWindow(HMENU menu, CWnd* wnd);

// The QIcon behind an icon handle.
struct IconData;
QIcon IconOf(HICON icon);

// The window-class record behind AfxRegisterWndClass.
struct WndClass {
  UINT style = 0;
  bool arrowCursor = false;
  int brushColor = -1;  // a system colour index, or -1 for no background
};
WndClass FindWndClass(const std::string& name);

// The parent for a modal dialog: the active window or the main window.
QWidget* ModalParent();

// The widget behind a window handle (null for none), and posting to it.
QWidget* WidgetOf(HWND hwnd);  // Wnd.cpp
BOOL PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);  // Wnd.cpp

}  // namespace afx_impl

// The window-system hooks' implementations and the message loop's end.
IVideoSurface* AfxCreateVideoSurface(HWND owner);  // VideoSurface.cpp
HRESULT AfxRunPropertyFrame(const PropertyFrameRequest& request);  // PropertyFrame.cpp
int AfxQtMessageBox(const std::string& text, const std::string& caption, UINT type);  // Modal.cpp
void AfxEndMessageLoop(int code);  // App.cpp
