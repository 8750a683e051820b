// Temporary bodies of CMainFrame operations and handlers whose real bodies
// come with other subsystems. Each later part deletes its functions from
// this file when it brings them:
//
//   settings part (src/settings): OnSettings
//
#include "mainframe/MainFrm.h"

void CMainFrame::OnSettings() {}
