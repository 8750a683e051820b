#include <cmath>
#include <filesystem>
#include <string>

#include <atomic>

#include "contracts/QuorFilters.h"
#include "filters/FilterClasses.h"
#include "integration/media/GraphSequences.h"
#include "platform/media/internal/Filter.h"
#include "platform/media/internal/FrameRegion.h"

namespace quor::media::testing {
namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

struct CameraCase {
  const char* label;
  const char* device;
  TestVideoFormat format;
  const char* converterName;  // the filter the builder must insert before the grabber
};

class PreviewChain : public ::testing::TestWithParam<CameraCase> {
 protected:
  FakeWindowSystem windows;
  TestGraph engine;
};

// Raw, MJPEG and larger cameras: the chain runs, frames reach the grabber and
// the window at the camera's size and rate, and one shot gives one frame.
TEST_P(PreviewChain, BuildAndRun_FramesAtCameraSizeAndRate_ShotOnePostsSnapshot) {
  const CameraCase& c = GetParam();
  engine.CreateGraphObjects();
  engine.BuildInputFilters(FindDevice(CLSID_VideoInputDeviceCategory, c.device).Get(),
                           FindDevice(CLSID_AudioInputDeviceCategory, kMicrophone).Get());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(engine.width, c.format.width);
  ASSERT_EQ(engine.height, c.format.height);
  engine.BuildPreviewChain();
  ASSERT_FALSE(HasFatalFailure());

  ComPtr<IBaseFilter> tee, conv;
  EXPECT_EQ(engine.graph->FindFilterByName("Smart Tee", tee.GetAddressOf()), S_OK);
  EXPECT_EQ(engine.graph->FindFilterByName(c.converterName, conv.GetAddressOf()), S_OK);
  // At most one colour conversion on the way to the grabber; an MJPEG camera's
  // frames are decoded straight into the grabber's BGR, with none.
  EXPECT_EQ(engine.graph->FindFilterByName("Color Space Converter 0001", conv.GetAddressOf()), VFW_E_NOT_FOUND);
  if (std::string(c.format.format) == "MJPG") {
    EXPECT_EQ(engine.graph->FindFilterByName("Color Space Converter", conv.GetAddressOf()), VFW_E_NOT_FOUND);
  }

  ASSERT_EQ(engine.Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return engine.counter.frames >= 5; }, 60000)) << "no frames reached the grabber";
  // The rate in the grabber's own time stamps: every frame sits on the
  // camera's frame grid, a frame period or whole periods apart (a loaded
  // machine may drop frames, never move them).
  ASSERT_TRUE(WaitFor([&] { return engine.counter.frames >= 20; }, 60000));
  const std::vector<double> times = engine.counter.Times();
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double periods = (times[i] - times[i - 1]) * c.format.fps;
    EXPECT_GE(periods, 0.99) << "frame " << i;
    EXPECT_NEAR(periods, std::round(periods), 0.01) << "frame " << i;
  }
  const LONG stride = (c.format.width * 3 + 3) & ~3;
  EXPECT_EQ(engine.counter.lastLen, stride * c.format.height);

  // The window shows the grabber's BGR frames.
  ASSERT_TRUE(WaitFor([&] { return windows.surface.load() && windows.surface.load()->frames > 3; }, 30000));
  FakeSurface* s = windows.surface;
  EXPECT_EQ(s->lastWidth, c.format.width);
  EXPECT_EQ(s->lastHeight, c.format.height);
  EXPECT_EQ(s->lastFormat, SurfaceFormat::BGR24);
  EXPECT_TRUE(s->visible);
  EXPECT_EQ(s->cx, 640);
  // The converter's or decoder's frames are held by the window, not copied.
  EXPECT_TRUE(WaitFor([&] { return s->heldFrames > 3; }, 30000)) << "held " << s->heldFrames << " of " << s->frames;

  // Frames delivered by the camera, for the frame-rate meter.
  ComPtr<IAMDroppedFrames> dropped;
  ASSERT_EQ(engine.builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, engine.video.Get(),
                                          IAMDroppedFrames::kIid, reinterpret_cast<void**>(dropped.GetAddressOf())),
            S_OK);
  LONG delivered = 0;
  EXPECT_EQ(dropped->GetNumNotDropped(&delivered), S_OK);
  EXPECT_GT(delivered, 5);

  // One still: the next frame, compact rows, and the message to the window.
  windows.Clear();
  engine.grabberCB.ShotOne();
  ASSERT_TRUE(windows.WaitForMessage(WM_SNAPSHOT_READY, 30000));
  EXPECT_EQ(windows.Count(WM_SNAPSHOT_READY), 1);
  ASSERT_NE(engine.grabberCB.m_pBuffer, nullptr);
  EXPECT_EQ(engine.grabberCB.m_nWidth, c.format.width);
  EXPECT_EQ(engine.grabberCB.m_nHeight, c.format.height);
  const BYTE* px = engine.grabberCB.m_pBuffer;
  const std::size_t n = std::size_t(c.format.width) * c.format.height * 3;
  std::size_t lit = 0;
  for (std::size_t i = 0; i < n; i += 3) lit += px[i] + px[i + 1] + px[i + 2] > 600;
  EXPECT_GT(lit, 100u) << "the still holds no picture (the bars have a white one)";
  // Nothing more is posted and the buffer stays as it is without another ShotOne.
  std::vector<BYTE> copy(px, px + n);
  const int seen = engine.counter.frames;
  ASSERT_TRUE(WaitFor([&] { return engine.counter.frames >= seen + 5; }, 60000));
  EXPECT_EQ(windows.Count(WM_SNAPSHOT_READY), 1);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), engine.grabberCB.m_pBuffer));

  EXPECT_EQ(engine.Stop(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Cameras, PreviewChain,
                         ::testing::Values(CameraCase{"Yuy2Vga", "Quor Virtual Camera", {640, 480, 30, "YUY2"},
                                                      "Color Space Converter"},
                                           CameraCase{"MjpegVga", "Quor Virtual Camera 2", {640, 480, 30, "MJPG"},
                                                      "MJPEG Decompressor"},
                                           CameraCase{"Yuy2Hd", "Quor Virtual Camera 3", {1280, 720, 30, "YUY2"},
                                                      "Color Space Converter"}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(PreviewRebuild, NukeDownstreamLeavesCaptureFilters_SecondBuildRuns) {
  FakeWindowSystem windows;
  TestGraph engine;
  engine.CreateGraphObjects();
  engine.BuildInputFilters(FindDevice(CLSID_VideoInputDeviceCategory, kCamera).Get(),
                           FindDevice(CLSID_AudioInputDeviceCategory, kMicrophone).Get());
  ASSERT_FALSE(HasFatalFailure());
  for (int build = 0; build < 2; ++build) {
    SCOPED_TRACE(build);
    engine.BuildPreviewChain();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(engine.FilterCount(), 8);  // camera, mic, tee, converter, reversal, overlay, grabber, renderer
    engine.counter.frames = 0;
    ASSERT_EQ(engine.Run(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return engine.counter.frames >= 3; }, 60000));
    ASSERT_EQ(engine.Stop(), S_OK);
    engine.RemoveDownstream();
    EXPECT_EQ(engine.FilterCount(), 2);
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(engine.graph->FindFilterByName(kCamera, f.GetAddressOf()), S_OK);
    EXPECT_EQ(engine.graph->FindFilterByName(kMicrophone, f.GetAddressOf()), S_OK);
    EXPECT_EQ(engine.graph->FindFilterByName("Smart Tee", f.GetAddressOf()), VFW_E_NOT_FOUND);
  }
  // The renderer's surface went with put_Owner(0).
  EXPECT_EQ(FakeSurface::alive.load(), 0);
}

// The chain with the real effect filters (RGB only): the one conversion moves
// in front of the reversal, right after it with nothing between (the zoom's
// part is converted alone), and the grabber takes the overlay's output as it is.
// The real effect filters (RGB only) in place of the pass-through stand-ins,
// the virtual camera and microphone as the graph's inputs.
class WithEffectFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    quor::filters::RegisterQuorFilterClasses();
    engine.CreateGraphObjects();
    engine.BuildInputFilters(FindDevice(CLSID_VideoInputDeviceCategory, kCamera).Get(),
                             FindDevice(CLSID_AudioInputDeviceCategory, kMicrophone).Get());
  }
  void TearDown() override { RegisterPassThroughEffectFilters(); }
  FakeWindowSystem windows;
  TestGraph engine;
};

TEST_F(WithEffectFilters, Preview_OneConverterRightBeforeTheReversal_FramesReachGrabberAndWindow) {
  engine.BuildPreviewChain();
  ComPtr<IBaseFilter> conv, second;
  EXPECT_EQ(engine.graph->FindFilterByName("Color Space Converter", conv.GetAddressOf()), S_OK);
  EXPECT_EQ(engine.graph->FindFilterByName("Color Space Converter 0001", second.GetAddressOf()), VFW_E_NOT_FOUND);
  ComPtr<IPin> convOut, peer;
  ASSERT_TRUE(conv);
  ASSERT_EQ(conv->FindPin("Out", convOut.GetAddressOf()), S_OK);
  ASSERT_EQ(convOut->ConnectedTo(peer.GetAddressOf()), S_OK);
  PIN_INFO info{};
  peer->QueryPinInfo(&info);
  EXPECT_EQ(info.pFilter, engine.reversal.Get());
  if (info.pFilter) info.pFilter->Release();
  if (!HasFatalFailure()) {
    ASSERT_EQ(engine.Run(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return engine.counter.frames >= 10; }, 60000));
    EXPECT_EQ(engine.counter.lastLen, 640 * 3 * 480);
    EXPECT_TRUE(WaitFor([&] { return windows.surface.load() && windows.surface.load()->heldFrames >= 5; }, 30000))
        << "the overlay's frames were not held by the window";
    // With the zoom on, the converter makes only the part the reversal reads;
    // the grabber still gets whole frames.
    std::atomic<int> partial{0};
    GstElement* reversalBin = FilterFromInterface(engine.reversal.Get())->Bin();
    GST_OBJECT_LOCK(reversalBin);
    GstPad* reversalIn = reversalBin->sinkpads ? GST_PAD(gst_object_ref(reversalBin->sinkpads->data)) : nullptr;
    GST_OBJECT_UNLOCK(reversalBin);
    ASSERT_TRUE(reversalIn);
    gst_pad_add_probe(
        reversalIn, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* probe, gpointer counter) {
          FrameRect r;
          if (GetValidRegion(GST_PAD_PROBE_INFO_BUFFER(probe), &r)) ++*static_cast<std::atomic<int>*>(counter);
          return GST_PAD_PROBE_OK;
        },
        &partial, nullptr);
    ComPtr<IQuorReversal> zoom;
    ASSERT_EQ(engine.reversal.As(&zoom), S_OK);
    zoom->SetZoomFactor(2);
    const int before = engine.counter.frames;
    EXPECT_TRUE(WaitFor([&] { return partial >= 5 && engine.counter.frames >= before + 5; }, 60000))
        << partial << " frames converted in part";
    EXPECT_EQ(engine.counter.lastLen, 640 * 3 * 480);
    engine.Stop();
    gst_object_unref(reversalIn);
  }
}

// The factory of the element whose pad feeds `filter`'s input (through the
// bins' ghost pads), or empty.
std::string FeedingElement(IBaseFilter* filter) {
  std::string name;
  GstIterator* it = gst_element_iterate_sink_pads(FilterFromInterface(filter)->Bin());
  GValue item = G_VALUE_INIT;
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstPad* peer = gst_pad_get_peer(GST_PAD(g_value_get_object(&item)));
    while (peer && GST_IS_GHOST_PAD(peer)) {
      GstPad* inner = gst_ghost_pad_get_target(GST_GHOST_PAD(peer));
      gst_object_unref(peer);
      peer = inner;
    }
    if (peer) {
      if (GstElement* e = gst_pad_get_parent_element(peer)) {
        if (GstElementFactory* f = gst_element_get_factory(e)) name = GST_OBJECT_NAME(f);
        gst_object_unref(e);
      }
      gst_object_unref(peer);
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return name;
}

// The recording with the real effect filters: the chain's BGR reaches the
// encoder through our own I420 converter (videoconvert's path from BGR costs
// some 12 times as much at 1080p), and the file gets the frames.
TEST_F(WithEffectFilters, Recording_ChainsBgrReachesTheEncoderThroughTheFastConverter) {
  const std::string file = TestTmp("effects-recording.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  ASSERT_TRUE(engine.compressor) << "gst-libav's msmpeg4v2 encoder is installed here";
  EXPECT_EQ(FeedingElement(engine.compressor.Get()), "quorbgrtoi420");
  ASSERT_EQ(engine.StartRecording(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return engine.counter.frames >= 30; }, 60000));
  ASSERT_EQ(engine.Stop(), S_OK);
  const Discovered d = Discover(file);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.width, 640);
}

}  // namespace
}  // namespace quor::media::testing
