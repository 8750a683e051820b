// Stands in for the class library's dialogs, dialog controls, data exchange
// and property sheets; Qt 6 Widgets: a dialog is a QDialog, a page a QFrame
// in a QTabWidget, controls are QPushButton/QCheckBox/QRadioButton/QLabel/
// QGroupBox/QLineEdit/QComboBox/QSlider/QTextEdit laid out in dialog units.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

#include "platform/ui/AfxDlgs.h"
#include "platform/ui/AfxImpl_p.h"
#include "platform/ui/AfxRichEdit.h"

namespace {

// SetBuddy's location flag picks the entry: index 1, for a non-zero flag, is the buddy left of or
// above the trackbar, and index 0 the one right of or below it. TBM_SETBUDDY and TBM_GETBUDDY must
// index the array the same way.
constexpr const char* kBuddyProp[2] = {"afx_buddy_right", "afx_buddy_left"};
constexpr const char* kGroupProp = "afx_radio_group";
constexpr const char* kFirstRectProp = "afx_first_rect";

// A null window becomes a null handle, so a dialog without an owner and a trackbar losing its
// buddy need no special case at the call.
HWND HandleOf(const CWnd* wnd) { return wnd != nullptr ? wnd->m_hWnd : nullptr; }

// Dialog units from the dialog font: a horizontal unit is a quarter of the
// average character width, a vertical unit an eighth of the character height.
struct DialogUnits {
  // The string has 52 letters, so dividing its width by 26 gives twice the average width; adding
  // one and halving rounds that to the nearest pixel. A width of 364 gives 14, then 15 / 2 = 7 for
  // baseX.
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics fm(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseX = (fm.horizontalAdvance(alphabet) / 26 + 1) / 2;
    baseY = fm.height();
  }
  // Adding half the divisor before dividing rounds to the nearest pixel. With baseX 7, 50 units
  // give (350 + 2) / 4 = 88 pixels; in Y, with baseY 16, 14 units give (224 + 4) / 8 = 28.
  int X(int dlu) const { return (dlu * baseX + 2) / 4; }
  int Y(int dlu) const { return (dlu * baseY + 4) / 8; }
  int baseX = 8;
  int baseY = 16;
};

QFont TemplateFont(const DialogTemplate& t) {
  QFont font(QString::fromStdString(t.fontFace));
  font.setPointSize(t.fontPointSize);
  return font;
}

// A template's client size in pixels, through its font's dialog units.
QSize TemplateSize(const DialogTemplate& t, const QFont& font) {
  const DialogUnits du(font);
  return {du.X(t.cx), du.Y(t.cy)};
}

// The window object a control starts with, by its kind.
std::unique_ptr<CWnd> NewControlObject(DlgControl kind) {
  // The class chosen here should match the widget that MakeControl builds for the same kind,
  // because CreateFromTemplate ties the two together. A kind outside the switch gets a plain CWnd.
  switch (kind) {
    case DlgControl::PushButton:
    case DlgControl::DefPushButton:
    case DlgControl::CheckBox:
    case DlgControl::RadioButton:
    case DlgControl::GroupBox:
      return std::make_unique<CButton>();
    case DlgControl::ComboBox:
      return std::make_unique<CComboBox>();
    case DlgControl::Trackbar:
      return std::make_unique<CSliderCtrl>();
    case DlgControl::Edit:
      return std::make_unique<CEdit>();
    case DlgControl::Static:
      return std::make_unique<CStatic>();
    case DlgControl::RichEdit:
      return std::make_unique<CRichEditCtrl>();
  }
  return std::make_unique<CWnd>();
}

// Control events to the parent's messages, by handle: a control or its
// dialog that is gone by then is simply not found.
void Notify(HWND parent, UINT id, int code, HWND control) {
  if (CWnd* p = CWnd::FromHandle(parent)) {
    // The control id travels in the low word and the notification code in the high word, which is
    // how both OnCommand methods below take them apart again.
    p->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<int>(id), code), reinterpret_cast<LPARAM>(control));
  }
}

// Turns Qt's slider actions into trackbar scroll codes. Add always means towards the maximum,
// hence "down". Whatever is not a step, a page or an end, SliderMove among them, is reported as
// thumb tracking.
UINT ScrollCode(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      return TB_LINEDOWN;
    case QAbstractSlider::SliderSingleStepSub:
      return TB_LINEUP;
    case QAbstractSlider::SliderPageStepAdd:
      return TB_PAGEDOWN;
    case QAbstractSlider::SliderPageStepSub:
      return TB_PAGEUP;
    case QAbstractSlider::SliderToMinimum:
      return TB_TOP;
    case QAbstractSlider::SliderToMaximum:
      return TB_BOTTOM;
    default:
      return TB_THUMBTRACK;
  }
}

// Builds the bare Qt widget for one template item; the caller sets its geometry, enabled state and
// window object. radioGroup carries state from one item to the next, so items must be passed in
// template order, with the pointer null before the first. The parent owns the widgets and the
// button groups.
QWidget* MakeControl(const DlgItemTemplate& t, QWidget* parent, QButtonGroup** radioGroup) {
  const QString text = QString::fromStdString(t.text);
  QWidget* w = nullptr;
  switch (t.kind) {
    case DlgControl::Static: {
      auto* l = new QLabel(text, parent);
      // Without this a QLabel guesses the format, and text that looks like markup would be
      // rendered instead of shown as written.
      l->setTextFormat(Qt::PlainText);
      if ((t.style & SS_RIGHT) != 0) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      w = l;
      break;
    }
    case DlgControl::GroupBox:
      w = new QGroupBox(text, parent);
      break;
    case DlgControl::PushButton:
    case DlgControl::DefPushButton: {
      auto* b = new QPushButton(text, parent);
      // Push buttons in a QDialog are auto-default unless told otherwise, and the focused one
      // would then take over Enter. Switched off, the template's DefPushButton stays the default.
      b->setAutoDefault(false);
      b->setDefault(t.kind == DlgControl::DefPushButton);
      w = b;
      break;
    }
    case DlgControl::CheckBox:
      w = new QCheckBox(text, parent);
      break;
    case DlgControl::RadioButton: {
      auto* r = new QRadioButton(text, parent);
      // Qt's own rule makes all radio buttons of one parent exclude each other. A dialog may hold
      // several independent sets under one parent, so the QButtonGroup below decides instead.
      r->setAutoExclusive(false);
      // A new set starts at the first radio button, after a set was closed, or at a button that
      // carries WS_GROUP itself. Buttons join in template order, and DDX_Radio counts on that
      // order for its index.
      if (*radioGroup == nullptr || (t.style & WS_GROUP) != 0) {
        *radioGroup = new QButtonGroup(parent);
        (*radioGroup)->setExclusive(true);
      }
      (*radioGroup)->addButton(r);
      // The button remembers its group so that SetButtonCheck and DDX_Radio can find it later
      // without the template.
      r->setProperty(kGroupProp, QVariant::fromValue(static_cast<QObject*>(*radioGroup)));
      w = r;
      break;
    }
    case DlgControl::Edit: {
      auto* e = new QLineEdit(text, parent);
      e->setReadOnly((t.style & ES_READONLY) != 0);
      w = e;
      break;
    }
    case DlgControl::ComboBox: {
      auto* c = new QComboBox(parent);
      c->setEditable(false);
      for (const std::string& item : t.items) c->addItem(QString::fromStdString(item));
      // Adding the first item to an empty combo box makes Qt select it; this goes back to no
      // selection, which CB_GETCURSEL reports as CB_ERR.
      c->setCurrentIndex(-1);
      w = c;
      break;
    }
    case DlgControl::Trackbar: {
      const bool vertical = (t.style & TBS_VERT) != 0;
      auto* s = new QSlider(vertical ? Qt::Vertical : Qt::Horizontal, parent);
      // The minimum is at the top of a vertical trackbar; Page Down moves towards the maximum.
      s->setInvertedAppearance(vertical);
      // Qt's vertical slider normally increases on Page Up. Inverting the controls along with the
      // appearance keeps the keys in step with what is drawn.
      s->setInvertedControls(vertical);
      // Starting values, in force until the program sends its own range and page size.
      s->setRange(0, 100);
      s->setPageStep(20);
      // TBS_NOTICKS is tested first and so wins when both tick styles are set. With neither, the
      // ticks go below a horizontal trackbar or to the right of a vertical one.
      if ((t.style & TBS_NOTICKS) != 0) {
        s->setTickPosition(QSlider::NoTicks);
      } else if ((t.style & TBS_BOTH) != 0) {
        s->setTickPosition(QSlider::TicksBothSides);
      } else {
        s->setTickPosition(vertical ? QSlider::TicksRight : QSlider::TicksBelow);
      }
      w = s;
      break;
    }
    case DlgControl::RichEdit: {
      auto* e = new QTextEdit(parent);
      e->setAcceptRichText(false);
      // In a dialog Tab moves to the next control, as with the platform's edit controls.
      e->setTabChangesFocus(true);
      e->setPlainText(text);
      // The platform's text limit: laying out a text far beyond it froze the
      // window for minutes (a single unbreakable line costs more than linear).
      QObject::connect(e, &QTextEdit::textChanged, e, [e] {
        QTextDocument* doc = e->document();
        int end = doc->characterCount() - 1;  // without the closing paragraph mark
        if (end <= kRichEditTextLimit) return;
        int keep = kRichEditTextLimit;
        // Positions count UTF-16 units. If the last unit kept is the first half of a surrogate
        // pair, its second half would be cut off, so the pair goes as a whole and the text ends
        // one unit below the limit.
        if (QChar(doc->characterAt(keep - 1)).isHighSurrogate()) --keep;  // no half character
        QTextCursor cut(doc);
        cut.setPosition(keep);
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        // The removal emits textChanged again and so re-enters this handler; by then the text is
        // within the limit and the nested call returns at once.
        cut.removeSelectedText();
      });
      w = e;
      break;
    }
  }
  // Another kind of control with WS_GROUP closes the current radio set, so the next radio button
  // opens a new one. Without the style the set stays open: a label between two radio buttons does
  // not split them.
  if (t.kind != DlgControl::RadioButton) *radioGroup = (t.style & WS_GROUP) != 0 ? nullptr : *radioGroup;
  return w;
}

// Connects the widget's user events to messages for the dialog. The lambdas hold handles and the
// id by value, and each connection has the widget as its context, so it ends with the widget.
// Labels, group boxes and both kinds of edit control connect nothing here.
void ConnectNotifications(QWidget* w, const DlgItemTemplate& t, HWND dialog, HWND control) {
  const UINT id = t.id;
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    // Qt emits clicked for a press by the user or click(), not for setChecked, so loading a dialog
    // through BM_SETCHECK sends no BN_CLICKED.
    QObject::connect(b, &QAbstractButton::clicked, b, [=] { Notify(dialog, id, BN_CLICKED, control); });
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    // Only the user's choice notifies, as a selection change does.
    QObject::connect(c, &QComboBox::activated, c, [=](int) { Notify(dialog, id, CBN_SELCHANGE, control); });
  } else if (auto* s = qobject_cast<QSlider*>(w)) {
    const UINT msg = s->orientation() == Qt::Vertical ? WM_VSCROLL : WM_HSCROLL;
    auto send = [=](UINT code) {
      if (CWnd* p = CWnd::FromHandle(dialog)) {
        // The slider is looked up again through its handle at each event; if it cannot be found
        // the message still goes out, with position 0.
        auto* slider = qobject_cast<QSlider*>(AfxWndAccess::State(CWnd::FromHandle(control)).widget.data());
        const int pos = slider != nullptr ? slider->sliderPosition() : 0;
        p->SendMessage(msg, MAKEWPARAM(static_cast<int>(code), pos), reinterpret_cast<LPARAM>(control));
      }
    };
    // The position has moved when the action is reported (TBM_GETPOS sees it).
    QObject::connect(s, &QSlider::actionTriggered, s, [=](int action) { send(ScrollCode(action)); });
    // This comes when a pressed thumb is let go, after the tracking messages, so a handler can
    // leave costly work until the drag is over.
    QObject::connect(s, &QSlider::sliderReleased, s, [=] { send(TB_ENDTRACK); });
    if ((t.style & TBS_TOOLTIPS) != 0) {
      // The position beside the thumb while it is dragged.
      QObject::connect(s, &QSlider::sliderMoved, s,
                       [s](int pos) { QToolTip::showText(QCursor::pos(), QString::number(pos), s); });
    }
  }
}

// A label whose text is wider than its template box (another face than the
// template's, or a longer translation) grows instead of clipping: leftwards
// when right-aligned, so it still ends where its control begins.
void FitLabel(QLabel* l) {
  // The needed width is the text plus the contents margins, the label's own margin on both sides
  // and one spare pixel. A label that already has that much room is left alone, so labels never
  // shrink back after a shorter text.
  const QMargins m = l->contentsMargins();
  const int need = l->fontMetrics().horizontalAdvance(l->text()) + m.left() + m.right() + 2 * l->margin() + 1;
  QRect r = l->geometry();
  if (l->isWindow() || need <= r.width()) return;
  if ((l->alignment() & Qt::AlignRight) != 0) {
    // QRect::right() is the last pixel inside, hence the + 1. A label at x 50, 40 wide, has
    // right() 89; needing 55 it gets left 90 - 55 = 35 and still ends at 89. The left edge stops
    // at 0, so close to the dialog's edge it may get less than it needs.
    r.setLeft(std::max(0, r.right() + 1 - need));
  } else {
    r.setWidth(need);
  }
  l->setGeometry(r);
}

// A control's place before it first grew, from the template.
QRect FirstRect(QWidget* w) {
  // The place is stored on the widget at the first call and never replaced, so the first call has
  // to come before anything resizes the widget.
  if (!w->property(kFirstRectProp).isValid()) w->setProperty(kFirstRectProp, w->geometry());
  return w->property(kFirstRectProp).toRect();
}

// Check boxes and radio buttons grow the same way (their size hint is the
// indicator, the gap and the text), and a group box around one grows with
// it, keeping its margin, so the text does not run over the frame. What a
// group encloses is decided by the first places: grown, controls may overlap
// neighbours that are not their own.
void FitButtonCaption(QAbstractButton* b) {
  if (qobject_cast<QCheckBox*>(b) == nullptr && qobject_cast<QRadioButton*>(b) == nullptr) return;
  const int need = b->sizeHint().width();
  QRect r = b->geometry();
  if (b->isWindow() || need <= r.width()) return;
  // This must stay ahead of setGeometry below; later it would record the grown rectangle, and the
  // search for the enclosing group would go wrong.
  const QRect first = FirstRect(b);
  r.setWidth(need);
  b->setGeometry(r);
  QWidget* parent = b->parentWidget();
  if (parent == nullptr) return;
  // Group boxes are siblings of the controls drawn inside them, not their parents, so geometry
  // alone tells which ones enclose the button. Nested groups can both match, and each is then
  // widened.
  for (QGroupBox* g : parent->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
    const QRect groupFirst = FirstRect(g);
    if (!groupFirst.contains(first)) continue;
    // The group keeps its original distance to the button's right edge. If the button first ended
    // at 109 and the group at 119, a button grown to 139 moves the group's edge to 139 + 119 - 109
    // = 149, though not past the parent's last pixel.
    int right = std::min(r.right() + groupFirst.right() - first.right(), parent->width() - 1);
    // Up to a group beside it, not over it.
    for (QGroupBox* next : parent->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
      // Only a group that began to the right and shares some rows with this one sets a limit. If
      // it begins at 130, this group may reach 128, which leaves one free pixel between the
      // frames.
      const QRect nextFirst = FirstRect(next);
      if (next != g && nextFirst.left() > groupFirst.right() && nextFirst.top() <= groupFirst.bottom() &&
          nextFirst.bottom() >= groupFirst.top())
        right = std::min(right, nextFirst.left() - 2);
    }
    QRect gr = g->geometry();
    // The edge only moves outwards, so with several buttons in one group the widest caption
    // decides, whatever order they are fitted in.
    if (gr.right() < right) {
      gr.setRight(right);
      g->setGeometry(gr);
    }
  }
}

// The first enabled control of a page that Tab stops at; null for none.
QWidget* FirstTabStop(QWidget* page) {
  // The focus chain is a ring through the whole window, so the walk ends when it is back at the
  // page. It can pass through widgets outside the page, such as the tabs and the sheet's buttons,
  // which the ancestor test skips.
  for (QWidget* w = page->nextInFocusChain(); w != nullptr && w != page; w = w->nextInFocusChain()) {
    if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled()) return w;
  }
  return nullptr;
}

// Pages are made after the sheet's buttons, so their controls would follow
// the buttons on Tab; the keyboard order of a sheet is tabs, page, buttons.
void KeyboardOrderButtonsLast(QWidget* sheet) {
  auto* box = sheet->findChild<QDialogButtonBox*>();
  if (box == nullptr) return;
  for (QAbstractButton* b : box->buttons()) {
    // In the ring, the widget before the sheet is the last one Tab reaches. Moving each button
    // behind the current last one puts them all at the end in their own order. ShowPage repeats
    // this for each page it creates, because the new controls join the end of the ring.
    QWidget* last = sheet->previousInFocusChain();
    if (last != b) QWidget::setTabOrder(last, b);
  }
}

// Centres the buddy across the trackbar's axis and leaves two pixels between them. A horizontal
// trackbar with right() 149 puts the buddy at x 152, so 150 and 151 stay free. The coordinates are
// those of the trackbar's parent, so the buddy must have the same parent.
void PlaceBuddy(QSlider* s, QWidget* buddy, bool before) {
  const QRect r = s->geometry();
  if (s->orientation() == Qt::Horizontal) {
    const int y = r.y() + (r.height() - buddy->height()) / 2;
    buddy->move(before ? r.x() - buddy->width() - 2 : r.right() + 3, y);
  } else {
    const int x = r.x() + (r.width() - buddy->width()) / 2;
    buddy->move(x, before ? r.y() - buddy->height() - 2 : r.bottom() + 3);
  }
}

// Returns true when the message is one of the trackbar's own. *result is written only by messages
// that report a value; the others leave it as the caller set it.
bool TrackbarMessage(QSlider* s, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    // The slider position is read, not the value: while actionTriggered is being delivered Qt has
    // already moved the position but not yet the value, and a scroll handler asking here must see
    // the new one.
    case TBM_GETPOS:
      *result = s->sliderPosition();
      return true;
    case TBM_SETPOS: {
      // The program's own move: no scroll message, as with a trackbar.
      const QSignalBlocker quiet(s);
      s->setValue(static_cast<int>(lParam));
      s->setSliderPosition(static_cast<int>(lParam));
      return true;
    }
    case TBM_GETRANGEMIN:
      *result = s->minimum();
      return true;
    case TBM_GETRANGEMAX:
      *result = s->maximum();
      return true;
    // Qt keeps the range valid by itself: a minimum above the maximum pulls the maximum up with
    // it, a maximum below the minimum pulls the minimum down, and the position is moved inside.
    case TBM_SETRANGEMIN:
      s->setMinimum(static_cast<int>(lParam));
      return true;
    case TBM_SETRANGEMAX:
      s->setMaximum(static_cast<int>(lParam));
      return true;
    // The setters for page size, line size and buddy answer with the former setting, so that has
    // to be read before the new one is stored.
    case TBM_SETPAGESIZE:
      *result = s->pageStep();
      s->setPageStep(static_cast<int>(lParam));
      return true;
    case TBM_GETPAGESIZE:
      *result = s->pageStep();
      return true;
    case TBM_SETLINESIZE:
      *result = s->singleStep();
      s->setSingleStep(static_cast<int>(lParam));
      return true;
    case TBM_GETLINESIZE:
      *result = s->singleStep();
      return true;
    case TBM_SETBUDDY: {
      const char* prop = kBuddyProp[wParam != 0 ? 1 : 0];
      *result = static_cast<LRESULT>(s->property(prop).value<quintptr>());
      const auto hwnd = reinterpret_cast<HWND>(lParam);
      // The buddy is kept as a handle, stored as a number, and not as a pointer to its object;
      // GetBuddy and the next SetBuddy turn it back through FromHandle. With no buddy set the
      // property is empty and reads as 0, a null handle.
      s->setProperty(prop, QVariant::fromValue(reinterpret_cast<quintptr>(hwnd)));
      if (CWnd* buddy = CWnd::FromHandle(hwnd)) {
        // The buddy is placed at this moment only. A trackbar moved or resized afterwards needs
        // SetBuddy again to bring it along.
        if (QWidget* bw = AfxWndAccess::State(buddy).widget.data()) PlaceBuddy(s, bw, wParam != 0);
      }
      return true;
    }
    case TBM_GETBUDDY:
      *result = static_cast<LRESULT>(s->property(kBuddyProp[wParam != 0 ? 1 : 0]).value<quintptr>());
      return true;
    default:
      return false;
  }
}

void SetButtonCheck(QAbstractButton* b, bool checked) {
  // Check boxes and push buttons carry no group property, so the cast gives null and they take the
  // plain setChecked. For a radio button being checked, the exclusive group unchecks the others by
  // itself.
  auto* group = qobject_cast<QButtonGroup*>(b->property(kGroupProp).value<QObject*>());
  // An exclusive group cannot uncheck its checked button by itself.
  if (group != nullptr && !checked) group->setExclusive(false);
  b->setChecked(checked);
  if (group != nullptr && !checked) group->setExclusive(true);
}

}  // namespace

namespace afx_impl {

// Handles the control messages that have a Qt counterpart, sorted by the widget's real class. True
// means the message was dealt with here; false leaves it to the caller.
bool ControlMessage(CWnd*, QWidget* w, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (auto* s = qobject_cast<QSlider*>(w)) return TrackbarMessage(s, msg, wParam, lParam, result);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (msg == BM_GETCHECK) {
      *result = b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
      return true;
    }
    if (msg == BM_SETCHECK) {
      // A push button is not checkable by default and would ignore setChecked. Check boxes and
      // radio buttons are checkable already, so the call changes nothing for them.
      b->setCheckable(true);
      // Only BST_CHECKED checks the button; every other value unchecks it.
      SetButtonCheck(b, wParam == static_cast<WPARAM>(BST_CHECKED));
      return true;
    }
    return false;
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    switch (msg) {
      case CB_ADDSTRING:
        // lParam points to zero-terminated UTF-8 text. fromUtf8 copies it, so the text need only
        // live as long as the call. The answer is the index of the new item, which goes at the
        // end.
        c->addItem(QString::fromUtf8(reinterpret_cast<const char*>(lParam)));
        *result = c->count() - 1;
        return true;
      case CB_RESETCONTENT:
        c->clear();
        return true;
      case CB_GETCOUNT:
        *result = c->count();
        return true;
      case CB_GETCURSEL:
        *result = c->currentIndex() < 0 ? CB_ERR : c->currentIndex();
        return true;
      case CB_SETCURSEL: {
        // The index comes in an unsigned WPARAM; going through the signed pointer-sized type turns
        // the -1 sent by SetCurSel back into -1.
        const int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
        // With three items, 2 selects the last one and returns 2, while 3 clears the selection and
        // returns CB_ERR. An index of -1 also clears it and returns CB_ERR, although nothing went
        // wrong. None of this emits activated, so the dialog gets no CBN_SELCHANGE.
        if (index < -1 || index >= c->count()) {
          c->setCurrentIndex(-1);
          *result = CB_ERR;
        } else {
          c->setCurrentIndex(index);
          *result = index < 0 ? CB_ERR : index;
        }
        return true;
      }
      default:
        return false;
    }
  }
  return false;
}

// Puts the text where each kind of widget shows it. Buttons and labels are fitted again after the
// change, since a longer text may no longer fit the box from the template.
void SetWidgetText(QWidget* w, const std::string& text) {
  const QString t = QString::fromStdString(text);
  // A top-level widget is tested first: there the text is the title bar's, whatever class the
  // widget has.
  if (w->isWindow()) {
    w->setWindowTitle(t);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(t);
    FitButtonCaption(b);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(t);
    FitLabel(l);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(t);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(t);
  } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
    te->setPlainText(t);
  } else {
    w->setWindowTitle(t);
  }
}

// For a combo box this is the text of the current item, empty without a selection. For a rich edit
// it is the plain text without formatting.
std::string WidgetText(const QWidget* w) {
  if (w->isWindow()) return w->windowTitle().toStdString();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text().toStdString();
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text().toStdString();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title().toStdString();
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text().toStdString();
  if (auto* te = qobject_cast<const QTextEdit*>(w)) return te->toPlainText().toStdString();
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText().toStdString();
  return w->windowTitle().toStdString();
}

}  // namespace afx_impl

// ---------------------------------------------------------------------------
// Controls

int CButton::GetCheck() const { return static_cast<int>(const_cast<CButton*>(this)->SendMessage(BM_GETCHECK)); }
void CButton::SetCheck(int nCheck) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck)); }

int CComboBox::AddString(const std::string& text) {
  return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }
// SendMessage is not a const method, hence the cast here and in the other const getters; the query
// messages they send change nothing in the control.
int CComboBox::GetCount() const { return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETCOUNT)); }
int CComboBox::GetCurSel() const { return static_cast<int>(const_cast<CComboBox*>(this)->SendMessage(CB_GETCURSEL)); }
int CComboBox::SetCurSel(int nSelect) {
  return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(static_cast<std::intptr_t>(nSelect))));
}
// Reads the widget directly instead of sending a message. The text is cleared first, so a bad
// index or a missing widget leaves an empty string and never the caller's old text.
void CComboBox::GetLBText(int nIndex, CString& text) const {
  text.clear();
  if (auto* c = qobject_cast<const QComboBox*>(AfxWndAccess::State(this).widget.data());
      c != nullptr && nIndex >= 0 && nIndex < c->count()) {
    text = c->itemText(nIndex).toStdString();
  }
}

// The minimum goes first, the maximum second. Going from 0..100 to 200..300 passes through
// 200..200 and ends right. If nMin is above nMax the later message wins: 10 and 5 end as 5..5.
void CSliderCtrl::SetRange(int nMin, int nMax, BOOL bRedraw) {
  SendMessage(TBM_SETRANGEMIN, FALSE, nMin);
  SendMessage(TBM_SETRANGEMAX, static_cast<WPARAM>(bRedraw), nMax);
}
int CSliderCtrl::GetRangeMin() const { return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETRANGEMIN)); }
int CSliderCtrl::GetRangeMax() const { return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETRANGEMAX)); }
void CSliderCtrl::SetPos(int nPos) { SendMessage(TBM_SETPOS, TRUE, nPos); }
int CSliderCtrl::GetPos() const { return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETPOS)); }
int CSliderCtrl::SetPageSize(int nSize) { return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, nSize)); }
int CSliderCtrl::GetPageSize() const { return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETPAGESIZE)); }
int CSliderCtrl::SetLineSize(int nSize) { return static_cast<int>(SendMessage(TBM_SETLINESIZE, 0, nSize)); }
int CSliderCtrl::GetLineSize() const { return static_cast<int>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETLINESIZE)); }
// Returns the window that was the buddy on that side before. A null pWndBuddy clears the stored
// handle.
CWnd* CSliderCtrl::SetBuddy(CWnd* pWndBuddy, BOOL fLocation) {
  return CWnd::FromHandle(reinterpret_cast<HWND>(
      SendMessage(TBM_SETBUDDY, static_cast<WPARAM>(fLocation), reinterpret_cast<LPARAM>(HandleOf(pWndBuddy)))));
}
CWnd* CSliderCtrl::GetBuddy(BOOL fLocation) const {
  return CWnd::FromHandle(
      reinterpret_cast<HWND>(const_cast<CSliderCtrl*>(this)->SendMessage(TBM_GETBUDDY, static_cast<WPARAM>(fLocation))));
}

// ---------------------------------------------------------------------------
// Data exchange

CWnd* CDataExchange::PrepareCtrl(int nIDC) {
  CWnd* c = m_pDlgWnd != nullptr ? m_pDlgWnd->GetDlgItem(nIDC) : nullptr;
  // A missing control fails the whole exchange: UpdateData then returns FALSE, and OnOK keeps the
  // dialog open.
  if (c == nullptr) m_bFailed = TRUE;
  return c;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // DoDataExchange runs on every UpdateData, in both directions, but a member may be attached only
  // once. After the first exchange it has a handle and this line returns.
  if (rControl.m_hWnd != nullptr) return;
  if (CWnd* c = pDX->PrepareCtrl(nIDC)) rControl.Attach(c->m_hWnd);
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  CWnd* c = pDX->PrepareCtrl(nIDC);
  if (c == nullptr) return;
  if (pDX->m_bSaveAndValidate) {
    c->GetWindowText(value);
  } else {
    c->SetWindowText(value);
  }
}

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
  CWnd* c = pDX->PrepareCtrl(nIDC);
  if (c == nullptr) return;
  if (pDX->m_bSaveAndValidate) {
    CString text;
    c->GetWindowText(text);
    int v = 0;
    // The entire text must be a number. "12" and "-3" pass; "", " 12", "+5", "12a" and a number
    // too large for an int fail. On failure the member keeps its old value and the exchange is
    // marked as failed.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
      pDX->m_bFailed = TRUE;
      return;
    }
    value = v;
  } else {
    c->SetWindowText(std::to_string(value));
  }
}

void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
  CWnd* c = pDX->PrepareCtrl(nIDC);
  if (c == nullptr) return;
  if (pDX->m_bSaveAndValidate) {
    const LRESULT sel = c->SendMessage(CB_GETCURSEL);
    // No selection is -1 in the member in both directions; storing -1 in the control clears its
    // selection.
    index = sel == CB_ERR ? -1 : static_cast<int>(sel);
  } else {
    c->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(static_cast<std::intptr_t>(index)));
  }
}

// nIDC names a radio button of the set, and the member holds the zero-based index of the checked
// one, counted in template order. A control without a radio group marks the exchange as failed.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
  CWnd* first = pDX->PrepareCtrl(nIDC);
  if (first == nullptr) return;
  auto* group = qobject_cast<QButtonGroup*>(AfxWndAccess::State(first).widget->property(kGroupProp).value<QObject*>());
  if (group == nullptr) {
    pDX->m_bFailed = TRUE;
    return;
  }
  const QList<QAbstractButton*> buttons = group->buttons();
  if (pDX->m_bSaveAndValidate) {
    // Stays -1 when no button is checked.
    value = -1;
    for (int i = 0; i < buttons.size(); ++i) {
      if (buttons[i]->isChecked()) value = i;
    }
  } else {
    // A value outside the group checks none of its buttons.
    for (int i = 0; i < buttons.size(); ++i) SetButtonCheck(buttons[i], i == value);
  }
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
  CWnd* c = pDX->PrepareCtrl(nIDC);
  if (c == nullptr) return;
  if (pDX->m_bSaveAndValidate) {
    // The member takes the BST_ value itself. On the way back only BST_CHECKED sets the mark.
    value = static_cast<int>(c->SendMessage(BM_GETCHECK));
  } else {
    c->SendMessage(BM_SETCHECK, static_cast<WPARAM>(value));
  }
}

void DDX_Slider(CDataExchange* pDX, int nIDC, int& value) {
  CWnd* c = pDX->PrepareCtrl(nIDC);
  if (c == nullptr) return;
  if (pDX->m_bSaveAndValidate) {
    value = static_cast<int>(c->SendMessage(TBM_GETPOS));
  } else {
    c->SendMessage(TBM_SETPOS, TRUE, value);
  }
}

// ---------------------------------------------------------------------------
// Dialogs

struct AfxDialogAccess {
  static std::vector<std::unique_ptr<CWnd>>& Controls(CDialog* d) { return d->m_controls; }
};

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
  // The controls go with the dialog's window, before their objects do.
  if (m_hWnd != nullptr) DestroyImpl(true);
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  // dx carries the direction and the failure flag through the DDX calls of the derived
  // DoDataExchange. The DDX functions do not stop at an earlier failure, so when FALSE is returned
  // some members may already hold new values.
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return dx.m_bFailed ? FALSE : TRUE;
}

BOOL CDialog::OnInitDialog() {
  // Loads the members into the controls, so the controls must exist by now; Create and DoModal
  // both call this after CreateFromTemplate. An override that wants its members shown has to call
  // this version or UpdateData(FALSE).
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // Data that fails the exchange keeps the dialog open, with what the user typed still in it.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int nResult) {
  // The result and the flag are set before done(), which makes exec() return: DoModal then reads
  // both. The window is only hidden here; DoModal destroys it. Called from OnInitDialog, the flag
  // also keeps the dialog from being run at all.
  m_nModalResult = nResult;
  m_bEnded = true;
  if (auto* d = qobject_cast<QDialog*>(AfxWndAccess::State(this).widget.data())) d->done(nResult);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The dialog's own OK and Cancel (buttons, Enter, Esc, the close box) come
  // first; everything else goes through the table.
  const UINT nID = LOWORD(wParam);
  const int nCode = HIWORD(wParam);
  // The message table is asked first. OK and Cancel reach OnOK and OnCancel only if it did not
  // handle them, so a derived dialog can take over either id.
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (nCode == BN_CLICKED && nID == static_cast<UINT>(IDOK)) {
    OnOK();
    return TRUE;
  }
  if (nCode == BN_CLICKED && nID == static_cast<UINT>(IDCANCEL)) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // The high word of a bare IDCANCEL is 0, which equals BN_CLICKED, so OnCommand treats the
    // close request as a press of Cancel. The message stops here, so the dialog stays open if an
    // OnCancel override does not end it.
    SendMessage(WM_COMMAND, IDCANCEL, 0);
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

void CDialog::OnWidgetCreated() {}

// Creates the window and every control from the template, without loading any data; the callers
// follow with OnInitDialog. Returns FALSE, with no controls made, if the template is unknown or
// the window cannot be created.
BOOL CDialog::CreateFromTemplate(CWnd* pParentWnd, bool child) {
  const DialogTemplate* t = AfxFindDialog(m_nIDTemplate);
  if (t == nullptr) return FALSE;
  const DWORD style = child ? WS_CHILD : WS_CAPTION | WS_SYSMENU;
  if (!CreateEx(0, std::string(), t->caption, style, 0, 0, 0, 0, HandleOf(pParentWnd), nullptr)) return FALSE;
  QWidget* w = AfxWndAccess::State(this).widget.data();
  const QFont font = TemplateFont(*t);
  // The font goes on the window before the controls are made: they inherit it, and the dialog
  // units, size hints and label widths all have to come from the same font.
  w->setFont(font);
  const QSize size = TemplateSize(*t, font);
  const DialogUnits du(font);
  if (child) {
    // A page may grow with the sheet around it but not shrink below its template; a dialog of its
    // own keeps exactly the template's size.
    w->setMinimumSize(size);
    w->resize(size);
  } else {
    w->setFixedSize(size);
  }
  QButtonGroup* radioGroup = nullptr;
  for (const DlgItemTemplate& item : t->controls) {
    QWidget* cw = MakeControl(item, w, &radioGroup);
    cw->setGeometry(du.X(item.x), du.Y(item.y), du.X(item.cx), du.Y(item.cy));
    if (auto* combo = qobject_cast<QComboBox*>(cw)) {
      // A drop-down list's height in the template is that of the open list.
      combo->setGeometry(du.X(item.x), du.Y(item.y), du.X(item.cx), combo->sizeHint().height());
    }
    if (auto* label = qobject_cast<QLabel*>(cw)) FitLabel(label);
    cw->setEnabled((item.style & WS_DISABLED) == 0);
    auto obj = NewControlObject(item.kind);
    // Adoption has to come before ConnectNotifications, which captures obj->m_hWnd. The dialog
    // then owns the object through m_controls, while the widget belongs to its Qt parent.
    afx_impl::AdoptWidget(obj.get(), cw, item.id, item.style, this);
    ConnectNotifications(cw, item, m_hWnd, obj->m_hWnd);
    m_controls.push_back(std::move(obj));
  }
  // Once every group box is there, whichever comes first in the template.
  for (QAbstractButton* b : w->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) FitButtonCaption(b);
  return TRUE;
}

// Opens the dialog without a modal loop and replaces the template id given to the constructor. A
// window of kind Page is made as a child, which is how ShowPage creates the pages of a sheet.
BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  m_nIDTemplate = nIDTemplate;
  const bool child = GetWidgetKind() == AfxWidgetKind::Page;
  if (!CreateFromTemplate(pParentWnd, child)) return FALSE;
  SendMessage(WM_INITDIALOG);
  OnInitDialog();
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  // Both fields are reset so the same object can be run again; a result left from the last run
  // would otherwise end this one before it starts.
  m_bEnded = false;
  m_nModalResult = -1;
  if (!CreateFromTemplate(m_pParentWnd, false)) return -1;
  OnInitDialog();
  CenterWindow();  // over its owner, as the platform's dialogs open
  ModalRequest req;
  req.kind = ModalKind::Dialog;
  GetWindowText(req.caption);
  req.pDialog = this;
  req.runDefault = [this](ModalRequest&) -> INT_PTR {
    auto* d = qobject_cast<QDialog*>(AfxWndAccess::State(this).widget.data());
    // If OnInitDialog has already ended the dialog, exec() must not run: it would show the dialog
    // again and wait for an answer that was already given.
    if (d == nullptr || m_bEnded) return m_nModalResult;
    d->exec();
    return m_nModalResult;
  };
  const INT_PTR answer = AfxRunModal(req);
  // A runner that only names a button gets it pressed, so OnOK/OnCancel run.
  if (!m_bEnded && m_hWnd != nullptr) SendMessage(WM_COMMAND, answer == IDOK ? IDOK : IDCANCEL, 0);
  // An OK refused by OnOK leaves m_bEnded false even after the press above, and the caller then
  // gets IDCANCEL.
  const INT_PTR result = m_bEnded ? m_nModalResult : IDCANCEL;
  DestroyWindow();
  // The control objects are dropped after their window, and the list has to be empty before
  // another run fills it from the template.
  m_controls.clear();
  return result;
}

// ---------------------------------------------------------------------------
// Property sheets

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT) : CDialog(nIDTemplate) {}
// Empty on purpose of the sheet's protocol: the CDialog version would end the page as if it were a
// dialog. Its data is stored by OnKillActive, which PressButton calls on the active page first.
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}
// Stores the page's controls in its members when the page is left, or on OK or Apply. FALSE makes
// PressButton stop, so the sheet stays open.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
BOOL CPropertyPage::OnSetActive() { return TRUE; }

std::string CPropertyPage::GetTabTitle() const {
  // The title set in m_psp counts only together with its flag; otherwise the tab shows the
  // template's caption, or nothing if the template is unknown.
  if ((m_psp.dwFlags & PSP_USETITLE) != 0 && m_psp.pszTitle != nullptr) return m_psp.pszTitle;
  const DialogTemplate* t = AfxFindDialog(m_nIDTemplate);
  return t != nullptr ? t->caption : std::string();
}

CPropertySheet::CPropertySheet(const std::string& pszCaption, CWnd* pParentWnd, UINT iSelectPage)
    : m_strCaption(pszCaption), m_pParentWnd(pParentWnd), m_nStartPage(iSelectPage) {}

CPropertySheet::~CPropertySheet() {
  if (m_hWnd != nullptr) DestroyImpl(true);
}

// The sheet stores the pointer and does not delete the page, so the page must outlive the sheet's
// run. Pages have to be added before DoModal, which makes one tab for each.
void CPropertySheet::AddPage(CPropertyPage* pPage) { m_pages.push_back(pPage); }

CPropertyPage* CPropertySheet::GetActivePage() const {
  // Null before the first page is shown and after DoModal has ended, when m_nActive is -1.
  return m_nActive >= 0 && m_nActive < GetPageCount() ? m_pages[static_cast<size_t>(m_nActive)] : nullptr;
}

BOOL CPropertySheet::OnInitDialog() { return TRUE; }

// Makes the page's window if needed, records it as active, moves the focus and calls OnSetActive.
// It does not turn the tab itself: DoModal calls it for the start page, and the tab change handler
// for every later one.
void CPropertySheet::ShowPage(int nPage) {
  auto* tabs = AfxWndAccess::State(this).widget->findChild<QTabWidget*>();
  if (tabs == nullptr || nPage < 0 || nPage >= GetPageCount()) return;
  CPropertyPage* page = m_pages[static_cast<size_t>(nPage)];
  if (page->m_hWnd == nullptr) {
    // A page's window is made when its tab is first shown.
    if (!page->Create(page->GetTemplateId(), this)) return;
    QWidget* holder = tabs->widget(nPage);
    QWidget* pw = AfxWndAccess::State(page).widget.data();
    // setParent hides a widget, so show() is needed after the page has moved into its tab's
    // holder.
    pw->setParent(holder);
    holder->layout()->addWidget(pw);
    pw->show();
    KeyboardOrderButtonsLast(AfxWndAccess::State(this).widget.data());
  }
  m_nActive = nPage;
  // The keyboard lands on the page's first control, unless it is on the tabs.
  if (QWidget* focus = QApplication::focusWidget(); focus == nullptr || qobject_cast<QTabBar*>(focus) == nullptr) {
    // With the focus on the tab bar this is skipped, so the arrow keys can go on from tab to tab.
    if (QWidget* first = FirstTabStop(AfxWndAccess::State(page).widget.data())) first->setFocus(Qt::TabFocusReason);
  }
  page->OnSetActive();
}

BOOL CPropertySheet::SetActivePage(int nPage) {
  auto* tabs = m_hWnd != nullptr ? AfxWndAccess::State(this).widget->findChild<QTabWidget*>() : nullptr;
  if (nPage < 0 || nPage >= GetPageCount()) return FALSE;
  if (tabs == nullptr) {
    // Before the sheet is open the index is only remembered, and DoModal starts with that page.
    m_nStartPage = static_cast<UINT>(nPage);
    return TRUE;
  }
  tabs->setCurrentIndex(nPage);  // the tab change shows the page
  return TRUE;
}

// The sheet's buttons, the close box and DoModal all end here. Once the sheet has ended further
// presses do nothing, so no page gets OnOK or OnCancel twice. Apply does the same as OK but leaves
// the sheet open, and Cancel cannot be refused by a page.
void CPropertySheet::PressButton(int nButton) {
  if (m_bEnded) return;
  if (nButton == PSBTN_OK || nButton == PSBTN_APPLYNOW) {
    if (CPropertyPage* active = GetActivePage(); active != nullptr && !active->OnKillActive()) return;
    for (CPropertyPage* p : m_pages) {
      // Pages that were never shown have no window and no changed controls, so they are passed
      // over.
      if (p->m_hWnd != nullptr) p->OnOK();
    }
    if (nButton == PSBTN_OK) EndSheet(IDOK);
  } else if (nButton == PSBTN_CANCEL) {
    for (CPropertyPage* p : m_pages) {
      if (p->m_hWnd != nullptr) p->OnCancel();
    }
    EndSheet(IDCANCEL);
  }
}

void CPropertySheet::EndSheet(INT_PTR result) {
  // As in EndDialog, the result and flag must be in place before done() lets exec() return.
  m_nModalResult = result;
  m_bEnded = true;
  if (auto* d = qobject_cast<QDialog*>(AfxWndAccess::State(this).widget.data())) d->done(static_cast<int>(result));
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  if (LOWORD(wParam) == IDOK) {
    PressButton(PSBTN_OK);
    return TRUE;
  }
  if (LOWORD(wParam) == IDCANCEL) {
    PressButton(PSBTN_CANCEL);
    return TRUE;
  }
  return FALSE;
}

LRESULT CPropertySheet::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // The close box cancels like the button, so the pages get their OnCancel too.
    PressButton(PSBTN_CANCEL);
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

INT_PTR CPropertySheet::DoModal() {
  m_bEnded = false;
  m_nModalResult = -1;
  if (!CreateEx(0, std::string(), m_strCaption, WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, HandleOf(m_pParentWnd), nullptr))
    return -1;
  QWidget* w = AfxWndAccess::State(this).widget.data();
  auto* layout = new QVBoxLayout(w);
  auto* tabs = new QTabWidget(w);
  layout->addWidget(tabs);
  for (CPropertyPage* page : m_pages) {
    // Each page gets an empty holder as its tab, in the order of m_pages, so a tab's index is also
    // the page's index; ShowPage relies on that.
    auto* holder = new QWidget(tabs);
    auto* hl = new QVBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    // Pages are made when first shown; room for each from the start keeps
    // the sheet (and its buttons) from growing when a larger page appears.
    if (const DialogTemplate* t = AfxFindDialog(page->GetTemplateId()))
      holder->setMinimumSize(TemplateSize(*t, TemplateFont(*t)));
    tabs->addTab(holder, QString::fromStdString(page->GetTabTitle()));
  }
  QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::Ok | QDialogButtonBox::Cancel;
  if ((m_psh.dwFlags & PSH_NOAPPLYNOW) == 0) buttons |= QDialogButtonBox::Apply;
  if ((m_psh.dwFlags & PSH_HASHELP) != 0) buttons |= QDialogButtonBox::Help;
  auto* box = new QDialogButtonBox(buttons, w);
  layout->addWidget(box);
  // The handlers below keep the handle and look the sheet up at each event, so they do nothing if
  // it is no longer found.
  const HWND self = m_hWnd;
  QObject::connect(box, &QDialogButtonBox::clicked, box, [self, box](QAbstractButton* b) {
    auto* sheet = dynamic_cast<CPropertySheet*>(CWnd::FromHandle(self));
    if (sheet == nullptr) return;
    switch (box->standardButton(b)) {
      case QDialogButtonBox::Ok:
        sheet->PressButton(PSBTN_OK);
        break;
      case QDialogButtonBox::Cancel:
        sheet->PressButton(PSBTN_CANCEL);
        break;
      case QDialogButtonBox::Apply:
        sheet->PressButton(PSBTN_APPLYNOW);
        break;
      default:
        break;
    }
  });
  const int start = m_nStartPage < m_pages.size() ? static_cast<int>(m_nStartPage) : 0;
  // Ctrl+Tab and Ctrl+Shift+Tab change pages wherever the keyboard is in
  // the sheet (a list box would otherwise keep them from the tabs).
  for (const auto& [key, step] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                  std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                                  std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1}}) {
    auto* shortcut = new QShortcut(key, w);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, tabs, [tabs, step = step] {
      // Adding the count before the remainder keeps the index from going negative. With three
      // tabs, going back from 0 gives (0 - 1 + 3) % 3 = 2, and going on from 2 gives 0.
      tabs->setCurrentIndex((tabs->currentIndex() + step + tabs->count()) % tabs->count());
    });
  }
  tabs->setCurrentIndex(start);
  // Called directly because the handler for tab changes is connected only further down; that way
  // opening the sheet does not run OnKillActive on a page nobody has left.
  ShowPage(start);
  // The sheet opens with the focus on the first page's first control that takes it.
  if (CPropertyPage* first = GetActivePage(); first != nullptr && first->m_hWnd != nullptr) {
    for (QWidget* c : AfxWndAccess::State(first).widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (c->isEnabled() && (c->focusPolicy() & Qt::TabFocus) != 0) {
        c->setFocus(Qt::TabFocusReason);
        break;
      }
    }
  }
  QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [self](int index) {
    auto* sheet = dynamic_cast<CPropertySheet*>(CWnd::FromHandle(self));
    if (sheet == nullptr) return;
    // m_nActive still names the page being left, because ShowPage updates it only afterwards. Its
    // controls are therefore stored before the new page is shown.
    if (CPropertyPage* old = sheet->GetActivePage(); old != nullptr && old->m_hWnd != nullptr) old->OnKillActive();
    sheet->ShowPage(index);
  });
  OnInitDialog();
  // Sized by its pages before it is centred over its owner.
  w->adjustSize();
  CenterWindow();

  ModalRequest req;
  req.kind = ModalKind::PropertySheet;
  req.caption = m_strCaption;
  req.pDialog = this;
  req.runDefault = [this](ModalRequest&) -> INT_PTR {
    auto* d = qobject_cast<QDialog*>(AfxWndAccess::State(this).widget.data());
    if (d == nullptr || m_bEnded) return m_nModalResult;
    d->exec();
    return m_nModalResult;
  };
  const INT_PTR answer = AfxRunModal(req);
  // If the modal run ended without a button, the answer is turned into one here, so the pages
  // still get their OnOK or OnCancel. An OK that the active page refuses leaves m_bEnded false and
  // the result becomes IDCANCEL.
  if (!m_bEnded) PressButton(answer == IDOK ? PSBTN_OK : PSBTN_CANCEL);
  const INT_PTR result = m_bEnded ? m_nModalResult : IDCANCEL;
  // The page windows go before the sheet that contains them. The page objects stay with their
  // owner, who can still read their members after the call.
  for (CPropertyPage* page : m_pages) {
    if (page->m_hWnd != nullptr) page->DestroyWindow();
  }
  DestroyWindow();
  m_nActive = -1;
  return result;
}
