// CMainFrame, capture part: the effect chain camera -> reversal -> overlay
// -> grabber -> renderer (the recording's too), the video window, and the
// live image controls.
#include "app/AppSettings.h"
#include "capture/CaptureMediaType.h"
#include "contracts/QuorFilters.h"
#include "contracts/QuorUtility.h"
#include "mainframe/MainFrm.h"
#include "platform/media/Media.h"
#include "platform/ui/AfxMessage.h"

BOOL CMainFrame::BuildPreviewGraph() {
  if (m_bPreviewBuilt) return TRUE;
  if (m_nCaptureState != CAPTURE_STOPPED || !m_pVideoCapture) return FALSE;
  if (m_bCaptureBuilt) TearDownGraph();

  if (!BuildEffectChain(&PIN_CATEGORY_PREVIEW)) return FALSE;
  const HRESULT hr = m_pBuilder->RenderStream(nullptr, &MEDIATYPE_Video, m_pOverlay, m_pGrabber, nullptr);
  if (hr != S_OK) {
    AfxMessageBox("Build Preview Graph Failed！", MB_OK, 0);
    return FALSE;
  }
  ApplyEffectSettings();

  InitPlay();
  m_bPreviewBuilt = TRUE;
  return TRUE;
}

BOOL CMainFrame::BuildEffectChain(const GUID* category) {
  // The reversal comes first and the overlay after it, so that the caption
  // and the frame picture are drawn on the picture as shown: never mirrored,
  // turned, zoomed away or pixelated. The reversal is connected to the camera
  // before the overlay exists.
  if (QuorDS::AddFilterByCLSID(m_pGraph, CLSID_QuorReversal, "Quor Reversal", &m_pReversal) != 0) {
    AfxMessageBox("Insert Quor Reversal Filter Failed！", MB_OK, 0);
    return FALSE;
  }
  // VFW_S_NOPREVIEWPIN: the builder split the capture pin with a smart tee.
  HRESULT hr = m_pBuilder->RenderStream(category, &MEDIATYPE_Video, m_pVideoCapture, nullptr, m_pReversal);
  if (hr != S_OK && hr != VFW_S_NOPREVIEWPIN) {
    AfxMessageBox("Build Preview Graph Failed！", MB_OK, 0);
    return FALSE;
  }
  if (QuorDS::AddFilterByCLSID(m_pGraph, CLSID_QuorOverlay, "Quor Overlay", &m_pOverlay) != 0) {
    AfxMessageBox("Insert Quor Overlay Filter Failed！", MB_OK, 0);
    return FALSE;
  }
  if (QuorDS::ConnectFilters(m_pGraph, m_pReversal, m_pOverlay) != 0) {
    AfxMessageBox("Connect Quor Reversal Filter To Quor Overlay Filter Failed！", MB_OK, 0);
    return FALSE;
  }
  if (QuorDS::AddFilterByCLSID(m_pGraph, CLSID_SampleGrabber, "Grabber", &m_pGrabber) != 0) {
    AfxMessageBox("Insert Grabber Filter Failed！", MB_OK, 0);
    return FALSE;
  }

  {
    // Any RGB24 frame size: the format type stays GUID_NULL.
    capture::CLocalMediaType mt;
    capture::SetMajorType(mt, MEDIATYPE_Video);
    capture::SetSubtype(mt, MEDIASUBTYPE_RGB24);
    ISampleGrabber* pSampleGrabber = nullptr;
    m_pGrabber->QueryInterface(ISampleGrabber::kIid, reinterpret_cast<void**>(&pSampleGrabber));
    // A grabber without its interface cannot take the type either.
    if (!pSampleGrabber || FAILED(pSampleGrabber->SetMediaType(&mt))) {
      if (pSampleGrabber) pSampleGrabber->Release();
      AfxMessageBox("Could not set media type", MB_OK, 0);
      return FALSE;
    }
    pSampleGrabber->SetBufferSamples(FALSE);
    pSampleGrabber->SetOneShot(FALSE);
    pSampleGrabber->SetCallback(&m_grabberCB, 1);  // 1: the callback gets each sample's buffer
    pSampleGrabber->Release();
  }

  UpdatePhotoBuffer();
  return TRUE;
}

void CMainFrame::ApplyEffectSettings() {
  // The frame size reaches each filter before the pictures and values that depend on it.
  IQuorFilter* pQuorFilter = nullptr;
  if (FAILED(m_pOverlay->QueryInterface(IID_IQuorFilter, reinterpret_cast<void**>(&pQuorFilter))) || !pQuorFilter) {
    AfxMessageBox("Can't Find IQuorFilter！", MB_OK, 0);
  } else {
    pQuorFilter->SetImageSize(m_nFrameWidth, m_nFrameHeight);
    pQuorFilter->Release();
  }

  ApplyReversal(AppSettings.ReversalV, AppSettings.ReversalH, AppSettings.MosaicWidth);
  ApplyPhotoFrame(AppSettings.PhotoFrame);
  ApplyOverlayText(AppSettings.TextContent, &AppSettings.CharFormat);
  SetPowerLineFrequency(AppSettings.Frequency);
  SetZoom(AppSettings.ZoomOut);
}

HRESULT CMainFrame::InitPlay() {
  SetupVideoWindow();
  if (!m_pMediaEvent) {
    // Without the event interface the program simply receives no graph events.
    if (SUCCEEDED(m_pGraph->QueryInterface(IMediaEventEx::kIid, reinterpret_cast<void**>(&m_pMediaEvent))) &&
        m_pMediaEvent)
      m_pMediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(GetSafeHwnd()), WM_GRAPH_EVENT, 0);
  }
  return S_OK;
}

void CMainFrame::SetupVideoWindow() {
  if (!m_pVideoWindow) {
    if (FAILED(m_pGraph->QueryInterface(IVideoWindow::kIid, reinterpret_cast<void**>(&m_pVideoWindow))) ||
        !m_pVideoWindow) {
      m_pVideoWindow = nullptr;
      AfxMessageBox("Can't Find IID_IVideoWindow！", MB_OK, 0);
      return;
    }
  }
  CRect rc;
  m_wndView.GetClientRect(&rc);
  m_pVideoWindow->put_Owner(reinterpret_cast<OAHWND>(m_wndView.GetSafeHwnd()));
  m_pVideoWindow->put_WindowStyle(static_cast<LONG>(WS_CHILD | WS_CLIPCHILDREN));
  const CRect rcVideo = VideoRectInView(rc);
  m_pVideoWindow->SetWindowPosition(rcVideo.left, rcVideo.top, rcVideo.Width(), rcVideo.Height());
  m_pVideoWindow->put_Visible(OATRUE);
}

void CMainFrame::MoveVideoWindow(const CRect& rcView) {
  // The result is not examined: a window without a graph simply has none.
  if (!m_pVideoWindow) return;
  const CRect rcVideo = VideoRectInView(rcView);
  m_pVideoWindow->SetWindowPosition(rcVideo.left, rcVideo.top, rcVideo.Width(), rcVideo.Height());
}

BOOL CMainFrame::ApplyReversal(int reversalV, int reversalH, int mosaicWidth) {
  // No chain: the stored settings reach the filter at the next preview build.
  if (!m_pReversal) return FALSE;
  IQuorReversal* pReversal = nullptr;
  if (FAILED(m_pReversal->QueryInterface(IID_IQuorReversal, reinterpret_cast<void**>(&pReversal))) || !pReversal) {
    AfxMessageBox("Can't Find IQuorReversal！", MB_OK, 0);
    return FALSE;
  }
  // Always all four, in this order: the size first, so the rest applies to it.
  pReversal->SetImageSize(m_nFrameWidth, m_nFrameHeight);
  pReversal->SetVerticalFlip(reversalV);
  pReversal->SetHorizontalFlip(reversalH);
  pReversal->SetMosaicWidth(mosaicWidth);
  pReversal->Release();
  return TRUE;
}

void CMainFrame::SetPowerLineFrequency(int frequencyIndex) {
  if (!m_pVideoCapture) return;
  IAMVideoProcAmp* pProcAmp = nullptr;
  if (FAILED(m_pVideoCapture->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(&pProcAmp))) ||
      !pProcAmp)
    return;
  // 1 = 50 Hz, 2 = 60 Hz; set by hand, not automatically.
  pProcAmp->Set(VideoProcAmp_PowerLineFrequency, frequencyIndex + 1, VideoProcAmp_Flags_Manual);
  pProcAmp->Release();
}

void CMainFrame::SetZoom(int zoomIndex) {
  if (!m_pReversal) return;
  IQuorReversal* pReversal = nullptr;
  if (FAILED(m_pReversal->QueryInterface(IID_IQuorReversal, reinterpret_cast<void**>(&pReversal))) || !pReversal) {
    AfxMessageBox("Can't Find IQuorReversal！", MB_OK, 0);
    return;
  }
  pReversal->SetZoomFactor(zoomIndex + 1);
  pReversal->Release();
}
