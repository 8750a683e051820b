#include "mainframe/ChildView.h"

BEGIN_MESSAGE_MAP(CChildView, CWnd)
  ON_WM_PAINT()
END_MESSAGE_MAP()

BOOL CChildView::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CWnd::PreCreateWindow(cs)) return FALSE;
  cs.dwExStyle |= WS_EX_CLIENTEDGE;
  cs.style &= ~static_cast<LONG>(WS_BORDER);
  cs.lpszClass = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW),
                                     reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1)),
                                     nullptr);
  return TRUE;
}

void CChildView::OnPaint() {
  // Nothing to draw: the video window covers the view while a graph runs,
  // and the class brush shows otherwise.
  CPaintDC dc(this);
}
