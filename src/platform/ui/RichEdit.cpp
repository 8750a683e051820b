// The rich edit control's default character format and the font dialog, over
// Qt 6: QTextEdit's font and text colour; QFontDialog embedded beside a
// colour button in one QDialog.
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

#include "platform/ui/AfxImpl_p.h"
#include "platform/ui/AfxRichEdit.h"

namespace {

// These name dynamic properties set on the QTextEdit. They hold the character set, the pitch and
// the automatic-colour flag, which are not read back from the widget's font or palette, so that
// GetDefaultCharFormat can return what SetDefaultCharFormat was given.
constexpr const char* kCharSetProp = "afx_cf_charset";
constexpr const char* kPitchProp = "afx_cf_pitch";
constexpr const char* kAutoColorProp = "afx_cf_autocolor";

// A COLORREF keeps red in its lowest byte, so 0x000000FF becomes QColor(255, 0, 0).
QColor ColorOf(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF ColorRefOf(const QColor& c) {
  return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

// The scan stops at LF_FACESIZE, so a face name that fills its array without a terminator is not
// read past the end.
QString FaceOf(const CHARFORMATW& cf) {
  int n = 0;
  while (n < LF_FACESIZE && cf.szFaceName[n] != 0) ++n;
  return QString::fromUtf16(cf.szFaceName, n);
}

// The record of a font: every CFM_ALL field, the face cut to 31 characters
// so that it stays zero-terminated.
CHARFORMATW FormatOf(const QFont& f, const QColor& color, bool autoColor, BYTE charSet, BYTE pitch) {
  // The zeroed record supplies the terminator after the face copied below, and the clear dwEffects
  // that the flags are or-ed into.
  CHARFORMATW cf{};
  cf.cbSize = sizeof(CHARFORMATW);
  cf.dwMask = CFM_ALL;
  if (f.bold()) cf.dwEffects |= CFE_BOLD;
  if (f.italic()) cf.dwEffects |= CFE_ITALIC;
  if (f.underline()) cf.dwEffects |= CFE_UNDERLINE;
  if (f.strikeOut()) cf.dwEffects |= CFE_STRIKEOUT;
  if (autoColor) cf.dwEffects |= CFE_AUTOCOLOR;
  // Twips: 20 a point; a pixel size counts 15 a pixel (96 dots per inch).
  cf.yHeight = f.pointSizeF() > 0 ? static_cast<LONG>(std::lround(f.pointSizeF() * 20.0)) : f.pixelSize() * 15;
  cf.crTextColor = ColorRefOf(color);
  cf.bCharSet = charSet;
  cf.bPitchAndFamily = pitch;
  const QString face = f.family().left(LF_FACESIZE - 1);
  for (int i = 0; i < face.size(); ++i) cf.szFaceName[i] = static_cast<WCHAR>(face.at(i).unicode());
  return cf;
}

// The fields of `cf` that dwMask names, laid over `f`.
QFont ApplyFormat(QFont f, const CHARFORMATW& cf) {
  // Since `f` is a copy, a field that dwMask leaves out keeps the value of the font passed in.
  const QString face = FaceOf(cf);
  // An empty face keeps the current family even when CFM_FACE is set.
  if ((cf.dwMask & CFM_FACE) != 0 && !face.isEmpty()) f.setFamily(face);
  // This reverses the twips of FormatOf: 210 gives 10.5 points. QFont accepts only sizes above
  // zero, so other heights leave the size alone.
  if ((cf.dwMask & CFM_SIZE) != 0 && cf.yHeight > 0) f.setPointSizeF(cf.yHeight / 20.0);
  // The mask says whether an effect counts and dwEffects says its state: CFM_BOLD with no CFE_BOLD
  // turns bold off, while no CFM_BOLD leaves it as it was.
  if ((cf.dwMask & CFM_BOLD) != 0) f.setBold((cf.dwEffects & CFE_BOLD) != 0);
  if ((cf.dwMask & CFM_ITALIC) != 0) f.setItalic((cf.dwEffects & CFE_ITALIC) != 0);
  if ((cf.dwMask & CFM_UNDERLINE) != 0) f.setUnderline((cf.dwEffects & CFE_UNDERLINE) != 0);
  if ((cf.dwMask & CFM_STRIKEOUT) != 0) f.setStrikeOut((cf.dwEffects & CFE_STRIKEOUT) != 0);
  return f;
}

// Gives null when the window has no widget or its widget is not a QTextEdit; both callers check
// for that.
QTextEdit* EditOf(const CWnd* wnd) { return qobject_cast<QTextEdit*>(AfxWndAccess::State(wnd).widget.data()); }

}  // namespace

void CRichEditCtrl::GetDefaultCharFormat(CHARFORMATW& cf) const {
  QTextEdit* te = EditOf(this);
  if (te == nullptr) {
    // Without an edit widget the caller still gets a defined record: its size is set, and its zero
    // dwMask names no field as valid.
    cf = CHARFORMATW{};
    cf.cbSize = sizeof(CHARFORMATW);
    return;
  }
  // A property that was never set reads as an invalid QVariant. That counts as automatic colour,
  // just as a missing character set counts as DEFAULT_CHARSET below.
  const QVariant autoColor = te->property(kAutoColorProp);
  cf = FormatOf(te->document()->defaultFont(), te->palette().color(QPalette::Text),
                !autoColor.isValid() || autoColor.toBool(),
                static_cast<BYTE>(te->property(kCharSetProp).isValid() ? te->property(kCharSetProp).toUInt()
                                                                        : DEFAULT_CHARSET),
                static_cast<BYTE>(te->property(kPitchProp).toUInt()));
}

BOOL CRichEditCtrl::SetDefaultCharFormat(const CHARFORMATW& cf) {
  QTextEdit* te = EditOf(this);
  // The size is checked before anything is applied, so a rejected record changes nothing.
  if (te == nullptr || cf.cbSize != sizeof(CHARFORMATW)) return FALSE;
  // The widget's font is the document's default font, so all text takes it.
  te->setFont(ApplyFormat(te->document()->defaultFont(), cf));
  if ((cf.dwMask & CFM_COLOR) != 0) {
    const bool autoColor = (cf.dwEffects & CFE_AUTOCOLOR) != 0;
    te->setProperty(kAutoColorProp, autoColor);
    QPalette pal = te->palette();
    // Automatic colour ignores crTextColor and takes the application palette's text colour. The
    // palette is a modified copy of the widget's own, which keeps the other roles.
    pal.setColor(QPalette::Text, autoColor ? QPalette().color(QPalette::Text) : ColorOf(cf.crTextColor));
    te->setPalette(pal);
  }
  if ((cf.dwMask & CFM_CHARSET) != 0) te->setProperty(kCharSetProp, static_cast<uint>(cf.bCharSet));
  // The pitch is stored under the face's mask bit, so a format without CFM_FACE leaves the earlier
  // pitch in place.
  if ((cf.dwMask & CFM_FACE) != 0) te->setProperty(kPitchProp, static_cast<uint>(cf.bPitchAndFamily));
  return TRUE;
}

CFontDialog::CFontDialog(const CHARFORMATW& charformat, DWORD dwFlags, CDC*, CWnd* pParentWnd)
    : m_cf(charformat), m_dwFlags(dwFlags), m_pParent(pParentWnd) {}

INT_PTR CFontDialog::DoModal() {
  // The request works on this copy through pCharFormat; m_cf takes it over only after IDOK, so
  // cancelling leaves m_cf as it was.
  CHARFORMATW chosen = m_cf;
  ModalRequest req;
  req.kind = ModalKind::FontDialog;
  req.caption = QFontDialog::tr("Select Font").toStdString();
  req.pCharFormat = &chosen;
  CWnd* parent = m_pParent;
  req.runDefault = [parent](ModalRequest& r) -> INT_PTR {
    QWidget* parentWidget = parent != nullptr && parent->m_hWnd != nullptr ? AfxWndAccess::State(parent).widget.data()
                                                                          : afx_impl::ModalParent();
    const CHARFORMATW initial = *r.pCharFormat;
    CHARFORMATW fontPart = initial;
    // The record's own dwMask is not consulted: every font field counts, and the colour is left to
    // the swatch.
    fontPart.dwMask = CFM_ALL & ~CFM_COLOR;
    const QFont initialFont = ApplyFormat(QFont(), fontPart);
    QFont startFont = initialFont;
    if (const QString face = FaceOf(initial); !face.isEmpty()) startFont.setFamily(face);
    const bool autoColor = (initial.dwEffects & CFE_AUTOCOLOR) != 0;
    const QColor initialColor = autoColor ? QPalette().color(QPalette::Text) : ColorOf(initial.crTextColor);

    QDialog dlg(parentWidget);
    dlg.setWindowTitle(QString::fromStdString(r.caption));
    auto* layout = new QVBoxLayout(&dlg);
    auto* fonts = new QFontDialog(startFont, &dlg);
    // The outer dialog has the only OK and Cancel. Qt's own font dialog is needed because a native
    // one cannot be embedded, and the Qt::Widget flag below makes it a child instead of a separate
    // window.
    fonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    fonts->setWindowFlags(Qt::Widget);
    layout->addWidget(fonts);
    // The dialog shows the font as its database resolves it; that is the
    // unchanged state to compare with.
    const QFont shownFont = fonts->currentFont();
    auto* row = new QHBoxLayout;
    // A text Qt translates (it has no plain "Color").
    row->addWidget(new QLabel(QColorDialog::tr("Select Color"), &dlg));
    auto* swatch = new QPushButton(&dlg);
    swatch->setObjectName(QStringLiteral("afx_font_colour"));
    QColor color = initialColor;
    auto paint = [swatch](const QColor& c) {
      swatch->setText(c.name());
      // The label stays readable on its own colour: black has lightness 0 and gets white text,
      // white has 255 and gets black.
      swatch->setStyleSheet(QStringLiteral("background-color: %1; color: %2")
                                .arg(c.name(), c.lightness() < 128 ? QStringLiteral("white") : QStringLiteral("black")));
    };
    paint(color);
    QObject::connect(swatch, &QPushButton::clicked, &dlg, [&] {
      // A cancelled colour dialog returns an invalid colour, and the earlier choice then stays.
      const QColor c = QColorDialog::getColor(color, &dlg);
      if (c.isValid()) {
        color = c;
        paint(color);
      }
    });
    row->addWidget(swatch);
    row->addStretch();
    layout->addLayout(row);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(box);
    if (dlg.exec() != QDialog::Accepted) return IDCANCEL;
    // The colour stays automatic below only if it was automatic and still equals the initial one;
    // choosing another clears the flag. The character set and pitch are carried over from the
    // initial record, since the dialog does not offer them.
    const QFont font = fonts->currentFont();
    // Nothing changed: the record stays as it came, byte for byte.
    if (font == shownFont && color == initialColor) return IDOK;
    *r.pCharFormat = FormatOf(font, color, autoColor && color == initialColor, initial.bCharSet,
                              initial.bPitchAndFamily);
    return IDOK;
  };
  if (AfxRunModal(req) != IDOK) return IDCANCEL;
  m_cf = chosen;
  return IDOK;
}
