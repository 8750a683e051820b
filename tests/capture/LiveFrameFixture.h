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
#include <utility>
#include <vector>

#include "capture/AviProbe.h"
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

// A test program's environment: each watched device file written into the
// test's scratch folder and named to the program by its variable, then the
// media started as the program does.
struct WatchedFile {
  const char* variable;
  const char* name;  // in the scratch folder
  std::string text;  // at the start
};
class DevicesEnvironment : public ::testing::Environment {
 public:
  explicit DevicesEnvironment(std::vector<WatchedFile> files) : m_files(std::move(files)) {}
  void SetUp() override {
    for (const WatchedFile& f : m_files) {
      ReplaceFile(TmpPath(f.name), f.text);
      setenv(f.variable, TmpPath(f.name).c_str(), 1);
    }
    unsetenv("QUOR_VIRTUAL_CAMERA_SIZE");
    StartMediaAsTheProgramDoes();
  }

 private:
  std::vector<WatchedFile> m_files;
};

// The virtual camera alone plugged in.
class OneVirtualCameraEnvironment : public DevicesEnvironment {
 public:
  OneVirtualCameraEnvironment() : DevicesEnvironment({{"QUOR_VIRTUAL_DEVICES_FILE", "virtual-devices.txt", "camera\n"}}) {}
};

// A recording of the 640 x 480 camera with the microphone: MP42 video and PCM
// sound, and it plays to the end; what playing it gave, for further checks.
inline PlayResult ExpectRecordingWithSound(const std::string& path) {
  const AviInfo avi = ReadAvi(path);
  EXPECT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.streams.size(), 2u);
  if (avi.streams.size() == 2) {
    EXPECT_EQ(avi.streams[0].type, "vids");
    EXPECT_EQ(avi.streams[0].compression, "MP42");
    EXPECT_EQ(avi.streams[0].width, 640);
    EXPECT_EQ(avi.streams[1].type, "auds");
    EXPECT_EQ(avi.streams[1].formatTag, 1) << "PCM";
  }
  const PlayResult played = PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  return played;
}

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
  // Opens the window and, once the preview runs, starts recording into a
  // fresh file `name`: its path, or empty after a failure.
  std::string OpenAndRecord(const std::string& name) {
    Open();
    if (!FramesFlow()) {
      ADD_FAILURE() << "no preview: " << Pane();
      return {};
    }
    const std::string path = TmpFile(name);
    StartRecording(path);
    if (frame->m_nCaptureState != CMainFrame::CAPTURE_RECORDING) {
      ADD_FAILURE() << "not recording: " << Pane();
      return {};
    }
    return path;
  }
  // Rewrites a watched device file of the scratch folder and runs the event
  // loop until the system lists `cameras` (the file is read asynchronously).
  static void SetDevicesAndWait(const std::string& name, const std::string& text,
                                const std::vector<std::string>& cameras) {
    ReplaceFile(TmpPath(name), text);
    ASSERT_TRUE(PumpUntil([&] { return VideoDeviceNames() == cameras; })) << "the devices did not settle: " << text;
  }

  quor::test::MessageBoxRecorder boxes;
};

}  // namespace quor::capture_test
