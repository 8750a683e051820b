#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "integration/media/GraphSequences.h"
#include "support/Fifo.h"
#include "support/TestDirs.h"
#include "platform/media/internal/Filter.h"

namespace quor::media::testing {
namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

// Counts the video frames that reach the multiplexer's inputs: what the file
// must hold once Stop has returned, however many a busy machine produced.
class MuxedFrames {
 public:
  // Puts a buffer probe on each sink pad the multiplexer has at this moment, so the chain must
  // already be built. The probes carry this object's address, which therefore has to stay put
  // while they are installed.
  explicit MuxedFrames(IBaseFilter* mux) {
    GstElement* bin = FilterFromInterface(mux)->Bin();
    GstIterator* it = gst_element_iterate_sink_pads(bin);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* pad = GST_PAD(g_value_get_object(&item));
      // g_value_reset below drops the iterator's reference, so the list takes its own to keep the
      // pad valid for the destructor.
      m_probes.emplace_back(GST_PAD(gst_object_ref(pad)),
                            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &MuxedFrames::OnBuffer, this, nullptr));
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  // Detaches the probes before giving up the pad references, so the graph may go on living after
  // the counter is gone.
  ~MuxedFrames() {
    for (auto& [pad, id] : m_probes) {
      gst_pad_remove_probe(pad, id);
      gst_object_unref(pad);
    }
  }
  // A copy would remove the same probes and release the same pads a second time, and the callbacks
  // would still point at the first object.
  MuxedFrames(const MuxedFrames&) = delete;
  MuxedFrames& operator=(const MuxedFrames&) = delete;
  // Can be read while the graph streams, but it is a final figure only after Stop has returned.
  int Count() const { return m_frames.load(); }
  // Stream time of the newest video frame, in seconds.
  double LastSeconds() const { return double(m_lastPts.load()) / GST_SECOND; }

 private:
  // Runs on GStreamer's streaming threads. One callback serves audio and video pads alike, so the
  // pad's current caps decide what counts; returning OK lets the buffer pass on unchanged.
  static GstPadProbeReturn OnBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps) {
      // The prefix covers compressed and raw video, such as video/x-msmpeg and video/x-raw, while
      // audio/x-raw is passed over.
      if (g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/")) {
        auto* me = static_cast<MuxedFrames*>(self);
        const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
        // A frame without a time stamp still counts; it just leaves the last known time as it was.
        if (GST_CLOCK_TIME_IS_VALID(pts)) me->m_lastPts = pts;
        ++me->m_frames;
      }
      // gst_pad_get_current_caps hands over a reference, which is given back here whether the
      // buffer was counted or not.
      gst_caps_unref(caps);
    }
    return GST_PAD_PROBE_OK;
  }
  std::vector<std::pair<GstPad*, gulong>> m_probes;
  // Both values are atomic because streaming threads write them while the test thread polls them.
  std::atomic<int> m_frames{0};
  std::atomic<GstClockTime> m_lastPts{0};
};

// Whether an index chunk follows the first part's movi list.
bool HasIndex(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t movi = data.find("movi");
  if (movi == std::string::npos || movi < 8) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + movi - 4);
  const std::size_t end = movi - 8 + 8 + std::size_t(p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24);
  return end + 4 <= data.size() && data.compare(end, 4, "idx1") == 0;
}

// The graph's filter that answers I (the file writer's interfaces).
template <class I>
ComPtr<I> WriterAs(TestGraph& engine) {
  ComPtr<I> found;
  ComPtr<IEnumFilters> filters;
  engine.graph->EnumFilters(filters.GetAddressOf());
  IBaseFilter* f = nullptr;
  while (!found && filters && filters->Next(1, &f, nullptr) == S_OK) {
    found = Query<I>(f);
    f->Release();
  }
  return found;
}

RECORDING_RESULT ResultOf(TestGraph& engine) {
  RECORDING_RESULT r{};
  if (auto result = WriterAs<IRecordingResult>(engine)) result->GetRecordingResult(&r);
  return r;
}

// Generous: the waits below are for a condition, never a measure of speed.
constexpr int kPatience = 60000;

// Gives each test a graph that holds just the camera and the microphone, after one preview has
// already run on them. That way every recording chain is built on capture filters that have been
// used before, as in a program that switches from preview to recording.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests below shorten the device list, so each one starts by plugging everything back in.
    PlugIn(kAllDevices);
    engine.CreateGraphObjects();
    engine.BuildInputFilters(FindDevice(CLSID_VideoInputDeviceCategory, kCamera).Get(),
                             FindDevice(CLSID_AudioInputDeviceCategory, kMicrophone).Get());
    // An ASSERT inside a helper only leaves that helper; this check stops the set-up too.
    ASSERT_FALSE(HasFatalFailure());
    // A preview runs and is taken down before each recording chain is built.
    engine.BuildPreviewChain();
    ASSERT_EQ(engine.Run(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return engine.counter.frames >= 2; }, 60000));
    ASSERT_EQ(engine.Stop(), S_OK);
    engine.RemoveDownstream();
  }

  // Events queued so far, freed.
  std::vector<LONG> DrainEvents(IUnknown* lostFilter = nullptr, bool* lostSeen = nullptr) {
    // Empties the queue without waiting (timeout 0) and returns the codes in order. When lostSeen
    // is given, it also reports whether the lost device is lostFilter.
    std::vector<LONG> codes;
    auto ev = Query<IMediaEventEx>(engine.graph.Get());
    LONG code;
    LONG_PTR p1, p2;
    while (ev->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      codes.push_back(code);
      if (code == EC_DEVICE_LOST && lostSeen && p2 == 0) {
        // A second parameter of 0 means the device went away rather than came back. COM guarantees
        // one stable IUnknown pointer per object, so both sides are compared through that
        // interface. This must happen before FreeEventParams, which releases the object behind p1.
        auto f = Query<IUnknown>(reinterpret_cast<IUnknown*>(p1));
        *lostSeen = f.Get() == lostFilter;
      }
      ev->FreeEventParams(code, p1, p2);
    }
    return codes;
  }

  // Declared before the engine so that it is destroyed after it: the graph can still reach its
  // windows while it is torn down.
  FakeWindowSystem windows;
  TestGraph engine;
};

TEST_F(Recording, Mp42WithAudio_FileHasOneMp42AndOnePcmStreamOfTheRecordedLength) {
  const std::string file = TestTmp("mp42.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  ASSERT_TRUE(engine.compressor) << "gst-libav's msmpeg4v2 encoder is installed here";
  MuxedFrames muxed(engine.mux.Get());
  const int shown = windows.surface.load() ? windows.surface.load()->frames.load() : 0;
  ASSERT_EQ(engine.StartRecording(), S_OK);
  // Two seconds of video recorded, the preview showing frames all along.
  ASSERT_TRUE(WaitFor([&] {
    return muxed.Count() >= 60 && windows.surface.load() && windows.surface.load()->frames > shown + 30;
  }, kPatience));
  ASSERT_EQ(engine.Stop(), S_OK);
  const int frames = muxed.Count();  // final: the graph has stopped
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_EQ(d.audioStreams, 1);
  EXPECT_NE(d.videoCaps.find("video/x-msmpeg"), std::string::npos) << d.videoCaps;
  EXPECT_NE(d.videoCaps.find("msmpegversion=(int)42"), std::string::npos) << d.videoCaps;
  EXPECT_NE(d.audioCaps.find("audio/x-raw"), std::string::npos) << d.audioCaps;
  EXPECT_EQ(d.width, 640);
  EXPECT_EQ(d.height, 480);
  // Every frame that reached the multiplexer is in the file, none marked dropped.
  EXPECT_EQ(AviVideoFrames(file), frames);
  const VideoChunks chunks = CountVideoChunks(file);
  EXPECT_EQ(chunks.total, frames);
  EXPECT_EQ(chunks.empty, 0);
  for (LONG code : DrainEvents()) EXPECT_NE(code, EC_ERRORABORT);
}

// A camera's driver drops frames when the machine falls behind; the gaps
// they leave in the time stamps are kept in the file as empty chunks (one a
// missing frame), so the picture lasts as long as the sound and the loss shows.
TEST_F(Recording, FramesMissingBeforeTheEncoder_WrittenAsEmptyChunksAndThePicturePlays) {
  const std::string file = TestTmp("gaps.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  ASSERT_TRUE(engine.compressor);
  // Frames 10..14 and 25 of the recording never reach the encoder.
  struct Dropper {
    std::atomic<int> seen{0};
    static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo*, gpointer self) {
      const int n = static_cast<Dropper*>(self)->seen++;
      return (n >= 10 && n < 15) || n == 25 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
  } dropper;
  GstElement* encoderBin = FilterFromInterface(engine.compressor.Get())->Bin();
  GstPad* encoderIn = nullptr;
  GstIterator* it = gst_element_iterate_sink_pads(encoderBin);
  GValue item = G_VALUE_INIT;
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) encoderIn = GST_PAD(g_value_dup_object(&item));
  g_value_unset(&item);
  gst_iterator_free(it);
  ASSERT_NE(encoderIn, nullptr);
  const gulong probe = gst_pad_add_probe(encoderIn, GST_PAD_PROBE_TYPE_BUFFER, &Dropper::Probe, &dropper, nullptr);
  MuxedFrames muxed(engine.mux.Get());
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return dropper.seen >= 45; }, kPatience));
  ASSERT_EQ(engine.Stop(), S_OK);
  gst_pad_remove_probe(encoderIn, probe);
  gst_object_unref(encoderIn);
  const int delivered = dropper.seen;
  const VideoChunks chunks = CountVideoChunks(file);
  EXPECT_EQ(chunks.empty, 6);
  EXPECT_EQ(chunks.total, delivered) << "one chunk for every frame the camera took";
  EXPECT_EQ(chunks.total, muxed.Count());
  EXPECT_EQ(AviVideoFrames(file), chunks.total);
  // It decodes to the end without an error.
  GstElement* play = gst_parse_launch(
      ("filesrc location=\"" + file + "\" ! avidemux ! avdec_msmpeg4v2 ! fakesink sync=false").c_str(), nullptr);
  ASSERT_NE(play, nullptr);
  gst_element_set_state(play, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(play);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
  gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(play, GST_STATE_NULL);
  gst_object_unref(play);
}

TEST_F(Recording, WithoutTheEncoder_RecordsUncompressed) {
  // Hide gst-libav's encoder as on a machine without it.
  GstRegistry* registry = gst_registry_get();
  // The lookup returns a reference of its own, which keeps the feature alive while it is out of
  // the registry.
  GstPluginFeature* encoder = gst_registry_lookup_feature(registry, "avenc_msmpeg4v2");
  ASSERT_NE(encoder, nullptr);
  gst_registry_remove_feature(registry, encoder);
  const std::string file = TestTmp("raw.avi");
  std::filesystem::remove(file);
  const HRESULT hr = engine.BuildRecordingChain(file, true);
  // Put back before the result is asserted: an early return would leave the later tests in this
  // process without the encoder.
  gst_registry_add_feature(registry, encoder);
  gst_object_unref(encoder);
  ASSERT_EQ(hr, S_OK);
  // A missing encoder is no error: the build succeeds and the empty compressor pointer is the sign
  // of the fallback.
  EXPECT_FALSE(engine.compressor);
  MuxedFrames muxed(engine.mux.Get());
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return muxed.Count() >= 20; }, kPatience));
  ASSERT_EQ(engine.Stop(), S_OK);
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_EQ(d.audioStreams, 1);
  EXPECT_NE(d.videoCaps.find("video/x-raw"), std::string::npos) << d.videoCaps;
  EXPECT_EQ(AviVideoFrames(file), muxed.Count());
}

TEST_F(Recording, CameraUnplugged_DeviceLostForThatFilter_FileStillPlayable) {
  const std::string file = TestTmp("lost.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  MuxedFrames muxed(engine.mux.Get());
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return muxed.Count() >= 20; }, kPatience));
  // Forgets earlier messages, so the one awaited below can only come from the unplugging.
  windows.Clear();
  PlugIn("camera 2 640x480@30 mjpg\ncamera 3 1280x720@30\nmicrophone\n");  // camera 1 pulled out
  ASSERT_TRUE(windows.WaitForMessage(WM_GRAPH_EVENT, kPatience));
  bool lostIsCamera = false;
  const std::vector<LONG> codes = DrainEvents(Query<IUnknown>(engine.video.Get()).Get(), &lostIsCamera);
  // Comparing the whole list fails on an extra event as well as on a missing one.
  ASSERT_EQ(codes, std::vector<LONG>{EC_DEVICE_LOST}) << "one device-lost event and no error abort";
  EXPECT_TRUE(lostIsCamera);
  const auto stopAt = std::chrono::steady_clock::now();
  ASSERT_EQ(engine.Stop(), S_OK);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count(), 6.0);
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_EQ(AviVideoFrames(file), muxed.Count()) << "the frames before the loss are kept";
}

TEST_F(Recording, MicrophoneUnplugged_PreviewAndRecordingGoOn_StopFinalizes) {
  const std::string file = TestTmp("nomic.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  MuxedFrames muxed(engine.mux.Get());
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return muxed.Count() >= 15 && windows.surface.load(); }, kPatience));
  // Measured in stream time, not wall time, so a slow machine does not distort it. Were the
  // multiplexer held up by the missing sound, the branch would be full after 3 s and the 4 s mark
  // would not be reached.
  const double unplugged = muxed.LastSeconds();
  PlugIn("camera 1 640x480@30\n");  // the microphone is pulled out
  // Video recorded on for longer than the capture branch can buffer (3 s of
  // stream time) while waiting for sound, and the preview still shows frames after.
  EXPECT_TRUE(WaitFor([&] { return muxed.LastSeconds() > unplugged + 4.0; }, 3 * kPatience)) << "the recording stopped";
  // The surface needs no null check here, because the earlier wait required it to exist.
  const int shown = windows.surface.load()->frames;
  EXPECT_TRUE(WaitFor([&] { return windows.surface.load()->frames > shown + 2; }, kPatience)) << "the preview froze";
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(engine.Stop(), S_OK);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 6.0);
  for (LONG code : DrainEvents()) EXPECT_NE(code, EC_ERRORABORT);
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_EQ(AviVideoFrames(file), muxed.Count()) << "video recorded on after the microphone went";
}

TEST_F(Recording, ErrorAbortWhileRecording_StopStillFinalizesTheFile) {
  const std::string file = TestTmp("aborted.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  MuxedFrames muxed(engine.mux.Get());
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return muxed.Count() >= 20; }, kPatience));
  windows.Clear();
  // A streaming error inside the recording chain (the compressor's element).
  GstElement* bin = FilterFromInterface(engine.compressor.Get())->Bin();
  // Only posts an error message on the bus; the element itself is not broken. The file must
  // therefore still hold every frame counted.
  GST_ELEMENT_ERROR(bin, STREAM, FAILED, ("encoder failed"), (nullptr));
  ASSERT_TRUE(windows.WaitForMessage(WM_GRAPH_EVENT, kPatience));
  EXPECT_EQ(DrainEvents(), std::vector<LONG>{EC_ERRORABORT});
  ASSERT_EQ(engine.Stop(), S_OK);
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_EQ(d.audioStreams, 1);
  EXPECT_EQ(AviVideoFrames(file), muxed.Count());
}

TEST_F(Recording, GraphReleasedWhileRecording_FileFinalized) {
  const std::string file = TestTmp("closed.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  int frames = 0;
  {
    // The counter lives in its own scope so that its probes and pad references are gone before the
    // graph is released. Frames may still arrive after the count is taken, hence the "at least" in
    // the final check.
    MuxedFrames muxed(engine.mux.Get());
    ASSERT_EQ(engine.StartRecording(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return muxed.Count() >= 20; }, kPatience));
    frames = muxed.Count();
  }
  // The window closes: everything is released, nothing stopped first.
  engine.RemoveDownstream();  // refused while running, except the video window
  // No Stop is called, and the file is examined right after these resets, so releasing the graph
  // has to finish the file before it returns.
  engine.video.Reset();
  engine.audio.Reset();
  engine.builder.Reset();
  engine.graph.Reset();
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_GE(AviVideoFrames(file), frames) << "at least the frames counted before the release";
}

TEST_F(Recording, ExistingFile_RecordedIntoWithoutPreallocation) {
  const std::string file = TestTmp("existing.avi");
  { std::FILE* f = std::fopen(file.c_str(), "wb"); std::fputs("old contents", f); std::fclose(f); }
  // The false leaves out preallocation. The header reader wants RIFF at byte 0, so the old text
  // must have been overwritten from the start.
  ASSERT_EQ(engine.BuildRecordingChain(file, false), S_OK);
  MuxedFrames muxed(engine.mux.Get());
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return muxed.Count() >= 15; }, kPatience));
  ASSERT_EQ(engine.Stop(), S_OK);
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_EQ(AviVideoFrames(file), muxed.Count());
}

// Files the recording cannot be written to: each fails cleanly.
TEST_F(Recording, MissingFolder_AllocCapFileFailsWithPathNotFound) {
  const std::string file = TestTmp("no-such-folder/x.avi");
  EXPECT_EQ(engine.builder->AllocCapFile(file.c_str(), 1048576ull), HRESULT_PATH_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Without preallocation the graph builds, and refuses to run.
  ASSERT_EQ(engine.BuildRecordingChain(file, false), S_OK);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_LT(engine.StartRecording(), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 6.0);
  FILTER_STATE state;
  // A failed start must not leave the graph partly running.
  Query<IMediaControl>(engine.graph.Get())->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(Recording, FifoAsTarget_RefusedAtOnce_NothingBlocks) {
  const std::string fifo = TestTmp("pipe.avi");
  HRESULT alloc = S_OK, build = S_OK, start = S_OK;
  // Opening a FIFO for writing normally blocks until a reader appears, so the calls run under a
  // helper that reports whether they came back. The results are kept outside the lambda and
  // checked afterwards.
  EXPECT_TRUE(quor::test::ReturnsDespiteFifo(fifo, [&] {
    alloc = engine.builder->AllocCapFile(fifo.c_str(), 1048576ull);
    build = engine.BuildRecordingChain(fifo, false);
    if (SUCCEEDED(build)) start = engine.StartRecording();
  }));
  EXPECT_LT(alloc, 0);
  EXPECT_LT(build, 0) << "a FIFO is no file to record into";
  EXPECT_EQ(start, S_OK) << "not reached";
}

TEST_F(Recording, FolderDeletedWhileRecording_FinishedFileSavedInTheVideosFolder) {
  quor::test::ScopedEnv env;
  const std::filesystem::path root = TestTmp("orphan");
  std::filesystem::remove_all(root);
  quor::test::IsolateHome(env, root);
  const std::filesystem::path folder = root / "album";
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "clip.avi").string();
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  ASSERT_EQ(engine.StartRecording(), S_OK);
  const int shown = windows.surface.load() ? windows.surface.load()->frames.load() : 0;
  ASSERT_TRUE(WaitFor([&] { return windows.surface.load() && windows.surface.load()->frames > shown + 15; }, 60000));
  std::filesystem::remove_all(folder);
  const int later = windows.surface.load()->frames;
  ASSERT_TRUE(WaitFor([&] { return windows.surface.load()->frames > later + 15; }, 60000));
  ASSERT_EQ(engine.Stop(), S_OK);
  // The copy runs on after the stop, and says how far it got.
  RECORDING_RESULT result{};
  ASSERT_TRUE(WaitFor([&] {
    result = ResultOf(engine);
    return !result.saving;
  }, kPatience));
  EXPECT_FALSE(result.lost);
  EXPECT_EQ(result.savedBytes, result.totalBytes);
  EXPECT_GT(result.totalBytes, 0u);

  const ComPtr<IFileSinkFilter> writer = WriterAs<IFileSinkFilter>(engine);
  ASSERT_TRUE(writer);
  char* now = nullptr;
  ASSERT_EQ(writer->GetCurFile(&now, nullptr), S_OK);
  const std::string saved = now;
  CoTaskMemFree(now);
  EXPECT_EQ(saved, (root / "home" / "Videos" / "clip.avi").string());
  const Discovered d = Discover(saved);
  ASSERT_TRUE(d.ok) << saved;
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_GT(d.seconds, 0.5) << "recorded on after the folder went";
}

TEST_F(Recording, FailedPreallocation_LeavesNoFile) {
  // More space than any disk holds: the preallocation fails as on a full disk.
  const std::string file = TestTmp("huge.avi");
  std::filesystem::remove(file);
  EXPECT_LT(engine.builder->AllocCapFile(file.c_str(), 1ull << 60), 0);
  EXPECT_FALSE(std::filesystem::exists(file)) << "an empty file was left behind";
}

TEST_F(Recording, DiskFull_ErrorAbortEvent_StopDoesNotHang) {
  // This device opens normally but fails each write with "no space left", so the start succeeds
  // and the error comes later, while streaming.
  ASSERT_EQ(access("/dev/full", W_OK), 0);
  ASSERT_EQ(engine.BuildRecordingChain("/dev/full", false), S_OK);
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(windows.WaitForMessage(WM_GRAPH_EVENT, kPatience));
  auto ev = Query<IMediaEventEx>(engine.graph.Get());
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // Read directly instead of through DrainEvents, since the reason for the abort is in the first
  // parameter, which that helper does not return.
  ASSERT_EQ(ev->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(HRESULT(p1), HRESULT_DISK_FULL);
  ev->FreeEventParams(code, p1, p2);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.Stop(), S_OK);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
}

// Stop at once after the start (a signal, the window closed): the file waits
// for its first picture and plays.
TEST_F(Recording, StopRightAfterStart_FileHasAPictureAndPlays) {
  const std::string file = TestTmp("instant.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  MuxedFrames muxed(engine.mux.Get());
  ASSERT_EQ(engine.StartRecording(), S_OK);
  // There is deliberately no wait before this, so Stop itself has to hold on until a first picture
  // has reached the multiplexer.
  ASSERT_EQ(engine.Stop(), S_OK);
  EXPECT_GE(muxed.Count(), 1);
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok) << "a header-only file was left";
  EXPECT_EQ(d.videoStreams, 1);
}

// No picture ever reached the file (the camera sent none, or the graph could
// not start): a file made for the recording goes, one the user had stays.
struct NoPictureCase {
  // Used both as the test's suffix and as the file name, so it must be plain letters or digits and
  // differ between cases.
  const char* name;
  bool userFile;     // the file was there before the recording
  bool cannotStart;  // the graph fails to start (else it runs without a picture)
};

// Not built on the Recording fixture: these cases need a test source that can be stalled or made
// to fail, and no preview beforehand.
class NoPicture : public ::testing::TestWithParam<NoPictureCase> {};

TEST_P(NoPicture, CameraDeliversNothing_OnlyAFileMadeForTheRecordingIsRemoved) {
  FakeWindowSystem windows;
  TestGraph engine;
  engine.CreateGraphObjects();
  IBaseFilter* cam = nullptr;
  IBaseFilter* mic = nullptr;
  ASSERT_EQ(CreateTestVideoCapture({}, &cam), S_OK);
  ASSERT_EQ(CreateTestAudioCapture(&mic), S_OK);
  engine.AddInputFilters(cam, mic);
  // The creators hand over a reference; once the engine has taken the filters, the test gives its
  // own back.
  cam->Release();
  mic->Release();
  const std::string file = TestTmp(std::string(GetParam().name) + ".avi");
  std::filesystem::remove(file);
  if (GetParam().userFile) quor::test::WriteFile(file, "the user's own");
  if (GetParam().cannotStart)
    BreakTestSourceStart(engine.video.Get());
  else
    StallTestSource(engine.video.Get());
  // Preallocation is asked for only when the user has no file there. So the file exists in every
  // case before the start, made either by the build or by the user, and its later absence means it
  // was removed.
  ASSERT_EQ(engine.BuildRecordingChain(file, !GetParam().userFile), S_OK);
  ASSERT_TRUE(std::filesystem::exists(file));
  if (GetParam().cannotStart) {
    EXPECT_LT(engine.StartRecording(), 0);
  } else {
    ASSERT_EQ(engine.StartRecording(), S_OK);
    ASSERT_EQ(engine.Stop(), S_OK);
  }
  // For example, "made" expects the file gone and "users" expects it kept; whether the graph could
  // start makes no difference.
  EXPECT_EQ(std::filesystem::exists(file), GetParam().userFile);
  // The writer tells the program that nothing was kept.
  ComPtr<IBaseFilter> writer;
  // The writer filter is found under the file's path, which is its name in the graph.
  ASSERT_EQ(engine.graph->FindFilterByName(file.c_str(), writer.GetAddressOf()), S_OK);
  char* name = nullptr;
  // S_FALSE marks a file that was not kept, yet the name is still filled in, as the next check
  // requires.
  EXPECT_EQ(Query<IFileSinkFilter>(writer.Get())->GetCurFile(&name, nullptr), GetParam().userFile ? S_OK : S_FALSE);
  EXPECT_STREQ(name, file.c_str());
  CoTaskMemFree(name);
}

INSTANTIATE_TEST_SUITE_P(Files, NoPicture,
                         ::testing::Values(NoPictureCase{"made", false, false}, NoPictureCase{"users", true, false},
                                           NoPictureCase{"madeCannotStart", false, true},
                                           NoPictureCase{"usersCannotStart", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A write that fails part way leaves what was written playable: the file
// size limit cuts the file the way a full disk does (the writer cannot go
// on, the file is not finalized), without a small file system to fill.
TEST_F(Recording, WriteFailsPartWay_FileCutShortStillPlays) {
  const std::string file = TestTmp("cut.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, false), S_OK);
  struct FileSizeLimit {
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
      getrlimit(RLIMIT_FSIZE, &old);
      oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      rlimit cut = old;
      cut.rlim_cur = bytes;
      setrlimit(RLIMIT_FSIZE, &cut);
    }
    ~FileSizeLimit() {
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, oldHandler);
    }
  };
  {
    const FileSizeLimit limit(400 * 1024);
    ASSERT_EQ(engine.StartRecording(), S_OK);
    bool aborted = false;
    ASSERT_TRUE(WaitFor([&] {
      for (LONG code : DrainEvents()) aborted = aborted || code == EC_ERRORABORT;
      return aborted;
    }, kPatience)) << "the failed write was not reported";
    EXPECT_EQ(engine.Stop(), S_OK);
  }
  EXPECT_LE(std::filesystem::file_size(file), 400u * 1024);
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok) << "the file cut short does not play";
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_EQ(d.audioStreams, 1);
  EXPECT_GT(d.seconds, 0.2);
  // Finished within the limit: the header counts the frames, an index follows them.
  const VideoChunks chunks = CountVideoChunks(file);
  EXPECT_GT(chunks.total, 0);
  EXPECT_EQ(AviVideoFrames(file), chunks.total);
  EXPECT_TRUE(HasIndex(file));
}

// The disk of the tests' scratch folder, as the full-disk library sees it
// (tests/support/faultio): rewritten rules apply to the next write.
void SetDiskRules(const std::string& text) {
  const std::string path = std::getenv("QUOR_FAULT_IO_FILE");
  {
    std::ofstream out(path + ".new", std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(path + ".new", path);
}
struct DiskRules {
  explicit DiskRules(const std::string& text) { SetDiskRules(text); }
  ~DiskRules() { SetDiskRules(""); }
};


// The space AllocCapFile reserved stays with the file while it is written.
TEST_F(Recording, Preallocation_KeptWhileRecording) {
  const std::string file = TestTmp("reserved.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  MuxedFrames muxed(engine.mux.Get());
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return muxed.Count() >= 10; }, kPatience));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_GE(std::int64_t(st.st_blocks) * 512, 1 << 20) << "the reserve was dropped; size " << st.st_size;
  ASSERT_EQ(engine.Stop(), S_OK);
  // Given back at the end: the file holds what it plays.
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_LT(std::int64_t(st.st_blocks) * 512, st.st_size + (1 << 20));
}

// The disk fills while recording (another program takes the space, or a
// budget runs out): the file is finished with every chunk written before,
// inside the reserve, and the writer says how much it kept.
TEST_F(Recording, DiskFills_FileFinishedWithWhatWasWritten) {
  struct Case {
    const char* what;
    bool preallocate;
    const char* budget;  // from the start; null: unlimited until the disk is filled mid-run
  };
  const Case cases[] = {{"filled mid-run, preallocated", true, nullptr},
                        {"filled mid-run, no preallocation", false, nullptr},
                        {"218 KiB left", false, "218k"}};
  const std::string folder = TestTmp("disk") + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string file = folder + "rec.avi";
    const DiskRules rules(c.budget ? std::string(c.budget) + " " + folder : std::string());
    ASSERT_EQ(engine.BuildRecordingChain(file, c.preallocate), S_OK);
    MuxedFrames muxed(engine.mux.Get());
    ASSERT_EQ(engine.StartRecording(), S_OK);
    if (!c.budget) {
      ASSERT_TRUE(WaitFor([&] { return muxed.Count() >= 20; }, kPatience));
      SetDiskRules("0 " + folder);
    }
    HRESULT reason = S_OK;
    ASSERT_TRUE(WaitFor([&] {
      auto ev = Query<IMediaEventEx>(engine.graph.Get());
      LONG code;
      LONG_PTR p1, p2;
      while (ev->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_ERRORABORT && reason == S_OK) reason = HRESULT(p1);
        ev->FreeEventParams(code, p1, p2);
      }
      return reason != S_OK;
    }, kPatience)) << "the full disk was not reported";
    EXPECT_EQ(reason, HRESULT_DISK_FULL);
    ASSERT_EQ(engine.Stop(), S_OK);
    const RECORDING_RESULT result = ResultOf(engine);
    const VideoChunks chunks = CountVideoChunks(file);
    EXPECT_TRUE(result.rebuilt);
    EXPECT_GT(chunks.total, 0);
    EXPECT_EQ(AviVideoFrames(file), chunks.total);
    EXPECT_EQ(int(result.frames), chunks.total);
    EXPECT_TRUE(HasIndex(file));
    const Discovered d = Discover(file);
    ASSERT_TRUE(d.ok) << "the file does not play";
    EXPECT_NEAR(result.durationMs / 1000.0, result.frames / 30.0, 0.05);
    EXPECT_GE(d.seconds, result.durationMs / 1000.0 - 0.1);
    if (c.budget) {
      EXPECT_LE(std::filesystem::file_size(file), 218u * 1024);
    }
    engine.RemoveDownstream();
  }
}

// A disk full from the first byte: nothing could be kept, and the file made
// for the recording is not left behind.
TEST_F(Recording, DiskFullFromTheStart_NoFileLeft) {
  const std::string folder = TestTmp("fulldisk") + "/";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string file = folder + "rec.avi";
  const DiskRules rules("0 " + folder);
  ASSERT_EQ(engine.BuildRecordingChain(file, false), S_OK);
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] {
    for (LONG code : DrainEvents())
      if (code == EC_ERRORABORT) return true;
    return false;
  }, kPatience));
  ASSERT_EQ(engine.Stop(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(file)) << std::filesystem::file_size(file) << " bytes left";
  const ComPtr<IFileSinkFilter> writer = WriterAs<IFileSinkFilter>(engine);
  ASSERT_TRUE(writer);
  char* name = nullptr;
  EXPECT_EQ(writer->GetCurFile(&name, nullptr), S_FALSE) << "nothing kept: the writer says so";
  CoTaskMemFree(name);
}

// The recording's folder is deleted and the videos folder cannot take the
// copy (its disk is full): the writer says the recording is lost.
TEST_F(Recording, FolderDeletedAndVideosFolderFull_RecordingLost) {
  quor::test::ScopedEnv env;
  const std::filesystem::path root = TestTmp("lost-home");
  std::filesystem::remove_all(root);
  quor::test::IsolateHome(env, root);
  const std::filesystem::path folder = root / "album";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(root / "home" / "Videos");
  const DiskRules rules("0 " + (root / "home" / "Videos").string() + "/");
  const std::string file = (folder / "clip.avi").string();
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  MuxedFrames muxed(engine.mux.Get());
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return muxed.Count() >= 10; }, kPatience));
  std::filesystem::remove_all(folder);
  ASSERT_EQ(engine.Stop(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return !ResultOf(engine).saving; }, kPatience));
  EXPECT_TRUE(ResultOf(engine).lost);
  EXPECT_TRUE(std::filesystem::is_empty(root / "home" / "Videos")) << "a part copy was left";
}

// How much the capture branch's queue (the one holding up to 3 s) holds now,
// found in the pipeline of `member`, in nanoseconds.
guint64 CaptureBranchLevel(IBaseFilter* member) {
  GstObject* top = GST_OBJECT(gst_object_ref(FilterFromInterface(member)->Bin()));
  while (GstObject* parent = gst_object_get_parent(top)) {
    gst_object_unref(top);
    top = parent;
  }
  guint64 level = 0;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(top));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && g_str_equal(GST_OBJECT_NAME(factory), "queue")) {
      guint64 max = 0, current = 0;
      g_object_get(element, "max-size-time", &max, "current-level-time", &current, nullptr);
      if (max == 3 * GST_SECOND) level = std::max(level, current);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  gst_object_unref(top);
  return level;
}

// A microphone that goes silent without an error holds the multiplexer (it
// waits for sound to interleave), which fills the capture branch and blocks
// the camera: Stop must still end, in bounded time, with the file finished.
TEST(StalledRecording, SilentMicrophone_StopEndsBoundedWithAPlayableFile) {
  FakeWindowSystem windows;
  TestGraph engine;
  engine.CreateGraphObjects();
  IBaseFilter* cam = nullptr;
  IBaseFilter* mic = nullptr;
  ASSERT_EQ(CreateTestVideoCapture({}, &cam), S_OK);
  ASSERT_EQ(CreateTestAudioCapture(&mic), S_OK);
  engine.AddInputFilters(cam, mic);
  cam->Release();
  mic->Release();
  const std::string file = TestTmp("stalled.avi");
  std::filesystem::remove(file);
  ASSERT_EQ(engine.BuildRecordingChain(file, true), S_OK);
  MuxedFrames muxed(engine.mux.Get());
  ASSERT_EQ(engine.StartRecording(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return muxed.Count() >= 15; }, kPatience));
  StallTestSource(engine.audio.Get());
  // Stalled for as long as the capture branch can hold: its queue is full.
  ASSERT_TRUE(WaitFor([&] { return CaptureBranchLevel(engine.video.Get()) >= 3 * GST_SECOND; }, kPatience))
      << "the capture branch never held its 3 s";
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(engine.Stop(), S_OK);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 6.0);
  const Discovered d = Discover(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_GT(d.seconds, 0.4);
}

}  // namespace
}  // namespace quor::media::testing
