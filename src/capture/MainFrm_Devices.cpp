// CMainFrame, capture part: the Device menu, the choice of devices, the
// graph objects and capture-device notifications.
#include "mainframe/MainFrm.h"

#include <cstdio>

#include "contracts/QuorUtility.h"
#include "platform/media/CameraPortal.h"
#include "platform/media/Media.h"
#include "platform/ui/AfxMessage.h"

namespace {

// Reads a device's "FriendlyName". FALSE when the property bag or the name
// cannot be had; `name` then stays empty.
BOOL ReadFriendlyName(IMoniker* moniker, CString& name) {
  name.clear();
  IPropertyBag* pBag = nullptr;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&pBag))) ||
      !pBag)
    return FALSE;
  VARIANT var;
  VariantInit(&var);
  var.vt = VT_BSTR;
  const HRESULT hr = pBag->Read("FriendlyName", &var, nullptr);
  BOOL ok = FALSE;
  if (SUCCEEDED(hr) && var.vt == VT_BSTR && var.bstrVal) {
    name = var.bstrVal;
    SysFreeString(var.bstrVal);
    ok = TRUE;
  }
  pBag->Release();
  return ok;
}

}  // namespace

CMainFrame::~CMainFrame() {
  // The graph's interfaces went in OnClose; the monikers go here.
  QuorDS::IMonRelease(m_pVideoMoniker);
  QuorDS::IMonRelease(m_pAudioMoniker);
  for (IMoniker*& slot : m_pVideoMonikers) QuorDS::IMonRelease(slot);
  for (IMoniker*& slot : m_pAudioMonikers) QuorDS::IMonRelease(slot);
}

CMenu* CMainFrame::GetDevicePopup() const {
  CMenu* pMenu = GetMenu();
  return pMenu ? pMenu->GetSubMenu(1) : nullptr;
}

CMenu* CMainFrame::GetOptionPopup() const {
  CMenu* pMenu = GetMenu();
  return pMenu ? pMenu->GetSubMenu(3) : nullptr;
}

// Lists the monikers of one enumerator as items firstId + i and returns how
// many it gave (named or not). A device without a readable name keeps its
// index: its slot stays null and its id unused.
int CMainFrame::AppendDeviceItems(CMenu* pPopup, IEnumMoniker* pEnum, UINT firstId, IMoniker** slots,
                                  IMoniker* pCurrent) {
  pEnum->Reset();
  int i = 0;
  IMoniker* pMoniker = nullptr;
  ULONG fetched = 0;
  // Ten ids per kind: an eleventh device is neither listed nor counted.
  while (i < kMaxDevices && pEnum->Next(1, &pMoniker, &fetched) == S_OK && pMoniker) {
    CString name;
    if (ReadFriendlyName(pMoniker, name)) {
      const UINT id = firstId + static_cast<UINT>(i);
      pPopup->AppendMenuW(MF_STRING, id, name);
      const bool checked = pCurrent && pCurrent->IsEqual(pMoniker) == S_OK;
      pPopup->CheckMenuItem(id, checked ? MF_CHECKED : MF_UNCHECKED);
      pPopup->EnableMenuItem(id, m_nCaptureState == CAPTURE_RECORDING ? MF_GRAYED : MF_ENABLED);
      slots[i] = pMoniker;
      slots[i]->AddRef();
    }
    pMoniker->Release();
    pMoniker = nullptr;
    ++i;
  }
  return i;
}

void CMainFrame::BuildDeviceMenu() {
  CMenu* pPopup = GetDevicePopup();
  if (!pPopup) return;
  while (pPopup->GetMenuItemCount() > 0) pPopup->RemoveMenu(0, MF_BYPOSITION);

  for (IMoniker*& slot : m_pVideoMonikers) QuorDS::IMonRelease(slot);
  for (IMoniker*& slot : m_pAudioMonikers) QuorDS::IMonRelease(slot);
  m_nVideoDevices = 0;

  ICreateDevEnum* pDevEnum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, ICreateDevEnum::kIid,
                              reinterpret_cast<void**>(&pDevEnum))) ||
      !pDevEnum)
    return;

  // S_FALSE is an empty category: no items and, for video, no separator.
  IEnumMoniker* pEnum = nullptr;
  if (pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &pEnum, 0) == S_OK && pEnum) {
    const int n = AppendDeviceItems(pPopup, pEnum, ID_VIDEO_DEVICE_BASE, m_pVideoMonikers, m_pVideoMoniker);
    pEnum->Release();
    pEnum = nullptr;
    m_nVideoDevices = n;
    pPopup->AppendMenuW(MF_SEPARATOR, 0, CString());
  } else if (pEnum) {
    pEnum->Release();
    pEnum = nullptr;
  }

  const HRESULT hr = pDevEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &pEnum, 0);
  pDevEnum->Release();
  if (hr != S_OK || !pEnum) {
    if (pEnum) pEnum->Release();
    return;
  }
  AppendDeviceItems(pPopup, pEnum, ID_AUDIO_DEVICE_BASE, m_pAudioMonikers, m_pAudioMoniker);
  pEnum->Release();
}

void CMainFrame::ChooseStartupDevices() {
  if (m_nVideoDevices <= 0 || !m_pVideoMonikers[0]) return;
  IMoniker* pVideo = m_pVideoMonikers[0];
  pVideo->AddRef();
  IMoniker* pAudio = m_pAudioMonikers[0];
  if (pAudio) pAudio->AddRef();
  SelectDevices(pVideo, pAudio);
  QuorDS::IMonRelease(pVideo);
  QuorDS::IMonRelease(pAudio);
}

void CMainFrame::RefreshDeviceChecks(IMoniker** slots, UINT firstId, IMoniker* pCurrent) {
  CMenu* pPopup = GetDevicePopup();
  for (int i = 0; i < kMaxDevices; ++i) {
    // The refresh ends at the first gap, as the menu is built.
    if (!slots[i]) break;
    const bool checked = pCurrent && slots[i]->IsEqual(pCurrent) == S_OK;
    if (pPopup) pPopup->CheckMenuItem(firstId + static_cast<UINT>(i), checked ? MF_CHECKED : MF_UNCHECKED);
  }
}

void CMainFrame::SelectDevices(IMoniker* pVideo, IMoniker* pAudio) {
  // The current devices chosen again rebuild nothing while a graph runs; a
  // stopped one (an error, a busy or lost camera, a failed start) is built
  // and started afresh, the only way back short of a replug.
  if (pVideo != m_pVideoMoniker || pAudio != m_pAudioMoniker || m_nCaptureState == CAPTURE_STOPPED) {
    // References first: the new monikers may be the ones about to be released.
    if (pVideo) pVideo->AddRef();
    if (pAudio) pAudio->AddRef();
    QuorDS::IMonRelease(m_pVideoMoniker);
    QuorDS::IMonRelease(m_pAudioMoniker);
    m_pVideoMoniker = pVideo;
    m_pAudioMoniker = pAudio;
    RebuildGraph();
  }
  RefreshDeviceChecks(m_pVideoMonikers, ID_VIDEO_DEVICE_BASE, m_pVideoMoniker);
  RefreshDeviceChecks(m_pAudioMonikers, ID_AUDIO_DEVICE_BASE, m_pAudioMoniker);
}

void CMainFrame::RebuildGraph() {
  if (m_nCaptureState != CAPTURE_STOPPED) StopGraph();
  if (m_bPreviewBuilt || m_bCaptureBuilt) TearDownGraph();
  ReleaseGraph();
  // The last stop's reason is old news now; a failure below says its own.
  m_wndStatusBar.SetPaneText(0, CString(), TRUE);

  if (FAILED(CreateGraphObjects())) {
    AfxMessageBox("Create Graph Builder Failed！", MB_OK, 0);
  } else if (FAILED(BuildInputFilters())) {
    ReleaseGraph();
    AfxMessageBox("Create Input Filters Failed！", MB_OK, 0);
  }
  // Each of these does nothing when what it needs is missing.
  BuildPreviewGraph();
  StartPreview();
  BuildFilterPagesMenu();
}

HRESULT CMainFrame::CreateGraphObjects() {
  HRESULT hr = S_OK;
  if (!m_pBuilder) {
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, ICaptureGraphBuilder2::kIid,
                          reinterpret_cast<void**>(&m_pBuilder));
    if (FAILED(hr)) return hr;
  }
  if (!m_pGraph) {
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::kIid,
                          reinterpret_cast<void**>(&m_pGraph));
    if (FAILED(hr)) {
      m_pBuilder->Release();
      m_pBuilder = nullptr;
      return hr;
    }
  }
  m_pBuilder->SetFiltergraph(m_pGraph);
  return S_OK;
}

void CMainFrame::OnVideoDevice(UINT nID) {
  const UINT i = nID - ID_VIDEO_DEVICE_BASE;
  if (i >= static_cast<UINT>(kMaxDevices)) return;
  SelectDevices(m_pVideoMonikers[i], m_pAudioMoniker);
}

void CMainFrame::OnAudioDevice(UINT nID) {
  const UINT i = nID - ID_AUDIO_DEVICE_BASE;
  if (i >= static_cast<UINT>(kMaxDevices)) return;
  SelectDevices(m_pVideoMoniker, m_pAudioMonikers[i]);
}

void CMainFrame::OnUpdateDevice(CCmdUI* pCmdUI) { pCmdUI->Enable(m_nCaptureState != CAPTURE_RECORDING); }

void CMainFrame::RegisterDeviceNotify() {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_reserved = 0;
  filter.dbcc_classguid = KSCATEGORY_CAPTURE;
  filter.dbcc_name[0] = 0;
  // A null handle is kept without a message: no device-change events then.
  m_hDevNotify = RegisterDeviceNotificationW(GetSafeHwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  // The portal may have answered before the window listened (the device list
  // starts while the window is made).
  ShowCameraPortalNotice();
}

void CMainFrame::ShowCameraPortalNotice() {
  // The camera portal's answer: why there is no camera, if it gave none.
  const std::string notice = quor::media::CameraPortalNotice();
  if (notice.empty()) return;
  ShowNotice(notice);
  std::fprintf(stderr, "QuorCamera: %s\n", notice.c_str());
}

void CMainFrame::CloseDeviceNotify() {
  if (m_hDevNotify) {
    UnregisterDeviceNotification(m_hDevNotify);
    m_hDevNotify = nullptr;
  }
}

BOOL CMainFrame::OnDeviceChange(UINT nEventType, DWORD_PTR dwData) {
  if (nEventType == DBT_DEVNODES_CHANGED) {
    ShowCameraPortalNotice();
    return TRUE;
  }
  if (nEventType != DBT_DEVICEARRIVAL && nEventType != DBT_DEVICEREMOVECOMPLETE)
    return static_cast<BOOL>(Default());
  const auto* pHdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(dwData);
  if (!pHdr || pHdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return TRUE;
  const auto* pIface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(dwData);
  if (!IsEqualGUID(pIface->dbcc_classguid, KSCATEGORY_CAPTURE)) return TRUE;

  BuildDeviceMenu();
  if (nEventType == DBT_DEVICEARRIVAL && m_nCaptureState == CAPTURE_STOPPED) ChooseStartupDevices();
  return TRUE;
}
