// The virtual devices through the public interfaces: enumeration, monikers,
// capture filters and their formats, camera controls and pictures, device
// notifications and device loss.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/media/Media.h"
#include "platform/media/VirtualDevices.h"
#include "platform/media/devices/V4l2Controls.h"
#include "platform/media/internal/Filter.h"

namespace {

using namespace std::chrono_literals;

// Drives virtual cameras and microphones through the COM-style interfaces a capture program uses.
// The control file is the shared state: PlugIn rewrites it and the device list follows in its own
// time, so tests poll the enumeration or wait for posted messages before they go on. From there a
// test finds a moniker by device path, binds it to a filter, and reads formats, sets controls or
// runs it in a RunningGraph, whose FrameProbe measures the pictures. PostRecorder stands in for
// the window system and collects device messages. The file outlasts a test, so the fixtures' tests
// begin by plugging in the devices they need.
std::string ControlFile() { return std::string(std::getenv("QUOR_TEST_TMP")) + "/virtual-devices.txt"; }

// Replaces the control file the way an editor does: write aside, rename over.
void PlugIn(const std::string& text) {
  const std::string tmp = ControlFile() + ".new";
  {
    // The inner scope closes the stream, and so flushes it, before the rename; otherwise a reader
    // could find the new file incomplete.
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
  }
  std::rename(tmp.c_str(), ControlFile().c_str());
}

// Tests the condition before the clock, so one that already holds returns at once. The limit is
// looked at between polls, so a slow `done` can overrun it.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The variables and the control file are set before the virtual devices are enabled, so they
    // start from this file and not from what the calling shell had set. ControlFile needs
    // QUOR_TEST_TMP in the environment.
    setenv("QUOR_VIRTUAL_DEVICES_FILE", ControlFile().c_str(), 1);
    unsetenv("QUOR_VIRTUAL_CAMERA_SIZE");
    PlugIn("camera\nmicrophone\n");
    CoInitialize(nullptr);
    quor::media::RegisterMediaClasses();
    quor::media::EnableVirtualDevices(true);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// The monikers of a category, enumerated the way the Device menu does.
std::vector<ComPtr<IMoniker>> Enumerate(REFCLSID category, HRESULT* result = nullptr) {
  std::vector<ComPtr<IMoniker>> out;
  ComPtr<ICreateDevEnum> devEnum;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, ICreateDevEnum::kIid,
                             reinterpret_cast<void**>(devEnum.GetAddressOf())),
            S_OK);
  ComPtr<IEnumMoniker> e;
  const HRESULT hr = devEnum->CreateClassEnumerator(category, e.GetAddressOf(), 0);
  if (result) *result = hr;
  // An empty category answers S_FALSE, which SUCCEEDED would accept, so the test is for S_OK
  // itself. The enumerator pointer must then have stayed null.
  if (hr != S_OK) {
    EXPECT_EQ(e.Get(), nullptr);
    return out;
  }
  e->Reset();
  // Next hands over a reference with each moniker, and Attach takes it over without adding
  // another.
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK) out.push_back(ComPtr<IMoniker>::Attach(m));
  return out;
}

// "" when the name cannot be read.
std::string Property(IMoniker* m, const char* name, HRESULT* result = nullptr) {
  ComPtr<IPropertyBag> bag;
  // When the bag cannot be had, `result` keeps the value the caller gave it.
  if (FAILED(m->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(bag.GetAddressOf()))))
    return {};
  VARIANT v;
  VariantInit(&v);
  // The type set before the call tells Read that a string is wanted.
  v.vt = VT_BSTR;
  const HRESULT hr = bag->Read(name, &v, nullptr);
  if (result) *result = hr;
  // The text is copied out here because VariantClear frees the BSTR. The type and null checks keep
  // an odd answer from being read as a string.
  std::string s = SUCCEEDED(hr) && v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : "";
  VariantClear(&v);
  return s;
}

// Enumerates afresh on each call, so two calls give different moniker objects for one device. The
// result is empty when no path matches, and callers must check that before using it.
ComPtr<IMoniker> FindByPath(REFCLSID category, const std::string& path) {
  for (auto& m : Enumerate(category))
    if (Property(m.Get(), "DevicePath") == path) return m;
  return {};
}

bool Present(REFCLSID category, const std::string& path) { return FindByPath(category, path).Get() != nullptr; }

// The moniker must not be null. A failed bind is recorded without ending the test, so callers
// assert on the returned filter.
ComPtr<IBaseFilter> Bind(IMoniker* m) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(m->BindToObject(nullptr, nullptr, IBaseFilter::kIid, reinterpret_cast<void**>(f.GetAddressOf())), S_OK);
  return f;
}

ComPtr<IPin> CapturePin(IBaseFilter* f) {
  ComPtr<IPin> pin;
  EXPECT_EQ(f->FindPin("Capture", pin.GetAddressOf()), S_OK);
  return pin;
}

// The plugged-in devices of each test; waits until the monitor shows them.
class VirtualDevices : public ::testing::Test {
 protected:
  // Paths must match in content and order. Timing out ends this helper alone, and the caller
  // continues with its next line.
  void Plug(const std::string& text, std::vector<std::string> videoPaths, std::vector<std::string> audioPaths) {
    PlugIn(text);
    ASSERT_TRUE(WaitUntil([&] {
      auto video = Enumerate(CLSID_VideoInputDeviceCategory);
      auto audio = Enumerate(CLSID_AudioInputDeviceCategory);
      std::vector<std::string> v, a;
      // rfind with position 0 is a prefix test: real devices of the machine are left out of the
      // comparison.
      for (auto& m : video)
        if (Property(m.Get(), "DevicePath").rfind("quor-virtual:", 0) == 0) v.push_back(Property(m.Get(), "DevicePath"));
      for (auto& m : audio)
        if (Property(m.Get(), "DevicePath").rfind("quor-virtual:", 0) == 0) a.push_back(Property(m.Get(), "DevicePath"));
      return v == videoPaths && a == audioPaths;
    })) << text;
  }
};

TEST_F(VirtualDevices, Enumeration_ListsCameraAndMicrophoneWithFriendlyNames) {
  Plug("camera\nmicrophone\n", {"quor-virtual:camera1"}, {"quor-virtual:microphone1"});
  auto video = FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera1");
  ASSERT_TRUE(video);
  EXPECT_EQ(Property(video.Get(), "FriendlyName"), "Quor Virtual Camera");
  auto audio = FindByPath(CLSID_AudioInputDeviceCategory, "quor-virtual:microphone1");
  ASSERT_TRUE(audio);
  EXPECT_EQ(Property(audio.Get(), "FriendlyName"), "Quor Virtual Microphone");
  // Starts as success, so the E_INVALIDARG expected below can only have come from Read.
  HRESULT hr = S_OK;
  Property(video.Get(), "Manufacturer", &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
}

TEST_F(VirtualDevices, Enumeration_EmptyCategory_SFalseAndNoEnumerator) {
  Plug("microphone\n", {}, {"quor-virtual:microphone1"});
  HRESULT hr = E_FAIL;
  const auto video = Enumerate(CLSID_VideoInputDeviceCategory, &hr);
  // With real hardware the category is not empty, and the S_FALSE case cannot be produced.
  if (!video.empty()) GTEST_SKIP() << "this machine has a camera of its own";
  EXPECT_EQ(hr, S_FALSE);
  Enumerate(MakeGuid("{00000000-1111-2222-3333-444444444444}"), &hr);
  EXPECT_EQ(hr, S_FALSE) << "an unknown category is empty";
}

TEST_F(VirtualDevices, Monikers_NewObjectsEachEnumeration_IsEqualTheOld) {
  Plug("camera\ncamera 2\nmicrophone\n", {"quor-virtual:camera1", "quor-virtual:camera2"},
       {"quor-virtual:microphone1"});
  auto first = FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera1");
  auto again = FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera1");
  auto other = FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera2");
  ASSERT_TRUE(first && again && other);
  // Pointers cannot tell whether two monikers mean one device, so IsEqual must. Its "no" is
  // S_FALSE, a success code, which makes a comparison with S_OK necessary.
  EXPECT_NE(first.Get(), again.Get());
  EXPECT_EQ(first->IsEqual(again.Get()), S_OK);
  EXPECT_EQ(again->IsEqual(first.Get()), S_OK);
  EXPECT_EQ(first->IsEqual(other.Get()), S_FALSE);
  EXPECT_EQ(first->IsEqual(nullptr), S_FALSE);

  char* name = nullptr;
  // The callee allocates the name. It is freed with CoTaskMemFree, after the parse that still
  // reads it.
  ASSERT_EQ(first->GetDisplayName(nullptr, nullptr, &name), S_OK);
  EXPECT_STREQ(name, "@device:pnp:quor-virtual:camera1");
  ComPtr<IMoniker> parsed;
  ULONG eaten = 0;
  ASSERT_EQ(MkParseDisplayName(nullptr, name, &eaten, parsed.GetAddressOf()), S_OK);
  // The parser reports how many characters it used, here the whole name.
  EXPECT_EQ(eaten, std::strlen(name));
  EXPECT_EQ(parsed->IsEqual(first.Get()), S_OK);
  CoTaskMemFree(name);
  EXPECT_EQ(MkParseDisplayName(nullptr, "@device:pnp:quor-virtual:camera9", &eaten, parsed.GetAddressOf()),
            MK_E_NOOBJECT);
}

// Twelve cameras show up a sort by text, which would put camera10 ahead of camera2. The second one
// has no name and must be listed all the same.
TEST_F(VirtualDevices, Enumeration_UnnamedDeviceAndMoreThanTen_AllListedInOrder) {
  std::string text = "camera 1\ncamera 2 noname\n";
  std::vector<std::string> paths = {"quor-virtual:camera1", "quor-virtual:camera2"};
  for (int i = 3; i <= 12; ++i) {
    text += "camera " + std::to_string(i) + " 160x120@5\n";
    paths.push_back("quor-virtual:camera" + std::to_string(i));
  }
  Plug(text, paths, {});
  auto unnamed = FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera2");
  ASSERT_TRUE(unnamed);
  HRESULT hr = S_OK;
  EXPECT_EQ(Property(unnamed.Get(), "FriendlyName", &hr), "");
  // An unnamed device makes the read fail; it does not succeed with an empty string.
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(Property(FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera12").Get(), "FriendlyName"),
            "Quor Virtual Camera 12");
}

struct FormatCase {
  const char* line;
  LONG width, height;
  GUID subtype;
  // In units of 100 ns: 10,000,000 / 30 = 333333 and 10,000,000 / 15 = 666666, both cut off. The
  // comparison allows a difference of 1, so a rounded 666667 passes too.
  REFERENCE_TIME frameTime;
};

// The capture pin's format is readable before anything streams, at the camera's mode.
TEST_F(VirtualDevices, BindToObject_FormatBeforeStreaming_CameraMode) {
  const FormatCase cases[] = {{"camera\n", 640, 480, MEDIASUBTYPE_YUY2, 333333},
                              {"camera 1280x720@30\n", 1280, 720, MEDIASUBTYPE_YUY2, 333333},
                              {"camera 320x240@15 mjpg\n", 320, 240, MEDIASUBTYPE_MJPG, 666666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The cases share one device path, and Plug compares nothing but paths. Without this
    // unplugging it could be satisfied by the previous case's camera, still in its old mode.
    PlugIn("");
    ASSERT_TRUE(WaitUntil([] { return !Present(CLSID_VideoInputDeviceCategory, "quor-virtual:camera1"); }));
    Plug(c.line, {"quor-virtual:camera1"}, {});
    auto filter = Bind(FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera1").Get());
    ASSERT_TRUE(filter);

    // Through the capture graph builder, as the program asks for it.
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::kIid,
                               reinterpret_cast<void**>(graph.GetAddressOf())),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               ICaptureGraphBuilder2::kIid, reinterpret_cast<void**>(builder.GetAddressOf())),
              S_OK);
    builder->SetFiltergraph(graph.Get());
    ASSERT_EQ(graph->AddFilter(filter.Get(), "Quor Virtual Camera"), S_OK);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter.Get(), IAMStreamConfig::kIid,
                                     reinterpret_cast<void**>(config.GetAddressOf())),
              S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt->subtype, c.subtype);
    ASSERT_EQ(mt->formattype, FORMAT_VideoInfo);
    // The format block's type and size are checked before the cast, since pbFormat is untyped
    // memory.
    ASSERT_GE(mt->cbFormat, sizeof(VIDEOINFOHEADER));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
    // A bitmap height is negative for rows stored top down, so the sign is dropped.
    EXPECT_EQ(std::abs(vih->bmiHeader.biHeight), c.height);
    EXPECT_NEAR(double(vih->AvgTimePerFrame), double(c.frameTime), 1.0);
    // GetFormat allocates the media type and the caller frees it, format block included; `vih`
    // points into it and is invalid from here on.
    DeleteMediaType(mt);
    // One capture pin, no preview pin: the builder will split it.
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.GetAddressOf()), S_OK);
    int count = 0;
    IPin* p = nullptr;
    while (pins->Next(1, &p, nullptr) == S_OK) {
      ++count;
      p->Release();
    }
    EXPECT_EQ(count, 1);
  }
}

TEST_F(VirtualDevices, AudioFilter_CapturePinHasStreamConfig) {
  Plug("microphone\n", {}, {"quor-virtual:microphone1"});
  auto filter = Bind(FindByPath(CLSID_AudioInputDeviceCategory, "quor-virtual:microphone1").Get());
  ASSERT_TRUE(filter);
  ComPtr<IAMStreamConfig> config;
  // The stream configuration is asked of the capture pin here, not found through a graph builder
  // as in the camera test.
  ASSERT_EQ(CapturePin(filter.Get())->QueryInterface(IAMStreamConfig::kIid, reinterpret_cast<void**>(config.GetAddressOf())),
            S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
  ASSERT_EQ(mt->formattype, FORMAT_WaveFormatEx);
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wf->nSamplesPerSec, 44100u);
  EXPECT_EQ(wf->nChannels, 2);
  EXPECT_EQ(wf->wBitsPerSample, 16);
  DeleteMediaType(mt);
  // Picture controls belong to cameras, so a microphone's filter must deny the interface and not
  // hand out one that fails later.
  ComPtr<IAMVideoProcAmp> amp;
  EXPECT_EQ(filter->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(amp.GetAddressOf())),
            E_NOINTERFACE);
}

// Starts each test with one camera bound to `filter` and its image controls in `amp`. Both are
// interfaces of the same filter object. A fatal failure in SetUp keeps the test body from running,
// so tests use them unchecked.
class VirtualCamera : public VirtualDevices {
 protected:
  void SetUp() override {
    Plug("camera\nmicrophone\n", {"quor-virtual:camera1"}, {"quor-virtual:microphone1"});
    filter = Bind(FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera1").Get());
    ASSERT_TRUE(filter);
    ASSERT_EQ(filter->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(amp.GetAddressOf())), S_OK);
  }
  ComPtr<IBaseFilter> filter;
  ComPtr<IAMVideoProcAmp> amp;
};

// The seven image controls of the settings page and the power-line frequency.
TEST_F(VirtualCamera, ProcAmp_GetRangeGetSetRoundTrip) {
  const LONG properties[] = {VideoProcAmp_Brightness, VideoProcAmp_Contrast,  VideoProcAmp_Hue,
                             VideoProcAmp_Saturation, VideoProcAmp_Sharpness, VideoProcAmp_Gamma,
                             VideoProcAmp_BacklightCompensation, VideoProcAmp_PowerLineFrequency};
  for (LONG p : properties) {
    SCOPED_TRACE(p);
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
    ASSERT_EQ(amp->GetRange(p, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_LT(min, max);
    EXPECT_GE(def, min);
    EXPECT_LE(def, max);
    EXPECT_GE(step, 1);
    EXPECT_TRUE(caps & VideoProcAmp_Flags_Manual);
    // Starts at -999 so that a Get which succeeds without writing the value is noticed.
    LONG value = -999, flags = 0;
    ASSERT_EQ(amp->Get(p, &value, &flags), S_OK);
    EXPECT_EQ(value, def) << "a freshly plugged camera has its defaults";
    // Both ends of the range are valid values, and the middle one shows that more than the ends
    // can be stored.
    for (LONG v : {min, max, (min + max) / 2}) {
      ASSERT_EQ(amp->Set(p, v, VideoProcAmp_Flags_Manual), S_OK);
      ASSERT_EQ(amp->Get(p, &value, &flags), S_OK);
      EXPECT_EQ(value, v);
      EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
    }
    // One past the maximum is refused, not clamped to it.
    EXPECT_EQ(amp->Set(p, max + 1, VideoProcAmp_Flags_Manual), E_INVALIDARG);
    // Puts the default back. The flags are the whole capability mask from GetRange, which Set must
    // accept as well as the manual flag alone.
    ASSERT_EQ(amp->Set(p, def, caps), S_OK);
  }
  // Anti-flicker: 1 = 50 Hz, 2 = 60 Hz.
  LONG value = 0, flags = 0;
  ASSERT_EQ(amp->Set(VideoProcAmp_PowerLineFrequency, 2, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_EQ(amp->Get(VideoProcAmp_PowerLineFrequency, &value, &flags), S_OK);
  EXPECT_EQ(value, 2);
  LONG min, max, step, def, caps;
  // A control this camera does not have must fail, which is how a caller learns to leave it out.
  EXPECT_TRUE(FAILED(amp->GetRange(VideoProcAmp_ColorEnable, &min, &max, &step, &def, &caps)));
}

TEST_F(VirtualCamera, ControlsAreTheCamerasNotTheFilters) {
  // A second filter for the same camera sees what the first one set, as with a real camera.
  ASSERT_EQ(amp->Set(VideoProcAmp_Sharpness, 6, VideoProcAmp_Flags_Manual), S_OK);
  // Finds and binds the camera again, so this filter shares no object with `filter` on the test's
  // side and can know the 6 only from the camera.
  auto second = Bind(FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera1").Get());
  ComPtr<IAMVideoProcAmp> amp2;
  ASSERT_EQ(second->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(amp2.GetAddressOf())), S_OK);
  LONG v = 0, flags = 0;
  ASSERT_EQ(amp2->Get(VideoProcAmp_Sharpness, &v, &flags), S_OK);
  EXPECT_EQ(v, 6);
  // Re-plugging the camera brings back its defaults.
  PlugIn("microphone\n");
  // The removal has to be seen before plugging in again. Plug compares paths alone and would
  // otherwise accept the camera that never went away.
  ASSERT_TRUE(WaitUntil([] { return !Present(CLSID_VideoInputDeviceCategory, "quor-virtual:camera1"); }));
  EXPECT_EQ(amp2->Get(VideoProcAmp_Sharpness, &v, &flags), quor::media::kDeviceNotConnected)
      << "an unplugged camera answers, but with an error";
  Plug("camera\nmicrophone\n", {"quor-virtual:camera1"}, {"quor-virtual:microphone1"});
  auto third = Bind(FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera1").Get());
  ComPtr<IAMVideoProcAmp> amp3;
  ASSERT_EQ(third->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(amp3.GetAddressOf())), S_OK);
  ASSERT_EQ(amp3->Get(VideoProcAmp_Sharpness, &v, &flags), S_OK);
  // The default sharpness, not the 6 set before unplugging.
  EXPECT_EQ(v, 3);
}

TEST_F(VirtualCamera, PropertyPages_OnePerControlClass) {
  ComPtr<ISpecifyPropertyPages> spp;
  ASSERT_EQ(filter->QueryInterface(ISpecifyPropertyPages::kIid, reinterpret_cast<void**>(spp.GetAddressOf())), S_OK);
  // GetPages allocates the array of page ids, which the caller frees with CoTaskMemFree.
  CAUUID pages{};
  ASSERT_EQ(spp->GetPages(&pages), S_OK);
  EXPECT_EQ(pages.cElems, 2u) << "user controls and camera controls";
  EXPECT_NE(pages.pElems[0], pages.pElems[1]);
  CoTaskMemFree(pages.pElems);
}

// Frames from the camera through a Sample Grabber (RGB24), and what they look like.
class FrameProbe : public quor::com::ComObject<ISampleGrabberCB> {
 public:
  // Stays idle, because RunningGraph asks the grabber for buffers and not for samples.
  STDMETHOD(SampleCB)(double, IMediaSample*) override { return S_OK; }
  STDMETHOD(BufferCB)(double, BYTE* buffer, LONG len) override {
    // Mean luma, luma spread and mean colourfulness (max - min channel) of the frame.
    std::uint64_t luma = 0, luma2 = 0, chroma = 0;
    const LONG pixels = len / 3;
    // Steps by whole pixels; the i + 2 bound leaves out stray bytes at the end. RGB24 stores blue
    // first.
    for (LONG i = 0; i + 2 < len; i += 3) {
      const int b = buffer[i], g = buffer[i + 1], r = buffer[i + 2];
      // The weights add up to 256, so the shift by 8 brings the sum back to 0..255: white gives
      // 255, pure red 255 * 77 / 256 = 76.
      const std::uint64_t y = (r * 77 + g * 150 + b * 29) >> 8;
      luma += y;
      luma2 += y * y;
      chroma += std::max({r, g, b}) - std::min({r, g, b});
    }
    // Taken after the pixel loop, so a waiting test is not held up by the arithmetic.
    std::lock_guard lock(m_mutex);
    m_length = len;
    m_luma = pixels ? double(luma) / pixels : 0;
    // Standard deviation, from the mean of the squares less the squared mean. Half the pixels at 0
    // and half at 200 give 20000 - 10000 = 10000, so a spread of 100. On a flat picture rounding
    // can push the difference below zero, and the clamp keeps sqrt from returning NaN.
    m_spread = pixels ? std::sqrt(std::max(0.0, double(luma2) / pixels - m_luma * m_luma)) : 0;
    m_chroma = pixels ? double(chroma) / pixels : 0;
    ++m_frames;
    m_cv.notify_all();
    return S_OK;
  }
  // Waits for `n` frames after this call and returns the last frame's means.
  bool Next(int n, double* luma, double* chroma, double* spread = nullptr) {
    std::unique_lock lock(m_mutex);
    // Counted from this call, so frames seen earlier do not help: at 7 frames, Next(3) waits for
    // the 10th. The first of them may have been made before a control was changed, which is why
    // tests ask for several.
    const int target = m_frames + n;
    // On a timeout the output values are left as they were.
    if (!m_cv.wait_for(lock, 60s, [&] { return m_frames >= target; })) return false;
    *luma = m_luma;
    *chroma = m_chroma;
    if (spread) *spread = m_spread;
    return true;
  }
  int Frames() {
    std::lock_guard lock(m_mutex);
    return m_frames;
  }
  LONG LastLength() {
    std::lock_guard lock(m_mutex);
    return m_length;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_frames = 0;
  LONG m_length = 0;
  double m_luma = 0, m_chroma = 0, m_spread = 0;
};

// Connects a camera to a Sample Grabber and runs the graph for as long as the object lives.
// Failures during construction are recorded but do not stop it, since a constructor cannot use the
// ASSERT macros; tests notice a dead graph when Next times out.
struct RunningGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  // The reference that comes with `new` is kept here, so tests can read the probe at any time; the
  // destructor gives it back.
  FrameProbe* probe = new FrameProbe;

  explicit RunningGraph(IBaseFilter* camera) {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IGraphBuilder::kIid,
                     reinterpret_cast<void**>(graph.GetAddressOf()));
    CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, ICaptureGraphBuilder2::kIid,
                     reinterpret_cast<void**>(builder.GetAddressOf()));
    builder->SetFiltergraph(graph.Get());
    EXPECT_EQ(graph->AddFilter(camera, "Quor Virtual Camera"), S_OK);
    ComPtr<IBaseFilter> grabber;
    CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IBaseFilter::kIid,
                     reinterpret_cast<void**>(grabber.GetAddressOf()));
    EXPECT_EQ(graph->AddFilter(grabber.Get(), "Grabber"), S_OK);
    ComPtr<ISampleGrabber> sg;
    grabber.As(&sg);
    // Fixes the pixel format and leaves the size open, so cameras of any mode can connect. It has
    // to be set before the stream is rendered, and FrameProbe relies on it for its three bytes per
    // pixel.
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    EXPECT_EQ(sg->SetMediaType(&mt), S_OK);
    // The 1 selects BufferCB; 0 would select SampleCB.
    EXPECT_EQ(sg->SetCallback(probe, 1), S_OK);
    EXPECT_TRUE(SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera, grabber.Get(),
                                                nullptr)));
    graph.As(&control);
    graph.As(&events);
    EXPECT_TRUE(SUCCEEDED(control->Run()));
  }
  ~RunningGraph() {
    // The graph stops before the probe's reference goes, so frames are no longer being delivered
    // at that point. `control` is null if the graph could not be created.
    if (control) control->Stop();
    probe->Release();
  }
  // The next event other than EC_COMPLETE within `ms` (a pulled camera ends
  // its stream, which completes a graph without a file); false when none came.
  // Counts error aborts on the way.
  bool NextEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG ms) {
    // A fixed end time, so skipped events do not start the wait over: with 300 ms and an
    // EC_COMPLETE after 100 ms, 200 ms remain.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || events->GetEvent(code, p1, p2, LONG(left.count())) != S_OK) return false;
      // An error abort is counted and still returned to the caller as an event.
      if (*code == EC_ERRORABORT) ++errorAborts;
      // The caller must free the parameters of a returned event. Those of EC_COMPLETE are freed
      // below, since the caller does not see them.
      if (*code != EC_COMPLETE) return true;
      ++completes;
      events->FreeEventParams(*code, *p1, *p2);
    }
  }
  // Waits up to `ms` for the stream's end to reach the sink (EC_COMPLETE,
  // perhaps seen already by NextEvent); the events before it are freed, error
  // aborts counted.
  bool StreamEnded(LONG ms) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (completes == 0) {
      // NextEvent swallows EC_COMPLETE and goes on waiting, so it can return false although the
      // end was seen; the counter decides. `ms` applies to each wait, not to their sum.
      if (!NextEvent(&code, &p1, &p2, ms)) return completes > 0;
      events->FreeEventParams(code, p1, p2);
    }
    return true;
  }
  int errorAborts = 0;
  int completes = 0;
};

TEST_F(VirtualCamera, ImageControls_ChangeThePicture) {
  RunningGraph g(filter.Get());
  double luma0 = 0, chroma0 = 0, spread0 = 0, luma = 0, chroma = 0, spread = 0;
  // The untouched picture's figures, which the later ones are measured against.
  ASSERT_TRUE(g.probe->Next(3, &luma0, &chroma0, &spread0));
  ASSERT_EQ(amp->Set(VideoProcAmp_Brightness, 64, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_TRUE(g.probe->Next(3, &luma, &chroma));
  EXPECT_GT(luma, luma0 + 30) << "brightness up: a clearly brighter picture";
  // Each control returns to its earlier value before another is tried, so a change in the picture
  // has a single cause.
  ASSERT_EQ(amp->Set(VideoProcAmp_Brightness, 0, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_EQ(amp->Set(VideoProcAmp_Saturation, 0, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_TRUE(g.probe->Next(3, &luma, &chroma));
  EXPECT_GT(chroma0, 40) << "colour bars";
  EXPECT_LT(chroma, 8) << "saturation 0: grey";
  ASSERT_EQ(amp->Set(VideoProcAmp_Saturation, 64, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_EQ(amp->Set(VideoProcAmp_Contrast, 0, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_TRUE(g.probe->Next(3, &luma, &chroma, &spread));
  EXPECT_GT(spread0, 40) << "bars from black to white";
  EXPECT_LT(spread, spread0 * 0.6) << "contrast 0: flat, only the colours' clipping is left (" << spread0 << ")";
  ASSERT_EQ(amp->Set(VideoProcAmp_Contrast, 32, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_EQ(amp->Set(VideoProcAmp_Hue, 90, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_TRUE(g.probe->Next(3, &luma, &chroma, &spread));
  // Comparable with the first measurement because brightness, saturation and contrast are back
  // where they were.
  EXPECT_NEAR(luma, luma0, 6) << "hue turns colours, not brightness";

  ComPtr<IAMDroppedFrames> dropped;
  ASSERT_EQ(CapturePin(filter.Get())->QueryInterface(IAMDroppedFrames::kIid,
                                                     reinterpret_cast<void**>(dropped.GetAddressOf())),
            S_OK);
  LONG delivered = 0;
  ASSERT_EQ(dropped->GetNumNotDropped(&delivered), S_OK);
  // The probe may have counted a frame that the pin has not yet added to its own total, hence the
  // allowance of one.
  EXPECT_GE(delivered, g.probe->Frames() - 1);
  // Five waits of three frames make at least 15 at the probe, well above this floor.
  EXPECT_GE(delivered, 9);
}

TEST_F(VirtualDevices, MjpegCamera_FramesDecodedForTheGrabber_ControlsStillWork) {
  Plug("camera 320x240@30 mjpg\n", {"quor-virtual:camera1"}, {});
  auto camera = Bind(FindByPath(CLSID_VideoInputDeviceCategory, "quor-virtual:camera1").Get());
  ASSERT_TRUE(camera);
  RunningGraph g(camera.Get());
  double luma0 = 0, chroma0 = 0, luma = 0, chroma = 0;
  ASSERT_TRUE(g.probe->Next(3, &luma0, &chroma0)) << "JPEG frames reach the RGB grabber";
  // 230400 bytes, three for each pixel. A row of 960 bytes is a multiple of 4 and needs no
  // padding.
  EXPECT_EQ(g.probe->LastLength(), 320 * 240 * 3);
  ComPtr<IAMVideoProcAmp> amp;
  ASSERT_EQ(camera->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(amp.GetAddressOf())), S_OK);
  // The control must reach the picture of a camera that delivers JPEG as well.
  ASSERT_EQ(amp->Set(VideoProcAmp_Brightness, -64, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_TRUE(g.probe->Next(3, &luma, &chroma));
  EXPECT_LT(luma, luma0 - 30);
}

// Device-change messages posted to windows, with their broadcast records.
class PostRecorder {
 public:
  PostRecorder() {
    SetWindowSystemHooks({[this](HWND h, UINT m, WPARAM w, LPARAM l) {
                            std::lock_guard lock(m_mutex);
                            // Stores lParam as it came: the broadcast record behind it is not
                            // copied.
                            m_posts.push_back({h, m, w, l});
                            m_cv.notify_all();
                            // Tells the sender that the message was posted.
                            return TRUE;
                          },
                          nullptr, nullptr});
  }
  ~PostRecorder() { SetWindowSystemHooks({}); }
  struct Post {
    HWND window;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  // Waits up to `limit` for a WM_DEVICECHANGE of `event` to `window`.
  bool Wait(HWND window, WPARAM event, std::chrono::milliseconds limit, Post* found = nullptr) {
    std::unique_lock lock(m_mutex);
    // Looks through everything recorded so far, so a message that came before the call counts too.
    // A test that wants a new one calls Clear first. `found` receives the earliest match.
    return m_cv.wait_for(lock, limit, [&] {
      for (const auto& p : m_posts)
        if (p.window == window && p.msg == WM_DEVICECHANGE && p.wParam == event) {
          if (found) *found = p;
          return true;
        }
      return false;
    });
  }
  int CountOf(HWND window, WPARAM event) {
    std::lock_guard lock(m_mutex);
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& p : m_posts) n += p.window == window && p.msg == WM_DEVICECHANGE && p.wParam == event;
    return n;
  }
  // Counts messages of any kind, which makes a result of 0 the stronger statement.
  int CountFor(HWND window) {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& p : m_posts) n += p.window == window;
    return n;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_posts.clear();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Post> m_posts;
};

DEV_BROADCAST_DEVICEINTERFACE_W FilterFor(const GUID& classGuid) {
  DEV_BROADCAST_DEVICEINTERFACE_W f{};
  f.dbcc_size = sizeof f;
  f.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  f.dbcc_classguid = classGuid;
  return f;
}

// Made-up handles with no window behind them: Window(1) is 0x5001. They work because the
// recorder's hook takes the posts and the tests merely compare the values.
HWND Window(int n) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5000 + n)); }

TEST_F(VirtualDevices, Notifications_PlugAndUnplugPostToTheRegisteredWindowOnly) {
  Plug("microphone\n", {}, {"quor-virtual:microphone1"});
  // In place before the registrations, so no message can slip by. The microphone is listed
  // already, which makes the camera the one expected arrival.
  PostRecorder posts;
  auto capture = FilterFor(KSCATEGORY_CAPTURE);
  auto other = FilterFor(MakeGuid("{6994AD05-93EF-11D0-A3CC-00A0C9223196}"));
  HDEVNOTIFY a = RegisterDeviceNotificationW(Window(1), &capture, DEVICE_NOTIFY_WINDOW_HANDLE);
  HDEVNOTIFY b = RegisterDeviceNotificationW(Window(2), &other, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  PlugIn("camera\nmicrophone\n");
  PostRecorder::Post arrival{};
  ASSERT_TRUE(posts.Wait(Window(1), DBT_DEVICEARRIVAL, 10000ms, &arrival));
  // The common header is read first, since its device type says which larger structure lParam
  // points to.
  const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(arrival.lParam);
  EXPECT_EQ(hdr->dbch_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
  const auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(arrival.lParam);
  EXPECT_EQ(di->dbcc_classguid, KSCATEGORY_CAPTURE);
  // The device name runs on past the end of the structure, so the size may exceed it.
  EXPECT_GE(di->dbcc_size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W));
  EXPECT_EQ(std::u16string(di->dbcc_name), u"quor-virtual:camera1");

  PlugIn("microphone\n");
  EXPECT_TRUE(posts.Wait(Window(1), DBT_DEVICEREMOVECOMPLETE, 10000ms));
  // The camera has gone already and this takes the microphone, so window 1 is owed two removals in
  // all.
  PlugIn("");
  EXPECT_TRUE(WaitUntil([&] { return !Present(CLSID_AudioInputDeviceCategory, "quor-virtual:microphone1"); }));
  // The microphone's notice is on its way even when enumeration no longer lists it.
  EXPECT_TRUE(WaitUntil([&] { return posts.CountOf(Window(1), DBT_DEVICEREMOVECOMPLETE) == 2; }, 10000ms));
  EXPECT_EQ(posts.CountFor(Window(2)), 0) << "another interface class hears nothing";

  EXPECT_EQ(UnregisterDeviceNotification(a), TRUE);
  // The first call used up the handle, and a second one is refused.
  EXPECT_EQ(UnregisterDeviceNotification(a), FALSE);
  // Window 1 has messages from before; without clearing them the count of 0 expected below could
  // not hold.
  posts.Clear();
  // A window registered after it hears the next arrival; the unregistered one,
  // served by the same pass over the registrations, must not.
  HDEVNOTIFY c = RegisterDeviceNotificationW(Window(3), &capture, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(c, nullptr);
  Plug("camera\n", {"quor-virtual:camera1"}, {});
  EXPECT_TRUE(posts.Wait(Window(3), DBT_DEVICEARRIVAL, 10000ms));
  EXPECT_EQ(posts.CountFor(Window(1)), 0) << "nothing after unregistering";
  UnregisterDeviceNotification(c);
  UnregisterDeviceNotification(b);
  // A missing window, a missing filter and a filter of this other device type are each turned down
  // with a null handle.
  EXPECT_EQ(RegisterDeviceNotificationW(nullptr, &capture, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(RegisterDeviceNotificationW(Window(1), nullptr, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  auto wrongType = capture;
  wrongType.dbcc_devicetype = 2;
  EXPECT_EQ(RegisterDeviceNotificationW(Window(1), &wrongType, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
}

TEST_F(VirtualCamera, UnplugWhileRunning_DeviceLostForThatFilterThenBack) {
  RunningGraph g(filter.Get());
  double luma, chroma;
  // Frames must be flowing before the camera is pulled, otherwise this would test a graph that
  // never started.
  ASSERT_TRUE(g.probe->Next(2, &luma, &chroma));
  PlugIn("microphone\n");
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_TRUE(g.NextEvent(&code, &p1, &p2, 30000));
  EXPECT_EQ(code, EC_DEVICE_LOST);
  // The second parameter tells the direction: 0 for a device that is gone, 1 for one that is back.
  EXPECT_EQ(p2, 0);
  ComPtr<IUnknown> unk1, unk2;
  // COM promises equal pointers for one object just for IUnknown, so both sides are asked for it
  // before they are compared.
  reinterpret_cast<IUnknown*>(p1)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unk1.GetAddressOf()));
  filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unk2.GetAddressOf()));
  EXPECT_EQ(unk1.Get(), unk2.Get()) << "parameter 1 is the capture filter";
  // The event's parameters are released after the query, because p1 belongs to the event until
  // then.
  g.events->FreeEventParams(code, p1, p2);
  // Taken after the loss was reported. One frame more is allowed below, for a frame that was still
  // on its way.
  const int frames = g.probe->Frames();
  // The stream's end has passed the grabber: nothing can follow it.
  ASSERT_TRUE(g.StreamEnded(30000)) << "a pulled camera's stream never ended";
  EXPECT_LE(g.probe->Frames(), frames + 1) << "a pulled camera delivers nothing";

  LONG value, flags;
  // The interface outlives the device: the call returns an error and the held pointer stays valid.
  EXPECT_EQ(amp->Get(VideoProcAmp_Brightness, &value, &flags), quor::media::kDeviceNotConnected);

  PlugIn("camera\nmicrophone\n");
  // The filter bound before the loss hears of the return; nothing is bound again or restarted.
  ASSERT_TRUE(g.NextEvent(&code, &p1, &p2, 30000));
  EXPECT_EQ(code, EC_DEVICE_LOST);
  EXPECT_EQ(p2, 1) << "available again";
  g.events->FreeEventParams(code, p1, p2);
  // The source's own error at the end of its stream may come only now on a
  // loaded machine: it belongs to the loss already reported.
  GstElement* bin = quor::media::FilterFromInterface(filter.Get())->Bin();
  GST_ELEMENT_ERROR(bin, STREAM, FAILED, ("Internal data stream error."), ("streaming stopped, reason error (-5)"));
  // Had the error been passed on, it would come out here as EC_ERRORABORT and be counted as well.
  EXPECT_FALSE(g.NextEvent(&code, &p1, &p2, 300)) << "nothing else, got " << code;
  EXPECT_EQ(g.errorAborts, 0) << "a lost device is no streaming error";
}

}  // namespace
