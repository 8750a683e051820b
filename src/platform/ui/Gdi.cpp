// Off-screen drawing objects over Qt 6: a CFont is a QFont, a CBitmap a
// QImage (RGB32 at 96 dots per inch), a CDC a QPainter opened on demand.
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <utility>

#include "platform/ui/AfxGdi.h"

struct AfxGdiObject {
  QFont font;
  QImage image;
};

namespace {

constexpr int kMaxBitmapSide = 16384;
// 96 dots per inch, so sizes do not depend on the screen the program runs on.
constexpr int kDotsPerMeter = 3780;
// Heights beyond this draw nothing sensible and only cost memory.
constexpr int kMaxPixelHeight = 16384;

QColor ColorOf(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

QString FaceName(const WCHAR* face) {
  int n = 0;
  while (n < LF_FACESIZE && face[n] != 0) ++n;
  return QString::fromUtf16(face, n);
}

QFont::StyleHint HintOf(BYTE pitchAndFamily) {
  switch (pitchAndFamily & 0xF0) {
    case FF_ROMAN:
      return QFont::Serif;
    case FF_SWISS:
      return QFont::SansSerif;
    case FF_MODERN:
      return QFont::TypeWriter;
    case FF_SCRIPT:
      return QFont::Cursive;
    case FF_DECORATIVE:
      return QFont::Decorative;
    default:
      return (pitchAndFamily & 0x03) == FIXED_PITCH ? QFont::TypeWriter : QFont::AnyStyle;
  }
}

// The measuring and drawing device: the selected bitmap, or a 1 x 1 stand-in
// at the same resolution so extents agree with what is drawn.
const QPaintDevice* Device(const QImage* image) {
  static QImage probe = [] {
    QImage i(1, 1, QImage::Format_RGB32);
    i.setDotsPerMeterX(kDotsPerMeter);
    i.setDotsPerMeterY(kDotsPerMeter);
    return i;
  }();
  return image != nullptr && !image->isNull() ? image : &probe;
}

}  // namespace

struct CDC::State {
  bool created = false;
  CFont* font = nullptr;
  CBitmap* bitmap = nullptr;
  COLORREF text = RGB(0, 0, 0);
  COLORREF background = RGB(255, 255, 255);
  QFont CurrentFont() const {
    if (font != nullptr && font->m_pObject) return font->m_pObject->font;
    QFont f;
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
  }
  QImage* Image() const {
    return bitmap != nullptr && bitmap->m_pObject && !bitmap->m_pObject->image.isNull() ? &bitmap->m_pObject->image
                                                                                        : nullptr;
  }
};

CGdiObject::CGdiObject() = default;
CGdiObject::~CGdiObject() = default;

BOOL CGdiObject::DeleteObject() {
  if (!m_pObject) return FALSE;
  m_pObject.reset();
  return TRUE;
}

bool CGdiObject::IsNull() const { return !m_pObject; }

BOOL CFont::CreateFontIndirect(const LOGFONTW* lf) {
  if (lf == nullptr) return FALSE;
  auto object = std::make_unique<AfxGdiObject>();
  QFont& f = object->font;
  const QString face = FaceName(lf->lfFaceName);
  if (!face.isEmpty()) f.setFamily(face);
  f.setStyleHint(HintOf(lf->lfPitchAndFamily), QFont::NoAntialias);
  f.setFixedPitch((lf->lfPitchAndFamily & 0x03) == FIXED_PITCH);
  // A negative height is the character height (Qt's pixel size); a positive
  // one the cell height, which Qt has no setting for: the nearest is the same
  // pixel size. 0 asks for the default size.
  if (lf->lfHeight != 0) {
    const long long h = lf->lfHeight < 0 ? -static_cast<long long>(lf->lfHeight) : lf->lfHeight;
    f.setPixelSize(static_cast<int>(std::min<long long>(h, kMaxPixelHeight)));
  }
  // Qt's weights are the same 100 … 900 scale.
  const int weight = std::clamp<int>(lf->lfWeight == 0 ? FW_NORMAL : lf->lfWeight, 1, 1000);
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setItalic(lf->lfItalic != 0);
  f.setUnderline(lf->lfUnderline != 0);
  f.setStrikeOut(lf->lfStrikeOut != 0);
  f.setKerning(false);
  m_pObject = std::move(object);
  return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int nWidth, int nHeight) {
  if (nWidth <= 0 || nHeight <= 0 || nWidth > kMaxBitmapSide || nHeight > kMaxBitmapSide) return FALSE;
  auto object = std::make_unique<AfxGdiObject>();
  object->image = QImage(nWidth, nHeight, QImage::Format_RGB32);
  if (object->image.isNull()) return FALSE;
  object->image.setDotsPerMeterX(kDotsPerMeter);
  object->image.setDotsPerMeterY(kDotsPerMeter);
  object->image.fill(Qt::black);
  m_pObject = std::move(object);
  return TRUE;
}

CDC::CDC() : m_pState(std::make_unique<State>()) {}
CDC::~CDC() = default;

BOOL CDC::CreateCompatibleDC(CDC*) {
  *m_pState = State{};
  m_pState->created = true;
  return TRUE;
}

BOOL CDC::DeleteDC() {
  const BOOL had = m_pState->created ? TRUE : FALSE;
  *m_pState = State{};
  return had;
}

CFont* CDC::SelectObject(CFont* pFont) {
  CFont* old = m_pState->font;
  m_pState->font = pFont;
  return old;
}

CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
  CBitmap* old = m_pState->bitmap;
  m_pState->bitmap = pBitmap;
  return old;
}

COLORREF CDC::SetTextColor(COLORREF c) { return std::exchange(m_pState->text, c); }
COLORREF CDC::SetBkColor(COLORREF c) { return std::exchange(m_pState->background, c); }

CSize CDC::GetTextExtent(const CString& text) const {
  const QFontMetrics fm(m_pState->CurrentFont(), const_cast<QPaintDevice*>(Device(m_pState->Image())));
  return CSize(fm.horizontalAdvance(QString::fromStdString(text)), fm.height());
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
  QImage* image = m_pState->Image();
  if (image == nullptr) return;
  QPainter p(image);
  p.fillRect(x, y, cx, cy, ColorOf(clr));
}

BOOL CDC::TextOut(int x, int y, const CString& text) {
  QImage* image = m_pState->Image();
  if (image == nullptr) return FALSE;
  const QFont font = m_pState->CurrentFont();
  const QFontMetrics fm(font, image);
  const QString s = QString::fromStdString(text);
  QPainter p(image);
  p.setRenderHint(QPainter::TextAntialiasing, false);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(x, y, fm.horizontalAdvance(s), fm.height(), ColorOf(m_pState->background));
  p.setFont(font);
  p.setPen(ColorOf(m_pState->text));
  // Drawn at a point, Qt lays the text out as one line and breaks nowhere.
  p.drawText(QPoint(x, y + fm.ascent()), s);
  return TRUE;
}

COLORREF CDC::GetPixel(int x, int y) const {
  const QImage* image = m_pState->Image();
  if (image == nullptr || x < 0 || y < 0 || x >= image->width() || y >= image->height()) return CLR_INVALID;
  const QRgb c = image->pixel(x, y);
  return RGB(static_cast<BYTE>(qRed(c)), static_cast<BYTE>(qGreen(c)), static_cast<BYTE>(qBlue(c)));
}
