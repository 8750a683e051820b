// CMainFrame, photo part: Take Photo asks the grabber for a frame; when it
// is there, the frame is brought to the photo size, saved as a JPEG file in
// the album folder (the picture folder when that is gone) and opened in the
// desktop's viewer; a photo that cannot be saved is named in the status pane.
#include <cerrno>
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

// The photo record written as a JPEG file at `path` (the writer gets the
// path in the ANSI code page). FALSE with the reason in `pError` (0: unknown).
bool WritePhoto(const CString& path, const PHOTO_EXIF& exif, int* pError) {
  *pError = 0;
  const int nLength = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (nLength <= 0) return false;
  std::unique_ptr<char[]> pszPath(new char[static_cast<std::size_t>(nLength)]);
  WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, pszPath.get(), nLength, nullptr, nullptr);
  errno = 0;
  if (CSampleGrabberCB::BmpToJpeg(pszPath.get(), &g_picParam, &exif)) return true;
  *pError = errno;
  return false;
}

std::string Reason(int error) { return error ? std::string(": ") + std::strerror(error) : std::string(); }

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

// A request made while an earlier one is unanswered waits for its
// WM_SNAPSHOT_READY: asking the grabber again before the frame it announced
// is copied would let the next frame overwrite the buffer being read.
void CMainFrame::OnTakePhoto() {
  if (m_nPhotosWanted++ == 0) m_grabberCB.ShotOne();
}

LRESULT CMainFrame::OnSnapshotReady(WPARAM, LPARAM) {
  SYSTEMTIME stTime;
  GetLocalTime(&stTime);
  const CString strName = FormatPhotoFileName(stTime);

  // Without a photo buffer (or a frame) there is nothing to save or open.
  const bool bFrame = g_picParam.pData && m_grabberCB.m_pBuffer;
  if (bFrame && m_grabberCB.m_nWidth == g_picParam.nWidth && m_grabberCB.m_nHeight == g_picParam.nHeight) {
    // Same size: one block copy, bounded by the photo buffer.
    std::size_t bytes = std::size_t(m_grabberCB.m_nWidth) * std::size_t(g_picParam.nHeight) * 3;
    if (bytes > std::size_t(g_picParam.nSize)) bytes = std::size_t(g_picParam.nSize);
    std::memcpy(g_picParam.pData, m_grabberCB.m_pBuffer, bytes);
  } else if (bFrame) {
    ResampleBilinear24(g_picParam.pData, m_grabberCB.m_pBuffer, m_grabberCB.m_nWidth, m_grabberCB.m_nHeight,
                       g_picParam.nWidth, g_picParam.nHeight);
  }
  // The frame is copied: the grabber may take the next one asked for.
  if (m_nPhotosWanted > 0 && --m_nPhotosWanted > 0) m_grabberCB.ShotOne();
  if (!bFrame) return 1;

  // The album folder, or the picture folder when the album folder was
  // deleted since it was chosen or takes no file (a full disk), as a
  // recording whose folder went is saved into the videos folder.
  const PHOTO_EXIF exif = {stTime, CameraName(m_pVideoMoniker)};
  const bool bAlbum = PathIsDirectoryW(AppSettings.FoldPath);
  const CString strAlbumPath = AppSettings.FoldPath + strName;
  int nAlbumError = 0;
  if (bAlbum && WritePhoto(strAlbumPath, exif, &nAlbumError)) {
    ShellExecuteW(GetSafeHwnd(), "open", strAlbumPath, nullptr, nullptr, SW_SHOWMAXIMIZED);
    return 1;
  }
  CString strPictures;
  const bool bPictures = SHGetSpecialFolderPathW(nullptr, strPictures, CSIDL_MYPICTURES, TRUE);
  if (bPictures && (strPictures.empty() || strPictures.back() != '/')) strPictures += '/';
  // Nothing to open unless a file was written: the viewer would only fail.
  if (!bPictures || (bAlbum && strPictures == AppSettings.FoldPath)) {
    ShowNotice(bAlbum ? "The photo could not be saved as " + strAlbumPath + Reason(nAlbumError)
                      : "The album folder was deleted and the picture folder cannot be made; the photo was not saved");
    return 1;
  }
  const CString strPath = strPictures + strName;
  int nError = 0;
  if (!WritePhoto(strPath, exif, &nError)) {
    ShowNotice(bAlbum ? "The photo could not be saved as " + strAlbumPath + Reason(nAlbumError) + ", nor as " +
                            strPath + Reason(nError)
                      : "The album folder was deleted; the photo could not be saved as " + strPath + Reason(nError));
    return 1;
  }
  ShowNotice(bAlbum ? "The photo could not be saved in the album folder" + Reason(nAlbumError) + "; it was saved as " +
                          strPath
                    : "The album folder was deleted; the photo was saved as " + strPath);
  ShellExecuteW(GetSafeHwnd(), "open", strPath, nullptr, nullptr, SW_SHOWMAXIMIZED);
  return 1;
}
