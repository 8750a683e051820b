/*
 * Prepares media types; InitMediaType goes first, as it erases what the setters store.
 */
#include "capture/CaptureMediaType.h"

#include <cstring>

namespace capture {

void InitMediaType(AM_MEDIA_TYPE& mt) {
  // A format block still held would leak here.
  std::memset(&mt, 0, sizeof(mt));
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
}

void SetMajorType(AM_MEDIA_TYPE& mt, REFGUID type) { mt.majortype = type; }

void SetSubtype(AM_MEDIA_TYPE& mt, REFGUID subtype) { mt.subtype = subtype; }

}  // namespace capture
