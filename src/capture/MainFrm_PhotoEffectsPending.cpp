// CMainFrame: the effect operations the preview build calls. Their subsystem
// fills them in; until then each does nothing.
#include "mainframe/MainFrm.h"

void CMainFrame::ApplyPhotoFrame(const CString& /*frameName*/) {}

void CMainFrame::ApplyOverlayText(const CString& /*text*/, const CHARFORMATW* /*pFormat*/) {}
