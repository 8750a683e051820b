// Graph control on fakes: starting and stopping, the recording graph, its
// failures, the command states per capture state, and graph events.
#include <ctime>
#include <regex>

#include "capture/CaptureTestSupport.h"
#include "support/TestDirs.h"

using ::testing::_;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::Return;

namespace quor::fakes {
namespace {

namespace fs = std::filesystem;

// Answers the save dialog with `path` (or cancels it when empty).
class SaveDialog {
 public:
  // The hook holds this pointer, so the object must stay where it was built. It has to exist
  // before the command that opens the dialog, and it stays in charge until its scope ends.
  explicit SaveDialog(std::string path) {
    m_recorder.onRequest = [this, path](ModalRequest& r) -> INT_PTR {
      // Stored before the answer is written into r, so the stored path is the one the program
      // proposed and not the one chosen here.
      requests.push_back(r);
      if (path.empty()) return IDCANCEL;
      r.path = path;
      return IDOK;
    };
  }
  std::vector<ModalRequest> requests;

 private:
  // Declared after requests, so it is destroyed first and its hook can't outlive the vector it
  // fills.
  quor::test::ModalRecorder m_recorder;
};

// The folder doesn't exist, so the name counts as a new file and the recording start goes through
// the preallocation step. An existing file skips it.
const char* kNewFile = "/nonexistent-dir-for-test/clip.avi";

class RecordingTest : public CaptureFrameTest {};

// The save dialog starts in the videos folder, then where the last recording
// went; a folder that has gone since falls back to the videos folder, and
// without a videos folder to the home folder.
TEST_F(RecordingTest, SaveDialog_StartsInVideosThenInTheLastRecordingsFolder) {
  quor::test::ScopedEnv env;
  const fs::path root = quor::test::FreshDir("savedir");
  quor::test::IsolateHome(env, root);
  env.Set("XDG_VIDEOS_DIR", std::nullopt);
  fs::create_directories(root / "home/Videos");
  fs::create_directories(root / "clips");
  Open();
  {
    SaveDialog save((root / "clips/one.avi").string());
    Command(ID_START_CAPTURE);
    ASSERT_EQ(save.requests.size(), 1u);
    EXPECT_EQ(save.requests[0].directory, (root / "home/Videos").string());
  }
  Command(ID_STOP_CAPTURE);
  {
    SaveDialog save("");
    Command(ID_START_CAPTURE);
    ASSERT_EQ(save.requests.size(), 1u);
    EXPECT_EQ(save.requests[0].directory, (root / "clips").string());
    // The suggested name is in that folder too.
    EXPECT_EQ(fs::path(save.requests[0].path).parent_path(), root / "clips");
  }
  fs::remove_all(root / "clips");
  {
    SaveDialog save("");
    Command(ID_START_CAPTURE);
    ASSERT_EQ(save.requests.size(), 1u);
    EXPECT_EQ(save.requests[0].directory, (root / "home/Videos").string());
  }
  // No videos folder on this desktop: the home folder, not the folder of the
  // last dialog of any kind (Qt's fallback for an empty start folder).
  fs::remove_all(root / "home/Videos");
  {
    SaveDialog save("");
    Command(ID_START_CAPTURE);
    ASSERT_EQ(save.requests.size(), 1u);
    EXPECT_EQ(save.requests[0].directory, (root / "home").string());
  }
}

// The dialog suggests a name of the local time, the photos' pattern without
// the milliseconds, that names no file yet: with recordings of this second
// and the next ones already there, Return alone still replaces nothing.
TEST_F(RecordingTest, SaveDialog_SuggestsTheLocalTimeNamingNoExistingFile) {
  const fs::path clips = quor::test::FreshDir("suggest");
  Open();
  {
    SaveDialog save((clips / "first.avi").string());
    Command(ID_START_CAPTURE);
  }
  Command(ID_STOP_CAPTURE);
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "this second's names taken" : "free folder");
    const std::time_t before = capture_test::WallSeconds();
    if (taken) {
      for (int k = 0; k < 10; ++k) {
        const std::string stamp = capture_test::LocalStamp(before + k);
        quor::test::WriteFile((clips / (stamp + ".avi")).string(), "old");
        quor::test::WriteFile((clips / (stamp + "_2.avi")).string(), "old");
      }
    }
    SaveDialog save("");
    Command(ID_START_CAPTURE);
    const std::time_t after = capture_test::WallSeconds();
    ASSERT_EQ(save.requests.size(), 1u);
    const fs::path suggested = save.requests[0].path;
    EXPECT_EQ(suggested.parent_path(), clips);
    EXPECT_FALSE(fs::exists(suggested)) << suggested;
    std::smatch m;
    const std::string name = suggested.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"((\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d)(_\d+)?\.avi)"))) << name;
    EXPECT_GE(m[1].str(), capture_test::LocalStamp(before));
    EXPECT_LE(m[1].str(), capture_test::LocalStamp(after));
    if (taken && after < before + 10) {
      EXPECT_EQ(m[2].str(), "_3");
    } else {
      EXPECT_EQ(m[2].str(), "");
    }
  }
}

TEST_F(RecordingTest, StartCapture_FileChosen_GraphOrderAndRecordingState) {
  Open();
  world.log.Clear();
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);

  ASSERT_EQ(save.requests.size(), 1u);
  EXPECT_EQ(save.requests[0].kind, ModalKind::FileDialog);
  EXPECT_TRUE(save.requests[0].save);
  EXPECT_EQ(save.requests[0].filter, "AVI File(*.avi)|*.avi||");
  // The suggested name (SaveDialog_SuggestsTheLocalTimeNamingNoExistingFile).
  EXPECT_TRUE(std::regex_match(save.requests[0].path, std::regex(R"(/.*/\d{4}(_\d\d){5}\.avi)")))
      << save.requests[0].path;

  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_EQ(frame->m_bCaptureBuilt, TRUE);
  EXPECT_EQ(frame->m_bPreviewBuilt, FALSE);
  std::vector<std::string> seen;
  for (const auto& e : world.log.Entries())
    if (e.rfind("Graph.Stop", 0) == 0 || e.rfind("Graph.Run", 0) == 0 || e.rfind("Graph.Pause", 0) == 0 ||
        e.rfind("Graph.RemoveFilter", 0) == 0 || e.rfind("Builder.", 0) == 0)
      seen.push_back(e);
  // Downstream of the camera goes, deepest first; the effect chain comes
  // back, and the overlay's output is split into the preview and the file.
  EXPECT_THAT(seen, ElementsAre("Graph.Stop", "Graph.RemoveFilter renderer", "Graph.RemoveFilter grabber",
                                "Graph.RemoveFilter overlay", "Graph.RemoveFilter reversal", "Graph.RemoveFilter tee",
                                "Builder.AllocCapFile " + std::string(kNewFile) + " 1048576",
                                "Builder.SetOutputFileName " + std::string(kNewFile),
                                "Builder.RenderStream Capture Video camera - reversal",
                                "Builder.RenderStream Preview Video overlay grabber -",
                                // the fake graph takes no real codec: the overlay's stream goes in as it is
                                "Builder.RenderStream Capture Video overlay - mux",
                                "Builder.RenderStream Capture Audio microphone - mux",
                                "Builder.ControlStream Capture - - start=never stop=null", "Graph.Run",
                                "Builder.ControlStream Capture - - start=null stop=never"));
  // The chain takes the camera's capture stream: no tee, no leaky queue before the file.
  EXPECT_THAT(world.graph()->FilterLabels(),
              ElementsAre("camera", "microphone", "mux", "writer", "reversal", "overlay", "grabber", "tee", "renderer"));
  EXPECT_THAT(world.log.Matching("Reversal."), Contains("Reversal.SetImageSize 640x480"));
}

TEST_F(RecordingTest, StartCapture_DialogCancelled_PreviewKeepsRunning) {
  Open();
  world.log.Clear();
  SaveDialog save("");
  Command(ID_START_CAPTURE);
  EXPECT_EQ(save.requests.size(), 1u);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  // Not even a stop is logged: the file is asked for before the graph is touched, so cancelling
  // has nothing to undo.
  EXPECT_THAT(world.log.Entries(), IsEmpty());
}

// An existing file is named: the dialog asks before replacing it (the name
// with the default extension added), No shows the dialog again, Yes records
// into the file without preallocation.
TEST_F(RecordingTest, StartCapture_ExistingFile_AskedBeforeReplacing) {
  const fs::path dir = quor::test::FreshDir("files");
  const std::string path = (dir / "existing.avi").string();
  quor::test::WriteFile(path, "old");
  struct Case {
    const char* typed;
    std::vector<INT_PTR> answers;  // to the dialog and the question, in turn; then Cancel
    int state;
  };
  const Case cases[] = {
      {"existing", {IDOK, IDNO}, CMainFrame::CAPTURE_PREVIEWING},
      {"existing.avi", {IDOK, IDNO, IDOK, IDNO}, CMainFrame::CAPTURE_PREVIEWING},
      {"existing", {IDOK, IDYES}, CMainFrame::CAPTURE_RECORDING},
  };
  Open();
  // Answered No, the preview keeps running for the next case; Yes comes last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    world.log.Clear();
    quor::test::ModalRecorder modal;
    std::size_t turn = 0;
    modal.onRequest = [&](ModalRequest& r) -> INT_PTR {
      if (turn >= c.answers.size()) return IDCANCEL;
      if (r.kind == ModalKind::FileDialog) r.path = (dir / c.typed).string();
      return c.answers[turn++];
    };
    Command(ID_START_CAPTURE);
    ASSERT_EQ(modal.requests.size(), c.answers.size() + (c.state == CMainFrame::CAPTURE_RECORDING ? 0 : 1));
    for (std::size_t i = 0; i < modal.requests.size(); ++i) {
      const ModalRequest& r = modal.requests[i];
      if (i % 2 == 0) {
        EXPECT_EQ(r.kind, ModalKind::FileDialog) << i;
        // Shown again with the name it was given.
        if (i > 0) {
          EXPECT_EQ(r.path, path) << i;
        }
      } else {
        EXPECT_EQ(r.kind, ModalKind::MessageBox) << i;
        EXPECT_EQ(r.type & 0x0F, MB_YESNO) << i;
        EXPECT_EQ(r.text, "existing.avi already exists.\nDo you want to replace it?") << i;
      }
    }
    EXPECT_EQ(frame->m_nCaptureState, c.state);
    if (c.state == CMainFrame::CAPTURE_RECORDING) {
      EXPECT_THAT(world.log.Matching("Builder.AllocCapFile"), IsEmpty());
      EXPECT_THAT(world.log.Matching("Builder.SetOutputFileName"), ElementsAre("Builder.SetOutputFileName " + path));
    } else {
      EXPECT_THAT(world.log.Matching("Builder."), IsEmpty());
    }
  }
}

TEST_F(RecordingTest, StopCapture_RebuildsPreviewWithStoredEffects) {
  AppSettings.ReversalH = 1;
  AppSettings.ZoomOut = 1;
  Open();
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  world.log.Clear();
  Command(ID_STOP_CAPTURE);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_EQ(frame->m_bPreviewBuilt, TRUE);
  EXPECT_EQ(frame->m_bCaptureBuilt, FALSE);
  // The recording graph goes (mux and writer too), the chain comes back with its settings.
  EXPECT_EQ(world.log.Entries().front(), "Graph.Stop");
  EXPECT_TRUE(world.log.Contains("Graph.RemoveFilter mux"));
  EXPECT_TRUE(world.log.Contains("Graph.RemoveFilter writer"));
  EXPECT_THAT(world.log.Matching("Reversal."),
              ElementsAre("Reversal.SetImageSize 640x480", "Reversal.SetVerticalFlip 0", "Reversal.SetHorizontalFlip 1",
                          "Reversal.SetMosaicWidth 0", "Reversal.SetZoomFactor 2"));
  EXPECT_EQ(world.log.Entries().back(), "Graph.Run");
  EXPECT_THAT(world.graph()->FilterLabels(),
              ElementsAre("camera", "microphone", "reversal", "tee", "overlay", "grabber", "renderer"));
  EXPECT_EQ(Pane(), std::string("The recording was saved as ") + kNewFile);
}

const std::vector<std::string> kPreviewChain = {"camera", "microphone", "reversal", "tee", "overlay", "grabber", "renderer"};

// Every failure of the recording start with the state it leaves: its
// message, then the preview back in a graph built afresh, and the pane says
// that nothing records.
struct RecordCase {
  const char* name;
  std::function<void(FakeCaptureWorld&)> setup;
  std::vector<std::string> messages;
  int state = CMainFrame::CAPTURE_PREVIEWING;
  std::vector<std::string> filters = kPreviewChain;  // in the graph afterwards
  bool rebuilt = true;                               // the preview is back in a new graph
};

// The graph fails `call` (Run, Pause or Stop) from the n-th time on.
void FailGraphCall(FakeCaptureWorld& w, const std::string& call, int fromCall) {
  // The hook may run long after this function has returned, so it captures its arguments by value.
  w.onGraph = [call, fromCall](MockFilterGraph& g) {
    // The lambda is copied into the mock's action, so the counter is shared and not a plain
    // captured value. It is created inside the hook, so a new graph begins counting at zero.
    auto count = std::make_shared<int>(0);
    auto fail = [&g, call, fromCall, count](HRESULT ok, FILTER_STATE) {
      // With fromCall 2 the first call gives 1 < 2 and succeeds, and the second gives 2 < 2 and
      // fails, as do those after it. With fromCall 1 even the first call fails.
      if (++*count < fromCall) {
        // This action replaces the mock's default one, so it has to write the log entry itself.
        g.Log().Add("Graph." + call);
        return ok;
      }
      g.Log().Add("Graph." + call + " failed");
      return E_FAIL;
    };
    if (call == "Run") ON_CALL(g, Run()).WillByDefault(Invoke([fail] { return fail(S_OK, State_Running); }));
    if (call == "Pause") ON_CALL(g, Pause()).WillByDefault(Invoke([fail] { return fail(S_OK, State_Paused); }));
    if (call == "Stop") ON_CALL(g, Stop()).WillByDefault(Invoke([fail] { return fail(S_OK, State_Stopped); }));
  };
}

// Makes chosen builder calls fail. A null renderStream and S_OK for the others leave the fake's
// behaviour alone, so a case names just the step it is about. Must be called before Open().
void FailBuilderCall(FakeCaptureWorld& w, std::function<HRESULT(const GUID*, const GUID*, IBaseFilter*)> renderStream,
                     HRESULT allocCapFile = S_OK, HRESULT outputFile = S_OK, HRESULT controlStream = S_OK) {
  w.onBuilder = [=](MockCaptureGraphBuilder& b) {
    if (renderStream)
      ON_CALL(b, RenderStream(_, _, _, _, _))
          .WillByDefault(Invoke([&b, renderStream](const GUID* c, const GUID* t, IUnknown* s, IBaseFilter* i,
                                                   IBaseFilter* k) {
            const HRESULT hr = renderStream(c, t, k);
            // S_OK from the callback means "not this call": the fake then does its normal
            // rendering. Other results go back to the caller and nothing is added to the graph.
            return hr == S_OK ? b.DoRenderStream(c, t, s, i, k) : hr;
          }));
    // Compared with S_OK and not tested with FAILED, so that a success code such as S_FALSE can be
    // injected as well. The case PreallocationNotice needs that.
    if (allocCapFile != S_OK) ON_CALL(b, AllocCapFile(_, _)).WillByDefault(Return(allocCapFile));
    if (outputFile != S_OK) ON_CALL(b, SetOutputFileName(_, _, _, _)).WillByDefault(Return(outputFile));
    if (controlStream != S_OK)
      ON_CALL(b, ControlStream(_, _, _, _, _, _, _)).WillByDefault(Invoke([&b, controlStream](auto...) {
        b.Log().Add("Builder.ControlStream failed");
        return controlStream;
      }));
  };
}

// The category is passed by pointer and may be null, so the pointer is tested before the GUIDs are
// compared.
bool IsCapture(const GUID* c) { return c && *c == PIN_CATEGORY_CAPTURE; }
bool IsPreview(const GUID* c) { return c && *c == PIN_CATEGORY_PREVIEW; }

class RecordCases : public RecordingTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordCases, StartCapture_FailurePoint_MessagesAndState) {
  const RecordCase& c = GetParam();
  c.setup(world);
  Open();
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  EXPECT_THAT(world.messages, ElementsAreArray(c.messages));
  EXPECT_EQ(frame->m_nCaptureState, c.state);
  EXPECT_EQ(frame->m_bCaptureBuilt, FALSE);
  EXPECT_EQ(frame->m_bPreviewBuilt, c.state == CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_THAT(world.graph()->FilterLabels(), ElementsAreArray(c.filters));
  if (c.rebuilt) {
    EXPECT_EQ(world.graphsMade(), 2) << "the preview comes back in a new graph, without the recording's filters";
    EXPECT_EQ(Pane(), "The recording could not be started; the preview runs again");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RecordCases,
    ::testing::Values(
        // Any result but S_OK, success codes included.
        RecordCase{"NoPreallocation", [](FakeCaptureWorld& w) { FailBuilderCall(w, nullptr, HRESULT_DISK_FULL); },
                   {"Preassign File Space Failed！"}},
        RecordCase{"PreallocationNotice", [](FakeCaptureWorld& w) { FailBuilderCall(w, nullptr, S_FALSE); },
                   {"Preassign File Space Failed！"}},
        RecordCase{"NoOutputFile", [](FakeCaptureWorld& w) { FailBuilderCall(w, nullptr, S_OK, E_INVALIDARG); },
                   {"Cannot Set Output File"}},
        RecordCase{"PreviewNotRendered",
                   [](FakeCaptureWorld& w) {
                     // the recording graph's preview of the overlay goes to the default renderer (no sink)
                     FailBuilderCall(w, [](const GUID* c, const GUID*, IBaseFilter* sink) {
                       return IsPreview(c) && !sink ? E_FAIL : S_OK;
                     });
                   },
                   {"Build Preview Graph Failed！"}},
        RecordCase{"VideoNotRendered",
                   [](FakeCaptureWorld& w) {
                     // the video into the file (the chain's capture stream ends at the reversal)
                     FailBuilderCall(w, [](const GUID* c, const GUID* type, IBaseFilter* sink) {
                       auto* fake = dynamic_cast<FakeFilterBase*>(sink);
                       return IsCapture(c) && *type == MEDIATYPE_Video && fake && fake->Label() == "mux"
                                  ? VFW_E_CANNOT_CONNECT
                                  : S_OK;
                     });
                   },
                   {"Cannot render video capture stream"}},
        RecordCase{"AudioNotRendered",
                   [](FakeCaptureWorld& w) {
                     FailBuilderCall(w, [](const GUID* c, const GUID* type, IBaseFilter*) {
                       return IsCapture(c) && *type == MEDIATYPE_Audio ? VFW_E_CANNOT_CONNECT : S_OK;
                     });
                   },
                   {"Cannot render audio capture stream"}},
        // The graph was stopped for the recording graph; the first Stop
        // succeeds, and the new graph's first Run.
        RecordCase{"GraphDoesNotStart", [](FakeCaptureWorld& w) { FailGraphCall(w, "Run", 2); },
                   {"Cannot start graph"}},
        // Without stream control the graph pauses first, then runs.
        RecordCase{"NoStreamControlAndNoPause",
                   [](FakeCaptureWorld& w) {
                     FailBuilderCall(w, nullptr, S_OK, S_OK, E_NOINTERFACE);
                     FailGraphCall(w, "Pause", 1);
                   },
                   {"Cannot start graph"}},
        RecordCase{"NoStreamControlAndNoRun",
                   [](FakeCaptureWorld& w) {
                     FailBuilderCall(w, nullptr, S_OK, S_OK, E_NOINTERFACE);
                     FailGraphCall(w, "Run", 2);
                   },
                   {"Can't Run Capture！"}},
        // A failed stop leaves the preview running and builds nothing.
        RecordCase{"PreviewDoesNotStop", [](FakeCaptureWorld& w) { FailGraphCall(w, "Stop", 1); },
                   {"Can't Stop Graph！", "Can't Stop Graph！"}, CMainFrame::CAPTURE_PREVIEWING, kPreviewChain,
                   false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RecordingTest, StartCapture_MediaControlGoneAfterStop_CannotGetMediaControl) {
  world.onGraph = [](MockFilterGraph& g) {
    ON_CALL(g, Stop()).WillByDefault(Invoke([&g] {
      g.Log().Add("Graph.Stop");
      g.Refuse(IMediaControl::kIid);
      return S_OK;
    }));
  };
  Open();
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  EXPECT_THAT(world.messages, ElementsAre("Cannot get IMediaControl"));
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_EQ(world.graphsMade(), 2);
}

TEST_F(RecordingTest, StartCapture_Mp42CodecInstalled_VideoThroughCompressor) {
  world.onGraph = [](MockFilterGraph& g) { g.acceptForeignFilters = true; };
  Open();
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  if (!frame->m_pCompressor) GTEST_SKIP() << "no mp42 encoder on this machine";
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_THAT(world.log.Matching("Builder.RenderStream Capture"),
              ElementsAre("Builder.RenderStream Capture Video camera - reversal",
                          "Builder.RenderStream Capture Video overlay foreign mux",
                          "Builder.RenderStream Capture Audio microphone - mux"));
  Command(ID_STOP_CAPTURE);
  EXPECT_EQ(frame->m_pCompressor, nullptr);
}

TEST_F(RecordingTest, StartCapture_NoAudioDevice_VideoOnly) {
  world.audioDevices.clear();
  Open();
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_THAT(world.log.Matching("Builder.RenderStream Capture Audio"), IsEmpty());
}

// Started without a microphone, one plugged in later: however it becomes the
// current one (chosen, taken as the default at the next start-up choice, or
// taken at Start Capture when none was chosen), the recording has its sound.
struct LateMicrophoneCase {
  const char* name;
  void (*choose)(CMainFrame& frame, FakeCaptureWorld& world);
};

void PrintTo(const LateMicrophoneCase& c, std::ostream* os) { *os << c.name; }

class LateMicrophone : public RecordingTest, public ::testing::WithParamInterface<LateMicrophoneCase> {};

void Arrive(CMainFrame& frame, UINT event = DBT_DEVICEARRIVAL) {
  DEV_BROADCAST_DEVICEINTERFACE_W data{};
  data.dbcc_size = sizeof(data);
  data.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  data.dbcc_classguid = KSCATEGORY_CAPTURE;
  frame.SendMessage(WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&data));
}

TEST_P(LateMicrophone, StartedWithoutMicrophone_PluggedInLater_NextRecordingHasSoundMenuTicksIt) {
  world.audioDevices.clear();
  world.videoDevices = {{"cam0", "Camera 0"}, {"cam1", "Camera 1"}};
  Open();
  ASSERT_EQ(frame->m_bCaptureAudio, FALSE);
  world.audioDevices = {{"mic0", "Mic"}};
  Arrive(*frame);
  GetParam().choose(*frame, world);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_NE(frame->m_pAudioCapture, nullptr);
  EXPECT_THAT(world.log.Matching("Builder.RenderStream Capture Audio"),
              ElementsAre("Builder.RenderStream Capture Audio microphone - mux"));
  EXPECT_NE(frame->GetMenu()->GetSubMenu(1)->GetMenuState(ID_AUDIO_DEVICE_BASE, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_THAT(world.messages, IsEmpty());
  Command(ID_STOP_CAPTURE);
}

INSTANTIATE_TEST_SUITE_P(
    StartedWithout, LateMicrophone,
    ::testing::Values(
        LateMicrophoneCase{"ChosenFromTheMenu",
                           [](CMainFrame& f, FakeCaptureWorld&) { f.SendMessage(WM_COMMAND, ID_AUDIO_DEVICE_BASE, 0); }},
        LateMicrophoneCase{"AnotherCameraChosenThenMicrophone",
                           [](CMainFrame& f, FakeCaptureWorld&) {
                             f.SendMessage(WM_COMMAND, ID_VIDEO_DEVICE_BASE + 1, 0);
                             f.SendMessage(WM_COMMAND, ID_AUDIO_DEVICE_BASE, 0);
                           }},
        // The camera's loss stops the graph; its return makes the start-up
        // choice, which takes the first microphone.
        LateMicrophoneCase{"DefaultAtTheCamerasReturn",
                           [](CMainFrame& f, FakeCaptureWorld&) {
                             f.StopGraph();
                             Arrive(f);
                           }},
        LateMicrophoneCase{"NotChosen", [](CMainFrame&, FakeCaptureWorld&) {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A microphone is there but cannot be recorded: the recording goes on
// without sound, and the pane says so.
TEST_F(RecordingTest, StartCapture_MicrophoneCannotBeBound_RecordsWithoutSoundPaneSaysSo) {
  world.audioDevices.clear();
  Open();
  world.audioDevices = {{"mic0", "Mic"}};
  world.audioDevices[0].bindFails = true;
  Arrive(*frame);
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_THAT(world.log.Matching("Builder.RenderStream Capture Audio"), IsEmpty());
  EXPECT_EQ(Pane(), "The microphone cannot be recorded: the recording goes on without sound");
  EXPECT_THAT(world.messages, ElementsAre("Create Audio Capture Filter Failed！"));
  Command(ID_STOP_CAPTURE);
}

// With no camera there is no preview to stop. The three calls are made directly, past the disabled
// menu commands, and must return FALSE without troubling the user.
TEST_F(RecordingTest, StopGraph_AlreadyStopped_FalseWithoutMessage) {
  world.videoDevices.clear();
  Open();
  EXPECT_EQ(frame->StopGraph(), FALSE);
  EXPECT_EQ(frame->StartPreview(), FALSE);
  EXPECT_EQ(frame->StartCapture(), FALSE);
  EXPECT_THAT(world.messages, IsEmpty());
}

TEST_F(RecordingTest, StartPreview_WhileRecording_FalseNoChain) {
  Open();
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  // Called directly because no menu command leads here during a recording. It must refuse and
  // leave the recording as it is.
  EXPECT_EQ(frame->StartPreview(), FALSE);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
}

// Which commands are enabled in each state (the update handlers, seen as
// the user sees the drop-downs). Positions: 1 Device, 2 Capture, 3 Option.
struct CommandCase {
  int popup;
  UINT id;
  // Whether the command is expected to be enabled in that state.
  bool stopped, previewing, recording;
};

TEST_F(RecordingTest, CommandStates_PerCaptureState_MatchTheTable) {
  const CommandCase table[] = {
      {1, 32771, true, true, false},          {1, 32781, true, true, false},
      {2, ID_TAKE_PHOTO, false, true, false}, {2, ID_START_CAPTURE, false, true, false},
      {2, ID_STOP_CAPTURE, false, false, true}, {3, ID_SETTINGS, false, true, true},
      {3, ID_EFFECTS, false, true, true},     {3, ID_FILTER_PAGES_BASE, false, true, false},
  };
  Open();
  auto expectAll = [&](const char* state, bool CommandCase::*column) {
    for (const CommandCase& c : table) EXPECT_EQ(Enabled(c.popup, c.id), c.*column) << state << " command " << c.id;
  };
  expectAll("previewing", &CommandCase::previewing);
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  expectAll("recording", &CommandCase::recording);
  frame->StopGraph();
  expectAll("stopped", &CommandCase::stopped);
}

// ---------------------------------------------------------------------------
// Graph events

LRESULT SendGraphEvent(CMainFrame* frame) { return frame->SendMessage(WM_GRAPH_EVENT, 0, 0); }

TEST_F(RecordingTest, DeviceLost_CameraWhilePreviewing_StopsWithNoticeAndDisablesCommands) {
  Open();
  // The cast to IUnknown comes first because the event carries an IUnknown pointer. Reinterpreting
  // the pointer to the derived class directly could give a different address.
  world.graph()->QueueEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IUnknown*>(world.cameraFilter())), 0);
  world.graph()->QueueEvent(EC_COMPLETE, 0, 0);
  world.log.Clear();
  EXPECT_EQ(SendGraphEvent(frame), 1);
  // The event's parameters go before the graph stops; the next event waits.
  EXPECT_THAT(world.log.Entries(), ElementsAre("Graph.GetEvent 31", "Graph.FreeEventParams 31", "Graph.Stop"));
  // The handler leaves its loop once the graph has stopped, so EC_COMPLETE is still in the queue.
  // The 31 in the log above is EC_DEVICE_LOST.
  EXPECT_EQ(world.graph()->PendingEvents(), 1u);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_STOPPED);
  EXPECT_EQ(Pane(), "Stopping Capture (Device Lost). Select New Capture Device");
  // Nothing is torn down.
  EXPECT_EQ(frame->m_bPreviewBuilt, TRUE);
  // The seven filters of the preview chain are still there. Losing the camera changes the state
  // and the commands, not the graph.
  EXPECT_EQ(world.graph()->FilterLabels().size(), 7u);
  for (UINT id : {ID_TAKE_PHOTO, ID_START_CAPTURE}) EXPECT_FALSE(Enabled(2, id));
  for (UINT id : {ID_SETTINGS, ID_EFFECTS, ID_FILTER_PAGES_BASE}) EXPECT_FALSE(Enabled(3, id));
  EXPECT_THAT(world.messages, IsEmpty());
}

// Events that leave the preview running, and are all freed.
struct IgnoredEvent {
  const char* name;
  LONG code;
  bool microphone;  // param1 the microphone, else the camera
  // For EC_DEVICE_LOST, 0 means the device was removed and 1 that it is available again. The other
  // events here leave it at 0.
  LONG_PTR param2;
};

class IgnoredEvents : public RecordingTest, public ::testing::WithParamInterface<IgnoredEvent> {};

TEST_P(IgnoredEvents, GraphEvent_NotTheCameraRemoved_PreviewContinues) {
  const IgnoredEvent& c = GetParam();
  Open();
  // COM objects are compared by their IUnknown, so the event must carry that pointer for the
  // camera to be told from the microphone.
  IUnknown* source = c.microphone ? static_cast<IUnknown*>(world.micFilter()->Identity())
                                  : static_cast<IUnknown*>(world.cameraFilter()->Identity());
  world.graph()->QueueEvent(c.code, c.code == EC_DEVICE_LOST ? reinterpret_cast<LONG_PTR>(source) : 0, c.param2);
  // A second event behind the one under test shows that the handler goes on to empty the queue.
  // Both must be freed, hence the count of 2 below.
  world.graph()->QueueEvent(EC_COMPLETE, 0, 0);
  EXPECT_EQ(SendGraphEvent(frame), 1);
  EXPECT_EQ(world.graph()->PendingEvents(), 0u);
  EXPECT_EQ(world.log.Matching("Graph.FreeEventParams").size(), 2u);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
}

// The first two cases each differ from a lost camera in one respect: another device, or a camera
// that has come back. The other two are events that the preview has no need to react to.
INSTANTIATE_TEST_SUITE_P(Events, IgnoredEvents,
                         ::testing::Values(IgnoredEvent{"MicrophoneLost", EC_DEVICE_LOST, true, 0},
                                           IgnoredEvent{"CameraBack", EC_DEVICE_LOST, false, 1},
                                           IgnoredEvent{"Complete", EC_COMPLETE, false, 0},
                                           IgnoredEvent{"Paused", EC_PAUSED, false, 0}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RecordingTest, ErrorAbort_DiskFullWhileRecording_PaneSaysTheDiskIsFull) {
  Open();
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  // The first parameter of EC_ERRORABORT is the HRESULT of the failure. The disk-full code selects
  // its own text, while E_FAIL in the next test gets the general one.
  world.graph()->QueueEvent(EC_ERRORABORT, HRESULT_DISK_FULL, 0);
  EXPECT_EQ(SendGraphEvent(frame), 1);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_STOPPED);
  EXPECT_EQ(Pane(), std::string("Recording stopped: the disk is full. The recording so far is ") + kNewFile);
}

// A recording that stops on an error says so and where the file is, rather
// than blanking the pane.
TEST_F(RecordingTest, ErrorAbort_WhileRecording_StopsSaysWhyAndWhereKeepsGraph) {
  Open();
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  // Puts a frame rate in the pane first, so the check below shows that the message replaces it.
  frame->m_wndStatusBar.SetPaneText(0, "Current Frame Rate: 30.0 fps", TRUE);
  world.graph()->QueueEvent(EC_ERRORABORT, E_FAIL, 0);
  EXPECT_EQ(SendGraphEvent(frame), 1);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_STOPPED);
  EXPECT_EQ(Pane(), std::string("Recording stopped by an error. The recording so far is ") + kNewFile);
  // The recording graph is kept after the error, yet the capture commands are both off. Selecting
  // a device is still possible and is the way on from here.
  EXPECT_EQ(frame->m_bCaptureBuilt, TRUE);
  EXPECT_FALSE(Enabled(2, ID_STOP_CAPTURE));
  EXPECT_FALSE(Enabled(2, ID_START_CAPTURE));
  EXPECT_TRUE(Enabled(1, 32771));
}

// A second abort of the same run finds the graph stopped: the first one's
// notice stays.
TEST_F(RecordingTest, ErrorAbort_TwoInOneRun_TheFirstNoticeStays) {
  Open();
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  world.graph()->QueueEvent(EC_ERRORABORT, HRESULT_DISK_FULL, 0);
  world.graph()->QueueEvent(EC_ERRORABORT, E_FAIL, 0);
  EXPECT_EQ(SendGraphEvent(frame), 1);
  EXPECT_EQ(world.graph()->PendingEvents(), 0u);
  EXPECT_EQ(Pane(), std::string("Recording stopped: the disk is full. The recording so far is ") + kNewFile);
}

// What the pane says when the preview stops on an error, by its cause; the
// graph is kept, as after a loss.
struct PreviewAbortCase {
  const char* name;
  HRESULT cause;
  const char* pane;
};

class PreviewAborts : public RecordingTest, public ::testing::WithParamInterface<PreviewAbortCase> {};

TEST_P(PreviewAborts, ErrorAbort_WhilePreviewing_PaneSaysWhy) {
  Open();
  frame->m_wndStatusBar.SetPaneText(0, "Current Frame Rate: 30.0 fps", TRUE);
  world.graph()->QueueEvent(EC_ERRORABORT, GetParam().cause, 0);
  EXPECT_EQ(SendGraphEvent(frame), 1);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_STOPPED);
  EXPECT_EQ(frame->m_bPreviewBuilt, TRUE);
  EXPECT_EQ(Pane(), GetParam().pane);
  EXPECT_THAT(world.messages, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PreviewAborts,
    ::testing::Values(
        PreviewAbortCase{"CameraInUse", HRESULT_DEVICE_IN_USE,
                         "The camera is in use by another program. Choose it in the Device menu once it is free"},
        PreviewAbortCase{"CameraFailed", HRESULT_DEVICE_FAILED,
                         "The camera stopped sending pictures. Choose it in the Device menu to start it again"},
        PreviewAbortCase{"Other", E_FAIL,
                         "The preview stopped on an error. Choose the camera in the Device menu to start it again"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// After an error abort, a loss, or a recording stopped by a full disk,
// choosing the current camera again (the very moniker object) builds and
// starts a new graph; while a graph runs the same choice rebuilds nothing.
TEST_F(RecordingTest, ChooseCurrentCamera_AfterErrorAbortOrLoss_RebuildsAndPreviews) {
  Open();
  ASSERT_EQ(frame->m_pVideoMoniker, frame->m_pVideoMonikers[0]);
  Command(32771);
  EXPECT_EQ(world.graphsMade(), 1);

  // The graph stops on the event; the camera chosen again, a new graph previews.
  auto stoppedThenChosen = [&](LONG code, LONG_PTR param1, int graphs) {
    world.graph()->QueueEvent(code, param1, 0);
    SendGraphEvent(frame);
    ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_STOPPED);
    Command(32771);
    EXPECT_EQ(world.graphsMade(), graphs);
    EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  };
  stoppedThenChosen(EC_ERRORABORT, HRESULT_DEVICE_FAILED, 2);
  EXPECT_EQ(Pane(), "") << "the old reason goes with the new graph";
  stoppedThenChosen(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(world.cameraFilter()->Identity()), 3);
  // A recording stopped by a full disk.
  SaveDialog save(kNewFile);
  Command(ID_START_CAPTURE);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  stoppedThenChosen(EC_ERRORABORT, HRESULT_DISK_FULL, 4);
  EXPECT_EQ(frame->m_bPreviewBuilt, TRUE);
  EXPECT_THAT(world.messages, IsEmpty());
}

// A camera in use can make Run itself fail: the engine's message, and the
// pane says why.
TEST_F(RecordingTest, StartPreview_RunFailsCameraInUse_MessageAndPaneSaysWhy) {
  world.onGraph = [](MockFilterGraph& g) { ON_CALL(g, Run()).WillByDefault(Return(HRESULT_DEVICE_IN_USE)); };
  Open();
  EXPECT_THAT(world.messages, ElementsAre("Can't Run Preview！"));
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_STOPPED);
  EXPECT_EQ(Pane(), "The camera is in use by another program. Choose it in the Device menu once it is free");
}

TEST_F(RecordingTest, GraphEvent_NoEventInterface_ReturnsZero) {
  world.videoDevices.clear();
  Open();
  // Without a camera there is no graph to ask for events, and the handler returns 0. Where it does
  // read events, the tests above get 1.
  EXPECT_EQ(SendGraphEvent(frame), 0);
}

TEST_F(RecordingTest, DeviceLostThenArrival_WhileStopped_RestartsPreview) {
  Open();
  world.graph()->QueueEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(world.cameraFilter()->Identity()), 0);
  SendGraphEvent(frame);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_STOPPED);
  DEV_BROADCAST_DEVICEINTERFACE_W data{};
  data.dbcc_size = sizeof(data);
  data.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  data.dbcc_classguid = KSCATEGORY_CAPTURE;
  frame->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&data));
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  // The second graph shows that the arrival built a new preview and did not restart the graph that
  // had lost its camera.
  EXPECT_EQ(world.graphsMade(), 2);
}

}  // namespace
}  // namespace quor::fakes
