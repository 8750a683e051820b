// CMainFrame, capture part: running and stopping the graph, the recording
// graph, graph events (error abort, device loss) and the command states.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "contracts/QuorUtility.h"
#include "app/QuorCamera.h"
#include "mainframe/MainFrm.h"
#include "photo/Photo.h"
#include "platform/media/Media.h"
#include "platform/media/avi/AviRepair.h"
#include "platform/os/Kernel.h"
#include "platform/os/Shell.h"
#include "platform/ui/AfxDlgs.h"
#include "platform/ui/AfxMessage.h"

namespace {

// The codec with FourCC mp42 in the video-compressor category.
constexpr char kCompressorName[] = "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\mp42";
constexpr ULONGLONG kBytesPerMB = 1048576;
constexpr char kDeviceLostText[] = "Stopping Capture (Device Lost). Select New Capture Device";
constexpr char kMicrophoneLostText[] = "The microphone was disconnected: the recording goes on without sound";
constexpr char kNoSoundText[] = "The microphone cannot be recorded: the recording goes on without sound";
constexpr char kCameraInUseText[] =
    "The camera is in use by another program. Choose it in the Device menu once it is free";
constexpr char kCameraFailedText[] =
    "The camera stopped sending pictures. Choose it in the Device menu to start it again";
constexpr char kPreviewErrorText[] =
    "The preview stopped on an error. Choose the camera in the Device menu to start it again";
constexpr char kNoRecordingText[] = "The recording could not be started; the preview runs again";

// Why a recording stopped on an error, as the first words of its notice.
CString RecordingStopReason(HRESULT hr) {
  if (hr == HRESULT_DISK_FULL) return "Recording stopped: the disk is full. ";
  if (hr == HRESULT_DEVICE_FAILED) return "Recording stopped: the camera stopped sending pictures. ";
  if (hr == HRESULT_DEVICE_IN_USE) return "Recording stopped: the camera is in use by another program. ";
  return "Recording stopped by an error. ";
}

// Whether two interface pointers belong to one COM object.
bool IsSameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  IUnknown* pA = nullptr;
  IUnknown* pB = nullptr;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pA));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pB));
  const bool same = pA && pA == pB;
  if (pA) pA->Release();
  if (pB) pB->Release();
  return same;
}

// Whether the system still lists the device behind `moniker`.
bool IsDeviceListed(REFCLSID category, IMoniker* moniker) {
  if (!moniker) return false;
  ICreateDevEnum* pDevEnum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, ICreateDevEnum::kIid,
                              reinterpret_cast<void**>(&pDevEnum))) ||
      !pDevEnum)
    return false;
  IEnumMoniker* pEnum = nullptr;
  const HRESULT hr = pDevEnum->CreateClassEnumerator(category, &pEnum, 0);
  pDevEnum->Release();
  bool listed = false;
  if (hr == S_OK && pEnum) {
    IMoniker* pMoniker = nullptr;
    while (!listed && pEnum->Next(1, &pMoniker, nullptr) == S_OK && pMoniker) {
      listed = moniker->IsEqual(pMoniker) == S_OK;
      pMoniker->Release();
      pMoniker = nullptr;
    }
  }
  if (pEnum) pEnum->Release();
  return listed;
}

// "9.3 s (280 frames)": the length in plain digits, whatever the locale.
CString KeptLength(LONGLONG durationMs, DWORD frames) {
  const LONGLONG tenths = (durationMs + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s (" + std::to_string(frames) +
         (frames == 1 ? " frame)" : " frames)");
}

constexpr char kLostText[] =
    "The recording's folder was deleted and the videos folder could not take a copy: the recording is lost";

// A name of the local time in `folder` ("2027_01_05_10_30_00.avi", as the
// photos are named) that names no file yet, so that Return alone never
// replaces one: a second recording within the same second gets "_2".
CString SuggestedRecordingPath(const CString& folder) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const CString stem = folder + (folder.ends_with('/') ? "" : "/") + FormatTimeStamp(now);
  CString path = stem + ".avi";
  for (int n = 2; GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; ++n)
    path = stem + "_" + std::to_string(n) + ".avi";
  return path;
}

}  // namespace

IMediaControl* CMainFrame::GetMediaControl() {
  IMediaControl* pControl = nullptr;
  if (!m_pGraph ||
      FAILED(m_pGraph->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(&pControl))))
    return nullptr;
  return pControl;
}

BOOL CMainFrame::StartPreview() {
  if (m_nCaptureState == CAPTURE_PREVIEWING) return TRUE;
  if (!m_bPreviewBuilt) return FALSE;

  IMediaControl* pControl = GetMediaControl();
  if (!pControl) {
    AfxMessageBox("Can't Run Preview！", MB_OK, 0);
    return FALSE;
  }
  if (const HRESULT hr = pControl->Run(); FAILED(hr)) {
    pControl->Stop();
    pControl->Release();
    AfxMessageBox("Can't Run Preview！", MB_OK, 0);
    ShowPreviewStopped(hr);
    return FALSE;
  }
  pControl->Release();

  StartMeter();
  m_nCaptureState = CAPTURE_PREVIEWING;
  return TRUE;
}

// Where the file writer's recording is now: the chosen file, or where the
// media layer saved it when that file's folder went away while recording.
CString CMainFrame::CurrentCaptureFile(bool* discarded) {
  CString current;
  if (discarded) *discarded = false;
  IEnumFilters* pEnum = nullptr;
  if (!m_pGraph || FAILED(m_pGraph->EnumFilters(&pEnum)) || !pEnum) return current;
  IBaseFilter* pFilter = nullptr;
  while (current.empty() && pEnum->Next(1, &pFilter, nullptr) == S_OK && pFilter) {
    IFileSinkFilter* pSink = nullptr;
    if (SUCCEEDED(pFilter->QueryInterface(IFileSinkFilter::kIid, reinterpret_cast<void**>(&pSink))) && pSink) {
      char* pName = nullptr;
      const HRESULT hr = pSink->GetCurFile(&pName, nullptr);
      if (SUCCEEDED(hr) && pName) {
        current = pName;
        if (discarded) *discarded = hr == S_FALSE;
        CoTaskMemFree(pName);
      }
      pSink->Release();
    }
    pFilter->Release();
    pFilter = nullptr;
  }
  pEnum->Release();
  return current;
}

// What the file writer says of its last run; all zero when no writer
// answers. A copy into the videos folder still running is followed from here
// on by the save timer, which keeps the writer.
RECORDING_RESULT CMainFrame::LastRecordingResult() {
  RECORDING_RESULT result{};
  IEnumFilters* pEnum = nullptr;
  if (!m_pGraph || FAILED(m_pGraph->EnumFilters(&pEnum)) || !pEnum) return result;
  IBaseFilter* pFilter = nullptr;
  while (pEnum->Next(1, &pFilter, nullptr) == S_OK && pFilter) {
    IRecordingResult* pResult = nullptr;
    if (SUCCEEDED(pFilter->QueryInterface(IRecordingResult::kIid, reinterpret_cast<void**>(&pResult))) && pResult) {
      pResult->GetRecordingResult(&result);
      if (result.saving && !m_pSaving) {
        m_pSaving = pResult;
        pResult = nullptr;
        SetTimer(kSaveTimerId, kMeterPeriodMs, nullptr);
      }
      if (pResult) pResult->Release();
    }
    pFilter->Release();
    pFilter = nullptr;
  }
  pEnum->Release();
  return result;
}

// The save timer: the copy's progress in pane 0, then where it went.
void CMainFrame::OnSaveProgress() {
  if (!m_pSaving) {
    KillTimer(kSaveTimerId);
    return;
  }
  RECORDING_RESULT result{};
  m_pSaving->GetRecordingResult(&result);
  if (result.saving) {
    const ULONGLONG percent = result.totalBytes ? result.savedBytes * 100 / result.totalBytes : 0;
    ShowNotice("The recording's folder was deleted; saving the recording into the videos folder: " +
               std::to_string(percent) + " %");
    return;
  }
  KillTimer(kSaveTimerId);
  CString saved;
  IFileSinkFilter* pSink = nullptr;
  if (SUCCEEDED(m_pSaving->QueryInterface(IFileSinkFilter::kIid, reinterpret_cast<void**>(&pSink))) && pSink) {
    char* pName = nullptr;
    if (SUCCEEDED(pSink->GetCurFile(&pName, nullptr)) && pName) {
      saved = pName;
      CoTaskMemFree(pName);
    }
    pSink->Release();
  }
  ReleaseAndNull(m_pSaving);
  if (result.lost)
    ShowNotice(kLostText);
  else
    ShowNotice("The recording's folder was deleted; the recording was saved as " + saved);
}

CString CMainFrame::UnfinishedRecordingMarker() { return theApp.m_strDataDir + "Recording.unfinished"; }

void CMainFrame::MarkRecordingUnfinished(bool unfinished) {
  // Without a data directory the marker would go to the working directory.
  if (theApp.m_strDataDir.empty()) return;
  const CString marker = UnfinishedRecordingMarker();
  if (!unfinished) {
    ::unlink(marker.c_str());
    return;
  }
  // Best effort: without the marker only the repair at the next start is lost.
  if (std::FILE* f = std::fopen(marker.c_str(), "w")) {
    std::fputs(m_strCaptureFile.c_str(), f);
    std::fclose(f);
  }
}

void CMainFrame::RepairUnfinishedRecording() {
  if (theApp.m_strDataDir.empty()) return;
  const CString marker = UnfinishedRecordingMarker();
  std::FILE* f = std::fopen(marker.c_str(), "r");
  if (!f) return;
  // A path, bounded as the file dialog's are.
  char buf[4096] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  ::unlink(marker.c_str());
  const CString file(buf, n);
  if (file.empty() || file.find('\n') != CString::npos) return;
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  // A file another instance is recording into holds its writer's lock.
  struct stat st {};
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    ::close(fd);
    return;
  }
  quor::media::avi::FdAviIo io(fd);
  // Only a recording left unfinished is written; any other file is left as it is.
  quor::media::avi::AviSummary s = quor::media::avi::InspectAvi(io);
  if (s.state == quor::media::avi::AviState::Unfinished) s = quor::media::avi::RepairAvi(io);
  ::close(fd);
  if (s.state == quor::media::avi::AviState::Repaired)
    ShowNotice("The last recording was not finished; it was repaired: " +
               KeptLength(LONGLONG(s.durationUs / 1000), s.videoFrames) + " in " + file);
  else if (s.state == quor::media::avi::AviState::Failed)
    ShowNotice("The last recording was not finished and could not be repaired: " + file);
}

// Pane 0 is the frame-rate meter's: a notice holds it for ten seconds of
// meter ticks, and for good while no graph runs.
void CMainFrame::ShowNotice(const CString& text) {
  m_strNotice = text;
  m_nNoticeTicks = 20;
  m_wndStatusBar.SetPaneText(0, text, TRUE);
}

// Also on the standard error: the reason outlives the pane in a log.
void CMainFrame::ShowPreviewStopped(HRESULT why) {
  const char* text = why == HRESULT_DEVICE_IN_USE   ? kCameraInUseText
                     : why == HRESULT_DEVICE_FAILED ? kCameraFailedText
                                                    : kPreviewErrorText;
  m_wndStatusBar.SetPaneText(0, text, TRUE);
  std::fprintf(stderr, "QuorCamera: %s\n", text);
}

BOOL CMainFrame::StopGraph() { return StopGraph(S_OK); }

// `why`: the error that stopped a recording, S_OK for a stop asked for; the
// pane's notice of the recording's end says it.
BOOL CMainFrame::StopGraph(HRESULT why) {
  if (m_nCaptureState == CAPTURE_STOPPED) return FALSE;
  const bool recording = m_nCaptureState == CAPTURE_RECORDING;

  // A recording graph drains to the end of its file inside Stop, so the AVI
  // is finalized whatever made it stop.
  IMediaControl* pControl = GetMediaControl();
  const HRESULT hr = pControl ? pControl->Stop() : E_NOINTERFACE;
  if (pControl) pControl->Release();
  if (FAILED(hr)) {
    AfxMessageBox("Can't Stop Graph！", MB_OK, 0);
    return FALSE;
  }

  KillTimer(kMeterTimerId);
  m_nCaptureState = CAPTURE_STOPPED;
  if (recording) {
    MarkRecordingUnfinished(false);
    NoticeRecordingEnd(why);
  }
  return TRUE;
}

// Where the recording went, or why nothing was kept.
void CMainFrame::NoticeRecordingEnd(HRESULT why) {
  bool discarded = false;
  const CString file = CurrentCaptureFile(&discarded);
  const RECORDING_RESULT result = LastRecordingResult();
  const CString reason = FAILED(why) ? RecordingStopReason(why) : CString();
  if (result.saving) {
    OnSaveProgress();  // the save timer says where it went
  } else if (result.lost) {
    ShowNotice(reason + kLostText);
  } else if (SUCCEEDED(why)) {
    if (discarded)
      NoticeNothingRecorded(file);
    else if (!file.empty() && file != m_strCaptureFile)
      ShowNotice("The recording's folder was deleted; the recording was saved as " + file);
    else
      ShowNotice("The recording was saved as " + (file.empty() ? m_strCaptureFile : file));
  } else if (discarded) {
    std::fprintf(stderr, "QuorCamera: Nothing was recorded (no picture arrived); no file was kept at %s\n", file.c_str());
    // A file the writer could not finish was rebuilt from what reached the
    // disk: the pane says how much that is, or that it is nothing.
    ShowNotice(reason + (result.rebuilt ? "Nothing could be kept; no file was left at " : "Nothing was recorded; no file was kept at ") + file);
  } else if (result.rebuilt && result.frames == 0) {
    ShowNotice(reason + "Nothing could be kept in " + file);
  } else if (result.rebuilt) {
    ShowNotice(reason + "Kept " + KeptLength(result.durationMs, result.frames) + " in " + file);
  } else {
    ShowNotice(reason + "The recording so far is " + (file.empty() ? m_strCaptureFile : file));
  }
}

// The media layer removes a file it made when no picture reached it: the
// user learns why there is no file, in the pane and, should the window be
// closing, on the standard error.
void CMainFrame::NoticeNothingRecorded(const CString& file) {
  const CString text = "Nothing was recorded (no picture arrived); no file was kept at " + file;
  ShowNotice(text);
  std::fprintf(stderr, "QuorCamera: %s\n", text.c_str());
}

BOOL CMainFrame::StartCapture() {
  if (m_nCaptureState == CAPTURE_RECORDING) return TRUE;
  if (m_nCaptureState == CAPTURE_PREVIEWING) StopGraph();
  if (!m_bCaptureBuilt) return FALSE;

  // The capture stream is held back while the graph starts, so the file
  // begins with the graph running.
  const REFERENCE_TIME never = MAXLONGLONG;
  const bool held = SUCCEEDED(m_pBuilder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &never, nullptr, 0, 0));

  IMediaControl* pControl = GetMediaControl();
  if (!pControl) {
    AfxMessageBox("Cannot get IMediaControl", MB_OK, 0);
    return FALSE;
  }
  if (FAILED(held ? pControl->Run() : pControl->Pause())) {
    pControl->Stop();
    pControl->Release();
    AfxMessageBox("Cannot start graph", MB_OK, 0);
    return FALSE;
  }
  if (held) {
    m_pBuilder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, &never, 0, 0);
  } else if (FAILED(pControl->Run())) {
    pControl->Stop();
    pControl->Release();
    AfxMessageBox("Can't Run Capture！", MB_OK, 0);
    return FALSE;
  }
  pControl->Release();

  StartMeter();
  m_nCaptureState = CAPTURE_RECORDING;
  MarkRecordingUnfinished(true);
  return TRUE;
}

BOOL CMainFrame::BuildCaptureGraph(CString fileName) {
  if (m_bCaptureBuilt) return TRUE;
  if (m_nCaptureState != CAPTURE_STOPPED || !m_pVideoCapture || (!m_pAudioCapture && m_bCaptureAudio)) return FALSE;
  if (m_bPreviewBuilt) TearDownGraph();

  // An existing file is recorded into as it is, without preallocation.
  if (GetFileAttributesW(fileName) == INVALID_FILE_ATTRIBUTES &&
      m_pBuilder->AllocCapFile(fileName.c_str(), m_nPreallocMB * kBytesPerMB) != S_OK) {
    AfxMessageBox("Preassign File Space Failed！", MB_OK, 0);
    return FALSE;
  }

  IBaseFilter* pMux = nullptr;
  IFileSinkFilter* pSink = nullptr;
  HRESULT hr = m_pBuilder->SetOutputFileName(&MEDIASUBTYPE_Avi, fileName.c_str(), &pMux, &pSink);
  // The graph holds the multiplexer and the file writer; the engine does not.
  struct OutputRefs {
    IBaseFilter*& mux;
    IFileSinkFilter*& sink;
    ~OutputRefs() {
      if (mux) mux->Release();
      if (sink) sink->Release();
    }
  } outputRefs{pMux, pSink};
  if (hr != S_OK) {
    AfxMessageBox("Cannot Set Output File", MB_OK, 0);
    return FALSE;
  }

  // The file gets what the preview shows: the effect chain stays, and a
  // smart tee after the overlay splits its whole frames into the preview
  // (grabber, renderer) and the recording. The chain takes the camera's
  // capture stream, so no preview queue drops a frame before the file.
  if (!BuildEffectChain(&PIN_CATEGORY_CAPTURE)) return FALSE;
  hr = m_pBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, m_pOverlay, m_pGrabber, nullptr);
  if (hr != S_OK && hr != VFW_S_NOPREVIEWPIN) {
    AfxMessageBox("Build Preview Graph Failed！", MB_OK, 0);
    return FALSE;
  }

  // Without the codec the stream is recorded as the overlay delivers it.
  const bool compressed = SUCCEEDED(QuorDS::AddFilterByDisplayName(m_pGraph, kCompressorName, &m_pCompressor)) &&
                          m_pCompressor;
  hr = m_pBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_pOverlay,
                                compressed ? m_pCompressor : nullptr, pMux);
  if (hr != S_OK) {
    AfxMessageBox("Cannot render video capture stream", MB_OK, 0);
    return FALSE;
  }

  // A microphone pulled out since it was chosen gives no sound: the file is
  // then video only rather than declaring a sound stream without packets.
  m_bCaptureSound = false;
  if (m_bCaptureAudio && IsDeviceListed(CLSID_AudioInputDeviceCategory, m_pAudioMoniker)) {
    hr = m_pBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, m_pAudioCapture, nullptr, pMux);
    if (hr != S_OK) {
      AfxMessageBox("Cannot render audio capture stream", MB_OK, 0);
      return FALSE;
    }
    m_bCaptureSound = true;
  }

  ApplyEffectSettings();
  InitPlay();
  m_strCaptureFile = fileName;
  m_bCaptureBuilt = TRUE;
  return TRUE;
}

void CMainFrame::TearDownGraph() {
  if (m_pMediaEvent) {
    m_pMediaEvent->Release();
    m_pMediaEvent = nullptr;
  }
  if (m_pVideoWindow) {
    m_pVideoWindow->put_Visible(OAFALSE);
    m_pVideoWindow->put_Owner(0);
    m_pVideoWindow->Release();
    m_pVideoWindow = nullptr;
  }
  if (m_pVideoCapture) QuorDS::NukeDownstream(m_pGraph, m_pVideoCapture);
  if (m_pAudioCapture) QuorDS::NukeDownstream(m_pGraph, m_pAudioCapture);

  ReleaseAndNull(m_pCompressor);
  ReleaseAndNull(m_pOverlay);
  ReleaseAndNull(m_pReversal);
  ReleaseAndNull(m_pGrabber);
  ReleaseAndNull(m_pDroppedFrames);

  // The encoder's and the multiplexer's buffers are gone now; without this
  // each recording would leave some of them resident.
  if (m_bCaptureBuilt) quor::os::ReturnFreedMemory();
  m_bPreviewBuilt = FALSE;
  m_bCaptureBuilt = FALSE;
}

void CMainFrame::ReleaseGraph() {
  // A copy still running is waited for by its writer: it is the recording.
  KillTimer(kSaveTimerId);
  ReleaseAndNull(m_pSaving);
  // A graph whose build failed part way still holds the filters made so far.
  ReleaseAndNull(m_pCompressor);
  ReleaseAndNull(m_pOverlay);
  ReleaseAndNull(m_pReversal);
  ReleaseAndNull(m_pGrabber);
  ReleaseAndNull(m_pVideoCapture);
  ReleaseAndNull(m_pAudioCapture);
  ReleaseAndNull(m_pAudioConfig);
  ReleaseAndNull(m_pVideoConfig);
  ReleaseAndNull(m_pGraph);
  ReleaseAndNull(m_pBuilder);
}

void CMainFrame::OnStartCapture() {
  // Start where the last recording went, else in the videos folder, never in
  // whatever the working directory happens to be.
  CString folder = m_strRecordFolder;
  if (folder.empty() || !PathIsDirectoryW(folder)) SHGetSpecialFolderPathW(nullptr, folder, CSIDL_MYVIDEO, FALSE);
  // No videos folder: the home folder, not the folder of Qt's last dialog.
  if (folder.empty()) SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROFILE, FALSE);
  // Asked before an existing file is replaced: a recording lost to a slip of
  // the keyboard cannot be had back.
  CFileDialog dlg(FALSE, "*.avi", folder.empty() ? CString() : SuggestedRecordingPath(folder),
                  OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "AVI File(*.avi)|*.avi||", nullptr, 0, TRUE);
  dlg.m_ofn.lpstrInitialDir = folder;
  if (dlg.DoModal() != IDOK) return;
  const CString path = dlg.GetPathName();
  if (const std::size_t slash = path.rfind('/'); slash != std::string::npos)
    m_strRecordFolder = slash == 0 ? CString("/") : path.substr(0, slash);
  // The camera went while the dialog was open (the graph stopped with the
  // device-lost notice): a recording could only be an empty file.
  if (m_nCaptureState != CAPTURE_PREVIEWING) return;
  StopGraph();
  // No microphone was there at the last choice of devices, one is now: the
  // first listed is taken, as at start-up, so that the recording has sound.
  if (!m_pAudioMoniker && m_pAudioMonikers[0] && m_pVideoCapture && m_pGraph) {
    m_pAudioMoniker = m_pAudioMonikers[0];
    m_pAudioMoniker->AddRef();
    m_bCaptureAudio = TRUE;
    if (FAILED(BindAudioCapture())) {
      // Not in the graph: recorded without sound rather than not at all.
      ReleaseAndNull(m_pAudioCapture);
      ReleaseAndNull(m_pAudioConfig);
      m_bCaptureAudio = FALSE;
    }
    RefreshDeviceChecks(m_pAudioMonikers, ID_AUDIO_DEVICE_BASE, m_pAudioMoniker);
  }
  BuildCaptureGraph(dlg.GetPathName());
  StartCapture();  // returns at once when nothing was built
  // Nothing records (its message said what failed): the preview comes back
  // in a graph built afresh rather than leaving the window without a picture.
  if (m_nCaptureState == CAPTURE_STOPPED) {
    RebuildGraph();
    if (m_nCaptureState == CAPTURE_PREVIEWING) ShowNotice(kNoRecordingText);
    return;
  }
  // A microphone is there but cannot be recorded (bound nowhere, pulled out,
  // refused by the graph): the user hears of it now, not on playing the file.
  if (m_nCaptureState == CAPTURE_RECORDING && !m_bCaptureSound && (m_pAudioMoniker || m_pAudioMonikers[0]))
    ShowNotice(kNoSoundText);
}

void CMainFrame::OnStopCapture() {
  StopGraph();
  if (m_bCaptureBuilt) TearDownGraph();
  BuildPreviewGraph();
  StartPreview();
}

LRESULT CMainFrame::OnGraphEvent(WPARAM, LPARAM) {
  if (!m_pMediaEvent) return 0;
  // Our own reference: a handler below may tear the graph down.
  IMediaEventEx* pEvent = m_pMediaEvent;
  pEvent->AddRef();

  LONG code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  while (pEvent->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    // A graph already stopped has nothing more to say: a later abort must
    // not wipe the notice of the one that stopped it.
    if (code == EC_ERRORABORT && m_nCaptureState != CAPTURE_STOPPED) {
      // A recording that stops on an error is finalized as far as it can be;
      // StopGraph tells the user why and where it is.
      const bool recording = m_nCaptureState == CAPTURE_RECORDING;
      const HRESULT why = FAILED(HRESULT(param1)) ? HRESULT(param1) : E_FAIL;
      StopGraph(why);
      if (!recording) ShowPreviewStopped(HRESULT(param1));
    } else if (code == EC_DEVICE_LOST && param2 == 0) {
      // param2 1 would be the device coming back: nothing to do then.
      auto* pUnknown = reinterpret_cast<IUnknown*>(param1);
      IBaseFilter* pFilter = nullptr;
      if (pUnknown && SUCCEEDED(pUnknown->QueryInterface(IBaseFilter::kIid, reinterpret_cast<void**>(&pFilter))) &&
          pFilter) {
        const bool lostCamera = IsSameObject(pFilter, m_pVideoCapture);
        const bool lostMicrophone = IsSameObject(pFilter, m_pAudioCapture);
        pFilter->Release();
        // The graph records on with silence where the sound was.
        if (lostMicrophone && m_nCaptureState == CAPTURE_RECORDING) ShowNotice(kMicrophoneLostText);
        if (lostCamera) {
          // Further queued events wait for the next notification.
          pEvent->FreeEventParams(code, param1, param2);
          StopGraph();
          m_wndStatusBar.SetPaneText(0, kDeviceLostText, TRUE);
          std::fprintf(stderr, "QuorCamera: %s\n", kDeviceLostText);
          pEvent->Release();
          return 1;
        }
      }
    }
    pEvent->FreeEventParams(code, param1, param2);
  }
  pEvent->Release();
  return 1;
}

void CMainFrame::OnUpdateStopCapture(CCmdUI* pCmdUI) { pCmdUI->Enable(m_nCaptureState == CAPTURE_RECORDING); }

void CMainFrame::OnUpdatePreviewCommand(CCmdUI* pCmdUI) { pCmdUI->Enable(m_nCaptureState == CAPTURE_PREVIEWING); }

// The effects and the settings sheets change only the effect chain, the
// camera's anti-flicker and the window, never the camera's format: the
// recording takes what they change from the next frame on.
void CMainFrame::OnUpdateEffectCommand(CCmdUI* pCmdUI) {
  pCmdUI->Enable(m_nCaptureState == CAPTURE_PREVIEWING || m_nCaptureState == CAPTURE_RECORDING);
}
