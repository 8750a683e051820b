// CMainFrame: the program's one main window and the object that holds the
// capture engine. One class in several files: the window part here in
// src/mainframe, the capture part in src/capture, photo, effects and settings
// handlers beside their subsystems.
#pragma once

#include <string>

#include "mainframe/ChildView.h"
#include "platform/media/Media.h"
#include "platform/ui/AfxWin.h"
#include "platform/ui/CharFormat.h"
#include "contracts/QuorUtility.h"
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
  // States of m_nCaptureState.
  enum { CAPTURE_STOPPED = 0, CAPTURE_PREVIEWING = 1, CAPTURE_RECORDING = 2 };
  static constexpr int kMaxDevices = 10;  // ids 32771-32780 and 32781-32790
  static constexpr UINT_PTR kMeterTimerId = 1;
  static constexpr UINT_PTR kSaveTimerId = 2;  // a recording's copy into the videos folder
  static constexpr UINT kMeterPeriodMs = 500;

  // Capture members, in declaration order. Interface pointers hold one
  // reference each, owned here, released by the teardown routine named for
  // them and set to null.
  IMoniker* m_pVideoMonikers[kMaxDevices] = {};  // slot i: command ID_VIDEO_DEVICE_BASE + i
  IMoniker* m_pAudioMonikers[kMaxDevices] = {};  // slot i: command ID_AUDIO_DEVICE_BASE + i
  IMoniker* m_pVideoMoniker = nullptr;           // current video device, its own reference
  IMoniker* m_pAudioMoniker = nullptr;           // current audio device; may stay null
  BOOL m_bCaptureAudio = TRUE;                   // cleared when the current choice gives no audio
  int m_nCaptureState = CAPTURE_STOPPED;
  BOOL m_bPreviewBuilt = FALSE;  // the preview graph is built
  BOOL m_bCaptureBuilt = FALSE;  // the recording graph is built; never both
  int m_nVideoDevices = 0;       // monikers of the last enumeration, named or not
  UINT m_nPreallocMB = 1;        // preallocation of a new AVI file
  int m_nFrameWidth = 640;       // the capture pin's frame size
  int m_nFrameHeight = 480;      // always positive
  DWORD m_dwMeterTime = 0;       // frame-rate meter: time of the last tick (ms)
  int m_nMeterFrames = 0;        // frame-rate meter: frames at the last tick
  DWORD m_dwMeterStart = 0;      // the meter's clock when the recording started
  // Frame-rate meter: time and frames of the last ticks, oldest first; the
  // newest is the pair above (MainFrm_FrameRate.cpp).
  static constexpr int kMeterWindowTicks = 4;
  DWORD m_dwMeterTicks[kMeterWindowTicks] = {};
  int m_nMeterTickFrames[kMeterWindowTicks] = {};
  int m_nMeterTicks = 0;
  int m_nFilterPageItem = -1;    // 0 while "Video Capture Filter..." exists
  // The video page and the driver's pages of a camera without controls.
  static constexpr const char* kNoAdjustments = "This camera offers no adjustments.";
  CString m_strRecordFolder;     // folder of the last file chosen to record into
  HDEVNOTIFY m_hDevNotify = nullptr;
  IBaseFilter* m_pVideoCapture = nullptr;
  IBaseFilter* m_pAudioCapture = nullptr;
  IBaseFilter* m_pCompressor = nullptr;
  IBaseFilter* m_pOverlay = nullptr;
  IBaseFilter* m_pReversal = nullptr;
  IBaseFilter* m_pGrabber = nullptr;
  IVideoWindow* m_pVideoWindow = nullptr;
  IMediaEventEx* m_pMediaEvent = nullptr;
  IGraphBuilder* m_pGraph = nullptr;
  ICaptureGraphBuilder2* m_pBuilder = nullptr;  // bound to m_pGraph
  IAMStreamConfig* m_pAudioConfig = nullptr;
  IAMStreamConfig* m_pVideoConfig = nullptr;
  IAMDroppedFrames* m_pDroppedFrames = nullptr;  // looked up by the meter
  CSampleGrabberCB m_grabberCB;
  CString m_strCaptureFile;  // where the recording graph writes
  bool m_bCaptureSound = false;  // the recording graph has the microphone's branch
  CString m_strNotice;       // what became of the last recording, in pane 0
  IRecordingResult* m_pSaving = nullptr;  // the writer whose copy is running
  int m_nNoticeTicks = 0;    // meter ticks the notice still holds pane 0
  int m_nPhotosWanted = 0;   // Take Photo requests whose WM_SNAPSHOT_READY is not handled yet

  // Device menu and choice (MainFrm_Devices.cpp)
  void BuildDeviceMenu();
  void ChooseStartupDevices();
  void RegisterDeviceNotify();
  void ShowCameraPortalNotice();
  void SelectDevices(IMoniker* pVideo, IMoniker* pAudio);
  // SelectDevices' rebuild: stop, tear down and release the graph, then
  // build and start the preview of the current monikers afresh.
  void RebuildGraph();
  HRESULT CreateGraphObjects();
  // Capture source and format (MainFrm_Source.cpp)
  HRESULT BuildInputFilters();
  // The microphone filter from m_pAudioMoniker into the graph (the audio
  // half of BuildInputFilters); a negative result when the graph refused it.
  HRESULT BindAudioCapture();
  void ResizeToDisplaySize();
  // Where the picture goes in a view of that size: the display size centred
  // when the view is larger (a window cannot be narrower than its menu bar),
  // the whole view when maximised or when the display size does not fit.
  CRect VideoRectInView(const CRect& rcView) const;
  // Preview chain and live controls (MainFrm_Preview.cpp)
  BOOL BuildPreviewGraph();
  // camera -> reversal -> overlay, and the grabber set up but not connected:
  // the preview's chain on the camera's preview stream, the recording's on
  // its capture stream (`category`).
  BOOL BuildEffectChain(const GUID* category);
  // The stored effects into the chain's filters once their stream is connected.
  void ApplyEffectSettings();
  HRESULT InitPlay();
  void SetupVideoWindow();
  BOOL ApplyReversal(int reversalV, int reversalH, int mosaicWidth);
  void SetPowerLineFrequency(int frequencyIndex);
  void SetZoom(int zoomIndex);
  // Graph control and recording (MainFrm_Capture.cpp)
  BOOL StartPreview();
  BOOL StopGraph();
  BOOL StartCapture();
  BOOL BuildCaptureGraph(CString fileName);
  void TearDownGraph();
  void ReleaseGraph();
  // Filter pages (MainFrm_FilterPages.cpp) and the meter (MainFrm_FrameRate.cpp)
  void BuildFilterPagesMenu();
  void UpdateFrameRate();
  // The window part's two capture steps: OnClose's device-notification
  // release and OnSize's video-window move.
  void CloseDeviceNotify();
  void MoveVideoWindow(const CRect& rcView);
  // Photo buffer and effects, called by the preview build (their subsystems).
  void UpdatePhotoBuffer();
  void ApplyPhotoFrame(const CString& frameName);
  void ApplyOverlayText(const CString& text, const CHARFORMATW* pFormat);
  // Reads the frame bitmap at `path` into the overlay filter; "" removes the frame (src/effects).
  void LoadPhotoFrame(const CString& path);

  // At start: rebuilds the recording the marker names when it was left
  // unfinished, and says so in pane 0.
  void RepairUnfinishedRecording();
  // The marker's file in the program directory.
  static CString UnfinishedRecordingMarker();

  // Tests replace the meter's millisecond clock; null restores timeGetTime.
  static void SetMeterClockForTesting(DWORD (*clock)());
  // At most 259 characters of a device name, as the filter's name in the graph.
  static CString TruncateFilterName(const char* text);

 private:
  CMenu* GetDevicePopup() const;  // position 1 of the menu bar
  CMenu* GetOptionPopup() const;  // position 3 of the menu bar
  int AppendDeviceItems(CMenu* pPopup, IEnumMoniker* pEnum, UINT firstId, IMoniker** slots, IMoniker* pCurrent);
  void RefreshDeviceChecks(IMoniker** slots, UINT firstId, IMoniker* pCurrent);
  IMediaControl* GetMediaControl();
  void StartMeter();
  CString CurrentCaptureFile(bool* discarded = nullptr);
  RECORDING_RESULT LastRecordingResult();
  void OnSaveProgress();
  void ShowNotice(const CString& text);
  void NoticeNothingRecorded(const CString& file);
  BOOL StopGraph(HRESULT why);  // why: the error that stopped a recording, or S_OK
  void NoticeRecordingEnd(HRESULT why);
  // A marker in the program directory names the recording while it runs, so
  // that the next start finds one a crash or a kill left unfinished.
  void MarkRecordingUnfinished(bool unfinished);
  // Why the preview stopped or could not start, in pane 0 until it runs again.
  void ShowPreviewStopped(HRESULT why);
  template <class T>
  static void ReleaseAndNull(T*& p) {
    if (p) {
      p->Release();
      p = nullptr;
    }
  }

 public:

 protected:
  // ---- Window handlers (src/mainframe/MainFrm.cpp) ----
  int OnCreate(LPCREATESTRUCT lpCreateStruct);
  void OnSetFocus(CWnd* pOldWnd);
  void OnClose();
  void OnSize(UINT nType, int cx, int cy);
  void OnSettingChange(UINT uFlags, const char* lpszSection);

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
  void OnUpdateEffectCommand(CCmdUI* pCmdUI);  // Settings, Effects: also while recording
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
