// CMainFrame, capture part: the capture filters from the chosen monikers, the
// camera's frame size and the window's display size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "app/AppSettings.h"
#include "capture/CaptureMediaType.h"
#include "contracts/QuorUtility.h"
#include "mainframe/MainFrm.h"
#include "platform/media/Media.h"
#include "platform/ui/AfxMessage.h"

namespace {

// The device's name as the graph will know the filter; at most 259
// characters, as the name buffer holds. Any failure leaves it empty.
CString ReadFilterName(IMoniker* pMoniker) {
  CString name;
  IPropertyBag* pBag = nullptr;
  if (FAILED(pMoniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&pBag))) ||
      !pBag)
    return name;
  VARIANT var;
  VariantInit(&var);
  var.vt = VT_BSTR;
  if (SUCCEEDED(pBag->Read("FriendlyName", &var, nullptr)) && var.vt == VT_BSTR && var.bstrVal) {
    name = CMainFrame::TruncateFilterName(var.bstrVal);
    SysFreeString(var.bstrVal);
  }
  pBag->Release();
  return name;
}

struct DisplaySize {
  int cx;
  int cy;
};

// Index = the DisplaySize setting.
constexpr DisplaySize kDisplaySizes[] = {
    {160, 120},   {176, 144},   {320, 240},   {352, 288},   {640, 480},   {1280, 1024}, {1600, 1200},
    {2048, 1536}, {2304, 1728}, {2560, 1920}, {3876, 2584}, {4000, 3000}, {5160, 3870},
};

}  // namespace

CString CMainFrame::TruncateFilterName(const char* text) {
  // 259 characters, counted as UTF-8 code points so a character is never cut.
  constexpr int kMaxChars = 259;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t bytes = 0;
  int chars = 0;
  while (p[bytes] != 0) {
    if ((p[bytes] & 0xC0) != 0x80) {
      if (chars == kMaxChars) break;
      ++chars;
    }
    ++bytes;
  }
  return CString(text, bytes);
}

HRESULT CMainFrame::BuildInputFilters() {
  CString name;
  m_pVideoCapture = nullptr;  // ReleaseGraph released it before
  // Each choice of devices decides afresh whether sound is recorded: a
  // microphone plugged in after a choice without one is recorded once chosen.
  m_bCaptureAudio = TRUE;

  HRESULT hr = E_FAIL;
  if (m_pVideoMoniker) {
    name = ReadFilterName(m_pVideoMoniker);
    hr = m_pVideoMoniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&m_pVideoCapture));
  }
  if (!m_pVideoCapture) {
    AfxMessageBox("Create Video Capture Filter Failed！", MB_OK, 0);
    return FAILED(hr) ? hr : E_FAIL;
  }

  hr = m_pGraph->AddFilter(m_pVideoCapture, name.c_str());
  if (hr != S_OK) {
    // A success code such as a changed duplicate name is handed on as it is.
    AfxMessageBox("Insert Video Capture Filter Failed！", MB_OK, 0);
    return hr;
  }

  hr = m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_pVideoCapture, IAMStreamConfig::kIid,
                                 reinterpret_cast<void**>(&m_pVideoConfig));
  if (hr != S_OK) AfxMessageBox("Can't Find VCapture:IAMStreamConfig", MB_OK, 0);

  AM_MEDIA_TYPE* pmt = nullptr;
  if (m_pVideoConfig && m_pVideoConfig->GetFormat(&pmt) == S_OK && pmt) {
    if (pmt->formattype == FORMAT_VideoInfo && pmt->pbFormat && pmt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* pVih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
      m_nFrameWidth = pVih->bmiHeader.biWidth;
      // Bottom-up and top-down images give the same positive height.
      const std::int64_t height = std::llabs(static_cast<std::int64_t>(pVih->bmiHeader.biHeight));
      m_nFrameHeight = static_cast<int>(height > INT32_MAX ? INT32_MAX : height);
      m_grabberCB.SetSize(GetSafeHwnd(), m_nFrameWidth, m_nFrameHeight);
      ResizeToDisplaySize();
    }
    if (pmt->majortype != MEDIATYPE_Video) {
      m_bCaptureAudio = FALSE;
      DeleteMediaType(pmt);
      return S_OK;
    }
    DeleteMediaType(pmt);
  }

  return BindAudioCapture();
}

HRESULT CMainFrame::BindAudioCapture() {
  if (!m_pAudioMoniker) {
    m_bCaptureAudio = FALSE;
    return S_OK;
  }

  CString name;
  m_pAudioCapture = nullptr;
  m_pAudioMoniker->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(&m_pAudioCapture));
  if (!m_pAudioCapture) {
    m_bCaptureAudio = FALSE;
    AfxMessageBox("Create Audio Capture Filter Failed！", MB_OK, 0);
    return S_OK;
  }

  name = ReadFilterName(m_pAudioMoniker);
  HRESULT hr = m_pGraph->AddFilter(m_pAudioCapture, name.c_str());
  if (hr != S_OK) {
    AfxMessageBox("Insert Audio Capture Filter Failed！", MB_OK, 0);
    return hr;
  }

  hr = m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, m_pAudioCapture, IAMStreamConfig::kIid,
                                 reinterpret_cast<void**>(&m_pAudioConfig));
  if (hr != S_OK) AfxMessageBox("Can't Find ACapture:IAMStreamConfig！", MB_OK, 0);
  return S_OK;
}

// The view size the display-size setting asks for; the frame's own size for
// values outside the table.
static DisplaySize WantedViewSize(int index, int frameWidth, int frameHeight) {
  if (index >= 0 && index < static_cast<int>(std::size(kDisplaySizes))) return kDisplaySizes[index];
  return {frameWidth, frameHeight};
}

CRect CMainFrame::VideoRectInView(const CRect& rcView) const {
  const CRect whole(0, 0, rcView.Width(), rcView.Height());
  if (IsZoomed()) return whole;
  const DisplaySize want = WantedViewSize(AppSettings.DisplaySize, m_nFrameWidth, m_nFrameHeight);
  if (want.cx <= 0 || want.cy <= 0 || want.cx > whole.Width() || want.cy > whole.Height()) return whole;
  const int left = (whole.Width() - want.cx) / 2;
  const int top = (whole.Height() - want.cy) / 2;
  return CRect(left, top, left + want.cx, top + want.cy);
}

void CMainFrame::ResizeToDisplaySize() {
  const DisplaySize want = WantedViewSize(AppSettings.DisplaySize, m_nFrameWidth, m_nFrameHeight);
  const int cx = want.cx;
  const int cy = want.cy;

  // The window system lays windows out lazily; the view's size must be current.
  RecalcLayout();
  CRect rcView;
  m_wndView.GetClientRect(&rcView);
  if (rcView.Width() == cx && rcView.Height() == cy) return;

  // The frame is the view's client area plus everything around it: the
  // frame's border and menu bar, the status bar and the view's client edge.
  // They are measured here rather than taken as fixed system sizes, so the
  // view comes out at exactly cx x cy whatever the desktop's style.
  CRect rcWindow;
  GetWindowRect(&rcWindow);
  const int aroundX = rcWindow.Width() - rcView.Width();
  const int aroundY = rcWindow.Height() - rcView.Height();
  // The window manager's decorations (caption, borders) take room too.
  WINDOWINFO wi{};
  wi.cbSize = sizeof(wi);
  int decoX = 0, decoY = 0;
  if (GetWindowInfo(m_hWnd, &wi)) {
    decoX = std::max<int>(0, (wi.rcWindow.right - wi.rcWindow.left) - (wi.rcClient.right - wi.rcClient.left));
    decoY = std::max<int>(0, (wi.rcWindow.bottom - wi.rcWindow.top) - (wi.rcClient.bottom - wi.rcClient.top));
  }
  int viewX = cx, viewY = cy;
  // Never larger than the screen's work area: a display size that does not
  // fit scales the view down, keeping its aspect, so the caption and the
  // status bar stay on screen (the frames keep the camera's size).
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi) && cx > 0 && cy > 0) {
    const long long roomX = std::max<long long>(1, mi.rcWork.right - mi.rcWork.left - aroundX - decoX);
    const long long roomY = std::max<long long>(1, mi.rcWork.bottom - mi.rcWork.top - aroundY - decoY);
    if (viewX > roomX || viewY > roomY) {
      // The larger of the two scales that fit: whichever side limits it.
      if (roomX * cy <= roomY * cx) {
        viewX = static_cast<int>(roomX);
        viewY = static_cast<int>(std::max(1LL, roomX * cy / cx));
      } else {
        viewY = static_cast<int>(roomY);
        viewX = static_cast<int>(std::max(1LL, roomY * cx / cy));
      }
      if (rcView.Width() == viewX && rcView.Height() == viewY) return;
    }
  }
  SetWindowPos(&CWnd::wndNoTopMost, 0, 0, viewX + aroundX, viewY + aroundY, SWP_NOMOVE);
  CenterWindow();
}
