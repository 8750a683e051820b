// Stands in for the class library's window placement (SetWindowPos,
// CenterWindow); Qt 6 Widgets geometry and window flags do the work.
#include <QLayout>
#include <QScreen>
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
  if (pAlternateOwner != nullptr && AfxWndAccess::State(pAlternateOwner).widget != nullptr) {
    QWidget* owner = AfxWndAccess::State(pAlternateOwner).widget.data();
    area = QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
  } else if (!w->isWindow() && w->parentWidget() != nullptr) {
    area = w->parentWidget()->rect();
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
  const QRect work = w->screen() != nullptr ? w->screen()->availableGeometry() : area;
  const QRect frame = w->frameGeometry();
  const QRect client = w->geometry();
  const QPoint inset(client.x() - frame.x(), client.y() - frame.y());
  const QPoint centred(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
  const int left = std::max(work.left(), std::min(centred.x(), work.x() + work.width() - frame.width()));
  const int top = std::max(work.top(), std::min(centred.y(), work.y() + work.height() - frame.height()));
  MoveWindow(left + inset.x(), top + inset.y(), w->width(), w->height(), TRUE);
}
