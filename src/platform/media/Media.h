// The media layer in one include: the capture framework's filter-graph API,
// on GStreamer and V4L2.
#pragma once

#include "platform/media/Controls.h"
#include "platform/media/Devices.h"
#include "platform/media/Graph.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/SampleGrabber.h"

namespace quor::media {

// Registers the media layer's classes (CLSID_FilterGraph,
// CLSID_CaptureGraphBuilder2, CLSID_SampleGrabber, CLSID_SystemDeviceEnum, the
// converters, renderer, multiplexer, file writer, smart tee) with
// CoRegisterClass and initialises GStreamer. Idempotent; any thread, but call
// it once at start before the first CoCreateInstance.
void RegisterMediaClasses();

}  // namespace quor::media
