// Registers the media layer's classes with the in-process class registry; GStreamer init.
#include "platform/media/Media.h"
#include "platform/media/internal/FilterGraph.h"
#include "platform/media/internal/StockFilters.h"

namespace quor::media {

HRESULT CreateCaptureGraphBuilder(REFIID riid, void** ppv);
HRESULT CreateSampleGrabber(REFIID riid, void** ppv);

void RegisterMediaClasses() {
  EnsureGstInitialized();
  CoRegisterClass(CLSID_FilterGraph, &CreateFilterGraph);
  CoRegisterClass(CLSID_CaptureGraphBuilder2, &CreateCaptureGraphBuilder);
  CoRegisterClass(CLSID_SampleGrabber, &CreateSampleGrabber);
  RegisterStockFilterClasses();
  RegisterDeviceClasses();
}

}  // namespace quor::media
