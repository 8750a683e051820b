// The two effect filters as classes of the COM class registry.
#pragma once

namespace quor::filters {

// Registers CLSID_QuorOverlay and CLSID_QuorReversal with CoRegisterClass.
// CoCreateInstance then makes a media-layer filter (one video input pin "In",
// one video output pin "Out") around a fresh element, whose QueryInterface
// also answers IQuorFilter or IQuorReversal. Initialises GStreamer and
// registers the elements on first use. Idempotent; any thread.
void RegisterQuorFilterClasses();

}  // namespace quor::filters
