// Stands in for the class library's frame window and status bar; Qt 6
// Widgets: a frame is a QMainWindow (menu bar, central view, status bar),
// accelerators are QShortcuts, a status pane is a QLabel.
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QShortcut>
#include <QTextBoundaryFinder>

#include "platform/ui/AfxImpl_p.h"

namespace {

// Digits and capital letters have the same codes in both schemes, so they pass through unchanged.
// 0 means the key has no mapping, and OnWidgetCreated then skips that accelerator.
int QtKeyOf(WORD vk) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk;  // Qt::Key_0.., Qt::Key_A..
  // Both schemes number F1 to F24 in one run, so the offset carries over: 0x74 is 4 past 0x70 and
  // gives Qt::Key_F1 + 4, which is F5.
  if (vk >= 0x70 && vk <= 0x87) return Qt::Key_F1 + (vk - 0x70);
  switch (vk) {
    case VK_BACK:
      return Qt::Key_Backspace;
    case VK_INSERT:
      return Qt::Key_Insert;
    case VK_DELETE:
      return Qt::Key_Delete;
    default:
      return 0;
  }
}

}  // namespace

struct HACCEL__ {
  std::vector<ACCEL> table;
};

namespace {
// The static map owns the table behind the returned handle, so callers must not delete it. Map
// nodes never move, so a handle stays valid while other ids are loaded; loading the same id again
// rewrites its table in place and returns the same address.
HACCEL LoadAcceleratorTable(UINT id) {
  const std::vector<ACCEL>* table = AfxFindAccelerators(id);
  if (table == nullptr) return nullptr;
  static std::map<UINT, HACCEL__> cache;
  cache[id].table = *table;
  return &cache[id];
}
}  // namespace

// ---------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
  ON_WM_CLOSE()
  ON_WM_SIZE()
  ON_WM_SETFOCUS()
  ON_WM_INITMENUPOPUP()
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() = default;

// One resource id selects the accelerators, the title and the menu. The accelerator handle is
// stored before CreateEx so that OnWidgetCreated can find it; an id without a table leaves it null
// and the frame gets no shortcuts.
BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, void*) {
  m_nIDResource = nIDResource;
  m_hAccelTable = LoadAcceleratorTable(nIDResource);
  const std::string title = AfxLoadString(nIDResource);
  HMENU menu = LoadMenuW(nullptr, nIDResource);
  // On failure the frame object is gone (PostNcDestroy); touch nothing after.
  return CreateEx(0, std::string(), title, dwDefaultStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, pParentWnd != nullptr ? pParentWnd->m_hWnd : nullptr, menu);
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
  cs.dwExStyle |= WS_EX_CLIENTEDGE;
  return TRUE;
}

void CFrameWnd::OnWidgetCreated() {
  CWndState& st = AfxWndAccess::State(this);
  QWidget* w = st.widget.data();
  if (w == nullptr || !w->isWindow()) return;
  // Style bits to window-manager hints. Without a sizing border the frame
  // keeps its size (see CWndState::Translate) but can still be maximised.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  // WS_CAPTION consists of two bits, so the whole mask is compared: a border bit alone must not
  // bring a title bar.
  if ((st.style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
  if ((st.style & WS_SYSMENU) != 0) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if ((st.style & WS_MINIMIZEBOX) != 0) flags |= Qt::WindowMinimizeButtonHint;
  if ((st.style & WS_MAXIMIZEBOX) != 0) flags |= Qt::WindowMaximizeButtonHint;
  // Changing the flags of a visible window hides it in Qt, so this belongs before the frame is
  // first shown.
  w->setWindowFlags(flags);
  st.resizable = (st.style & WS_THICKFRAME) != 0;

  if (m_hAccelTable != nullptr) {
    for (const ACCEL& a : m_hAccelTable->table) {
      const int key = QtKeyOf(a.key);
      // Without FVIRTKEY the entry holds a character code, which QtKeyOf would misread as a
      // virtual key.
      if (key == 0 || (a.fVirt & FVIRTKEY) == 0) continue;
      int mods = 0;
      if ((a.fVirt & FCONTROL) != 0) mods |= Qt::CTRL;
      if ((a.fVirt & FSHIFT) != 0) mods |= Qt::SHIFT;
      if ((a.fVirt & FALT) != 0) mods |= Qt::ALT;
      auto* sc = new QShortcut(QKeySequence(mods | key), w);
      sc->setContext(Qt::WindowShortcut);
      const WORD cmd = a.cmd;
      // The command is captured by value because the connection outlives the loop. The high word 1
      // marks an accelerator, where RouteCommand in the menu code sends 0: command 100 arrives as
      // 0x00010064.
      QObject::connect(sc, &QShortcut::activated, w, [this, cmd] {
        SendMessage(WM_COMMAND, MAKEWPARAM(cmd, 1), 0);
      });
    }
  }
}

int CFrameWnd::OnCreate(LPCREATESTRUCT lpCreateStruct) { return CWnd::OnCreate(lpCreateStruct); }

void CFrameWnd::OnClose() { DestroyWindow(); }

void CFrameWnd::OnSize(UINT nType, int, int) {
  if (nType != SIZE_MINIMIZED) RecalcLayout();
}

void CFrameWnd::OnSetFocus(CWnd* pOldWnd) { CWnd::OnSetFocus(pOldWnd); }

// Applies a pending layout at once instead of waiting for Qt to deliver its layout event.
void CFrameWnd::RecalcLayout(BOOL) {
  QWidget* w = AfxWndAccess::State(this).widget.data();
  if (w != nullptr && w->layout() != nullptr) w->layout()->activate();
}

// The window's own handlers come first; the application sees only commands that they leave
// unhandled.
BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

// Reached through the WM_INITMENUPOPUP that a drop-down sends from aboutToShow, so the items are
// brought up to date before they appear.
void CFrameWnd::OnInitMenuPopup(CMenu* pPopupMenu, UINT, BOOL bSysMenu) {
  if (bSysMenu || pPopupMenu == nullptr) return;
  CCmdUI state;
  state.m_pMenu = pPopupMenu;
  int count = pPopupMenu->GetMenuItemCount();
  for (int i = 0; i < count; ++i) {
    state.m_nIndex = static_cast<UINT>(i);
    state.m_nIndexMax = static_cast<UINT>(count);
    state.m_nID = pPopupMenu->GetMenuItemID(i);
    if (state.m_nID == 0 || state.m_nID == static_cast<UINT>(-1)) continue;  // separator or drop-down
    // Framework commands (0xF000 and up) are the system menu's; never greyed here.
    state.DoUpdate(this, m_bAutoMenuEnable && state.m_nID < 0xF000);
    count = pPopupMenu->GetMenuItemCount();  // an update handler may add or remove items
  }
}

// The frame frees itself here, so it must be allocated with new, and no member may be used
// afterwards.
void CFrameWnd::PostNcDestroy() { delete this; }

// ---------------------------------------------------------------------------

CStatusBar::CStatusBar() = default;
CStatusBar::~CStatusBar() = default;

// As is usual for child windows, the control id travels in the menu handle parameter.
BOOL CStatusBar::Create(CWnd* pParentWnd, DWORD dwStyle, UINT nID) {
  if (pParentWnd == nullptr) return FALSE;
  return CreateEx(0, std::string(), std::string(), dwStyle | WS_CHILD, 0, 0, 0, 0, pParentWnd->m_hWnd,
                  reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(nID)));
}

void CStatusBar::OnWidgetCreated() {
  if (auto* bar = qobject_cast<QStatusBar*>(AfxWndAccess::State(this).widget.data())) {
    bar->setSizeGripEnabled(false);
  }
}

namespace {
QString WithoutTrailingSpace(QString text) {
  while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
  return text;
}

// The longest head of `text` that ends where a line may break and fits
// `width` with an ellipsis after it; a text without such a head is cut
// anywhere. A text that fits is returned whole.
QString ElideAtWordEnd(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString ellipsis(QChar(0x2026));
  QString best;
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  for (qsizetype at = breaks.toNextBoundary(); at > 0 && at < text.size(); at = breaks.toNextBoundary()) {
    const QString head = WithoutTrailingSpace(text.left(at)) + ellipsis;
    if (metrics.horizontalAdvance(head) > width) break;
    best = head;
  }
  return best.isEmpty() ? metrics.elidedText(text, Qt::ElideRight, width) : best;
}

// A pane keeps the width its indicator's text gave it whatever it shows, but
// a window narrower than its panes narrows them rather than being held wide.
// A text longer than its pane shows its first whole words and an ellipsis,
// and the whole text as the tooltip; the label's own text is what it shows.
class AfxPaneLabel : public QLabel {
 public:
  AfxPaneLabel(const QString& text, QWidget* parent) : QLabel(parent) { SetFullText(text); }
  void SetPaneWidth(int width) {
    m_width = width;
    setMaximumWidth(width);
    setSizePolicy(QSizePolicy::Maximum, sizePolicy().verticalPolicy());
    updateGeometry();
  }
  void SetFullText(const QString& text) {
    m_full = text;
    Fit();
  }
  const QString& FullText() const { return m_full; }
  QSize sizeHint() const override { return {m_width, QLabel::sizeHint().height()}; }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Fit();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) Fit();
  }

 private:
  // Trailing blanks (the indicator's padding) are dropped, not elided.
  void Fit() {
    const QString bare = WithoutTrailingSpace(m_full);
    const QString shown = ElideAtWordEnd(bare, fontMetrics(), contentsRect().width());
    if (shown != text()) setText(shown);
    setToolTip(shown == bare ? QString() : m_full);
  }

  QString m_full;
  // Stays 0 for separator panes, which get their width from the stretch factor.
  int m_width = 0;
};

AfxPaneLabel* PaneLabel(const CWnd* bar, int index) {
  const QWidget* w = AfxWndAccess::State(bar).widget.data();
  if (w == nullptr) return nullptr;
  return dynamic_cast<AfxPaneLabel*>(
      w->findChild<QLabel*>(QStringLiteral("afx_pane_%1").arg(index), Qt::FindDirectChildrenOnly));
}
}  // namespace

BOOL CStatusBar::SetIndicators(const UINT* lpIDArray, int nIDCount) {
  auto* bar = qobject_cast<QStatusBar*>(AfxWndAccess::State(this).widget.data());
  if (bar == nullptr || nIDCount < 0) return FALSE;
  for (int i = 0; i < static_cast<int>(m_ids.size()); ++i) delete PaneLabel(this, i);
  m_ids.assign(lpIDArray, lpIDArray + nIDCount);
  for (int i = 0; i < nIDCount; ++i) {
    const std::string text = m_ids[i] == ID_SEPARATOR ? std::string() : AfxLoadString(m_ids[i]);
    auto* label = new AfxPaneLabel(QString::fromStdString(text), bar);
    label->setObjectName(QStringLiteral("afx_pane_%1").arg(i));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    if (m_ids[i] == ID_SEPARATOR) {
      bar->addWidget(label, 1);
    } else {
      // The pane is as wide as its indicator's text, plus its border.
      const int width = label->fontMetrics().horizontalAdvance(label->FullText());
      const int border = 2 * (label->frameWidth() + label->margin()) + 6;
      label->SetPaneWidth(width + border);
      bar->addWidget(label, 0);
    }
  }
  return TRUE;
}

BOOL CStatusBar::SetPaneText(int nIndex, const std::string& lpszNewText, BOOL bUpdate) {
  AfxPaneLabel* label = PaneLabel(this, nIndex);
  if (label == nullptr) return FALSE;
  label->SetFullText(QString::fromStdString(lpszNewText));
  if (bUpdate && label->isVisible()) label->repaint();
  return TRUE;
}

CString CStatusBar::GetPaneText(int nIndex) const {
  const AfxPaneLabel* label = PaneLabel(this, nIndex);
  return label != nullptr ? label->FullText().toStdString() : std::string();
}

int CStatusBar::GetCount() const { return static_cast<int>(m_ids.size()); }

UINT CStatusBar::GetItemID(int nIndex) const {
  return nIndex >= 0 && nIndex < GetCount() ? m_ids[static_cast<size_t>(nIndex)] : 0;
}

// The width as currently laid out, which is below the one set by SetIndicators when a narrow
// window clips the pane.
int CStatusBar::GetPaneWidth(int nIndex) const {
  const QLabel* label = PaneLabel(this, nIndex);
  return label != nullptr ? label->width() : 0;
}
