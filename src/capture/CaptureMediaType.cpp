#include "capture/CaptureMediaType.h"

#include <cstring>

namespace capture {

void InitMediaType(AM_MEDIA_TYPE& mt) {
  std::memset(&mt, 0, sizeof(mt));
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
}

void SetMajorType(AM_MEDIA_TYPE& mt, REFGUID type) { mt.majortype = type; }

void SetSubtype(AM_MEDIA_TYPE& mt, REFGUID subtype) { mt.subtype = subtype; }

void FreeMediaTypeFields(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaTypeRecord(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  FreeMediaTypeFields(*pmt);
  CoTaskMemFree(pmt);
}

}  // namespace capture
