// CMainFrame: the program's one main window and the object that holds the
// capture engine. One class in several files: the window part here in
// src/mainframe, the capture part in src/capture, photo, effects and settings
// handlers beside their subsystems.
#pragma once

#include <string>

#include "mainframe/ChildView.h"
#include "platform/ui/AfxWin.h"
#include "resources/UiResources.h"

class CMainFrame : public CFrameWnd {
 public:
  CMainFrame();
  ~CMainFrame() override;

  // Commands go to the view first, then to the frame's table, then to the application.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
  BOOL PreCreateWindow(CREATESTRUCT& cs) override;

  // ---- Window (src/mainframe/MainFrm.cpp) ----
  CStatusBar m_wndStatusBar;  // one pane, indicator IDS_STATUS_PANE
  CChildView m_wndView;       // client area; holds the video window
  HICON m_hIcon;              // icon 128

  // ---- Menu localisation (src/mainframe/MainFrm_Menu.cpp) ----
  // Replaces the menu captions by the language service's texts, where it has them.
  void LocalizeMainMenu();

  // ---- Capture engine (src/capture/) ----
  // The capture members of the engine (device monikers, state, frame size,
  // meter, device notification, graph interfaces, m_grabberCB) follow here,
  // in their declaration order, with the capture part.
  void BuildDeviceMenu();
  void ChooseStartupDevices();
  void RegisterDeviceNotify();
  BOOL StopGraph();
  void TearDownGraph();
  void ReleaseGraph();
  // The window part's two capture steps, until the capture members exist:
  // OnClose's device-notification release and OnSize's video-window move.
  void CloseDeviceNotify();
  void MoveVideoWindow(const CRect& rcView);

 protected:
  // ---- Window handlers (src/mainframe/MainFrm.cpp) ----
  int OnCreate(LPCREATESTRUCT lpCreateStruct);
  void OnSetFocus(CWnd* pOldWnd);
  void OnClose();
  void OnSize(UINT nType, int cx, int cy);

  // ---- Capture handlers (src/capture/) ----
  BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
  LRESULT OnGraphEvent(WPARAM wParam, LPARAM lParam);
  void OnVideoDevice(UINT nID);
  void OnAudioDevice(UINT nID);
  void OnUpdateDevice(CCmdUI* pCmdUI);
  void OnStartCapture();
  void OnStopCapture();
  void OnUpdatePreviewCommand(CCmdUI* pCmdUI);
  void OnUpdateStopCapture(CCmdUI* pCmdUI);
  void OnFilterPage(UINT nID);
  void OnTimer(UINT_PTR nIDEvent);  // frame-rate meter

  // ---- Photo handlers (src/photo/) ----
  LRESULT OnSnapshotReady(WPARAM wParam, LPARAM lParam);
  void OnTakePhoto();

  // ---- Settings and effects handlers (src/settings/, src/effects/) ----
  void OnSettings();
  void OnEffects();

  DECLARE_MESSAGE_MAP()
};
