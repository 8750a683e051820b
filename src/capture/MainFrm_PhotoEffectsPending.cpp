// CMainFrame: the photo-buffer and effect operations the preview build calls.
// Their subsystems fill them in; until then each does nothing.
#include "mainframe/MainFrm.h"

void CMainFrame::UpdatePhotoBuffer() {}

void CMainFrame::ApplyPhotoFrame(const CString& /*frameName*/) {}

void CMainFrame::ApplyOverlayText(const CString& /*text*/, const CHARFORMATW* /*pFormat*/) {}
