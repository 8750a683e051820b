// The media-type routines of the capture engine: initialise and set the
// types; freeing and deleting are the platform's FreeMediaType and DeleteMediaType.
#pragma once

#include "platform/media/MediaTypes.h"

namespace capture {

// Every field zero, then fixed-size samples with a sample size of 1.
void InitMediaType(AM_MEDIA_TYPE& mt);
void SetMajorType(AM_MEDIA_TYPE& mt, REFGUID type);
void SetSubtype(AM_MEDIA_TYPE& mt, REFGUID subtype);

// A media type local to an operation: initialised on construction, freed
// when the operation leaves on any path.
class CLocalMediaType : public AM_MEDIA_TYPE {
 public:
  CLocalMediaType() { InitMediaType(*this); }
  ~CLocalMediaType() { FreeMediaType(*this); }
  CLocalMediaType(const CLocalMediaType&) = delete;
  CLocalMediaType& operator=(const CLocalMediaType&) = delete;
};

}  // namespace capture
