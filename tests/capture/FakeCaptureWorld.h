// The capture engine's surroundings for unit tests: GoogleMock fakes of the
// device enumerator, monikers, capture filters and their pin interfaces, plus
// the graph fakes of tests/mocks, all registered with the class registry
// under the real class ids, so CMainFrame builds its graphs out of them. A
// world records message boxes into the same CallLog as the calls, so a test
// sees where in the order a message was shown.
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mocks/CallLog.h"
#include "mocks/DeviceMocks.h"
#include "mocks/FakeFilters.h"
#include "mocks/MockGraph.h"
#include "platform/media/Media.h"
#include "platform/ui/AfxMessage.h"

namespace quor::fakes {

// The device-side mocks are those of tests/mocks/DeviceMocks.h (self-deleting
// COM objects); the world keeps one reference to each and gives them the
// behaviour of a camera and a microphone.
template <class T>
using Nice = ::testing::NiceMock<T>;

// --- capture filters -------------------------------------------------------

// What a camera filter offers; the world makes a new filter from it at each bind.
struct CameraTraits {
  bool previewPin = false;  // real cameras here have a capture pin only
  bool streamConfig = true;
  bool droppedFrames = true;
  bool procAmp = true;
  bool propertyPages = true;
  ULONG pageCount = 1;
  LONG width = 640;
  LONG height = 480;
  GUID majorType = MEDIATYPE_Video;
  GUID formatType = FORMAT_VideoInfo;
};

class FakeCamera : public FakeFilter<> {
 public:
  FakeCamera(const CameraTraits& traits, CallLog& log);
  const CameraTraits traits;
  ComPtr<Nice<mocks::MockStreamConfig>> config;
  ComPtr<Nice<mocks::MockDroppedFrames>> dropped;
  ComPtr<Nice<mocks::MockVideoProcAmp>> procAmp;
  ComPtr<Nice<mocks::MockSpecifyPropertyPages>> pages;
  LONG delivered = 0;  // what GetNumNotDropped reports
};

class FakeMicrophone : public FakeFilter<> {
 public:
  explicit FakeMicrophone(bool streamConfig);
  const bool hasConfig;
  ComPtr<Nice<mocks::MockStreamConfig>> config;
};

// --- devices ----------------------------------------------------------------

struct FakeDevice {
  std::string id;                   // what IsEqual compares
  std::optional<std::string> name;  // nullopt: the friendly name cannot be read
  bool bindFails = false;           // BindToObject gives no filter
};

// A moniker the enumerations handed out, with the device it names.
struct MonikerRecord {
  ComPtr<Nice<mocks::MockMoniker>> moniker;
  FakeDevice device;
  bool video;
};

// --- the world ----------------------------------------------------------------

class FakeCaptureWorld {
 public:
  FakeCaptureWorld();
  ~FakeCaptureWorld();
  FakeCaptureWorld(const FakeCaptureWorld&) = delete;
  FakeCaptureWorld& operator=(const FakeCaptureWorld&) = delete;

  CallLog log;
  std::vector<std::string> messages;  // message boxes, in order

  std::vector<FakeDevice> videoDevices{{"cam0", "Virtual Camera"}};
  std::vector<FakeDevice> audioDevices{{"mic0", "Virtual Microphone"}};
  CameraTraits camera;
  bool micStreamConfig = true;

  // CoCreateInstance results per class (S_OK makes the fake).
  HRESULT devEnumResult = S_OK;
  HRESULT builderResult = S_OK;
  HRESULT graphResult = S_OK;
  HRESULT overlayResult = S_OK;
  HRESULT reversalResult = S_OK;
  HRESULT grabberResult = S_OK;

  // Run on every new object before it is handed out: a test's failure switches.
  std::function<void(MockFilterGraph&)> onGraph;
  std::function<void(MockCaptureGraphBuilder&)> onBuilder;
  std::function<void(MockQuorOverlay&)> onOverlay;
  std::function<void(MockQuorReversal&)> onReversal;
  std::function<void(MockSampleGrabber&)> onGrabber;
  std::function<void(FakeCamera&)> onCamera;

  // The newest of each kind (null before the first).
  MockFilterGraph* graph() const { return m_graphs.empty() ? nullptr : m_graphs.back().get(); }
  MockCaptureGraphBuilder* builder() const { return m_builders.empty() ? nullptr : m_builders.back().get(); }
  MockQuorOverlay* overlay() const { return m_overlays.empty() ? nullptr : m_overlays.back().get(); }
  MockQuorReversal* reversal() const { return m_reversals.empty() ? nullptr : m_reversals.back().get(); }
  MockSampleGrabber* grabber() const { return m_grabbers.empty() ? nullptr : m_grabbers.back().get(); }
  FakeCamera* cameraFilter() const { return m_cameras.empty() ? nullptr : m_cameras.back().get(); }
  FakeMicrophone* micFilter() const { return m_mics.empty() ? nullptr : m_mics.back().get(); }
  int graphsMade() const { return static_cast<int>(m_graphs.size()); }
  int camerasBound() const { return static_cast<int>(m_cameras.size()); }

  // Every moniker the enumerations handed out, oldest first.
  const std::vector<MonikerRecord>& monikers() const { return m_monikers; }
  // A fresh moniker of a device, as the next enumeration would give it.
  IMoniker* NewMoniker(const FakeDevice& device, bool video);
  // The record of a moniker the world made; null for others.
  const MonikerRecord* RecordOf(IMoniker* moniker) const;

  // References that objects of the world still hold from others than the
  // world itself (0 everywhere once the engine has released all it took).
  std::vector<std::string> Leaks() const;

  // --- for the fakes ---
  HRESULT MakeGraph(REFIID riid, void** ppv);
  HRESULT MakeBuilder(REFIID riid, void** ppv);
  HRESULT MakeOverlay(REFIID riid, void** ppv);
  HRESULT MakeReversal(REFIID riid, void** ppv);
  HRESULT MakeGrabber(REFIID riid, void** ppv);
  HRESULT MakeDevEnum(REFIID riid, void** ppv);
  HRESULT BindDevice(const FakeDevice& device, bool video, REFIID riid, void** ppv);
  IEnumMoniker* NewEnumerator(bool video);

 private:
  MessageBoxHandler m_previousBox;
  std::vector<MonikerRecord> m_monikers;
  std::vector<ComPtr<Nice<mocks::MockEnumMoniker>>> m_enums;
  std::vector<std::unique_ptr<mocks::MonikerSequence>> m_sequences;
  std::vector<ComPtr<Nice<mocks::MockCreateDevEnum>>> m_devEnums;
  std::vector<std::unique_ptr<FakeCamera>> m_cameras;
  std::vector<std::unique_ptr<FakeMicrophone>> m_mics;
  std::vector<std::unique_ptr<MockQuorOverlay>> m_overlays;
  std::vector<std::unique_ptr<MockQuorReversal>> m_reversals;
  std::vector<std::unique_ptr<MockSampleGrabber>> m_grabbers;
  // Destroyed before the filters above, builders after graphs.
  std::vector<std::unique_ptr<MockCaptureGraphBuilder>> m_builders;
  std::vector<std::unique_ptr<MockFilterGraph>> m_graphs;
};

}  // namespace quor::fakes
