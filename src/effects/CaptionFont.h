// The caption's font: the LOGFONTW made from the caption format.
#pragma once

#include "platform/ui/AfxGdi.h"
#include "platform/ui/CharFormat.h"

namespace quor::effects {

// lfHeight = yHeight / -15 (twips to pixels at 96 dots per inch, truncated
// toward zero), lfWeight 700 with CFE_BOLD else 400, lfItalic / lfUnderline /
// lfStrikeOut the CFE_ bit itself (2, 4, 8) or 0, charset, pitch and family,
// the face name copied with a bound of 32 characters; every other field 0.
LOGFONTW LogFontFromCharFormat(const CHARFORMATW& cf);

}  // namespace quor::effects
