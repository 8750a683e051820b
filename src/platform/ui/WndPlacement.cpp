// Stands in for the class library's window placement (SetWindowPos,
// CenterWindow); Qt 6 Widgets geometry and window flags do the work.
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

#include "platform/ui/AfxImpl_p.h"

const CWnd CWnd::wndTop;
const CWnd CWnd::wndTopMost;
const CWnd CWnd::wndNoTopMost;

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
  QWidget* w = m_pState->widget.data();
  if (w == nullptr) return FALSE;
  if ((nFlags & SWP_NOZORDER) == 0 && w->isWindow()) {
    // Only the stay-on-top state maps to the window system; changing the
    // flags re-creates the native window, so it is done only on a change.
    const bool onTop = (w->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
    const bool wantTop = pWndInsertAfter == &wndTopMost ? true : pWndInsertAfter == &wndNoTopMost ? false : onTop;
    if (wantTop != onTop) {
      const bool visible = w->isVisible();
      w->setWindowFlag(Qt::WindowStaysOnTopHint, wantTop);
      if (visible) w->show();
    }
    if (pWndInsertAfter == &wndTop || pWndInsertAfter == &wndTopMost) w->raise();
  }
  if ((nFlags & (SWP_NOMOVE | SWP_NOSIZE)) == (SWP_NOMOVE | SWP_NOSIZE)) return TRUE;
  // MoveWindow places the widget's own geometry (a top level without its
  // decorations), so an unchanged position is that geometry's.
  const QRect g = w->geometry();
  const int left = (nFlags & SWP_NOMOVE) != 0 ? g.x() : x;
  const int top = (nFlags & SWP_NOMOVE) != 0 ? g.y() : y;
  const int width = (nFlags & SWP_NOSIZE) != 0 ? g.width() : cx;
  const int height = (nFlags & SWP_NOSIZE) != 0 ? g.height() : cy;
  MoveWindow(left, top, width, height, TRUE);
  // The children follow at once, as they do when the window system sizes a
  // window (Qt would lay out a hidden window only when it is shown).
  // invalidate first: a layout already activated at the old size would
  // take activate() as nothing to do.
  if (w->layout() != nullptr) {
    w->layout()->invalidate();
    w->layout()->activate();
  }
  return TRUE;
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
  QWidget* w = m_pState->widget.data();
  if (w == nullptr) return;
  QRect area;
  // A dialog's owner: the window it was made over, when that is on screen.
  QWidget* owner = w->isWindow() && w->parentWidget() != nullptr ? w->parentWidget()->window() : nullptr;
  if (owner != nullptr && (!owner->isVisible() || owner->isMinimized())) owner = nullptr;
  if (pAlternateOwner != nullptr && AfxWndAccess::State(pAlternateOwner).widget != nullptr) {
    QWidget* alternate = AfxWndAccess::State(pAlternateOwner).widget.data();
    area = QRect(alternate->mapToGlobal(QPoint(0, 0)), alternate->size());
  } else if (!w->isWindow() && w->parentWidget() != nullptr) {
    area = w->parentWidget()->rect();
  } else if (owner != nullptr) {
    area = owner->frameGeometry();
  } else if (QScreen* screen = w->screen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  if (!w->isWindow()) {
    MoveWindow(area.x() + (area.width() - w->width()) / 2, area.y() + (area.height() - w->height()) / 2, w->width(),
               w->height(), TRUE);
    return;
  }
  // A top-level window is centred with its decorations and kept inside the
  // work area, so its caption and menu stay reachable; one larger than the
  // work area starts at the area's top-left corner.
  QScreen* screen = owner != nullptr ? owner->screen() : w->screen();
  const QRect work = screen != nullptr ? screen->availableGeometry() : area;
  const QRect client = w->geometry();
  QRect frame = w->frameGeometry();
  // A window not shown yet has no decorations to measure: a dialog gets its
  // owner's, so it is centred as it will look.
  if (frame == client && owner != nullptr) {
    const QRect of = owner->frameGeometry(), oc = owner->geometry();
    frame = client.adjusted(of.left() - oc.left(), of.top() - oc.top(), of.right() - oc.right(),
                            of.bottom() - oc.bottom());
  }
  const QPoint inset(client.x() - frame.x(), client.y() - frame.y());
  const QPoint centred(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
  const int left = std::max(work.left(), std::min(centred.x(), work.x() + work.width() - frame.width()));
  const int top = std::max(work.top(), std::min(centred.y(), work.y() + work.height() - frame.height()));
  MoveWindow(left + inset.x(), top + inset.y(), w->width(), w->height(), TRUE);
}

namespace {

RECT RectOf(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

}  // namespace

HMONITOR MonitorFromWindow(HWND hwnd, DWORD) {
  CWnd* wnd = CWnd::FromHandle(hwnd);
  QWidget* w = wnd != nullptr ? AfxWndAccess::State(wnd).widget.data() : nullptr;
  if (w == nullptr) return nullptr;
  QScreen* screen = w->window()->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return reinterpret_cast<HMONITOR>(screen);
}

BOOL GetMonitorInfoW(HMONITOR hMonitor, MONITORINFO* lpmi) {
  if (hMonitor == nullptr || lpmi == nullptr) return FALSE;
  auto* screen = reinterpret_cast<QScreen*>(hMonitor);
  // A screen unplugged since the handle was taken is refused.
  if (!QGuiApplication::screens().contains(screen)) return FALSE;
  lpmi->rcMonitor = RectOf(screen->geometry());
  lpmi->rcWork = RectOf(screen->availableGeometry());
  lpmi->dwFlags = screen == QGuiApplication::primaryScreen() ? 1u : 0u;  // MONITORINFOF_PRIMARY
  return TRUE;
}

BOOL GetWindowInfo(HWND hwnd, WINDOWINFO* pwi) {
  CWnd* wnd = CWnd::FromHandle(hwnd);
  QWidget* w = wnd != nullptr ? AfxWndAccess::State(wnd).widget.data() : nullptr;
  if (w == nullptr || pwi == nullptr) return FALSE;
  QRect outer = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
  if (w->isWindow() && outer == w->geometry()) {
    // Not decorated yet (the window manager adds its frame when the window
    // is first shown): the style's caption and border stand in for it.
    const int border = w->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, w);
    const int caption = w->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, w);
    outer.adjust(-border, -border - caption, border, border);
  }
  pwi->rcWindow = RectOf(outer);
  pwi->rcClient = RectOf(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
  return TRUE;
}
