// Stands in for the window system's menus and the class library's CMenu;
// Qt 6 Widgets: a menu bar is a QMenuBar, a drop-down a QMenu, an item a QAction.
#include <QAction>
#include <QEvent>
#include <QMainWindow>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>

#include <algorithm>

#include "platform/ui/AfxImpl_p.h"

namespace {

constexpr const char* kIdProp = "afx_id";
constexpr const char* kMenuProp = "afx_menu";
constexpr const char* kHandleProp = "afx_hmenu";
constexpr const char* kCheckedProp = "afx_checked";
constexpr const char* kWidthKeptProp = "afx_width_kept";
constexpr const char* kTextProp = "afx_text";

HMENU HandleOfQMenu(const QMenu* menu) {
  if (menu == nullptr) return nullptr;
  return reinterpret_cast<HMENU>(menu->property(kHandleProp).value<quintptr>());
}

void SetChecked(QAction* a, bool checked) {
  a->setProperty(kCheckedProp, checked);
  // An unchecked item shows no check box at all, as in a plain menu.
  a->setCheckable(checked);
  a->setChecked(checked);
}

int ScreenWidth(const QWidget* w) {
  const QScreen* screen = w != nullptr && w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry().width() : 1024;
}

// Keeps a frame at least as wide as its whole menu bar: Qt would otherwise
// hide the last entries behind an extension button, where nobody looks for
// them (the platform wraps the bar instead). Owned by the bar. A hidden bar
// is measured when shown: the built-in captions are replaced by the user's
// language before that, and shaping them first would load fonts (a CJK face
// of several MiB) that the window never shows.
class MenuBarWidthKeeper final : public QObject {
 public:
  MenuBarWidthKeeper(QMenuBar* bar, QMainWindow* frame) : QObject(bar), m_bar(bar), m_frame(frame) {
    bar->installEventFilter(this);
    Update();
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::ActionAdded:
      case QEvent::ActionRemoved:
      case QEvent::ActionChanged:
      case QEvent::FontChange:
      case QEvent::StyleChange:
        // The bar measures its entries anew only while handling the event,
        // so it handles it here first; the width then holds at once.
        watched->event(e);
        Update();
        return true;
      case QEvent::Show:
        Update();
        return false;
      default:
        return false;
    }
  }

 private:
  void Update() {
    if (!m_bar->isVisible()) return;  // measured when shown
    // Never wider than the screen: the view would get no room at all.
    if (m_frame != nullptr && m_frame->menuWidget() == m_bar)
      m_frame->setMinimumWidth(std::min(m_bar->sizeHint().width(), ScreenWidth(m_frame)));
  }
  QMenuBar* m_bar;
  QPointer<QMainWindow> m_frame;
};


// A caption of any length (a language file's, a camera's name) is kept
// whole for GetMenuString and shown within bounds: a menu-bar entry within
// 12 em, longer than any language's word for a menu, so the bar (and the
// window its width keeper holds) stays within the window of the usual
// display sizes; a drop-down item within half the screen. A longer one is
// shortened (a drop-down item in the middle, where two camera names of one
// maker still differ) and shows whole as its tooltip.
void SetCaption(QAction* a, const std::string& text, const QWidget* owner) {
  const QString full = QString::fromStdString(text);
  a->setProperty(kTextProp, full);
  const bool bar = qobject_cast<const QMenuBar*>(owner) != nullptr;
  const QFontMetrics metrics(owner != nullptr ? owner->font() : QGuiApplication::font());
  const int width = bar ? 12 * metrics.horizontalAdvance(QLatin1Char('M')) : ScreenWidth(owner) / 2;
  const QString shown = metrics.elidedText(full, bar ? Qt::ElideRight : Qt::ElideMiddle, width, Qt::TextShowMnemonic);
  a->setText(shown);
  a->setToolTip(shown == full ? QString() : QString(full).remove(QLatin1Char('&')));
}

QString FullCaption(const QAction* a) {
  const QVariant full = a->property(kTextProp);
  return full.isValid() ? full.toString() : a->text();
}

void ApplyState(QAction* a, UINT flags) {
  a->setEnabled((flags & (MF_GRAYED | MF_DISABLED)) == 0);
  SetChecked(a, (flags & MF_CHECKED) != 0);
}

// Sends a menu command to the window the menu belongs to.
void RouteCommand(QAction* a) {
  HMENU menu = afx_impl::MenuOfAction(a);
  if (menu == nullptr) return;
  // Qt toggles checkable actions on a click; the program decides the state.
  const bool checked = a->property(kCheckedProp).toBool();
  a->setCheckable(checked);
  a->setChecked(checked);
  CWnd* wnd = CWnd::FromHandle(menu->Root()->owner);
  if (wnd == nullptr) return;
  wnd->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(afx_impl::ActionId(a)), 0), 0);
}

QAction* NewItem(HMENU menu, UINT flags, UINT id, const std::string& text) {
  auto* a = new QAction(menu->Widget());
  SetCaption(a, text, menu->Widget());
  a->setProperty(kMenuProp, QVariant::fromValue(reinterpret_cast<quintptr>(menu)));
  a->setProperty(kIdProp, id);
  a->setMenuRole(QAction::NoRole);
  if ((flags & MF_SEPARATOR) != 0) {
    a->setSeparator(true);
    a->setProperty(kIdProp, 0u);
  } else {
    ApplyState(a, flags);
    QObject::connect(a, &QAction::triggered, a, [a] { RouteCommand(a); });
  }
  return a;
}

// Locates an item by position, or by command in the menu and its drop-downs.
bool FindItem(HMENU menu, UINT nPosition, UINT nFlags, HMENU* owner, int* index) {
  if (menu == nullptr || menu->Widget() == nullptr) return false;
  const QList<QAction*> actions = menu->Actions();
  if ((nFlags & MF_BYPOSITION) != 0) {
    if (nPosition >= static_cast<UINT>(actions.size())) return false;
    *owner = menu;
    *index = static_cast<int>(nPosition);
    return true;
  }
  for (int i = 0; i < actions.size(); ++i) {
    if (HMENU sub = afx_impl::ActionSubMenu(actions[i])) {
      if (FindItem(sub, nPosition, nFlags, owner, index)) return true;
    } else if (!actions[i]->isSeparator() && afx_impl::ActionId(actions[i]) == nPosition) {
      *owner = menu;
      *index = i;
      return true;
    }
  }
  return false;
}

void BuildFromTemplate(HMENU menu, const std::vector<MenuTemplateItem>& items) {
  CMenu* m = CMenu::FromHandle(menu);
  for (const MenuTemplateItem& item : items) {
    if ((item.flags & MF_POPUP) != 0) {
      HMENU sub = afx_impl::NewMenu(false);
      BuildFromTemplate(sub, item.items);
      m->AppendMenuW(item.flags, reinterpret_cast<UINT_PTR>(sub), item.text);
    } else {
      m->AppendMenuW(item.flags, item.id, item.text);
    }
  }
}

}  // namespace

QList<QAction*> HMENU__::Actions() const {
  const QWidget* w = Widget();
  return w != nullptr ? w->actions() : QList<QAction*>();
}

HMENU HMENU__::Root() {
  HMENU m = this;
  while (m->parent != nullptr) m = m->parent;
  return m;
}

namespace afx_impl {

HMENU NewMenu(bool bar) {
  auto* h = new HMENU__;
  h->isBar = bar;
  h->wrapper.m_hMenu = h;
  if (bar) {
    h->bar = new QMenuBar;
    h->bar->setNativeMenuBar(false);
    h->bar->setProperty(kHandleProp, QVariant::fromValue(reinterpret_cast<quintptr>(h)));
  } else {
    h->popup = new QMenu;
    h->popup->setProperty(kHandleProp, QVariant::fromValue(reinterpret_cast<quintptr>(h)));
    // Never 0 x 0: an empty drop-down opened from the menu bar would be
    // marked outside the window system's range, and Qt 6.4 keeps that mark
    // once items arrive, so the drop-down would never be shown again.
    h->popup->setMinimumSize(1, 1);
    h->popup->setToolTipsVisible(true);  // a shortened caption's whole text
    // A drop-down that opens asks its window to bring the items up to date.
    QObject::connect(h->popup.data(), &QMenu::aboutToShow, h->popup.data(), [h] {
      CWnd* wnd = CWnd::FromHandle(h->Root()->owner);
      if (wnd == nullptr) return;
      int index = 0;
      if (h->parent != nullptr) index = static_cast<int>(h->parent->Actions().indexOf(h->popup->menuAction()));
      wnd->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(h), MAKELPARAM(index, FALSE));
    });
  }
  return h;
}

void DestroyMenuTree(HMENU menu) {
  if (menu == nullptr) return;
  for (QAction* a : menu->Actions()) {
    if (HMENU sub = ActionSubMenu(a)) {
      menu->Widget()->removeAction(a);
      DestroyMenuTree(sub);
    }
    a->setProperty(kMenuProp, QVariant::fromValue(quintptr{0}));
  }
  if (QWidget* w = menu->Widget()) {
    // Later: a menu is often destroyed from inside one of its own items'
    // handlers (File/Exit closes the window that owns the menu bar).
    w->disconnect();
    w->setProperty(kHandleProp, QVariant::fromValue(quintptr{0}));
    w->hide();
    w->deleteLater();
  }
  delete menu;
}

HMENU MenuOfAction(QAction* action) {
  return reinterpret_cast<HMENU>(action->property(kMenuProp).value<quintptr>());
}

UINT ActionId(QAction* action) { return action->property(kIdProp).toUInt(); }

HMENU ActionSubMenu(QAction* action) { return HandleOfQMenu(action->menu()); }

void AttachMenuToWindow(HMENU menu, CWnd* wnd) {
  menu->owner = wnd->m_hWnd;
  auto* main = qobject_cast<QMainWindow*>(AfxWndAccess::State(wnd).widget.data());
  if (main != nullptr && menu->isBar) {
    // QMainWindow deletes a menu bar it replaces; the old one is a menu
    // handle of its own and must outlive that.
    if (QWidget* old = main->menuWidget(); old != nullptr && old != menu->bar) old->setParent(nullptr);
    main->setMenuBar(menu->bar);
    if (!menu->bar->property(kWidthKeptProp).toBool()) {
      menu->bar->setProperty(kWidthKeptProp, true);
      new MenuBarWidthKeeper(menu->bar, main);
    }
  }
}

}  // namespace afx_impl

// ---------------------------------------------------------------------------

CMenu::~CMenu() {
  if (m_bOwns) DestroyMenu();
}

CMenu* CMenu::FromHandle(HMENU hMenu) { return hMenu != nullptr ? &hMenu->wrapper : nullptr; }

BOOL CMenu::Attach(HMENU hMenu) {
  if (m_hMenu != nullptr || hMenu == nullptr) return FALSE;
  m_hMenu = hMenu;
  m_bOwns = true;
  return TRUE;
}

HMENU CMenu::Detach() {
  HMENU h = m_hMenu;
  m_hMenu = nullptr;
  m_bOwns = false;
  return h;
}

BOOL CMenu::LoadMenu(UINT nIDResource) { return Attach(LoadMenuW(nullptr, nIDResource)); }
BOOL CMenu::CreateMenu() { return Attach(afx_impl::NewMenu(true)); }
BOOL CMenu::CreatePopupMenu() { return Attach(afx_impl::NewMenu(false)); }

BOOL CMenu::DestroyMenu() {
  if (m_hMenu == nullptr) return FALSE;
  HMENU h = m_hMenu;
  m_hMenu = nullptr;
  m_bOwns = false;
  // When this is the handle's own wrapper, it goes with the handle.
  afx_impl::DestroyMenuTree(h);
  return TRUE;
}

CMenu* CMenu::GetSubMenu(int nPos) const {
  if (m_hMenu == nullptr || nPos < 0) return nullptr;
  const QList<QAction*> actions = m_hMenu->Actions();
  if (nPos >= actions.size()) return nullptr;
  return FromHandle(afx_impl::ActionSubMenu(actions[nPos]));
}

int CMenu::GetMenuItemCount() const {
  if (m_hMenu == nullptr || m_hMenu->Widget() == nullptr) return -1;
  return static_cast<int>(m_hMenu->Actions().size());
}

UINT CMenu::GetMenuItemID(int nPos) const {
  if (m_hMenu == nullptr || nPos < 0) return static_cast<UINT>(-1);
  const QList<QAction*> actions = m_hMenu->Actions();
  if (nPos >= actions.size()) return static_cast<UINT>(-1);
  if (afx_impl::ActionSubMenu(actions[nPos]) != nullptr) return static_cast<UINT>(-1);
  if (actions[nPos]->isSeparator()) return 0;
  return afx_impl::ActionId(actions[nPos]);
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
  HMENU owner = nullptr;
  int index = 0;
  rString.clear();
  if (!FindItem(m_hMenu, nIDItem, nFlags, &owner, &index)) return 0;
  rString = FullCaption(owner->Actions()[index]).toStdString();
  return static_cast<int>(rString.size());
}

UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const {
  HMENU owner = nullptr;
  int index = 0;
  if (!FindItem(m_hMenu, nID, nFlags, &owner, &index)) return static_cast<UINT>(-1);
  QAction* a = owner->Actions()[index];
  UINT state = 0;
  if (a->property(kCheckedProp).toBool()) state |= MF_CHECKED;
  if (!a->isEnabled()) state |= MF_GRAYED | MF_DISABLED;
  if (a->isSeparator()) state |= MF_SEPARATOR;
  if (afx_impl::ActionSubMenu(a) != nullptr) state |= MF_POPUP;
  return state;
}

BOOL CMenu::ModifyMenuW(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem, const std::string& lpszNewItem) {
  HMENU owner = nullptr;
  int index = 0;
  if (!FindItem(m_hMenu, nPosition, nFlags, &owner, &index)) return FALSE;
  QWidget* w = owner->Widget();
  QAction* a = owner->Actions()[index];
  HMENU sub = afx_impl::ActionSubMenu(a);
  if ((nFlags & MF_POPUP) != 0) {
    // A new drop-down replaces the entry (and the drop-down it had).
    HMENU newSub = reinterpret_cast<HMENU>(nIDNewItem);
    if (newSub == nullptr || newSub->popup.isNull()) return FALSE;
    QAction* before = index + 1 < owner->Actions().size() ? owner->Actions()[index + 1] : nullptr;
    w->removeAction(a);
    if (sub != nullptr && sub != newSub) {
      afx_impl::DestroyMenuTree(sub);
    } else if (sub == nullptr) {
      delete a;
    }
    QAction* ma = newSub->popup->menuAction();
    SetCaption(ma, lpszNewItem, w);
    ma->setProperty(kMenuProp, QVariant::fromValue(reinterpret_cast<quintptr>(owner)));
    newSub->parent = owner;
    w->insertAction(before, ma);
    ApplyState(ma, nFlags);
    return TRUE;
  }
  if ((nFlags & MF_SEPARATOR) != 0) {
    if (sub != nullptr) return FALSE;
    a->setSeparator(true);
    a->setProperty(kIdProp, 0u);
    return TRUE;
  }
  // A drop-down entry keeps its drop-down; only its caption and state change.
  a->setSeparator(false);
  SetCaption(a, lpszNewItem, w);
  if (sub == nullptr) a->setProperty(kIdProp, static_cast<UINT>(nIDNewItem));
  ApplyState(a, nFlags);
  return TRUE;
}

namespace {

// Takes an item out of its menu. A plain item is deleted; a drop-down is
// destroyed with it, or (keepDropDown) detached so its handle stays valid.
BOOL TakeItem(HMENU menu, UINT nPosition, UINT nFlags, bool keepDropDown) {
  HMENU owner = nullptr;
  int index = 0;
  if (!FindItem(menu, nPosition, nFlags, &owner, &index)) return FALSE;
  QAction* a = owner->Actions()[index];
  owner->Widget()->removeAction(a);
  if (HMENU sub = afx_impl::ActionSubMenu(a)) {
    if (keepDropDown) {
      sub->parent = nullptr;
    } else {
      afx_impl::DestroyMenuTree(sub);
    }
  } else {
    delete a;
  }
  return TRUE;
}

}  // namespace

BOOL CMenu::DeleteMenu(UINT nPosition, UINT nFlags) { return TakeItem(m_hMenu, nPosition, nFlags, false); }

BOOL CMenu::RemoveMenu(UINT nPosition, UINT nFlags) { return TakeItem(m_hMenu, nPosition, nFlags, true); }

BOOL CMenu::AppendMenuW(UINT nFlags, UINT_PTR nIDNewItem, const std::string& lpszNewItem) {
  if (m_hMenu == nullptr || m_hMenu->Widget() == nullptr) return FALSE;
  if ((nFlags & MF_POPUP) != 0) {
    HMENU sub = reinterpret_cast<HMENU>(nIDNewItem);
    if (sub == nullptr || sub->popup.isNull() || sub == m_hMenu) return FALSE;
    QAction* ma = sub->popup->menuAction();
    SetCaption(ma, lpszNewItem, m_hMenu->Widget());
    ma->setProperty(kMenuProp, QVariant::fromValue(reinterpret_cast<quintptr>(m_hMenu)));
    sub->parent = m_hMenu;
    m_hMenu->Widget()->addAction(ma);
    ApplyState(ma, nFlags);
    return TRUE;
  }
  m_hMenu->Widget()->addAction(NewItem(m_hMenu, nFlags, static_cast<UINT>(nIDNewItem), lpszNewItem));
  return TRUE;
}

UINT CMenu::CheckMenuItem(UINT nIDCheckItem, UINT nCheck) {
  HMENU owner = nullptr;
  int index = 0;
  if (!FindItem(m_hMenu, nIDCheckItem, nCheck, &owner, &index)) return static_cast<UINT>(-1);
  QAction* a = owner->Actions()[index];
  const UINT prev = a->property(kCheckedProp).toBool() ? MF_CHECKED : MF_UNCHECKED;
  SetChecked(a, (nCheck & MF_CHECKED) != 0);
  return prev;
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
  HMENU owner = nullptr;
  int index = 0;
  if (!FindItem(m_hMenu, nIDEnableItem, nEnable, &owner, &index)) return static_cast<UINT>(-1);
  QAction* a = owner->Actions()[index];
  const UINT prev = a->isEnabled() ? MF_ENABLED : MF_GRAYED;
  a->setEnabled((nEnable & (MF_GRAYED | MF_DISABLED)) == 0);
  return prev;
}

HMENU LoadMenuW(HINSTANCE, UINT id) {
  const std::vector<MenuTemplateItem>* items = AfxFindMenu(id);
  if (items == nullptr) return nullptr;
  HMENU bar = afx_impl::NewMenu(true);
  BuildFromTemplate(bar, *items);
  return bar;
}

BOOL CWnd::SetMenu(CMenu* pMenu) {
  HMENU h = pMenu != nullptr ? pMenu->m_hMenu : nullptr;
  if (h == nullptr || !h->isBar) return FALSE;
  // The window owns the menu from now on and destroys it with itself.
  if (pMenu != &h->wrapper) pMenu->Detach();
  m_pState->menu = h;
  afx_impl::AttachMenuToWindow(h, this);
  return TRUE;
}
