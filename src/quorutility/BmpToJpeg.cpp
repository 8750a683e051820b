// CSampleGrabberCB::BmpToJpeg: the photo record to a JPEG file.
#include "quorutility/JpegWriter.h"
#include "quorutility/SampleGrabberCB.h"

int CSampleGrabberCB::BmpToJpeg(const char* path, const PIC_PARAM* pParam, const PHOTO_EXIF* pExif) {
  if (!path || !*path || !pParam || !pParam->pData || pParam->nWidth <= 0 || pParam->nHeight <= 0) return FALSE;
  // The product is taken in std::size_t so large dimensions do not overflow int; 640 by 480 needs
  // 921600 bytes. A negative nSize turns into a huge unsigned value and passes the first test, so
  // the sign is tested as well.
  if (std::size_t(pParam->nSize) < std::size_t(pParam->nWidth) * std::size_t(pParam->nHeight) * 3 ||
      pParam->nSize < 0)
    return FALSE;
  quor::utility::JpegExif exif;
  if (pExif) exif = {pExif->stTime, pExif->strModel};
  return quor::utility::WriteBgrJpeg(path, pParam->pData, pParam->nWidth, pParam->nHeight,
                                     quor::utility::kPhotoQuality, quor::utility::kPhotoFullChroma,
                                     pExif ? &exif : nullptr)
             ? TRUE
             : FALSE;
}
