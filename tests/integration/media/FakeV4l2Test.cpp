// The media layer on GStreamer's own V4L2 path: v4l2src, the V4L2 device
// provider and udev, against the user-space cameras of libquor_fake_v4l2
// (preloaded by the test's environment). Only the microphone is virtual.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <gst/app/gstappsink.h>

#include "integration/media/GraphSequences.h"
#include "platform/media/devices/DeviceMonitor.h"
#include "support/fakev4l2/FakeV4l2.h"

namespace quor::media::testing {
namespace {

constexpr const char* kWorld =
    "camera 0\n"
    "camera 1 name=Quor_MJPEG_Camera mjpg:1280x720@30\n"
    "camera 2 name=Quor_UYVY_Camera uyvy:320x240@30\n"
    "camera 3 name=Quor_NV12_Camera nv12:320x240@15\n"
    "camera 4 name=Quor_YU12_Camera yu12:320x240@30\n"
    "camera 5 name=Quor_Faulty_Camera bad-control=brightness\n"
    "camera 6 name=Quor_YV12_Camera yv12:320x240@30\n"
    "camera 7 name=Quor_Grey_Camera grey:320x240@30\n"
    "camera 8 name=Quor_RGB_Camera rgb3:320x240@30\n"
    // Rows whose length is no multiple of 4 (I420's chroma rows: of 8).
    "camera 20 name=Quor_NV12_1366 nv12:1366x768@30\n"
    "camera 21 name=Quor_YU12_1366 yu12:1366x768@30\n"
    "camera 22 name=Quor_Grey_1366 grey:1366x768@30\n"
    "camera 23 name=Quor_NV12_642 nv12:642x480@30\n"
    "camera 24 name=Quor_YV12_1364 yv12:1364x768@30\n"
    "camera 25 name=Quor_RGB_642 rgb3:642x480@30\n"
    "camera 26 name=Quor_YUYV_1366 yuyv:1366x768@30\n";
// Camera 0 has no name= entry in the descriptions, and this is the name the tests find it under.
constexpr const char* kDefaultCamera = "Quor Test Camera";

std::string WorldFile() { return TestTmp("fake-v4l2.txt"); }

// Replaces the whole description in one step: the text goes to a second file, which is then
// renamed over the real one. A reader sees either the old set or the new one, never a half-written
// line.
void SetWorld(const std::string& text) {
  const std::string tmp = WorldFile() + ".new";
  {
    // The inner scope closes the stream, and so flushes it, before the rename. Without it the
    // renamed file could still be empty.
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
  }
  std::rename(tmp.c_str(), WorldFile().c_str());
}

class FakeV4l2Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    SetWorld(kWorld);
    setenv("QUOR_FAKE_V4L2_FILE", WorldFile().c_str(), 1);
    setenv("QUOR_VIRTUAL_DEVICES_FILE", ControlFile().c_str(), 1);
    PlugIn("microphone\n");
    CoInitialize(nullptr);
    RegisterMediaClasses();
    RegisterPassThroughEffectFilters();
    EnableVirtualDevices(true);
    // The monitor lists the cameras present as it starts: a run that finds
    // none fails now, saying so, instead of each test waiting for one.
    if (!FindDevice(CLSID_VideoInputDeviceCategory, kDefaultCamera, 0)) {
      std::fprintf(stderr, "no camera listed: the device layer does not see the fake V4L2 cameras\n");
      std::exit(1);
    }
  }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new FakeV4l2Environment);

// Reads the fake's frame numbers out of the grabber's BGR frames and hands
// each frame on to the program's callback.
class SequenceCB : public ISampleGrabberCB {
 public:
  explicit SequenceCB(CSampleGrabberCB* next) : m_next(next) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == ISampleGrabberCB::kIid ? static_cast<ISampleGrabberCB*>(this) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  STDMETHOD(SampleCB)(double, IMediaSample*) override { return S_OK; }
  STDMETHOD(BufferCB)(double t, BYTE* buffer, LONG len) override {
    // The decoded size of an MJPEG camera is only known once frames flow.
    if (!width && grabber) {
      AM_MEDIA_TYPE mt{};
      if (grabber->GetConnectedMediaType(&mt) == S_OK && mt.formattype == FORMAT_VideoInfo) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        width = vih->bmiHeader.biWidth;
        height = std::abs(vih->bmiHeader.biHeight);
        topDown = vih->bmiHeader.biHeight < 0;
      }
      FreeMediaType(mt);
    }
    const int stride = (width * 3 + 3) & ~3;
    if (len < stride * height) return S_OK;
    // Green stands in for luma in the grey band.
    const auto luma = [&](int x, int y) {
      return int(buffer[std::size_t(topDown ? y : height - 1 - y) * stride + x * 3 + 1]);
    };
    const std::uint32_t seq = fakev4l2::DecodeSequence(luma, width);
    {
      std::lock_guard lock(mutex);
      frames.push_back({t, seq});
      if (keepPicture) {
        picture.assign(buffer, buffer + stride * height);
        keepPicture = false;
      }
    }
    return m_next->BufferCB(t, buffer, len);
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  // The next frame's BGR rows, bottom row first unless topDown.
  std::vector<BYTE> NextPicture(int ms) {
    {
      std::lock_guard lock(mutex);
      picture.clear();
      keepPicture = true;
    }
    WaitFor([&] {
      std::lock_guard lock(mutex);
      return !keepPicture;
    }, ms);
    std::lock_guard lock(mutex);
    return picture;
  }
  ISampleGrabber* grabber = nullptr;
  int width = 0, height = 0;
  bool topDown = false;
  std::mutex mutex;
  std::vector<std::pair<double, std::uint32_t>> frames;
  bool keepPicture = false;
  std::vector<BYTE> picture;

 private:
  CSampleGrabberCB* m_next;
};

// The names of the video devices, enumerated as the Device menu does.
std::vector<std::string> CameraNames() {
  std::vector<std::string> names;
  ComPtr<ICreateDevEnum> devEnum;
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, ICreateDevEnum::kIid,
                   reinterpret_cast<void**>(devEnum.GetAddressOf()));
  ComPtr<IEnumMoniker> e;
  if (!devEnum || devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.GetAddressOf(), 0) != S_OK)
    return names;
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK) {
    names.push_back(FriendlyName(m));
    m->Release();
  }
  return names;
}

// Whatever providers the machine has (libcamera's hides V4L2's), every fake
// camera is listed, once; GST_PLUGIN_FEATURE_RANK keeps a provider out, as
// it keeps an element.
TEST(FakeCameraDiscovery, EveryCameraListedOnce_ProvidersFollowTheirRanks) {
  std::vector<std::string> names = CameraNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a camera listed twice";
  EXPECT_EQ(names.size(), std::size_t(std::count(kWorld, kWorld + std::strlen(kWorld), '\n')));
  std::vector<std::string> providers = DeviceMonitor::Instance().Providers();
  const auto uses = [&](const char* name) { return std::find(providers.begin(), providers.end(), name) != providers.end(); };
  EXPECT_TRUE(uses("v4l2deviceprovider"));
  const char* ranks = std::getenv("GST_PLUGIN_FEATURE_RANK");
  GstDeviceProviderFactory* libcamera = gst_device_provider_factory_find("libcameraprovider");
  if (ranks && std::strstr(ranks, "libcameraprovider:none")) {
    EXPECT_FALSE(uses("libcameraprovider"));
  } else if (libcamera) {
    EXPECT_TRUE(uses("libcameraprovider")) << "the provider installed takes part";
  }
  if (libcamera) gst_object_unref(libcamera);
}

class FakeCamera : public ::testing::Test {
 protected:
  // The graph is stopped first so that no frame is on its way when the callback is taken off. Only
  // then does the description go back to the full set.
  void TearDown() override {
    // A test that only enumerates devices never creates a graph, so there may be nothing to stop.
    if (engine.graph) engine.Stop();
    // The grabber outlives this fixture's callback otherwise.
    if (grabber) grabber->SetCallback(nullptr, 1);
    SetWorld(kWorld);
    // Back to the full set for the next test, including a camera a test pulled out.
    EXPECT_TRUE(FindDevice(CLSID_VideoInputDeviceCategory, kDefaultCamera, 10000));
  }

  // Creates the graph and adds the named camera, and the virtual microphone if asked for. A camera
  // that does not appear within 10 seconds gives a null moniker, which BuildInputFilters turns
  // into a fatal failure. Such a failure only leaves the helper that raised it, so callers check
  // HasFatalFailure before they go on.
  void Open(const char* name, bool withMicrophone = false) {
    engine.CreateGraphObjects();
    ComPtr<IMoniker> mic;
    if (withMicrophone) mic = FindDevice(CLSID_AudioInputDeviceCategory, kMicrophone);
    engine.BuildInputFilters(FindDevice(CLSID_VideoInputDeviceCategory, name, 10000).Get(), mic.Get());
  }

  // The preview chain with the numbers read from every frame at the grabber.
  void StartPreview() {
    engine.BuildPreviewChain();
    ASSERT_FALSE(HasFatalFailure());
    // BuildPreviewChain has installed the engine's counting callback. SetCallback below replaces
    // it, so engine.counter sees no frames in these tests, while engine.grabberCB still gets them
    // through SequenceCB. The swap comes before Run so that no frame misses the decoder.
    grabber = Query<ISampleGrabber>(engine.grabber.Get());
    sequence.grabber = grabber.Get();
    ASSERT_EQ(grabber->SetCallback(&sequence, 1), S_OK);
    ASSERT_EQ(engine.Run(), S_OK);
  }

  // The codes queued now; `abortCause` gets the first error abort's HRESULT.
  std::vector<LONG> DrainEvents(HRESULT* abortCause = nullptr) {
    std::vector<LONG> codes;
    auto ev = Query<IMediaEventEx>(engine.graph.Get());
    LONG code;
    LONG_PTR p1, p2;
    while (ev->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (abortCause && code == EC_ERRORABORT && std::find(codes.begin(), codes.end(), code) == codes.end())
        *abortCause = HRESULT(p1);
      codes.push_back(code);
      ev->FreeEventParams(code, p1, p2);
    }
    return codes;
  }

  // `first`, then at most the completion that v4l2src's end of stream after
  // its error brings (the program does nothing on it).
  static void ExpectOnly(LONG first, const std::vector<LONG>& codes) {
    // front() needs at least one element, so an empty list ends the check here. A list of
    // EC_DEVICE_LOST and EC_COMPLETE passes, whereas a second EC_DEVICE_LOST fails.
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), first);
    for (std::size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(codes[i], EC_COMPLETE) << "event " << i;
  }

  // Reads the number of frames the camera's capture stream has delivered. It gives 0 when the
  // interface cannot be found, so a WaitFor that polls it runs into its time limit instead of
  // crashing.
  LONG Delivered() {
    ComPtr<IAMDroppedFrames> dropped;
    engine.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, engine.video.Get(), IAMDroppedFrames::kIid,
                                  reinterpret_cast<void**>(dropped.GetAddressOf()));
    LONG n = 0;
    if (dropped) dropped->GetNumNotDropped(&n);
    return n;
  }

  FakeWindowSystem windows;
  TestGraph engine;
  ComPtr<ISampleGrabber> grabber;
  // Declared after engine because it takes the address of engine.grabberCB. Members are destroyed
  // in reverse order, so this callback goes before the graph that refers to it, and TearDown has
  // to detach it first.
  SequenceCB sequence{&engine.grabberCB};
};

TEST_F(FakeCamera, SystemEnumerator_ListsEveryCameraWithItsUsbPath) {
  for (const char* name : {kDefaultCamera, "Quor MJPEG Camera", "Quor UYVY Camera", "Quor NV12 Camera",
                           "Quor YU12 Camera", "Quor Faulty Camera", "Quor YV12 Camera", "Quor Grey Camera",
                           "Quor RGB Camera"}) {
    // The underscores in the description appear as spaces here: name=Quor_MJPEG_Camera is looked
    // up as "Quor MJPEG Camera".
    ComPtr<IMoniker> m = FindDevice(CLSID_VideoInputDeviceCategory, name, 10000);
    ASSERT_TRUE(m) << name;
  }
  ComPtr<IMoniker> m = FindDevice(CLSID_VideoInputDeviceCategory, kDefaultCamera);
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag)), S_OK);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(bag->Read("DevicePath", &v, nullptr), S_OK);
  // The expected path joins the USB ids, the camera's name in lower case with underscores, and the
  // device node. Camera 0 is thus at /dev/video0, the node that other tests open or stat directly.
  EXPECT_EQ(std::string(v.bstrVal), "usb#vid_1d6b&pid_0102#quor_quor_test_camera_1#/dev/video0");
  VariantClear(&v);
  bag->Release();
}

// A case's name: its camera's name without "Quor " and blanks.
struct CameraTestName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& tc) const {
    std::string n = tc.param.camera + 5;
    n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
    return n;
  }
};

// One camera of the description with the format it must report before any stream has run.
struct FormatCase {
  const char* camera;
  GUID subtype;
  int width, height, fps;
};

class FakeCameraFormats : public FakeCamera, public ::testing::WithParamInterface<FormatCase> {};

// What the camera streams now (VIDIOC_G_FMT), as the stream configuration gives it.
TEST_P(FakeCameraFormats, GetFormat_GivesTheCamerasFormat) {
  const FormatCase& c = GetParam();
  engine.CreateGraphObjects();
  ComPtr<IMoniker> m = FindDevice(CLSID_VideoInputDeviceCategory, c.camera, 10000);
  ASSERT_TRUE(m);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(m->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(filter.GetAddressOf())), S_OK);
  ASSERT_EQ(engine.graph->AddFilter(filter.Get(), c.camera), S_OK);
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(engine.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter.Get(), IAMStreamConfig::kIid,
                                          reinterpret_cast<void**>(config.GetAddressOf())),
            S_OK);
  // GetFormat allocates the media type and the caller owns it, hence the DeleteMediaType at the
  // end of the test.
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  EXPECT_TRUE(mt->majortype == MEDIATYPE_Video);
  EXPECT_TRUE(mt->subtype == c.subtype);
  ASSERT_TRUE(mt->formattype == FORMAT_VideoInfo);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
  EXPECT_EQ(std::abs(vih->bmiHeader.biHeight), c.height);
  // The frame time is in units of 100 ns and the division cuts off the rest: 30 frames per second
  // give 333333 and 15 give 666666.
  EXPECT_EQ(vih->AvgTimePerFrame, 10000000 / c.fps);
  DeleteMediaType(mt);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FakeCameraFormats,
    ::testing::Values(FormatCase{"Quor Test Camera", MEDIASUBTYPE_YUY2, 640, 480, 30},
                      FormatCase{"Quor MJPEG Camera", MEDIASUBTYPE_MJPG, 1280, 720, 30},
                      FormatCase{"Quor UYVY Camera", MEDIASUBTYPE_UYVY, 320, 240, 30},
                      FormatCase{"Quor NV12 Camera", MEDIASUBTYPE_NV12, 320, 240, 15},
                      FormatCase{"Quor YU12 Camera", MEDIASUBTYPE_I420, 320, 240, 30},
                      FormatCase{"Quor YV12 Camera", MEDIASUBTYPE_YV12, 320, 240, 30},
                      FormatCase{"Quor Grey Camera", MEDIASUBTYPE_Y800, 320, 240, 30},
                      FormatCase{"Quor RGB Camera", MEDIASUBTYPE_RGB24, 320, 240, 30}),
    CameraTestName());

// A camera and the frame rate that its painted numbers must show.
struct PreviewCase {
  const char* camera;
  double fps;
};

class FakeCameraPreview : public FakeCamera, public ::testing::WithParamInterface<PreviewCase> {};

// The numbers the camera painted arrive in order, and over the window the
// camera's own frame count grows at its rate against the frames' timestamps.
TEST_P(FakeCameraPreview, Preview_FrameNumbersInOrderAtTheCamerasRate) {
  Open(GetParam().camera);
  ASSERT_FALSE(HasFatalFailure());
  StartPreview();
  ASSERT_FALSE(HasFatalFailure());
  // 45 frames take about 1.5 seconds at 30 frames per second and 3 seconds at 15, so the limit of
  // 20 seconds leaves ample time for a slow start.
  ASSERT_TRUE(WaitFor([&] { return sequence.Count() >= 45; }, 20000)) << "frames: " << sequence.Count();
  ASSERT_EQ(engine.Stop(), S_OK);
  std::lock_guard lock(sequence.mutex);
  const auto& f = sequence.frames;
  std::string numbers;
  for (const auto& [t, n] : f) numbers += std::to_string(n) + " ";
  // Each number must be greater than the last, not exactly one more. Dropped frames are therefore
  // accepted, while a repeated or reordered frame fails.
  for (std::size_t i = 1; i < f.size(); ++i) ASSERT_GT(f[i].second, f[i - 1].second) << "frame " << i << ": " << numbers;
  // Divides the growth of the camera's numbers by the time between the first and last stamps.
  // Numbers from 10 to 54 over 1.467 seconds give 44 / 1.467, about 30. Frames lost on the way do
  // not lower the result, because the camera counted them too.
  const double rate = double(f.back().second - f.front().second) / (f.back().first - f.front().first);
  // The tolerance is a fifteenth of the rate: 2 frames per second at 30 and 1 at 15.
  EXPECT_NEAR(rate, GetParam().fps, GetParam().fps / 15);
  EXPECT_EQ(DrainEvents(), std::vector<LONG>{});
}

// Every pixel format through the media layer's converters to the grabber.
INSTANTIATE_TEST_SUITE_P(Cameras, FakeCameraPreview,
                         ::testing::Values(PreviewCase{"Quor Test Camera", 30}, PreviewCase{"Quor MJPEG Camera", 30},
                                           PreviewCase{"Quor UYVY Camera", 30}, PreviewCase{"Quor NV12 Camera", 15},
                                           PreviewCase{"Quor YU12 Camera", 30}, PreviewCase{"Quor YV12 Camera", 30},
                                           PreviewCase{"Quor Grey Camera", 30}, PreviewCase{"Quor RGB Camera", 30}),
                         CameraTestName());

// Checks a BGR picture (rows of (w * 3 + 3) & ~3 bytes) against the fake's
// pattern below the numbers: luma rises with x, U with y, V is neutral. So R
// depends on luma alone (the same in every row) and B - R on U alone (the
// same along a row): a row read with a wrong stride, or a chroma row with
// one, shears the picture. Clipped values say nothing and are skipped.
::testing::AssertionResult IsCameraPattern(const std::vector<BYTE>& bgr, int w, int h, bool topDown, bool colour,
                                           int tolerance) {
  const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
  if (w < 32 || h <= 2 * fakev4l2::kNumberRows || bgr.size() < stride * h)
    return ::testing::AssertionFailure() << "picture of " << bgr.size() << " bytes for " << w << " x " << h;
  const auto px = [&](int x, int y, int c) { return int(bgr[std::size_t(topDown ? y : h - 1 - y) * stride + x * 3 + c]); };
  const auto clipped = [&](int x, int y) {
    for (int c = 0; c < 3; ++c)
      if (px(x, y, c) == 0 || px(x, y, c) == 255) return true;
    return false;
  };
  const int top = fakev4l2::kNumberRows + 8;  // clear of the numbers and a coder's block around them
  if (px(w - 1, top, 2) - px(0, top, 2) < 150)
    return ::testing::AssertionFailure() << "no luma ramp: R " << px(0, top, 2) << " .. " << px(w - 1, top, 2);
  const int mid = w / 2;
  if (colour && px(mid, top, 1) - px(mid, h - 1, 1) < 30)  // 46 for BT.709, 85 for BT.601
    return ::testing::AssertionFailure() << "no chroma ramp: G " << px(mid, top, 1) << " .. " << px(mid, h - 1, 1);
  std::vector<int> xs;
  for (int x = 0; x < w; x += 3) xs.push_back(x);
  xs.push_back(w - 1);
  for (int y = top; y < h; y = y + 5 < h || y == h - 1 ? y + 5 : h - 1) {
    int rowChroma = -1000;
    for (int x : xs) {
      if (clipped(x, y) || clipped(x, top)) continue;
      if (std::abs(px(x, y, 2) - px(x, top, 2)) > tolerance)
        return ::testing::AssertionFailure() << "R at (" << x << ", " << y << ") is " << px(x, y, 2) << ", in row "
                                             << top << " " << px(x, top, 2);
      const int chroma = px(x, y, 0) - px(x, y, 2);
      if (!colour && std::abs(chroma) > tolerance)
        return ::testing::AssertionFailure() << "colour in a grey picture at (" << x << ", " << y << ")";
      if (rowChroma == -1000) rowChroma = chroma;
      if (std::abs(chroma - rowChroma) > tolerance)
        return ::testing::AssertionFailure() << "B - R at (" << x << ", " << y << ") is " << chroma << ", " << rowChroma
                                             << " further left";
    }
  }
  return ::testing::AssertionSuccess();
}

// Writes the picture as `name`.ppm into the test's scratch folder, for a failure's record.
std::string KeepPicture(const std::string& name, const std::vector<BYTE>& bgr, int w, int h, bool topDown) {
  const std::string path = TestTmp(name + ".ppm");
  const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P6\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h && bgr.size() >= stride * h; ++y) {
    const BYTE* row = &bgr[std::size_t(topDown ? y : h - 1 - y) * stride];
    for (int x = 0; x < w; ++x) out.put(char(row[3 * x + 2])).put(char(row[3 * x + 1])).put(char(row[3 * x]));
  }
  return path;
}

struct OddRowsCase {
  const char* camera;
  bool colour;
};

class FakeCameraOddRows : public FakeCamera, public ::testing::WithParamInterface<OddRowsCase> {};

// The kernel packs these rows tightly (uvcvideo: bytesperline = width for
// the planar formats, width x bytes per pixel for the others); GStreamer's
// own layout pads each row to 4 bytes. Every frame reaches the grabber, in
// order and with the camera's picture.
TEST_P(FakeCameraOddRows, Preview_EveryFrameWithTheCamerasPicture) {
  Open(GetParam().camera);
  ASSERT_FALSE(HasFatalFailure());
  StartPreview();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitFor([&] { return sequence.Count() >= 10; }, 20000))
      << "frames: " << sequence.Count() << ", events " << ::testing::PrintToString(DrainEvents());
  const std::vector<BYTE> picture = sequence.NextPicture(10000);
  ASSERT_EQ(engine.Stop(), S_OK);
  EXPECT_EQ(sequence.width, engine.width);
  EXPECT_EQ(sequence.height, engine.height);
  const auto pattern = IsCameraPattern(picture, sequence.width, sequence.height, sequence.topDown, GetParam().colour, 6);
  std::string name = GetParam().camera;
  std::replace(name.begin(), name.end(), ' ', '-');
  EXPECT_TRUE(pattern) << KeepPicture(name, picture, sequence.width, sequence.height, sequence.topDown);
  std::lock_guard lock(sequence.mutex);
  const auto& f = sequence.frames;
  for (std::size_t i = 1; i < f.size(); ++i) ASSERT_GT(f[i].second, f[i - 1].second) << "frame " << i;
  EXPECT_EQ(DrainEvents(), std::vector<LONG>{});
}

INSTANTIATE_TEST_SUITE_P(Sizes, FakeCameraOddRows,
                         ::testing::Values(OddRowsCase{"Quor NV12 1366", true}, OddRowsCase{"Quor YU12 1366", true},
                                           OddRowsCase{"Quor Grey 1366", false}, OddRowsCase{"Quor NV12 642", true},
                                           OddRowsCase{"Quor YV12 1364", true}, OddRowsCase{"Quor RGB 642", true},
                                           OddRowsCase{"Quor YUYV 1366", true}),
                         CameraTestName());

// A frame of `file` decoded to BGR (rows padded to 4 bytes, top row first).
std::vector<BYTE> DecodedFrame(const std::string& file, int frame, int* w, int* h) {
  gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
  const std::string line = std::string("uridecodebin uri=") + uri +
                           " ! videoconvert ! video/x-raw,format=BGR ! appsink name=out sync=false";
  g_free(uri);
  GstElement* pipeline = gst_parse_launch(line.c_str(), nullptr);
  std::vector<BYTE> bgr;
  if (!pipeline) return bgr;
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  for (int i = 0; i <= frame; ++i) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 10 * GST_SECOND);
    if (!sample) break;
    if (i == frame) {
      GstVideoInfo info;
      GstVideoFrame f;
      if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
          gst_video_frame_map(&f, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        *w = GST_VIDEO_INFO_WIDTH(&info);
        *h = GST_VIDEO_INFO_HEIGHT(&info);
        const std::size_t row = (std::size_t(*w) * 3 + 3) & ~std::size_t(3);
        bgr.resize(row * *h);
        for (int y = 0; y < *h; ++y)
          std::memcpy(&bgr[row * y], static_cast<const BYTE*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 0)) +
                                         std::size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&f, 0)) * y, std::size_t(*w) * 3);
        gst_video_frame_unmap(&f);
      }
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  return bgr;
}

// The recording of such a camera holds its picture at its size.
TEST_F(FakeCamera, Recording_OddRowCameraKeepsItsPicture) {
  Open("Quor NV12 1366", true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string file = TestTmp("nv12-1366.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Delivered() >= 30; }, 20000)) << Delivered() << ", events "
                                                                 << ::testing::PrintToString(DrainEvents());
  ASSERT_EQ(engine.Stop(), S_OK);
  EXPECT_EQ(DrainEvents(), std::vector<LONG>{});
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 1366);
  EXPECT_EQ(d.height, 768);
  EXPECT_GT(d.seconds, 0.5);
  int w = 0, h = 0;
  const std::vector<BYTE> picture = DecodedFrame(file, 10, &w, &h);
  ASSERT_FALSE(picture.empty());
  // The coder's losses are far below a shear's.
  EXPECT_TRUE(IsCameraPattern(picture, w, h, true, true, 24)) << KeepPicture("nv12-1366-recorded", picture, w, h, true);
}

// Brightness reaches the driver and the picture below the numbers.
TEST_F(FakeCamera, Brightness_ChangesThePicture) {
  Open(kDefaultCamera);
  ASSERT_FALSE(HasFatalFailure());
  auto amp = Query<IAMVideoProcAmp>(engine.video.Get());
  ASSERT_TRUE(amp);
  StartPreview();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitFor([&] { return sequence.Count() >= 2; }, 10000));
  engine.grabberCB.ShotOne();
  ASSERT_TRUE(windows.WaitForMessage(WM_SNAPSHOT_READY, 5000));
  const int w = engine.width;
  // Reads the green byte of the pixel in column 320 of row 240. With a width of 640 that is (240 *
  // 640 + 320) * 3 + 1 = 461761.
  const auto centre = [&] { return int(engine.grabberCB.m_pBuffer[(std::size_t(240) * w + 320) * 3 + 1]); };
  const int before = centre();
  ASSERT_EQ(amp->Set(VideoProcAmp_Brightness, 60, VideoProcAmp_Flags_Manual), S_OK);
  // Frames already on their way keep the old picture: shoot until a new one comes.
  const auto shot = [&] {
    // Old messages are cleared before the shot, otherwise the wait could end on the previous
    // snapshot's message. A shot that does not arrive gives -1.
    windows.Clear();
    engine.grabberCB.ShotOne();
    return windows.WaitForMessage(WM_SNAPSHOT_READY, 5000) ? centre() : -1;
  };
  int after = before;
  // The wait also ends on a negative value, so a missing snapshot does not use up the whole time.
  // The check after it then fails, because -1 is not above before + 40.
  ASSERT_TRUE(WaitFor([&] { return (after = shot()) > before + 40 || after < 0; }, 10000))
      << "before " << before << ", after " << after;
  EXPECT_GT(after, before + 40);
  // Puts the control back to 0, the default that the table in the next test lists for it.
  EXPECT_EQ(amp->Set(VideoProcAmp_Brightness, 0, VideoProcAmp_Flags_Manual), S_OK);
}

// One row ties a property of the media layer to the driver's control, the range and default
// expected of it, and the control for its automatic mode.
struct AmpCase {
  LONG property;
  std::uint32_t id;
  LONG min, max, step, def;
  std::uint32_t autoId;  // 0: manual only
};

// Every property of the video processing amplifier against the fake
// driver's controls, read back through a descriptor of our own.
TEST_F(FakeCamera, VideoProcAmp_EveryPropertyReadsAndWritesTheDriversControls) {
  Open(kDefaultCamera);
  ASSERT_FALSE(HasFatalFailure());
  auto amp = Query<IAMVideoProcAmp>(engine.video.Get());
  ASSERT_TRUE(amp);
  const int fd = ::open("/dev/video0", O_RDWR);
  ASSERT_GE(fd, 0);
  const auto driver = [&](std::uint32_t id) {
    // The start value lies outside the range of each control in the table, so a read that fails
    // cannot pass for a correct one.
    v4l2_control c{id, -9999};
    EXPECT_EQ(::ioctl(fd, VIDIOC_G_CTRL, &c), 0) << id;
    return c.value;
  };
  const AmpCase cases[] = {
      {VideoProcAmp_Brightness, V4L2_CID_BRIGHTNESS, -64, 64, 1, 0, 0},
      {VideoProcAmp_Contrast, V4L2_CID_CONTRAST, 0, 64, 1, 32, 0},
      {VideoProcAmp_Hue, V4L2_CID_HUE, -40, 40, 1, 0, V4L2_CID_HUE_AUTO},
      {VideoProcAmp_Saturation, V4L2_CID_SATURATION, 0, 128, 1, 64, 0},
      {VideoProcAmp_Sharpness, V4L2_CID_SHARPNESS, 0, 7, 1, 3, 0},
      {VideoProcAmp_Gamma, V4L2_CID_GAMMA, 72, 500, 1, 100, 0},
      {VideoProcAmp_WhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2800, 6500, 10, 4600, V4L2_CID_AUTO_WHITE_BALANCE},
      {VideoProcAmp_BacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION, 0, 2, 1, 1, 0},
      {VideoProcAmp_Gain, V4L2_CID_GAIN, 0, 100, 1, 0, V4L2_CID_AUTOGAIN},
      {VideoProcAmp_PowerLineFrequency, V4L2_CID_POWER_LINE_FREQUENCY, 0, 2, 1, 1, 0},
  };
  for (const AmpCase& c : cases) {
    SCOPED_TRACE(c.property);
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
    ASSERT_EQ(amp->GetRange(c.property, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(def, c.def);
    // Manual is expected for each row, and the automatic flag only where the row names an
    // automatic control.
    EXPECT_EQ(caps, c.autoId ? VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual : VideoProcAmp_Flags_Manual);

    // Manual: the value is the driver's, its automatic mode off.
    const LONG value = c.max - c.step;
    // The value is one step below the maximum, so it is in range and on the step grid: 63 for
    // brightness and 6490 for white balance, whose step is 10.
    ASSERT_EQ(amp->Set(c.property, value, VideoProcAmp_Flags_Manual), S_OK);
    LONG got = 0, flags = 0;
    ASSERT_EQ(amp->Get(c.property, &got, &flags), S_OK);
    EXPECT_EQ(got, value);
    EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
    EXPECT_EQ(driver(c.id), value);
    if (c.autoId) {
      EXPECT_EQ(driver(c.autoId), 0);
    }
    // One step above the maximum has to be refused, not clamped: 65 for brightness, 6510 for white
    // balance.
    EXPECT_EQ(amp->Set(c.property, c.max + c.step, VideoProcAmp_Flags_Manual), E_INVALIDARG);

    if (c.autoId) {
      // Auto: the driver's automatic mode goes on, and Get says so.
      ASSERT_EQ(amp->Set(c.property, value, VideoProcAmp_Flags_Auto), S_OK);
      EXPECT_EQ(driver(c.autoId), 1);
      ASSERT_EQ(amp->Get(c.property, &got, &flags), S_OK);
      EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
    } else {
      // Without an automatic control the flag itself is refused, although the value is in range.
      EXPECT_EQ(amp->Set(c.property, value, VideoProcAmp_Flags_Auto), E_INVALIDARG);
    }
    // Restores the default in manual mode, so a property with an automatic mode does not stay in
    // it after its row.
    EXPECT_EQ(amp->Set(c.property, c.def, VideoProcAmp_Flags_Manual), S_OK);
    EXPECT_EQ(driver(c.id), c.def);
  }
  // A property the camera lacks.
  LONG v = 0, f = 0;
  EXPECT_EQ(amp->Get(VideoProcAmp_ColorEnable, &v, &f), MakeHResult(0x80070490u)) << "E_PROP_ID_UNSUPPORTED";
  ::close(fd);
}

TEST_F(FakeCamera, ControlThatFailsToRead_OnlyThatPropertyFails) {
  Open("Quor Faulty Camera");
  ASSERT_FALSE(HasFatalFailure());
  auto amp = Query<IAMVideoProcAmp>(engine.video.Get());
  ASSERT_TRUE(amp);
  LONG v = 0, f = 0;
  // The description marks brightness as the bad control of this camera. Contrast, read through the
  // same interface, must still give its default of 32.
  EXPECT_TRUE(FAILED(amp->Get(VideoProcAmp_Brightness, &v, &f)));
  EXPECT_EQ(amp->Get(VideoProcAmp_Contrast, &v, &f), S_OK);
  EXPECT_EQ(v, 32);
}

// The numbers the fake painted into a recording's pictures, decoded to grey
// in file order; empty when the file does not decode to its end.
std::vector<std::uint32_t> RecordedFrameNumbers(const std::string& file, int width) {
  GstElement* play = gst_parse_launch(("filesrc location=\"" + file +
                                       "\" ! avidemux name=d d.video_0 ! decodebin ! videoconvert ! "
                                       "video/x-raw,format=GRAY8 ! fakesink name=out sync=false signal-handoffs=true")
                                          .c_str(),
                                      nullptr);
  if (!play) return {};
  struct Numbers {
    int width;
    std::vector<std::uint32_t> read;
  } numbers{width, {}};
  GstElement* out = gst_bin_get_by_name(GST_BIN(play), "out");
  g_signal_connect(out, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer* b, GstPad*, gpointer self) {
                     auto* n = static_cast<Numbers*>(self);
                     GstMapInfo map;
                     if (!gst_buffer_map(b, &map, GST_MAP_READ)) return;
                     const std::size_t stride = std::size_t(n->width + 3) & ~std::size_t(3);
                     if (map.size >= stride * fakev4l2::kNumberRows) {
                       const auto luma = [&](int x, int y) { return int(map.data[std::size_t(y) * stride + x]); };
                       n->read.push_back(fakev4l2::DecodeSequence(luma, n->width));
                     }
                     gst_buffer_unmap(b, &map);
                   }),
                   &numbers);
  gst_object_unref(out);
  gst_element_set_state(play, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(play);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(play, GST_STATE_NULL);
  gst_object_unref(play);
  return ok ? numbers.read : std::vector<std::uint32_t>{};
}

struct RecordCase {
  const char* mode;  // the camera's one format, as the fake's grammar writes it
  int width, height, fps;
  int maxBuffers;  // 0: the driver's usual grant
};

class FakeCameraRecording : public FakeCamera, public ::testing::WithParamInterface<RecordCase> {};

std::string RecordCaseName(const RecordCase& c) {
  std::string n = std::string(c.mode) + "_" + std::to_string(c.fps) + "fps";
  if (c.maxBuffers) n += "_" + std::to_string(c.maxBuffers) + "buffers";
  std::replace(n.begin(), n.end(), ':', '_');
  return n;
}

// A recording with sound keeps every frame the camera took: the numbers
// painted into the pictures come in order, and every one missing (an empty
// chunk) is a frame the camera itself lost. The camera counts why: a frame
// that found no buffer queued means the program held them all (the capture
// queue holding the driver's few buffers while the multiplexer waits for
// sound lost three frames in four, in stalls of 4 or 12 slots in a row);
// slots a busy machine made it sleep through are not the program's. A
// reader slow to give buffers back (a sanitizer's build: 38 in 100 at 1080p)
// or a loaded machine starves it a slot or two at a time, so the camera may
// starve but stall at most once (one long pause of a busy machine).
TEST_P(FakeCameraRecording, WithSound_EveryFrameOfTheCameraInTheFileInOrder) {
  const RecordCase& c = GetParam();
  constexpr int kNode = 9;
  std::string name = "Quor_Recording_" + RecordCaseName(c);
  std::string world = std::string(kWorld) + "camera " + std::to_string(kNode) + " name=" + name + " " + c.mode + "@" +
                      std::to_string(c.fps) + (c.maxBuffers ? " max-buffers=" + std::to_string(c.maxBuffers) : "") + "\n";
  // The last case's camera leaves first (an open re-reads the file), or the
  // two rewrites could be read as one and the camera stay as it was.
  SetWorld(kWorld);
  ASSERT_EQ(::open(("/dev/video" + std::to_string(kNode)).c_str(), O_RDWR), -1);
  SetWorld(world);
  std::replace(name.begin(), name.end(), '_', ' ');
  Open(name.c_str(), true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string file = TestTmp("recording.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  ASSERT_TRUE(engine.compressor) << "gst-libav's msmpeg4v2 encoder is installed here";
  const auto slots = [&] {
    fakev4l2::FrameCounts k;
    return fakev4l2::ReadFrameCounts(kNode, &k) ? k.Slots() : 0u;
  };
  ASSERT_EQ(engine.StartRecording(), S_OK);
  // Three seconds of the camera's frames.
  const std::uint32_t start = slots();
  ASSERT_TRUE(WaitFor([&] { return slots() >= start + 3u * std::uint32_t(c.fps); }, 60000)) << slots();
  ASSERT_EQ(engine.Stop(), S_OK);
  EXPECT_EQ(DrainEvents(), std::vector<LONG>{});
  fakev4l2::FrameCounts camera;  // a camera plugged in for this case: its one stream
  ASSERT_TRUE(fakev4l2::ReadFrameCounts(kNode, &camera));

  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_EQ(d.audioStreams, 1);
  EXPECT_EQ(d.width, c.width);
  EXPECT_EQ(d.height, c.height);
  const std::vector<std::uint32_t> numbers = RecordedFrameNumbers(file, c.width);
  ASSERT_GE(numbers.size(), 2u) << "the file decodes to its end";
  std::string all;
  for (std::uint32_t n : numbers) all += std::to_string(n) + " ";
  std::uint32_t missing = 0;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    ASSERT_GT(numbers[i], numbers[i - 1]) << "frame " << i << ": " << all;
    missing += numbers[i] - numbers[i - 1] - 1;
  }
  // The index lists every chunk, an empty one for each frame missing.
  const VideoChunks index = IndexedVideoChunks(file), chunks = CountVideoChunks(file);
  EXPECT_EQ(index.total, chunks.total);
  EXPECT_EQ(index.empty, chunks.empty);
  EXPECT_EQ(AviVideoFrames(file), chunks.total);
  EXPECT_EQ(std::size_t(chunks.total - chunks.empty), numbers.size());
  EXPECT_EQ(std::uint32_t(chunks.empty), missing) << all;
  EXPECT_LE(missing, camera.starved + camera.late) << "frames the camera took are missing: " << all;
  // ThreadSanitizer runs the streaming threads several times slower: a
  // 1080p frame's copy and conversion then hold a buffer long enough for a
  // stall now and then, without the program keeping any.
#ifdef __SANITIZE_THREAD__
  constexpr unsigned kMaxStalls = 3;
#else
  constexpr unsigned kMaxStalls = 1;
#endif
  EXPECT_LE(camera.stalls, kMaxStalls) << "the camera stalled " << camera.stalls << " times, found no buffer for "
                                << camera.starved << " of " << camera.Slots() << " frames (" << camera.late
                                << " slots missed by a busy machine): " << all;
}

// Raw and compressed cameras at both sizes and rates; a driver that grants
// only two buffers.
INSTANTIATE_TEST_SUITE_P(Cameras, FakeCameraRecording,
                         ::testing::Values(RecordCase{"yuyv:640x480", 640, 480, 30, 0},
                                           RecordCase{"yuyv:640x480", 640, 480, 15, 0},
                                           RecordCase{"yuyv:1920x1080", 1920, 1080, 30, 0},
                                           RecordCase{"yuyv:1920x1080", 1920, 1080, 15, 0},
                                           RecordCase{"mjpg:640x480", 640, 480, 30, 0},
                                           RecordCase{"mjpg:1920x1080", 1920, 1080, 30, 0},
                                           RecordCase{"mjpg:1920x1080", 1920, 1080, 15, 0},
                                           RecordCase{"yuyv:640x480", 640, 480, 30, 2},
                                           RecordCase{"yuyv:1920x1080", 1920, 1080, 15, 2},
                                           RecordCase{"mjpg:1920x1080", 1920, 1080, 30, 2}),
                         [](const auto& tc) { return RecordCaseName(tc.param); });

// Without camera 0 in the file the fake pulls it out: ENODEV on every call,
// POLLERR, the node gone and a udev "remove".
constexpr const char* kWorldWithoutCamera0 =
    "camera 1 name=Quor_MJPEG_Camera mjpg:1280x720@30\n"
    "camera 2 name=Quor_UYVY_Camera uyvy:320x240@30\n";

TEST_F(FakeCamera, PulledOutDuringPreview_OneDeviceLostEvent) {
  Open(kDefaultCamera);
  ASSERT_FALSE(HasFatalFailure());
  StartPreview();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitFor([&] { return sequence.Count() >= 5; }, 10000));
  // Cleared before the camera is pulled out, so the wait below can only end on a message that came
  // later.
  windows.Clear();
  // The shorter description drops cameras 3 to 8 as well as camera 0. TearDown brings them all
  // back.
  SetWorld(kWorldWithoutCamera0);
  ASSERT_TRUE(windows.WaitForMessage(WM_GRAPH_EVENT, 10000));
  ExpectOnly(EC_DEVICE_LOST, DrainEvents());
  EXPECT_EQ(engine.Stop(), S_OK);
  struct stat st{};
  EXPECT_EQ(::stat("/dev/video0", &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FakeCamera, PulledOutWhileRecording_DeviceLost_FilePlayable) {
  Open(kDefaultCamera, true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string file = TestTmp("lost.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  ASSERT_EQ(engine.StartRecording(), S_OK);
  // 30 frames are about one second of video. The file must keep at least half a second of it
  // although the camera vanished before Stop.
  ASSERT_TRUE(WaitFor([&] { return Delivered() >= 30; }, 20000));
  windows.Clear();
  SetWorld(kWorldWithoutCamera0);
  ASSERT_TRUE(windows.WaitForMessage(WM_GRAPH_EVENT, 10000));
  ExpectOnly(EC_DEVICE_LOST, DrainEvents());
  ASSERT_EQ(engine.Stop(), S_OK);
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_GT(d.seconds, 0.5);
}

// One failed transfer stops v4l2src: a streaming error of the camera (which
// v4l2src posts as "no space left"), not a lost device and not a full disk.
TEST_F(FakeCamera, TransferErrorDuringPreview_ErrorAbortNamesTheCamera_TheCameraStaysListed) {
  std::string failing = kWorld;
  failing.replace(0, std::strlen("camera 0\n"), "camera 0 eio-at=10\n");
  SetWorld(failing);
  Open(kDefaultCamera);
  ASSERT_FALSE(HasFatalFailure());
  StartPreview();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(windows.WaitForMessage(WM_GRAPH_EVENT, 10000));
  HRESULT cause = S_OK;
  ExpectOnly(EC_ERRORABORT, DrainEvents(&cause));
  EXPECT_EQ(cause, HRESULT_DEVICE_FAILED);
  EXPECT_EQ(engine.Stop(), S_OK);
  EXPECT_TRUE(FindDevice(CLSID_VideoInputDeviceCategory, kDefaultCamera));
}

// Another program holds the camera: it is listed and opens, as on uvcvideo,
// but the source cannot set its format; the abort says the camera is in use.
TEST_F(FakeCamera, BusyCamera_ListedAndTheAbortSaysInUse) {
  SetWorld(std::string(kWorld) + "camera 9 name=Quor_Busy_Camera busy\n");
  ASSERT_TRUE(FindDevice(CLSID_VideoInputDeviceCategory, "Quor Busy Camera", 10000)) << "a busy camera is listed";
  Open("Quor Busy Camera");
  ASSERT_FALSE(HasFatalFailure());
  engine.BuildPreviewChain();
  ASSERT_FALSE(HasFatalFailure());
  HRESULT cause = engine.Run();
  if (SUCCEEDED(cause)) {
    // The source's end of stream may be queued before the abort of Run's
    // state change; the program passes over it.
    std::vector<LONG> codes;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (LONG code : DrainEvents(&cause)) codes.push_back(code);
          return std::count(codes.begin(), codes.end(), EC_ERRORABORT) > 0;
        },
        10000));
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_ERRORABORT), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_COMPLETE), std::ptrdiff_t(codes.size()) - 1);
  }
  EXPECT_EQ(cause, HRESULT_DEVICE_IN_USE);
}

}  // namespace
}  // namespace quor::media::testing
