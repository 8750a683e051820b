// The caption format as a LOGFONTW.
#include "effects/CaptionFont.h"

#include <algorithm>
#include <iterator>

namespace quor::effects {

LOGFONTW LogFontFromCharFormat(const CHARFORMATW& cf) {
  LOGFONTW lf{};
  lf.lfHeight = cf.yHeight / -15;
  lf.lfWeight = (cf.dwEffects & CFE_BOLD) != 0 ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = static_cast<BYTE>(cf.dwEffects & CFE_ITALIC);
  lf.lfUnderline = static_cast<BYTE>(cf.dwEffects & CFE_UNDERLINE);
  lf.lfStrikeOut = static_cast<BYTE>(cf.dwEffects & CFE_STRIKEOUT);
  lf.lfCharSet = cf.bCharSet;
  lf.lfPitchAndFamily = cf.bPitchAndFamily;
  // Both arrays hold 32 characters; a name of exactly 32 has no terminator,
  // which the font code bounds as well.
  std::copy(std::begin(cf.szFaceName), std::end(cf.szFaceName), std::begin(lf.lfFaceName));
  return lf;
}

}  // namespace quor::effects
