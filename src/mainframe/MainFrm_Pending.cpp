// Temporary bodies of CMainFrame operations and handlers whose real bodies
// come with other subsystems. Each later part deletes its functions from
// this file when it brings them:
//
//   photo part (src/photo):       OnTakePhoto, OnSnapshotReady
//   effects part (src/effects):   OnEffects
//
#include "mainframe/MainFrm.h"

LRESULT CMainFrame::OnSnapshotReady(WPARAM, LPARAM) { return 1; }
void CMainFrame::OnTakePhoto() {}

void CMainFrame::OnEffects() {}
