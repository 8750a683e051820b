// A CMainFrame on the real media layer and real effect filters (offscreen
// windows, real pipelines), for the tests on the virtual devices and on the
// preloaded user-space V4L2 camera.
#pragma once

#include <gst/gst.h>

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/FrameFixture.h"
#include "filters/FilterClasses.h"
#include "platform/media/Media.h"
#include "platform/media/VirtualDevices.h"
#include "support/TestDirs.h"

namespace quor::capture_test {

using namespace std::chrono_literals;

inline std::string TmpPath(const std::string& name) { return std::string(std::getenv("QUOR_TEST_TMP")) + "/" + name; }

// Rewrites a watched file the way an editor does: write aside, rename over.
inline void ReplaceFile(const std::string& path, const std::string& text) {
  quor::test::WriteFile(path + ".new", text);
  std::filesystem::rename(path + ".new", path);
}

// Runs the event loop until `done` or the limit.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    quor::test::Pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

inline void PumpFor(std::chrono::milliseconds span) {
  PumpUntil([] { return false; }, span);
}

// The friendly names of the devices of a category the system lists now.
inline std::vector<std::string> DeviceNames(REFCLSID category) {
  std::vector<std::string> names;
  ICreateDevEnum* devEnum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, ICreateDevEnum::kIid,
                              reinterpret_cast<void**>(&devEnum))))
    return names;
  IEnumMoniker* monikers = nullptr;
  if (devEnum->CreateClassEnumerator(category, &monikers, 0) == S_OK) {
    IMoniker* m = nullptr;
    while (monikers->Next(1, &m, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag)))) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        if (SUCCEEDED(bag->Read("FriendlyName", &v, nullptr))) names.push_back(v.bstrVal ? v.bstrVal : "");
        VariantClear(&v);
        bag->Release();
      }
      m->Release();
    }
    monikers->Release();
  }
  devEnum->Release();
  return names;
}

inline std::vector<std::string> VideoDeviceNames() { return DeviceNames(CLSID_VideoInputDeviceCategory); }
inline std::vector<std::string> MicrophoneNames() { return DeviceNames(CLSID_AudioInputDeviceCategory); }

// What the program's start sets up before its window opens, with the
// virtual devices on (their control file named by the environment).
inline void StartMediaAsTheProgramDoes() {
  CoInitialize(nullptr);
  gst_init(nullptr, nullptr);
  quor::media::RegisterMediaClasses();
  quor::filters::RegisterQuorFilterClasses();
  quor::media::EnableVirtualDevices(true);
  RegisterUiResources();
}

// A test program's environment: the virtual camera alone plugged in (its
// control file in the test's scratch folder), the media started as the program does.
class OneVirtualCameraEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string control = std::string(std::getenv("QUOR_TEST_TMP")) + "/virtual-devices.txt";
    quor::test::WriteFile(control, "camera\n");
    setenv("QUOR_VIRTUAL_DEVICES_FILE", control.c_str(), 1);
    unsetenv("QUOR_VIRTUAL_CAMERA_SIZE");
    StartMediaAsTheProgramDoes();
  }
};

class LiveFrameFixture : public FrameFixture {
 protected:
  void TearDown() override {
    FrameFixture::TearDown();
    EXPECT_THAT(boxes.texts, ::testing::IsEmpty());
  }

  LONG Delivered() const {
    LONG n = 0;
    if (frame->m_pDroppedFrames) frame->m_pDroppedFrames->GetNumNotDropped(&n);
    return n;
  }
  // Waits until the camera has delivered `frames` more frames.
  bool FramesFlow(LONG frames = 5, std::chrono::milliseconds limit = 30000ms) {
    IAMDroppedFrames* counter = nullptr;
    if (!frame->m_pBuilder || !frame->m_pVideoCapture) return false;
    frame->m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, frame->m_pVideoCapture,
                                     IAMDroppedFrames::kIid, reinterpret_cast<void**>(&counter));
    if (!counter) return false;
    LONG start = 0;
    counter->GetNumNotDropped(&start);
    const bool flowing = PumpUntil(
        [&] {
          LONG n = 0;
          counter->GetNumNotDropped(&n);
          return n >= start + frames;
        },
        limit);
    counter->Release();
    return flowing;
  }
  std::string TmpFile(const std::string& name) { return (quor::test::FreshDir("files") / name).string(); }

  quor::test::MessageBoxRecorder boxes;
};

}  // namespace quor::capture_test
