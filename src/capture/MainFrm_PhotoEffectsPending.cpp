// CMainFrame: the photo-buffer and effect operations the preview build calls.
// Their subsystems fill them in; until then each does nothing.
#include "mainframe/MainFrm.h"

void CMainFrame::UpdatePhotoBuffer() {}
