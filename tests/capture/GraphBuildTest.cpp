// Building the graph when devices are chosen: graph objects, input filters,
// the preview chain and its start. Every message with the state it leaves.
#include "capture/CaptureTestSupport.h"

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::Return;
using ::testing::StrEq;

namespace quor::fakes {
namespace {

// One row of the table test below. `setup` changes the fake world before the window opens; the
// other fields are what must be true afterwards.
struct BuildCase {
  // Becomes the last part of the test's name through the lambda at the end of each suite, so it
  // must be unique within its suite and made of letters and digits.
  const char* name;
  // May be null, as in "Complete", which opens the default world unchanged.
  std::function<void(FakeCaptureWorld&)> setup;
  // Compared in order and in full, so an extra, missing or repeated message fails the row; an
  // empty list means no message at all.
  std::vector<std::string> messages;
  // Says that the chain was put together, not that it runs: "PreviewDoesNotRun" expects TRUE here
  // with the state still CAPTURE_STOPPED.
  BOOL previewBuilt;
  int state;
  // Filters left in the graph, in the order they went in; empty with
  // `graphReleased` when the graph objects are gone.
  std::vector<std::string> filters;
  // When true, `filters` is not looked at and the frame's graph, builder and camera pointers must
  // be null instead.
  bool graphReleased = false;
  // Extra expectations of a single row, run after the common ones; null when those are enough.
  std::function<void(const CMainFrame&, FakeCaptureWorld&)> check = nullptr;
};

// Order of insertion, not the order in which a frame passes: the reversal goes in before the tee,
// although it is fed through the camera's preview stream.
const std::vector<std::string> kFullChain = {"camera", "microphone", "reversal", "tee", "overlay", "grabber", "renderer"};

// RenderStream fails for one category (null = the uncategorised call).
void FailRenderStream(FakeCaptureWorld& w, const GUID* failing, HRESULT hr = E_FAIL) {
  // The lambdas keep the pointer `failing`, not a copy of the GUID, so it must point to something
  // that outlives the build, such as the PIN_CATEGORY constants.
  w.onBuilder = [failing, hr](MockCaptureGraphBuilder& b) {
    ON_CALL(b, RenderStream(_, _, _, _, _))
        .WillByDefault(Invoke([&b, failing, hr](const GUID* c, const GUID* t, IUnknown* s, IBaseFilter* i, IBaseFilter* k) {
          // Categories are compared by value, after the null check on `c`. With
          // PIN_CATEGORY_PREVIEW the camera's stream fails and the grabber's uncategorised one
          // still goes through; with null it is the other way round.
          const bool hit = failing ? (c && *c == *failing) : c == nullptr;
          if (hit) {
            // Nothing is connected on this path, whatever `hr` is: a success code such as
            // VFW_S_NOPREVIEWPIN is also logged as failed and returned without rendering.
            b.Log().Add("Builder.RenderStream failed");
            return hr;
          }
          // Calls that do not match get the fake builder's normal behaviour, so the build goes on
          // as usual up to the chosen point.
          return b.DoRenderStream(c, t, s, i, k);
        }));
  };
}

// AddFilter under `name` answers `hr` (after adding the filter when `add`).
void AddFilterAnswers(FakeCaptureWorld& w, const char* name, HRESULT hr, bool add) {
  // `name` is kept as a bare pointer until the hook runs, so pass a string literal or something
  // that lives as long.
  w.onGraph = [name, hr, add](MockFilterGraph& g) {
    // The StrEq matcher limits the override to one name. Filters added under other names still get
    // the mock's earlier default.
    ON_CALL(g, AddFilter(_, StrEq(name))).WillByDefault(Invoke([&g, hr, add](IBaseFilter* f, const char* n) {
      // `add` separates two situations: a refused filter that never enters the graph, and one that
      // is in the graph while the caller gets an unusual success code.
      if (add) g.DoAddFilter(f, n);
      return hr;
    }));
  };
}

// Both suites below share this fixture and its one test body, so a new failure point needs just a
// new row.
class GraphBuildCases : public CaptureFrameTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(GraphBuildCases, Open_FailurePoint_MessagesAndState) {
  const BuildCase& c = GetParam();
  // Has to come before Open(), because opening the window is what builds the graph; a change made
  // later would not reach this build.
  if (c.setup) c.setup(world);
  Open();
  EXPECT_THAT(world.messages, ElementsAreArray(c.messages));
  EXPECT_EQ(frame->m_bPreviewBuilt, c.previewBuilt);
  // Opening builds the preview alone, so the recording graph must be unbuilt in every row, the
  // successful ones included.
  EXPECT_EQ(frame->m_bCaptureBuilt, FALSE);
  EXPECT_EQ(frame->m_nCaptureState, c.state);
  if (c.graphReleased) {
    // A failure in the graph objects or the input filters gives everything back. A failure further
    // down the chain keeps the graph, which the other branch checks.
    EXPECT_EQ(frame->m_pGraph, nullptr);
    EXPECT_EQ(frame->m_pBuilder, nullptr);
    EXPECT_EQ(frame->m_pVideoCapture, nullptr);
  } else {
    // Fatal, because the next line dereferences the graph; a row that stops here also skips its
    // own `check`.
    ASSERT_NE(world.graph(), nullptr);
    EXPECT_THAT(world.graph()->FilterLabels(), ElementsAreArray(c.filters));
  }
  // A graph that is not completely built never runs.
  if (!c.previewBuilt) {
    EXPECT_FALSE(world.log.Contains("Graph.Run"));
  }
  if (c.check) c.check(*frame, world);
}

// Rows up to the input filters. Each one that ends with previewBuilt FALSE also releases the
// graph, while the microphone's absence or failed binding just yields a chain without it.
INSTANTIATE_TEST_SUITE_P(
    GraphObjectsAndInputs, GraphBuildCases,
    ::testing::Values(
        BuildCase{"Complete", nullptr, {}, TRUE, CMainFrame::CAPTURE_PREVIEWING, kFullChain, false,
                  [](const CMainFrame& f, FakeCaptureWorld&) {
                    // The baseline for the other rows: sound is on and both stream configurations
                    // were found, so a null pointer or FALSE elsewhere is the effect of that row's
                    // setup.
                    EXPECT_EQ(f.m_bCaptureAudio, TRUE);
                    EXPECT_NE(f.m_pAudioConfig, nullptr);
                    EXPECT_NE(f.m_pVideoConfig, nullptr);
                  }},
        BuildCase{"BuilderNotCreated", [](FakeCaptureWorld& w) { w.builderResult = REGDB_E_CLASSNOTREG; },
                  {"Create Graph Builder Failed！"}, FALSE, CMainFrame::CAPTURE_STOPPED, {}, true},
        BuildCase{"GraphNotCreated", [](FakeCaptureWorld& w) { w.graphResult = E_OUTOFMEMORY; },
                  {"Create Graph Builder Failed！"}, FALSE, CMainFrame::CAPTURE_STOPPED, {}, true},
        BuildCase{"CameraNotBound", [](FakeCaptureWorld& w) { w.videoDevices[0].bindFails = true; },
                  {"Create Video Capture Filter Failed！", "Create Input Filters Failed！"}, FALSE,
                  CMainFrame::CAPTURE_STOPPED, {}, true},
        BuildCase{"CameraNotAdded", [](FakeCaptureWorld& w) { AddFilterAnswers(w, "Virtual Camera", E_FAIL, false); },
                  {"Insert Video Capture Filter Failed！", "Create Input Filters Failed！"}, FALSE,
                  CMainFrame::CAPTURE_STOPPED, {}, true},
        // A success code other than S_OK is reported but not a failure:
        // nothing after the camera is built, the preview still is.
        BuildCase{"CameraAddedUnderOtherName",
                  [](FakeCaptureWorld& w) { AddFilterAnswers(w, "Virtual Camera", VFW_S_DUPLICATE_NAME, true); },
                  {"Insert Video Capture Filter Failed！"}, TRUE, CMainFrame::CAPTURE_PREVIEWING,
                  {"camera", "reversal", "tee", "overlay", "grabber", "renderer"}, false,
                  [](const CMainFrame& f, FakeCaptureWorld&) {
                    // Both stay null because the input stage ends at the camera's answer: its
                    // stream configuration is not looked up and the microphone is not created,
                    // which is why that label is missing from the chain.
                    EXPECT_EQ(f.m_pVideoConfig, nullptr);
                    EXPECT_EQ(f.m_pAudioCapture, nullptr);
                  }},
        BuildCase{"NoVideoStreamConfig",
                  [](FakeCaptureWorld& w) {
                    // The camera is given a size other than 640x480 so that the row can tell a
                    // size read from the camera from the one used without it.
                    w.camera.streamConfig = false;
                    w.camera.width = 1280;
                    w.camera.height = 720;
                  },
                  {"Can't Find VCapture:IAMStreamConfig"}, TRUE, CMainFrame::CAPTURE_PREVIEWING, kFullChain, false,
                  [](const CMainFrame& f, FakeCaptureWorld& w) {
                    // Without the configuration interface the camera's 1280x720 cannot be read,
                    // and the frame size is 640x480.
                    EXPECT_EQ(f.m_nFrameWidth, 640);
                    EXPECT_EQ(f.m_nFrameHeight, 480);
                    // The filters are given the same fallback size as the frame, not the camera's.
                    EXPECT_TRUE(w.log.Contains("Overlay.SetImageSize 640x480"));
                  }},
        BuildCase{"FormatNotVideoInfo",
                  [](FakeCaptureWorld& w) {
                    // The stream is still video here, but its format block is not of the expected
                    // kind: the 1280 is ignored without a message, and the microphone is still
                    // added.
                    w.camera.formatType = FORMAT_None;
                    w.camera.width = 1280;
                  },
                  {}, TRUE, CMainFrame::CAPTURE_PREVIEWING, kFullChain, false,
                  [](const CMainFrame& f, FakeCaptureWorld&) { EXPECT_EQ(f.m_nFrameWidth, 640); }},
        // Bottom-up and top-down images give the same positive height.
        BuildCase{"TopDownFormat",
                  [](FakeCaptureWorld& w) {
                    w.camera.width = 1280;
                    // A negative height marks a top-down image. The frame must store its absolute
                    // value, so -720 becomes 720.
                    w.camera.height = -720;
                  },
                  {}, TRUE, CMainFrame::CAPTURE_PREVIEWING, kFullChain, false,
                  [](const CMainFrame& f, FakeCaptureWorld& w) {
                    EXPECT_EQ(f.m_nFrameWidth, 1280);
                    EXPECT_EQ(f.m_nFrameHeight, 720);
                    // The filter gets the corrected height as well; a sign left in would show here
                    // as 1280x-720.
                    EXPECT_TRUE(w.log.Contains("Reversal.SetImageSize 1280x720"));
                  }},
        BuildCase{"FormatNotVideo", [](FakeCaptureWorld& w) { w.camera.majorType = MEDIATYPE_Audio; }, {}, TRUE,
                  CMainFrame::CAPTURE_PREVIEWING, {"camera", "reversal", "tee", "overlay", "grabber", "renderer"}, false,
                  [](const CMainFrame& f, FakeCaptureWorld&) { EXPECT_EQ(f.m_bCaptureAudio, FALSE); }},
        BuildCase{"NoAudioDevice", [](FakeCaptureWorld& w) { w.audioDevices.clear(); }, {}, TRUE,
                  CMainFrame::CAPTURE_PREVIEWING, {"camera", "reversal", "tee", "overlay", "grabber", "renderer"}, false,
                  [](const CMainFrame& f, FakeCaptureWorld&) { EXPECT_EQ(f.m_bCaptureAudio, FALSE); }},
        BuildCase{"MicrophoneNotBound", [](FakeCaptureWorld& w) { w.audioDevices[0].bindFails = true; },
                  {"Create Audio Capture Filter Failed！"}, TRUE, CMainFrame::CAPTURE_PREVIEWING,
                  {"camera", "reversal", "tee", "overlay", "grabber", "renderer"}, false,
                  [](const CMainFrame& f, FakeCaptureWorld&) { EXPECT_EQ(f.m_bCaptureAudio, FALSE); }},
        BuildCase{"MicrophoneNotAdded",
                  [](FakeCaptureWorld& w) { AddFilterAnswers(w, "Virtual Microphone", E_FAIL, false); },
                  {"Insert Audio Capture Filter Failed！", "Create Input Filters Failed！"}, FALSE,
                  CMainFrame::CAPTURE_STOPPED, {}, true},
        // Same friendly name as the camera: the graph renames it and says so
        // with a success code; the microphone stays in and is not configured.
        BuildCase{"MicrophoneNamedLikeCamera",
                  [](FakeCaptureWorld& w) { w.audioDevices = {{"mic0", "Virtual Camera"}}; },
                  {"Insert Audio Capture Filter Failed！"}, TRUE, CMainFrame::CAPTURE_PREVIEWING, kFullChain, false,
                  [](const CMainFrame& f, FakeCaptureWorld&) {
                    // Sound stays on although the insertion was reported, unlike
                    // "MicrophoneNotBound", where no filter exists and the flag is FALSE.
                    EXPECT_EQ(f.m_bCaptureAudio, TRUE);
                    EXPECT_NE(f.m_pAudioCapture, nullptr);
                    // Null because the configuration step is skipped for any answer other than
                    // S_OK, not because the microphone lacks the interface.
                    EXPECT_EQ(f.m_pAudioConfig, nullptr);
                  }},
        BuildCase{"NoAudioStreamConfig", [](FakeCaptureWorld& w) { w.micStreamConfig = false; },
                  {"Can't Find ACapture:IAMStreamConfig！"}, TRUE, CMainFrame::CAPTURE_PREVIEWING, kFullChain}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Rows from the reversal filter onwards. A failed build keeps the filters inserted so far: if the
// overlay cannot be created, the list ends at the tee. A missing optional interface is at most
// reported, and the preview is still built.
INSTANTIATE_TEST_SUITE_P(
    PreviewChain, GraphBuildCases,
    ::testing::Values(
        BuildCase{"ReversalNotCreated", [](FakeCaptureWorld& w) { w.reversalResult = REGDB_E_CLASSNOTREG; },
                  {"Insert Quor Reversal Filter Failed！"}, FALSE, CMainFrame::CAPTURE_STOPPED, {"camera", "microphone"}},
        BuildCase{"PreviewNotRendered", [](FakeCaptureWorld& w) { FailRenderStream(w, &PIN_CATEGORY_PREVIEW); },
                  {"Build Preview Graph Failed！"}, FALSE, CMainFrame::CAPTURE_STOPPED,
                  {"camera", "microphone", "reversal"}},
        BuildCase{"OverlayNotCreated", [](FakeCaptureWorld& w) { w.overlayResult = REGDB_E_CLASSNOTREG; },
                  {"Insert Quor Overlay Filter Failed！"}, FALSE, CMainFrame::CAPTURE_STOPPED,
                  {"camera", "microphone", "reversal", "tee"}},
        BuildCase{"ReversalNotConnectedToOverlay",
                  [](FakeCaptureWorld& w) {
                    w.onGraph = [](MockFilterGraph& g) {
                      ON_CALL(g, Connect(_, _)).WillByDefault(Invoke([](IPin* out, IPin* in) {
                        // Just the link from the reversal to the overlay is refused. Other pins
                        // are joined directly, so the steps before it succeed and the overlay is
                        // already in the graph when the build stops.
                        return LabelOf(out) == "reversal.Out" ? VFW_E_CANNOT_CONNECT : out->Connect(in, nullptr);
                      }));
                    };
                  },
                  {"Connect Quor Reversal Filter To Quor Overlay Filter Failed！"}, FALSE, CMainFrame::CAPTURE_STOPPED,
                  {"camera", "microphone", "reversal", "tee", "overlay"}},
        BuildCase{"GrabberNotCreated", [](FakeCaptureWorld& w) { w.grabberResult = REGDB_E_CLASSNOTREG; },
                  {"Insert Grabber Filter Failed！"}, FALSE, CMainFrame::CAPTURE_STOPPED,
                  {"camera", "microphone", "reversal", "tee", "overlay"}},
        BuildCase{"GrabberRefusesType",
                  [](FakeCaptureWorld& w) {
                    w.onGrabber = [](MockSampleGrabber& g) {
                      // The grabber is inserted before its type is set, so it is still among the
                      // expected filters after this refusal.
                      ON_CALL(g, SetMediaType(_)).WillByDefault(Return(VFW_E_TYPE_NOT_ACCEPTED));
                    };
                  },
                  {"Could not set media type"}, FALSE, CMainFrame::CAPTURE_STOPPED,
                  {"camera", "microphone", "reversal", "tee", "overlay", "grabber"}},
        BuildCase{"GrabberWithoutInterface",
                  [](FakeCaptureWorld& w) { w.onGrabber = [](MockSampleGrabber& g) { g.Refuse(ISampleGrabber::kIid); }; },
                  {"Could not set media type"}, FALSE, CMainFrame::CAPTURE_STOPPED,
                  {"camera", "microphone", "reversal", "tee", "overlay", "grabber"}},
        BuildCase{"GrabberNotRendered", [](FakeCaptureWorld& w) { FailRenderStream(w, nullptr); },
                  {"Build Preview Graph Failed！"}, FALSE, CMainFrame::CAPTURE_STOPPED,
                  {"camera", "microphone", "reversal", "tee", "overlay", "grabber"}},
        // Only S_OK counts for the grabber's stream.
        BuildCase{"GrabberRenderedWithNotice",
                  [](FakeCaptureWorld& w) { FailRenderStream(w, nullptr, VFW_S_NOPREVIEWPIN); },
                  {"Build Preview Graph Failed！"}, FALSE, CMainFrame::CAPTURE_STOPPED,
                  {"camera", "microphone", "reversal", "tee", "overlay", "grabber"}},
        BuildCase{"CameraWithPreviewPin", [](FakeCaptureWorld& w) { w.camera.previewPin = true; }, {}, TRUE,
                  CMainFrame::CAPTURE_PREVIEWING,
                  {"camera", "microphone", "reversal", "overlay", "grabber", "renderer"}},
        // The size, the frame and the caption each report it (the frame's text has no apostrophe).
        BuildCase{"OverlayWithoutInterface",
                  [](FakeCaptureWorld& w) { w.onOverlay = [](MockQuorOverlay& o) { o.Refuse(IID_IQuorFilter); }; },
                  {"Can't Find IQuorFilter！", "Cant Find IQuorFilter！", "Can't Find IQuorFilter！"}, TRUE, CMainFrame::CAPTURE_PREVIEWING, kFullChain, false,
                  [](const CMainFrame&, FakeCaptureWorld& w) { EXPECT_THAT(w.log.Matching("Overlay."), IsEmpty()); }},
        // ApplyReversal and SetZoom each report it.
        BuildCase{"ReversalWithoutInterface",
                  [](FakeCaptureWorld& w) { w.onReversal = [](MockQuorReversal& r) { r.Refuse(IID_IQuorReversal); }; },
                  {"Can't Find IQuorReversal！", "Can't Find IQuorReversal！"}, TRUE, CMainFrame::CAPTURE_PREVIEWING,
                  kFullChain, false,
                  [](const CMainFrame&, FakeCaptureWorld& w) { EXPECT_THAT(w.log.Matching("Reversal."), IsEmpty()); }},
        BuildCase{"GraphWithoutVideoWindow",
                  [](FakeCaptureWorld& w) { w.onGraph = [](MockFilterGraph& g) { g.Refuse(IVideoWindow::kIid); }; },
                  {"Can't Find IID_IVideoWindow！"}, TRUE, CMainFrame::CAPTURE_PREVIEWING, kFullChain, false,
                  [](const CMainFrame& f, FakeCaptureWorld&) { EXPECT_EQ(f.m_pVideoWindow, nullptr); }},
        // Silent: the program then simply gets no graph events.
        BuildCase{"GraphWithoutEvents",
                  [](FakeCaptureWorld& w) { w.onGraph = [](MockFilterGraph& g) { g.Refuse(IMediaEventEx::kIid); }; },
                  {}, TRUE, CMainFrame::CAPTURE_PREVIEWING, kFullChain, false,
                  [](const CMainFrame& f, FakeCaptureWorld&) { EXPECT_EQ(f.m_pMediaEvent, nullptr); }},
        BuildCase{"PreviewDoesNotRun",
                  [](FakeCaptureWorld& w) {
                    w.onGraph = [](MockFilterGraph& g) {
                      ON_CALL(g, Run()).WillByDefault(Invoke([&g] {
                        // Logged under its own text so that the check below can find the moment of
                        // failure and look at what follows it.
                        g.Log().Add("Graph.Run failed");
                        return E_FAIL;
                      }));
                    };
                  },
                  {"Can't Run Preview！"}, TRUE, CMainFrame::CAPTURE_STOPPED, kFullChain, false,
                  [](const CMainFrame&, FakeCaptureWorld& w) {
                    const int run = w.log.IndexOf("Graph.Run failed");
                    // Must be fatal: an entry that is not found gives a negative index, and the
                    // lines below would then compare unrelated entries.
                    ASSERT_GE(run, 0);
                    // The graph is stopped before the user is told. If the failed run is entry 40,
                    // the stop must be entry 41 and the message box entry 42, with nothing in
                    // between.
                    EXPECT_EQ(w.log.Entries().at(run + 1), "Graph.Stop");
                    EXPECT_EQ(w.log.Entries().at(run + 2), "MessageBox Can't Run Preview！");
                  }},
        BuildCase{"NoMediaControl",
                  [](FakeCaptureWorld& w) { w.onGraph = [](MockFilterGraph& g) { g.Refuse(IMediaControl::kIid); }; },
                  {"Can't Run Preview！"}, TRUE, CMainFrame::CAPTURE_STOPPED, kFullChain}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The calls the effect filters (and the camera's amplifier) see at a build,
// in order, with the stored settings.
TEST_F(CaptureFrameTest, PreviewBuild_StoredSettings_FilterCallsInOrderBeforeRun) {
  // Stored before Open(), since the build reads them. The two flips differ so that swapped
  // arguments would show in the log.
  AppSettings.ReversalV = 1;
  AppSettings.ReversalH = 0;
  AppSettings.MosaicWidth = 8;
  // Arrives as the first 2 in "ProcAmp.Set 13 2 2": the value sent is the setting plus one, just
  // as the 0 in the live test below arrives as 1.
  AppSettings.Frequency = 1;
  // The setting is an index and the filter takes a factor one higher, so 3 is expected as
  // "SetZoomFactor 4".
  AppSettings.ZoomOut = 3;
  world.camera.width = 1280;
  world.camera.height = 720;
  Open();
  std::vector<std::string> seen;
  // `rfind(prefix, 0) == 0` tests whether an entry starts with the prefix. Of the pin connections
  // just the reversal's is kept, and entries outside these groups are left out of the comparison.
  for (const auto& e : world.log.Entries())
    if (e.rfind("Overlay.", 0) == 0 || e.rfind("Reversal.", 0) == 0 || e.rfind("ProcAmp.", 0) == 0 ||
        e == "Graph.Run" || e.rfind("Graph.AddFilter", 0) == 0 || e.rfind("Builder.RenderStream", 0) == 0 ||
        e.rfind("Graph.Connect reversal", 0) == 0)
      seen.push_back(e);
  // The whole sequence must match. A dash stands for a null argument, and the renderer appears
  // after the grabber's stream because that call names no sink and the builder supplies one. Every
  // effect setting comes before "Graph.Run", so the graph starts with them in place.
  EXPECT_THAT(seen, ElementsAre("Graph.AddFilter camera 'Virtual Camera'",
                                "Graph.AddFilter microphone 'Virtual Microphone'",
                                // the reversal is connected to the camera before the overlay exists,
                                // and the overlay draws on its output
                                "Graph.AddFilter reversal 'Quor Reversal'",
                                "Builder.RenderStream Preview Video camera - reversal", "Graph.AddFilter tee 'Smart Tee'",
                                "Graph.AddFilter overlay 'Quor Overlay'", "Graph.Connect reversal.Out overlay.In",
                                "Graph.AddFilter grabber 'Grabber'", "Builder.RenderStream - Video overlay grabber -",
                                "Graph.AddFilter renderer 'Video Renderer'",
                                "Overlay.SetImageSize 1280x720", "Reversal.SetImageSize 1280x720",
                                "Reversal.SetVerticalFlip 1", "Reversal.SetHorizontalFlip 0", "Reversal.SetMosaicWidth 8",
                                // no frame and no caption stored: both removed
                                "Overlay.SetFrameImage null 0x0", "Overlay.SetTextMask null 0x0",
                                "ProcAmp.Set 13 2 2", "Reversal.SetZoomFactor 4", "Graph.Run"));
  // The grabber takes any RGB24 frame and hands each buffer to the callback.
  const AM_MEDIA_TYPE mt = world.grabber()->LastType();
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
  // The format type is left open, so the requested type fixes no frame size.
  EXPECT_EQ(mt.formattype, GUID_NULL);
  // The callback object is a member of the frame, so the grabber holds a pointer into the window
  // object and must not call it once the frame is gone.
  EXPECT_EQ(world.grabber()->Callback(), &frame->m_grabberCB);
  EXPECT_THAT(world.log.Matching("Grabber."), ElementsAre("Grabber.SetMediaType", "Grabber.SetBufferSamples FALSE",
                                                          "Grabber.SetOneShot FALSE", "Grabber.SetCallback cb 1"));
  // The expected size is measured from the real view instead of being written as numbers, because
  // the layout decides it.
  CRect view;
  frame->m_wndView.GetClientRect(&view);
  // The video window is set up in the view before the graph runs (the
  // frame's size handler may move it again when the window is shown).
  const auto videoWindow = world.log.Matching("VideoWindow.");
  // Guards the `begin() + 4` below, which would run past the end of a shorter list.
  ASSERT_GE(videoWindow.size(), 4u);
  // Just the first four entries are compared, since later moves are allowed. The owner must come
  // first and visibility last.
  EXPECT_THAT(std::vector<std::string>(videoWindow.begin(), videoWindow.begin() + 4),
              ElementsAre("VideoWindow.put_Owner view", "VideoWindow.put_WindowStyle 0x42000000",
                          "VideoWindow.SetWindowPosition 0,0 " + std::to_string(view.Width()) + "x" +
                              std::to_string(view.Height()),
                          "VideoWindow.put_Visible true"));
  // Graph events must come to the frame under the message it handles; without this registration
  // the graph would post nothing to it.
  EXPECT_EQ(world.graph()->NotifyMessage(), static_cast<LONG>(WM_GRAPH_EVENT));
}

TEST_F(CaptureFrameTest, BuildPreviewGraph_Twice_SecondTouchesNothing) {
  Open();
  // Drops the entries of the first build, so whatever is in the log afterwards comes from the
  // second call.
  world.log.Clear();
  // A built preview counts as success at once: the call returns TRUE without inserting, connecting
  // or running anything again.
  EXPECT_EQ(frame->BuildPreviewGraph(), TRUE);
  EXPECT_THAT(world.log.Entries(), IsEmpty());
}

// Live controls while previewing and while recording: the recording graph
// keeps the chain, so they reach it in both.
TEST_F(CaptureFrameTest, LiveControls_PreviewAndRecording_ReachTheChain) {
  Open();
  world.log.Clear();
  // The arguments are vertical flip, horizontal flip and mosaic width. The image size is sent
  // again ahead of them on each call.
  EXPECT_EQ(frame->ApplyReversal(1, 0, 0), TRUE);
  frame->SetZoom(3);
  frame->SetPowerLineFrequency(0);
  // An exact match of the whole log: the three calls change the filters while the graph runs, with
  // no stop, rebuild or new run.
  EXPECT_THAT(world.log.Entries(),
              ElementsAre("Reversal.SetImageSize 640x480", "Reversal.SetVerticalFlip 1", "Reversal.SetHorizontalFlip 0",
                          "Reversal.SetMosaicWidth 0", "Reversal.SetZoomFactor 4", "ProcAmp.Set 13 1 2"));

  quor::test::ModalRecorder save;
  // Answers the file dialog that the start command opens, so it has to be in place before the
  // command is sent.
  save.onRequest = [](ModalRequest& r) {
    // The folder does not exist, and the recording state is reached all the same because the graph
    // behind it is a fake that writes no file.
    r.path = "/nonexistent-dir-for-test/clip.avi";
    return IDOK;
  };
  Command(ID_START_CAPTURE);
  // Fatal, because the rest would otherwise repeat the preview half and prove nothing about
  // recording.
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  // Starting the recording rebuilds the chain and logs its own filter calls; they must not mix
  // with those of the two calls below.
  world.log.Clear();
  // Each value differs from the preview half (1, 0, 0), so settings left over from there could not
  // pass.
  EXPECT_EQ(frame->ApplyReversal(0, 1, 4), TRUE);
  frame->SetZoom(1);
  EXPECT_THAT(world.log.Matching("Reversal."),
              ElementsAre("Reversal.SetImageSize 640x480", "Reversal.SetVerticalFlip 0", "Reversal.SetHorizontalFlip 1",
                          "Reversal.SetMosaicWidth 4", "Reversal.SetZoomFactor 2"));
  // Covers the whole test: neither opening, nor the live changes, nor the start of the recording
  // may have reported anything.
  EXPECT_THAT(world.messages, IsEmpty());
}

}  // namespace
}  // namespace quor::fakes

namespace quor::fakes {
namespace {

// The filter's name in the graph holds at most 259 characters of the
// device's name (whole characters: UTF-8 is never cut inside one); the menu
// shows the whole name.
TEST_F(CaptureFrameTest, LongDeviceName_FilterNameTruncatedAt259Characters) {
  std::string name;
  // Each of these characters takes three bytes in UTF-8, so the name is 300 characters but 900
  // bytes long. A limit counted in bytes would cut after 86 characters and one stray byte of the
  // next.
  for (int i = 0; i < 300; ++i) name += "摄";
  world.videoDevices = {{"cam0", name}};
  Open();
  std::string expected;
  // 259 whole characters, which makes 777 bytes.
  for (int i = 0; i < 259; ++i) expected += "摄";
  // The closing quote right after the name matters: it shows that the filter's name ends there and
  // that no 260th character follows.
  EXPECT_TRUE(world.log.Contains("Graph.AddFilter camera '" + expected + "'"));
  // The first camera's entry, checked because it is the one in use, with all 300 characters.
  EXPECT_EQ(DeviceMenu().front(), "32771 " + name + " [x]");
  // A name below the limit comes back unchanged, with no padding or mark added.
  EXPECT_EQ(CMainFrame::TruncateFilterName("short"), "short");
}

}  // namespace
}  // namespace quor::fakes
