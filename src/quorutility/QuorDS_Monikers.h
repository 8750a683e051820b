// The companion library's moniker helper (QuorDS): how the capture engine
// lets go of device monikers. UI thread; over the media layer's IMoniker.
#pragma once

#include "platform/media/Devices.h"

namespace QuorDS {

// Releases `moniker` when it is set and leaves the pointer null either way,
// so a slot or member can be released twice without harm.
void IMonRelease(IMoniker*& moniker);

}  // namespace QuorDS
