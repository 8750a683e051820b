// CMainFrame, photo part: Take Photo asks the grabber for a frame; when it
// is there, the frame is brought to the photo size, saved as a JPEG file in
// the album folder and opened in the desktop's viewer.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/AppSettings.h"
#include "contracts/QuorUtility.h"
#include "mainframe/MainFrm.h"
#include "photo/Photo.h"
#include "photo/Resample.h"
#include "platform/media/Media.h"
#include "platform/os/Kernel.h"
#include "platform/os/Shell.h"

namespace {

// The camera's friendly name for the photo's Exif block; empty when it
// cannot be read.
CString CameraName(IMoniker* pMoniker) {
  CString name;
  IPropertyBag* pBag = nullptr;
  if (!pMoniker ||
      FAILED(pMoniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&pBag))) ||
      !pBag)
    return name;
  VARIANT var;
  VariantInit(&var);
  var.vt = VT_BSTR;
  if (SUCCEEDED(pBag->Read("FriendlyName", &var, nullptr)) && var.vt == VT_BSTR && var.bstrVal) name = var.bstrVal;
  VariantClear(&var);
  pBag->Release();
  return name;
}

}  // namespace

void CMainFrame::UpdatePhotoBuffer() {
  const CPhotoSize size = PhotoSizeFromIndex(AppSettings.PhotoSize);
  // A buffer that could not be had last time is tried again at the same size.
  if (size.cx == g_picParam.nWidth && size.cy == g_picParam.nHeight && g_picParam.pData) return;
  g_picParam.nHeight = size.cy;
  g_picParam.nSize = size.cx * size.cy * 3;
  g_picParam.nWidth = size.cx;
  if (g_picParam.pData) {
    std::free(g_picParam.pData);
    g_picParam.pData = nullptr;
  }
  // Left null when it cannot be had: OnSnapshotReady then writes nothing.
  g_picParam.pData = static_cast<BYTE*>(AllocatePhotoBuffer(static_cast<std::size_t>(g_picParam.nSize)));
}

void CMainFrame::OnTakePhoto() { m_grabberCB.ShotOne(); }

LRESULT CMainFrame::OnSnapshotReady(WPARAM, LPARAM) {
  SYSTEMTIME stTime;
  GetLocalTime(&stTime);
  const CString strPath = AppSettings.FoldPath + FormatPhotoFileName(stTime);

  // Without a photo buffer (or a frame) there is nothing to save or open.
  if (!g_picParam.pData || !m_grabberCB.m_pBuffer) return 1;
  if (m_grabberCB.m_nWidth == g_picParam.nWidth && m_grabberCB.m_nHeight == g_picParam.nHeight) {
    // Same size: one block copy, bounded by the photo buffer.
    std::size_t bytes = std::size_t(m_grabberCB.m_nWidth) * std::size_t(g_picParam.nHeight) * 3;
    if (bytes > std::size_t(g_picParam.nSize)) bytes = std::size_t(g_picParam.nSize);
    std::memcpy(g_picParam.pData, m_grabberCB.m_pBuffer, bytes);
  } else {
    ResampleBilinear24(g_picParam.pData, m_grabberCB.m_pBuffer, m_grabberCB.m_nWidth, m_grabberCB.m_nHeight,
                       g_picParam.nWidth, g_picParam.nHeight);
  }

  const int nLength = WideCharToMultiByte(CP_ACP, 0, strPath.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (nLength > 0) {
    std::unique_ptr<char[]> pszPath(new char[static_cast<std::size_t>(nLength)]);
    WideCharToMultiByte(CP_ACP, 0, strPath.c_str(), -1, pszPath.get(), nLength, nullptr, nullptr);
    const PHOTO_EXIF exif = {stTime, CameraName(m_pVideoMoniker)};
    m_grabberCB.BmpToJpeg(pszPath.get(), &g_picParam, &exif);
  }

  ShellExecuteW(GetSafeHwnd(), "open", strPath, nullptr, nullptr, SW_SHOWMAXIMIZED);
  return 1;
}
