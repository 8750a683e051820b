// The video capture filter's format for each pixel format a V4L2 camera can
// be in: GetFormat describes it, and a layout without a media type is
// converted inside the filter so that it still streams.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/com/ComPtr.h"
#include "platform/media/Media.h"
#include "platform/media/devices/CaptureFilters.h"
#include "platform/media/devices/FakeV4l2Device.h"

// A device whose source is a live test picture in whatever format is asked.
struct QuorTestDevice {
  // GObject casts an instance pointer straight to its parent type, so the parent struct has to
  // stay the first member.
  GstDevice parent;
};
struct QuorTestDeviceClass {
  GstDeviceClass parent_class;
};
// Generates quor_test_device_get_type and refers to the class_init and init functions by name, so
// both must exist even where one has nothing to do.
G_DEFINE_TYPE(QuorTestDevice, quor_test_device, GST_TYPE_DEVICE)

static GstElement* quor_test_device_create_element(GstDevice*, const gchar* name) {
  // The factory returns null if the element is not available; that null is passed on, and the
  // property is set only on a real element.
  GstElement* src = gst_element_factory_make("videotestsrc", name);
  if (src) g_object_set(src, "is-live", TRUE, nullptr);
  return src;
}
static void quor_test_device_class_init(QuorTestDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = quor_test_device_create_element;
}
static void quor_test_device_init(QuorTestDevice*) {}

namespace quor::media {
namespace {

using testing::FakeV4l2Device;

std::string FourCCText(std::uint32_t f) {
  // A FourCC keeps its first character in the lowest byte: 0x56595559 yields 0x59, 0x55, 0x59,
  // 0x56, which reads "YUYV".
  return {char(f & 0xFF), char((f >> 8) & 0xFF), char((f >> 16) & 0xFF), char(f >> 24)};
}

// COM and the media classes are set up once for the suite, before the first CoCreateInstance. Each
// MakeFilter call builds its own fake node and device, so one format's case leaves nothing behind
// for the next.
class CaptureFormat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitialize(nullptr);
    RegisterMediaClasses();
  }

  // A capture filter over the test source whose V4L2 node reports `fourcc`.
  ComPtr<IBaseFilter> MakeFilter(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) {
    auto node = std::make_shared<FakeV4l2Device>();
    node->SetFormat(width, height, fourcc, 15, 1);
    auto info = std::make_shared<DeviceInfo>();
    info->kind = DeviceKind::Video;
    info->key = "test:camera";
    info->friendlyName = "Test Camera";
    info->v4l2Node = "/dev/video0";
    // The fake node supplies the pixel format. The device's caps are the same broad pair for every
    // case, so they cannot tell the filter which subtype a case expects.
    info->io = node;
    const GstRef caps(gst_caps_from_string("video/x-raw; image/jpeg"));
    info->device.Reset(GST_DEVICE(g_object_new(quor_test_device_get_type(), "display-name", "Test Camera", "caps",
                                               caps.Get(), "device-class", "Video/Source", nullptr)));
    ComPtr<IBaseFilter> filter;
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one. Callers test the returned pointer instead.
    EXPECT_EQ(CreateCaptureFilter(info, IBaseFilter::kIid, reinterpret_cast<void**>(filter.GetAddressOf())), S_OK);
    return filter;
  }

  static ComPtr<IPin> FirstPin(IBaseFilter* filter) {
    ComPtr<IEnumPins> pins;
    EXPECT_EQ(filter->EnumPins(pins.GetAddressOf()), S_OK);
    IPin* p = nullptr;
    if (!pins || pins->Next(1, &p, nullptr) != S_OK) return {};
    // Next hands over a pin that already carries a reference; Attach adopts it, where an ordinary
    // copy would add a second one and leak the pin.
    return ComPtr<IPin>::Attach(p);
  }
};

struct FormatCase {
  std::uint32_t fourcc;
  const GUID* subtype;
  WORD bitCount;
  bool bottomUpHeight;  // RGB records carry a negative (top-down) height
};

// Every pixel format the device layer knows, at an odd size.
TEST_F(CaptureFormat, GetFormat_EveryKnownPixelFormat_DescribesTheFrame) {
  const FormatCase cases[] = {
      {V4L2_PIX_FMT_YUYV, &MEDIASUBTYPE_YUY2, 16, true},   {V4L2_PIX_FMT_UYVY, &MEDIASUBTYPE_UYVY, 16, true},
      {V4L2_PIX_FMT_NV12, &MEDIASUBTYPE_NV12, 12, true},   {V4L2_PIX_FMT_YUV420, &MEDIASUBTYPE_I420, 12, true},
      {V4L2_PIX_FMT_YVU420, &MEDIASUBTYPE_YV12, 12, true}, {V4L2_PIX_FMT_BGR24, &MEDIASUBTYPE_RGB24, 24, false},
      {V4L2_PIX_FMT_RGB24, &MEDIASUBTYPE_RGB24, 24, false}, {V4L2_PIX_FMT_GREY, &MEDIASUBTYPE_Y800, 8, true},
      {V4L2_PIX_FMT_MJPEG, &MEDIASUBTYPE_MJPG, 24, true},  {V4L2_PIX_FMT_JPEG, &MEDIASUBTYPE_MJPG, 24, true},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(FourCCText(c.fourcc));
    auto filter = MakeFilter(c.fourcc, 352, 288);
    ASSERT_TRUE(filter);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(FirstPin(filter.Get())->QueryInterface(IAMStreamConfig::kIid,
                                                      reinterpret_cast<void**>(config.GetAddressOf())),
              S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt->subtype, *c.subtype);
    ASSERT_EQ(mt->formattype, FORMAT_VideoInfo);
    ASSERT_GE(mt->cbFormat, sizeof(VIDEOINFOHEADER));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, 352);
    // In a bitmap header a positive RGB height means the bottom row comes first, so frames stored
    // top row first need -288. For the YUV and JPEG cases the flag just means a plain positive
    // 288.
    EXPECT_EQ(vih->bmiHeader.biHeight, c.bottomUpHeight ? 288 : -288);
    EXPECT_EQ(vih->bmiHeader.biBitCount, c.bitCount);
    // Frame time is in units of 100 ns, so 15 frames a second gives 10000000 / 15 = 666666, with
    // the fraction cut off by integer division.
    EXPECT_EQ(vih->AvgTimePerFrame, 10000000 / 15);
    // GetFormat allocates both the structure and its format block for the caller; this frees the
    // two together, so vih must not be used afterwards.
    DeleteMediaType(mt);
  }
}

// Layouts the renderer does not take stream through the converters the graph
// inserts; RGB (red first) is turned into RGB24 inside the filter.
TEST_F(CaptureFormat, Run_FormatsThatNeedConversion_FramesLeaveTheCapturePin) {
  for (std::uint32_t fourcc : {V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_GREY}) {
    SCOPED_TRACE(FourCCText(fourcc));
    auto filter = MakeFilter(fourcc, 160, 120);
    ASSERT_TRUE(filter);
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::kIid,
                               reinterpret_cast<void**>(graph.GetAddressOf())),
              S_OK);
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IBaseFilter::kIid,
                               reinterpret_cast<void**>(renderer.GetAddressOf())),
              S_OK);
    ASSERT_EQ(graph->AddFilter(filter.Get(), "Test Camera"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), "Video Renderer"), S_OK);
    // Connect, unlike a direct pin connection, may put converter filters between the two pins.
    // Both filters have to be in the graph before it is called.
    ASSERT_EQ(graph->Connect(FirstPin(filter.Get()).Get(), FirstPin(renderer.Get()).Get()), S_OK);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IMediaControl::kIid, reinterpret_cast<void**>(control.GetAddressOf())), S_OK);
    // Run may return S_FALSE while the graph is still changing state, which is a success code, so
    // a comparison with S_OK would be too strict.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ComPtr<IAMDroppedFrames> frames;
    ASSERT_EQ(filter->QueryInterface(IAMDroppedFrames::kIid, reinterpret_cast<void**>(frames.GetAddressOf())), S_OK);
    LONG delivered = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Frames arrive on streaming threads, so the count is polled every 10 ms. The loop ends at
    // three frames, on a failed query or after 20 seconds, and the check after it turns the last
    // two into a test failure. The count is taken at the capture filter, so it shows frames
    // leaving the pin, not frames being drawn.
    while (frames->GetNumNotDropped(&delivered) == S_OK && delivered < 3 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(delivered, 3);
    control->Stop();
  }
}

}  // namespace
}  // namespace quor::media
