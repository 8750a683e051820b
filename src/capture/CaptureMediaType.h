// The media-type routines of the capture engine: initialise, set the types,
// free and delete AM_MEDIA_TYPE records.
#pragma once

#include "platform/media/MediaTypes.h"

namespace capture {

// Every field zero, then fixed-size samples with a sample size of 1.
void InitMediaType(AM_MEDIA_TYPE& mt);
void SetMajorType(AM_MEDIA_TYPE& mt, REFGUID type);
void SetSubtype(AM_MEDIA_TYPE& mt, REFGUID subtype);
// Frees the format block when cbFormat is non-zero and releases pUnk; the
// record itself stays, emptied of both.
void FreeMediaTypeFields(AM_MEDIA_TYPE& mt);
// For records a platform call allocated: frees the fields, then the record.
// Null is ignored.
void DeleteMediaTypeRecord(AM_MEDIA_TYPE* pmt);

// A media type local to an operation: initialised on construction, freed
// when the operation leaves on any path.
class CLocalMediaType : public AM_MEDIA_TYPE {
 public:
  CLocalMediaType() { InitMediaType(*this); }
  ~CLocalMediaType() { FreeMediaTypeFields(*this); }
  CLocalMediaType(const CLocalMediaType&) = delete;
  CLocalMediaType& operator=(const CLocalMediaType&) = delete;
};

}  // namespace capture
