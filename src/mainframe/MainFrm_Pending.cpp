// Temporary bodies of CMainFrame operations and handlers whose real bodies
// come with other subsystems. Each later part deletes its functions from
// this file when it brings them:
//
//   capture part (src/capture):
//     ~CMainFrame                releases the monikers (IMonRelease), then members go
//     BuildDeviceMenu, ChooseStartupDevices, RegisterDeviceNotify
//     StopGraph, TearDownGraph, ReleaseGraph
//     CloseDeviceNotify          if (m_hDevNotify) { UnregisterDeviceNotification(m_hDevNotify); m_hDevNotify = nullptr; }
//     MoveVideoWindow            if (m_pVideoWindow) m_pVideoWindow->SetWindowPosition(0, 0, rcView.Width(), rcView.Height());
//     OnDeviceChange, OnGraphEvent, OnVideoDevice, OnAudioDevice, OnUpdateDevice
//     OnStartCapture, OnStopCapture, OnUpdatePreviewCommand, OnUpdateStopCapture
//     OnFilterPage, OnTimer
//   photo part (src/photo):       OnTakePhoto, OnSnapshotReady
//   settings part (src/settings): OnSettings
//   effects part (src/effects):   OnEffects
//
// Until then the window opens with an empty Device menu and no graph: the
// update handlers disable every command that needs a running preview.
#include "mainframe/MainFrm.h"

CMainFrame::~CMainFrame() = default;

void CMainFrame::BuildDeviceMenu() {
  // Nothing to list yet: the placeholder item goes, as with no devices.
  if (CMenu* devices = GetMenu() != nullptr ? GetMenu()->GetSubMenu(1) : nullptr) {
    while (devices->GetMenuItemCount() > 0) devices->RemoveMenu(0, MF_BYPOSITION);
  }
}
void CMainFrame::ChooseStartupDevices() {}
void CMainFrame::RegisterDeviceNotify() {}
BOOL CMainFrame::StopGraph() { return FALSE; }
void CMainFrame::TearDownGraph() {}
void CMainFrame::ReleaseGraph() {}
void CMainFrame::CloseDeviceNotify() {}
void CMainFrame::MoveVideoWindow(const CRect&) {}

BOOL CMainFrame::OnDeviceChange(UINT, DWORD_PTR) { return static_cast<BOOL>(Default()); }
LRESULT CMainFrame::OnGraphEvent(WPARAM, LPARAM) { return 0; }
void CMainFrame::OnVideoDevice(UINT) {}
void CMainFrame::OnAudioDevice(UINT) {}
void CMainFrame::OnUpdateDevice(CCmdUI* pCmdUI) { pCmdUI->Enable(TRUE); }
void CMainFrame::OnStartCapture() {}
void CMainFrame::OnStopCapture() {}
// Nothing previews yet (the capture state is "stopped"), so these are off.
void CMainFrame::OnUpdatePreviewCommand(CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); }
void CMainFrame::OnUpdateStopCapture(CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); }
void CMainFrame::OnFilterPage(UINT) {}
void CMainFrame::OnTimer(UINT_PTR nIDEvent) { CFrameWnd::OnTimer(nIDEvent); }

LRESULT CMainFrame::OnSnapshotReady(WPARAM, LPARAM) { return 1; }
void CMainFrame::OnTakePhoto() {}

void CMainFrame::OnSettings() {}
void CMainFrame::OnEffects() {}
