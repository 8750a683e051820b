// The program recording while it previews, as the user runs it: CMainFrame
// on the virtual camera and microphone with the real media layer and an
// offscreen window, recording started and stopped by its commands; against
// the same recording graph of stock GStreamer elements (what gst-launch-1.0
// would run), and against the camera's and microphone's own elements alone
// (the source's share, which both carry), in interleaved rounds. Each round
// reports CPU per second of the whole process and what the AVI file holds:
// video frames against 30 x the length of its sound (the sound runs by the
// clock, so it measures the recording's wall time), and gaps in the video
// time stamps reaching the multiplexer.
//
//   taskset -c 3 build/default/bench/record_bench                  (one core)
//   taskset -c 3 build/default/bench/record_bench --record-seconds=300 [--size=0|1] [--keep=FILE]
//     one long recording of the program instead of the benchmark rounds.
//   LD_PRELOAD=build/default/tests/libquor_fake_v4l2.so taskset -c 3 build/default/bench/record_bench
//       --record-seconds=300 --camera=v4l2
//     the same from the user-space V4L2 camera (a YUYV camera of the size at
//     /dev/video0), then as long a recording of the stock graph on v4l2src
//     with the smart tee's copy before its capture queue; the camera's own
//     count of frames it found no buffer for, for each.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <QApplication>
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchRounds.h"
#include "ProgramBench.h"
#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "filters/FilterClasses.h"
#include "mainframe/MainFrm.h"
#include "platform/media/Media.h"
#include "platform/media/VirtualDevices.h"
#include "platform/media/internal/Filter.h"
#include "platform/media/internal/StockFilters.h"
#include "platform/ui/AfxModal.h"
#include "support/fakev4l2/FakeV4l2.h"

namespace {

using namespace quor::bench;

// Time between the start of a recording and the start of the counted window, so graph start-up and
// the first frames stay out of the CPU figure. The AVI file still holds them: with the 4 s of
// kMeasure it covers about 5.5 s, so file_frames is larger than the number of frames counted in
// the window.
constexpr auto kWarm = std::chrono::milliseconds(1500);
constexpr auto kMeasure = std::chrono::milliseconds(4000);

// ---------------------------------------------------------------------------
// What an AVI file holds, walked chunk by chunk (RIFF AVI and the OpenDML
// AVIX parts): the streams' formats, the video chunks and the sound bytes.
struct AviCount {
  // Stays false until the walk has ended with no error and at least one stream list was found. The
  // other fields can hold partial counts even when this is false, so test it before trusting them.
  bool ok = false;
  std::string error;
  std::string videoFourcc;
  int width = 0, height = 0;
  // Taken from the stream header, so it is the rate the file declares and not one measured from
  // the chunks. It stays 0 when the header gives a scale of 0.
  double videoRate = 0;  // dwRate / dwScale of the video stream
  long videoFrames = 0;
  // These chunks are also included in videoFrames, so the frames with a picture are the difference
  // of the two.
  long emptyVideoChunks = 0;  // zero-length chunks: frames a writer marked dropped
  int audioFormatTag = 0;     // 1: PCM
  long audioBytesPerSecond = 0;
  long long audioBytes = 0;
  int streams = 0;
  // Length of the sound from its byte count. 44100 Hz stereo 16-bit PCM is 176400 bytes per
  // second, so 705600 bytes are 4 s, which makes 120 video frames due at 30 per second. Returns 0
  // when no sound format was read, which avoids a division by zero.
  double AudioSeconds() const { return audioBytesPerSecond ? double(audioBytes) / double(audioBytesPerSecond) : 0; }
};

// Little-endian 32-bit value from four bytes: 10 02 00 00 in hex gives 528. The top byte is
// widened to unsigned before its shift, because a value of 128 or more shifted by 24 would not fit
// a signed int.
std::uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Walk starts List at the top of the file, List recurses into each RIFF or LIST chunk and hands
// stream headers to Header, and Header notes which stream number is video and which is sound. The
// data chunks are counted against those numbers, so the stream headers have to come before the
// movie data, as they do in an AVI file. One walker serves one walk, since the counts are not
// reset.
class AviWalker {
 public:
  explicit AviWalker(const std::string& path) : m_in(path, std::ios::binary) {
    m_in.seekg(0, std::ios::end);
    m_size = static_cast<long long>(m_in.tellg());
  }
  // The smallest file accepted is 12 bytes: chunk id, size and list type. A file that could not be
  // opened takes the same exit, with ok left false.
  AviCount Walk() {
    if (!m_in || m_size < 12) {
      m_count.error = "no file";
      return m_count;
    }
    List(0, m_size, "");
    m_count.ok = m_count.error.empty() && m_count.streams > 0;
    return m_count;
  }

 private:
  // Reads the chunks lying in [pos, end), where type is the type of the list that holds them and
  // is empty at the top level. The loop at the top level goes on after the first RIFF chunk, which
  // is how the AVIX parts of a large file are reached.
  void List(long long pos, long long end, const std::string& type) {
    unsigned char head[12];
    while (pos + 8 <= end) {
      // A failed read ends this list without setting an error.
      if (!Read(pos, head, 8)) return;
      const std::string id(reinterpret_cast<char*>(head), 4);
      const long long size = Le32(head + 4);
      const long long body = pos + 8;
      // RIFF chunks start on even offsets, so an odd size is followed by one padding byte: a body
      // of 5 bytes moves on by 6. Without the padding every later header would be read one byte
      // off.
      const long long next = body + size + (size & 1);
      if (id == "RIFF" || id == "LIST") {
        if (!Read(body, head + 8, 4)) return;
        const std::string listType(reinterpret_cast<char*>(head + 8), 4);
        // Counted before the recursion, so Header finds the number of the current stream as
        // streams - 1.
        if (listType == "strl") ++m_count.streams;
        // The 4 bytes of the list type belong to the list's size, so its children start after them
        // while its end is still measured from body. The end is held to the file's size, so a list
        // that claims more than the file has is still walked as far as it goes.
        List(body + 4, std::min(body + size, m_size), listType);
      } else if (type == "strl" && (id == "strh" || id == "strf")) {
        Header(id, body, size);
      } else if (type == "movi" && std::isdigit(static_cast<unsigned char>(id[0])) &&
                 std::isdigit(static_cast<unsigned char>(id[1]))) {
        // The first two characters of a data chunk are the stream number in decimal: "01wb" is
        // sound of stream 1. Ids that start with letters, such as the OpenDML index "ix00", do not
        // get here and are not counted.
        const int stream = (id[0] - '0') * 10 + (id[1] - '0');
        if (stream == m_videoStream && (id.compare(2, 2, "dc") == 0 || id.compare(2, 2, "db") == 0)) {
          ++m_count.videoFrames;
          if (size == 0) ++m_count.emptyVideoChunks;
        } else if (stream == m_audioStream && id.compare(2, 2, "wb") == 0) {
          m_count.audioBytes += size;
        }
      }
      // A RIFF chunk is exempt from this check, while a list or data chunk inside it is not. After
      // a cut, pos lands beyond end and the loop stops; the enclosing lists may then replace the
      // message with their own as the recursion returns.
      if (next > end && id != "RIFF") m_count.error = "chunk " + id + " runs past its list (file cut short?)";
      pos = next;
    }
  }

  // Called for the "strh" chunk of a stream and then for its "strf". The layout of the second
  // depends on the stream type given by the first, which m_lastType carries from one call to the
  // next.
  void Header(const std::string& id, long long body, long long size) {
    // Zeroed and read up to the chunk's own size, so a shorter format chunk, such as a 16-byte
    // sound format, leaves zeros behind and not stale bytes. 40 bytes reach every field used
    // below.
    unsigned char b[40] = {};
    if (!Read(body, b, std::min<long long>(size, sizeof b))) return;
    const int stream = m_count.streams - 1;
    if (id == "strh") {
      m_lastType = std::string(reinterpret_cast<char*>(b), 4);
      // The first video stream and the first sound stream are taken; later ones of the same type
      // still count in streams, which makes CheckFile reject the file.
      if (m_lastType == "vids" && m_videoStream < 0) {
        m_videoStream = stream;
        // Scale and rate form a fraction: 1 and 30 mean 30 frames per second, 1001 and 30000 mean
        // about 29.97.
        const std::uint32_t scale = Le32(b + 20), rate = Le32(b + 24);
        m_count.videoRate = scale ? double(rate) / scale : 0;
      } else if (m_lastType == "auds" && m_audioStream < 0) {
        m_audioStream = stream;
      }
    } else if (m_lastType == "vids" && stream == m_videoStream) {
      // Width, height and compression code of a BITMAPINFOHEADER, at byte offsets 4, 8 and 16.
      m_count.width = int(Le32(b + 4));
      m_count.height = int(Le32(b + 8));
      m_count.videoFourcc = std::string(reinterpret_cast<char*>(b + 16), 4);
    } else if (m_lastType == "auds" && stream == m_audioStream) {
      // Format tag and average bytes per second of a WAVEFORMATEX, at byte offsets 0 and 8. The
      // second is the divisor in AudioSeconds.
      m_count.audioFormatTag = b[0] | b[1] << 8;
      m_count.audioBytesPerSecond = long(Le32(b + 8));
    }
  }

  bool Read(long long pos, unsigned char* to, long long n) {
    // Refused before the stream is touched, since reading past the end would set its fail state
    // and make the following seeks fail too.
    if (pos + n > m_size) return false;
    m_in.seekg(pos);
    m_in.read(reinterpret_cast<char*>(to), n);
    return bool(m_in);
  }

  std::ifstream m_in;
  long long m_size = 0;
  AviCount m_count;
  int m_videoStream = -1, m_audioStream = -1;
  std::string m_lastType;
};

// ---------------------------------------------------------------------------
// Video time stamps reaching the multiplexer: a gap of more than one and a
// half frame intervals is a frame that never came.
class MuxWatch {
 public:
  // Puts a buffer probe on each sink pad that exists now; pads added later are not watched. Both
  // callers therefore build it once the multiplexer is linked. Sound pads get a probe as well, and
  // OnBuffer sorts them out by their caps.
  explicit MuxWatch(GstElement* mux) {
    GstIterator* it = gst_element_iterate_sink_pads(mux);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* pad = GST_PAD(g_value_get_object(&item));
      // The GValue owns its reference and drops it on reset, so the list takes one of its own.
      // That keeps the pad valid for the destructor even if the graph has been taken down in
      // between.
      m_probes.emplace_back(GST_PAD(gst_object_ref(pad)),
                            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &MuxWatch::OnBuffer, this, nullptr));
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  // The probes hold a bare pointer to this object, so they have to be removed before it goes away.
  // For the same reason the class cannot be copied.
  ~MuxWatch() {
    for (auto& [pad, id] : m_probes) {
      gst_pad_remove_probe(pad, id);
      gst_object_unref(pad);
    }
  }
  MuxWatch(const MuxWatch&) = delete;
  MuxWatch& operator=(const MuxWatch&) = delete;
  long Frames() const { return m_frames.load(); }
  long Gaps() const { return m_gaps.load(); }
  long MissingInGaps() const { return m_missing.load(); }
  double LongestGapMs() const { return double(m_longest.load()) / GST_MSECOND; }

 private:
  // Runs on GStreamer's streaming threads while the main thread reads the counts, which is why the
  // counters are atomic. It lets each buffer pass unchanged.
  static GstPadProbeReturn OnBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    auto* me = static_cast<MuxWatch*>(self);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const bool video = caps && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
    if (caps) gst_caps_unref(caps);
    if (!video) return GST_PAD_PROBE_OK;
    // Counted before the time stamp is looked at, so a frame without one still adds to Frames but
    // takes no part in the gap search.
    ++me->m_frames;
    const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return GST_PAD_PROBE_OK;
    // The first stamp finds GST_CLOCK_TIME_NONE here and is just stored. A stamp equal to or
    // earlier than the last one counts as no gap, yet it becomes the one the next frame is
    // compared with.
    const GstClockTime last = me->m_last.exchange(pts);
    if (GST_CLOCK_TIME_IS_VALID(last) && pts > last) {
      const GstClockTime delta = pts - last;
      constexpr GstClockTime interval = GST_SECOND / kFps;
      if (delta > interval * 3 / 2) {
        ++me->m_gaps;
        // Rounds the step to whole intervals and takes off the one that is due. At 30 frames per
        // second a step of 100 ms is 3 intervals, so 2 frames are missing; a step of 40 ms stays
        // under the 50 ms limit and adds nothing.
        me->m_missing += long((delta + interval / 2) / interval) - 1;
      }
      // Kept for ordinary steps too, so without gaps the longest step reads as about one frame
      // interval and not as 0.
      if (delta > me->m_longest) me->m_longest = delta;
    }
    return GST_PAD_PROBE_OK;
  }
  std::vector<std::pair<GstPad*, gulong>> m_probes;
  std::atomic<long> m_frames{0}, m_gaps{0}, m_missing{0};
  std::atomic<GstClockTime> m_last{GST_CLOCK_TIME_NONE}, m_longest{0};
};

// Differences over the measured span, with cpu and wall in seconds. muxedInWindow excludes the
// warm-up and whatever the multiplexer receives while the recording is being stopped.
struct Round {
  double cpu = 0, wall = 0;
  long muxedInWindow = 0;
};

// Counters of one round: CPU per second and per recorded frame, and the file.
void Report(benchmark::State& state, const Round& r, const AviCount& avi, const MuxWatch& watch, long dropped) {
  // CPU time of all threads over elapsed time: 0.4 s of CPU in a 4 s window gives 100 ms per
  // second, and with 120 frames in that window 3.33 ms per frame. The zero tests keep infinities
  // out of the results.
  state.counters["cpu_ms_per_s"] = r.wall > 0 ? r.cpu / r.wall * 1000.0 : 0;
  state.counters["cpu_ms_per_frame"] = r.muxedInWindow > 0 ? r.cpu * 1000.0 / double(r.muxedInWindow) : 0;
  state.counters["fps_recorded"] = r.wall > 0 ? double(r.muxedInWindow) / r.wall : 0;
  state.counters["file_frames"] = double(avi.videoFrames);
  // Sound length and file_frames both cover the whole file, so these two can be compared with each
  // other, but not with the frames of the measured window.
  state.counters["file_frames_due"] = avi.AudioSeconds() * kFps;
  state.counters["ts_gaps"] = double(watch.Gaps());
  state.counters["dropped"] = double(dropped);
}

// Whether the file is what a recording must be: one MP42 video stream of the
// camera's size and one PCM sound stream.
bool CheckFile(benchmark::State& state, const AviCount& avi, const Size& size) {
  // On failure the benchmark is already marked as skipped, so the caller has to leave its loop
  // without setting counters.
  if (!avi.ok) {
    state.SkipWithError(("unreadable AVI: " + avi.error).c_str());
    return false;
  }
  if (avi.streams != 2 || avi.videoFourcc != "MP42" || avi.audioFormatTag != 1 || avi.width != size.w ||
      avi.height != size.h) {
    state.SkipWithError(("unexpected AVI: " + std::to_string(avi.streams) + " streams, video " + avi.videoFourcc +
                         " " + std::to_string(avi.width) + "x" + std::to_string(avi.height) + ", audio tag " +
                         std::to_string(avi.audioFormatTag))
                            .c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The program.

// Start Capture as the menu runs it, the save dialog answered with `path`.
bool StartRecording(CMainFrame* frame, const std::string& path) {
  // The command opens a modal dialog that nobody is there to answer, so this runner answers for
  // the user. Any dialog other than the file dialog is cancelled, which keeps an unexpected
  // message from blocking the run.
  ModalRunner previous = AfxSetModalRunner([&path](ModalRequest& r) -> INT_PTR {
    if (r.kind != ModalKind::FileDialog) return IDCANCEL;
    r.path = path;
    return IDOK;
  });
  frame->SendMessage(WM_COMMAND, ID_START_CAPTURE, 0);
  // The runner refers to path, which belongs to this call, so it has to be taken out again before
  // returning.
  AfxSetModalRunner(previous);
  // The command gives no result of its own here; the state of the frame tells whether the
  // recording began.
  return frame->m_nCaptureState == CMainFrame::CAPTURE_RECORDING;
}

// Returns a new reference to the multiplexer's GStreamer bin, which the caller must release, or
// null when the graph has no such filter. The interface from FindFilterByName is released here;
// the reference on the bin is what keeps it valid after the program drops its graph.
GstElement* ProgramMux(CMainFrame* frame) {
  IBaseFilter* mux = nullptr;
  if (!frame->m_pGraph || FAILED(frame->m_pGraph->FindFilterByName("AVI Mux", &mux)) || !mux) return nullptr;
  quor::media::Filter* f = quor::media::FilterFromInterface(mux);
  GstElement* bin = f ? GST_ELEMENT(gst_object_ref(f->Bin())) : nullptr;
  mux->Release();
  return bin;
}

LONG DroppedByCamera(CMainFrame* frame) {
  IAMDroppedFrames* counter = nullptr;
  // -1 means no counter was found, which keeps that case apart from a camera that dropped nothing.
  LONG dropped = -1;
  if (frame->m_pBuilder &&
      SUCCEEDED(frame->m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, frame->m_pVideoCapture,
                                                 IAMDroppedFrames::kIid, reinterpret_cast<void**>(&counter))) &&
      counter) {
    counter->GetNumDropped(&dropped);
    counter->Release();
  }
  return dropped;
}

// With `effects`, every effect on as the user sets them: both flips, a
// mosaic of 8, zoom 2x, the "Classic" photo frame (from a program folder of
// the bench's own) and a caption; the recording then carries them all.
void ProgramSettings(bool effects) {
  // Starts from default settings each time. Rounds with and without effects run in one process in
  // mixed order, so values left from an earlier round would change what the next one measures.
  AppSettings = CAppSettings{};
  AppSettings.DisplaySize = 13;  // the view at the camera's size
  AppSettings.PhotoSize = 4;
  theApp.m_strModuleDir.clear();
  if (!effects) return;
  const std::filesystem::path program = g_dir / "program";
  std::filesystem::create_directories(program / "Effects");
  // Overwriting is allowed because each round with effects copies the picture to the same place
  // again.
  std::filesystem::copy_file(std::filesystem::path(QUOR_EFFECTS_DIR) / "Classic.bmp", program / "Effects" / "Classic.bmp",
                             std::filesystem::copy_options::overwrite_existing);
  theApp.m_strModuleDir = program.string() + "/";
  AppSettings.ReversalV = 1;
  AppSettings.ReversalH = 1;
  AppSettings.MosaicWidth = 8;
  AppSettings.ZoomOut = 1;
  AppSettings.PhotoFrame = "Classic";
  AppSettings.TextContent = "QuorCamera caption 2027";
}

// For 640x480 at 30 frames per second the text is "camera 640x480@30" with "microphone" on a line
// of its own.
std::string CameraLine(const Size& s) {
  return "camera " + std::to_string(s.w) + "x" + std::to_string(s.h) + "@" + std::to_string(kFps) + "\nmicrophone\n";
}

// --camera=v4l2: the camera is the user-space library's /dev/video0 and only
// the microphone is virtual.
bool g_v4l2Camera = false;
// One number for the camera's text, the v4l2src device path and the frame counts read back. They
// have to name the same node, or the counts would belong to another camera.
constexpr int kV4l2Node = 0;
std::string V4l2CameraText(const Size& s) {
  return "camera " + std::to_string(kV4l2Node) + " yuyv:" + std::to_string(s.w) + "x" + std::to_string(s.h) + "@" +
         std::to_string(kFps);
}

// An empty error means the run went through. The early failures leave the numbers at their
// defaults, while a preview that does not come back is reported after the measurements have been
// filled in.
struct ProgramRun {
  std::string error;
  Round window;
  long previewFrames = 0;  // drawn in the measured span
  long dropped = -1;
  long gaps = 0, missingInGaps = 0;
  double longestGapMs = 0;
  long muxed = 0;
  // Stays at its defaults unless the user-space camera is in use.
  quor::fakev4l2::FrameCounts camera;  // the user-space camera's while recording
};

// Opens the program, records `measure` after `warm` into `path` (the
// counted window is the measured span), stops the recording and closes.
ProgramRun RecordWithProgram(const Size& size, const std::string& path, std::chrono::milliseconds warm,
                             std::chrono::milliseconds measure, const std::function<void(long)>& progress = {},
                             bool effects = false) {
  // Settings and devices are put in place before the frame opens, because opening it starts the
  // preview from them. Each early exit closes the frame, so the next round can open its own.
  ProgramRun run;
  ProgramSettings(effects);
  Plug(g_v4l2Camera ? std::string("microphone\n") : CameraLine(size));
  // A file left from before must not be there, or it could be read as the result of a recording
  // that wrote nothing.
  std::filesystem::remove(path);
  CMainFrame* frame = OpenFrame();
  // The width is compared as well as the state, since a preview at another size would give CPU
  // figures that cannot be set against the stock graph.
  if (!frame || frame->m_nCaptureState != CMainFrame::CAPTURE_PREVIEWING || frame->m_nFrameWidth != size.w) {
    run.error = "the preview did not start at the camera's size";
    if (frame) CloseFrame(frame);
    return run;
  }
  PumpFor(std::chrono::milliseconds(500));
  if (!StartRecording(frame, path)) {
    run.error = "the recording did not start";
    CloseFrame(frame);
    return run;
  }
  // Without this test a round whose effect chain was missing would pass as a cheap "every effect
  // on".
  if (effects && !frame->m_pOverlay) {
    run.error = "no effect chain in the recording graph";
    CloseFrame(frame);
    return run;
  }
  GstElement* muxBin = ProgramMux(frame);
  if (!muxBin) {
    run.error = "no multiplexer in the recording graph";
    CloseFrame(frame);
    return run;
  }
  {
    // The block ends the watch, and with it the probes, before the reference on the bin is given
    // up below.
    MuxWatch watch(muxBin);
    // The camera's counts run on from when it was opened, so a reading from now is subtracted
    // later. The preview before this point then stays out of the result.
    quor::fakev4l2::FrameCounts camera0;
    if (g_v4l2Camera) quor::fakev4l2::ReadFrameCounts(kV4l2Node, &camera0);
    // Waits by running the event loop and not by sleeping, because the preview and the program's
    // messages are handled on this thread.
    PumpFor(warm);
    const long f0 = watch.Frames();
    const long p0 = g_presented;
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    if (progress) {
      // Cuts the span into steps of at most 10 s with a report after each: 25 s becomes 10, 10 and
      // 5. The reports lie inside the measured window, so their small cost is counted.
      for (auto left = measure; left.count() > 0; left -= std::chrono::milliseconds(10000)) {
        PumpFor(std::min(left, std::chrono::milliseconds(10000)));
        progress(watch.Frames());
      }
    } else {
      PumpFor(measure);
    }
    run.window.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    run.window.cpu = ProcessCpuSeconds() - c0;
    run.window.muxedInWindow = watch.Frames() - f0;
    run.previewFrames = g_presented - p0;
    // Read before the stop command, while the recording graph that holds the counter is still in
    // place.
    run.dropped = DroppedByCamera(frame);
    if (g_v4l2Camera && quor::fakev4l2::ReadFrameCounts(kV4l2Node, &run.camera)) run.camera = run.camera - camera0;
    // Stopping lets frames still queued reach the multiplexer. The totals below are read after it
    // and so match the file, unlike muxedInWindow, which was taken before.
    frame->SendMessage(WM_COMMAND, ID_STOP_CAPTURE, 0);
    run.muxed = watch.Frames();
    run.gaps = watch.Gaps();
    run.missingInGaps = watch.MissingInGaps();
    run.longestGapMs = watch.LongestGapMs();
  }
  gst_object_unref(muxBin);
  if (frame->m_nCaptureState != CMainFrame::CAPTURE_PREVIEWING) run.error = "the preview did not come back";
  CloseFrame(frame);
  return run;
}

// Shared by the program and stock benchmarks and raised for each run, so no two runs use the same
// file name.
int g_round = 0;

// Args: size index, every effect on.
void BM_ProgramRecording(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const std::string path = (g_dir / ("program-" + std::to_string(++g_round) + ".avi")).string();
  for (auto _ : state) {
    const ProgramRun run = RecordWithProgram(size, path, kWarm, kMeasure, {}, state.range(1) != 0);
    // Set before the error test, since manual timing expects a time for each iteration. A run that
    // failed before its window has no wall time and gets 1 ms in its place.
    state.SetIterationTime(run.window.wall > 0 ? run.window.wall : 1e-3);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      break;
    }
    const AviCount avi = AviWalker(path).Walk();
    // Leaves the loop and not the function, so the file is still removed below.
    if (!CheckFile(state, avi, size)) break;
    state.counters["cpu_ms_per_s"] = run.window.cpu / run.window.wall * 1000.0;
    state.counters["cpu_ms_per_frame"] =
        run.window.muxedInWindow > 0 ? run.window.cpu * 1000.0 / double(run.window.muxedInWindow) : 0;
    state.counters["fps_recorded"] = double(run.window.muxedInWindow) / run.window.wall;
    state.counters["fps_preview"] = double(run.previewFrames) / run.window.wall;
    state.counters["file_frames"] = double(avi.videoFrames);
    state.counters["file_frames_due"] = avi.AudioSeconds() * kFps;
    state.counters["ts_gaps"] = double(run.gaps);
    state.counters["dropped"] = double(run.dropped);
  }
  std::filesystem::remove(path);
}
// Registers the four combinations of two sizes with effects off and on. Each iteration is a
// complete recording of several seconds, so it is fixed at one and repetitions give the spread.
// PrintRatios finds the results by the names size and effects, so a change here has to be made
// there too.
BENCHMARK(BM_ProgramRecording)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"size", "effects"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Stock elements.

// The camera's picture as the virtual camera makes it, and its microphone's
// tone through the capture filter's converters and mixer against silence.
std::string CameraElements(const Size& s) {
  // The live source makes frames at the pace of the clock and not as fast as it can, so its CPU
  // time can be compared with a real second of recording.
  return "videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! video/x-raw,format=YUY2,width=" +
         std::to_string(s.w) + ",height=" + std::to_string(s.h) + ",framerate=" + std::to_string(kFps) +
         "/1,pixel-aspect-ratio=1/1 ! videobalance ! gamma";
}
// 441 samples at 44100 Hz make buffers of 10 ms, and the mixer waits up to 50 ms for its inputs.
// The mixer's name, mix, is what the silence branch links to.
const char kMicrophoneElements[] =
    "audiotestsrc is-live=true freq=440 volume=0.2 samplesperbuffer=441 ! "
    "audio/x-raw,format=S16LE,rate=44100,channels=2,layout=interleaved ! audioconvert ! audioresample ! "
    "audiomixer name=mix latency=50000000 ignore-inactive-pads=true start-time-selection=first ! "
    "audio/x-raw,format=S16LE,rate=44100,channels=2,layout=interleaved";
// A branch of its own that ends in the mixer named in kMicrophoneElements, so both strings have to
// be in the same description. It is joined with a space and not with a link.
const char kSilenceElements[] =
    "audiotestsrc is-live=true wave=silence samplesperbuffer=441 ! "
    "audio/x-raw,format=S16LE,rate=44100,channels=2,layout=interleaved ! mix.";

// The recording graph of stock elements: tee, a leaky preview queue to a
// converter and a clocked sink (the program's window), a capture queue to
// the converter, the encoder with the program's options, the multiplexer and
// the file.
std::string StockRecording(const Size& s, const std::string& path) {
  // The preview queue holds 2 frames and throws old ones away, so a slow preview cannot hold up
  // the recording. The capture queue drops nothing: it has no limit on buffers or bytes, takes up
  // to 3 s of video and then makes the tee wait. The multiplexer is declared last and linked to by
  // name earlier, which the launch syntax allows; bigfile=true writes the OpenDML parts that
  // AviWalker follows.
  return CameraElements(s) +
         " ! tee name=t "
         "t. ! queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! videoconvert ! "
         "video/x-raw,format=BGRx ! fakesink sync=true "
         "t. ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=3000000000 ! videoconvert ! "
         "video/x-raw,format=I420 ! avenc_msmpeg4v2 " +
         quor::media::Mp42EncoderOptions() +
         " ! mux.video_0 " + kMicrophoneElements + " ! mux.audio_0 " + kSilenceElements +
         " avimux name=mux bigfile=true ! filesink sync=false async=false location=\"" + path + "\"";
}

// The same graph on the user-space camera: v4l2src, and the capture queue
// fed through the smart tee's copy (probe on the queue named "capture").
std::string StockV4l2Recording(const Size& s, const std::string& path) {
  // Apart from the source and the queue's name this has to stay the same as StockRecording. The
  // name is how RecordLongStock finds the pad for its copy probe.
  return "v4l2src device=/dev/video" + std::to_string(kV4l2Node) + " ! video/x-raw,format=YUY2,width=" +
         std::to_string(s.w) + ",height=" + std::to_string(s.h) + ",framerate=" + std::to_string(kFps) +
         "/1 ! tee name=t "
         "t. ! queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! videoconvert ! "
         "video/x-raw,format=BGRx ! fakesink sync=true "
         "t. ! queue name=capture max-size-buffers=0 max-size-bytes=0 max-size-time=3000000000 ! videoconvert ! "
         "video/x-raw,format=I420 ! avenc_msmpeg4v2 " +
         quor::media::Mp42EncoderOptions() + " ! mux.video_0 " + kMicrophoneElements + " ! mux.audio_0 " +
         kSilenceElements + " avimux name=mux bigfile=true ! filesink sync=false async=false location=\"" + path + "\"";
}

// Returns a pipeline the caller owns, or null with the benchmark already marked as skipped.
GstElement* Launch(benchmark::State& state, const std::string& description) {
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
  // The parser can return a pipeline and an error together, for instance when some part could not
  // be linked. Such a partial graph is refused and released, since it would measure something
  // else.
  if (!pipeline || err) {
    state.SkipWithError(err ? err->message : "pipeline");
    if (err) g_error_free(err);
    if (pipeline) gst_object_unref(pipeline);
    return nullptr;
  }
  return pipeline;
}

// Stops a pipeline by end of stream below every source, waiting for the
// file to be finished (bounded: an error ends the wait).
bool Finish(GstElement* pipeline) {
  // End of stream has to travel through the multiplexer, which then completes its index and sizes.
  // Going straight to the NULL state would leave an AVI file that fails CheckFile.
  gst_element_send_event(pipeline, gst_event_new_eos());
  GstBus* bus = gst_element_get_bus(pipeline);
  // Null after 30 s without either message. A timeout and an error both give false, and the
  // pipeline is put in the NULL state in each case, as it must be before it is released.
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
  if (m) gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return ok;
}

void BM_StockRecording(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  const std::string path = (g_dir / ("stock-" + std::to_string(++g_round) + ".avi")).string();
  std::filesystem::remove(path);
  GstElement* pipeline = Launch(state, StockRecording(size, path));
  if (!pipeline) return;
  GstElement* mux = gst_bin_get_by_name(GST_BIN(pipeline), "mux");
  for (auto _ : state) {
    // Set up before the pipeline starts, so the first frame is counted and serves as the start for
    // the gap search. It ends with the iteration, before mux is released.
    MuxWatch watch(mux);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // A plain sleep is enough here: GStreamer's threads do the work and no window needs this
    // thread.
    std::this_thread::sleep_for(kWarm);
    Round r;
    const long f0 = watch.Frames();
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = ProcessCpuSeconds() - c0;
    r.muxedInWindow = watch.Frames() - f0;
    state.SetIterationTime(r.wall);
    // The file is read after this, because its sizes and index are not complete until end of
    // stream has arrived.
    if (!Finish(pipeline)) {
      state.SkipWithError("the stock recording did not finish");
      break;
    }
    const AviCount avi = AviWalker(path).Walk();
    if (!CheckFile(state, avi, size)) break;
    // The stock graph has no dropped-frame counter that is read here, so the column is filled with
    // 0.
    Report(state, r, avi, watch, 0);
  }
  gst_object_unref(mux);
  gst_object_unref(pipeline);
  std::filesystem::remove(path);
}
BENCHMARK(BM_StockRecording)->Arg(0)->Arg(1)->ArgName("size")->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

// The camera's and the microphone's own elements into clocked sinks.
void BM_SourcesOnly(benchmark::State& state) {
  const Size size = kSizes[state.range(0)];
  // The same source strings as the stock recording, with sinks that wait for the clock in place of
  // the encoder, the multiplexer and the file. PrintRatios subtracts the result from both kinds of
  // recording.
  GstElement* pipeline = Launch(state, CameraElements(size) + " ! fakesink sync=true " + kMicrophoneElements +
                                           " ! fakesink sync=true " + kSilenceElements);
  if (!pipeline) return;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::this_thread::sleep_for(kWarm);
  for (auto _ : state) {
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(wall);
    state.counters["cpu_ms_per_s"] = (ProcessCpuSeconds() - c0) / wall * 1000.0;
  }
  // No end of stream is needed, since nothing here writes a file that has to be finished.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}
BENCHMARK(BM_SourcesOnly)->Arg(0)->Arg(1)->ArgName("size")->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

void PrintRatios(const quor::bench::MedianReporter& cpu) {
  // A benchmark that was filtered out or failed has no median and reads as 0, and the lines below
  // are then left out. If just the sources are missing, the figures in brackets equal the full
  // ones.
  auto get = [&](const std::string& k) {
    auto it = cpu.medians.find(k);
    return it == cpu.medians.end() ? 0.0 : it->second;
  };
  std::printf("\nMedians, CPU ms per second of recording (minus the sources' own share):\n");
  const char* names[] = {"640x480", "1920x1080"};
  for (int size = 0; size < 2; ++size) {
    const std::string arg = "/size:" + std::to_string(size);
    // The keys follow the argument names and their order given at registration.
    const double source = get("BM_SourcesOnly" + arg), program = get("BM_ProgramRecording" + arg + "/effects:0"),
                 effects = get("BM_ProgramRecording" + arg + "/effects:1"), stock = get("BM_StockRecording" + arg);
    // With sources 50, program 150 and stock 200 the line ends in 1.33 (1.50): 200 / 150, and in
    // brackets 150 / 100 without the sources' share. A value above 1 means the program used less
    // CPU than the stock graph. The bracket shows 0.00 when the program does not exceed the
    // sources, as a ratio would then say nothing.
    if (program && stock)
      std::printf("%-9s sources %6.1f | program %6.1f (%6.1f) | stock %6.1f (%6.1f) | stock / program %.2f (%.2f)\n",
                  names[size], source, program, program - source, stock, stock - source, stock / program,
                  program > source ? (stock - source) / (program - source) : 0.0);
    if (program && effects)
      std::printf("%-9s every effect on %6.1f (%6.1f) | effects on / off %.2f (%.2f)\n", names[size], effects,
                  effects - source, effects / program,
                  program > source ? (effects - source) / (program - source) : 0.0);
  }
}

// ---------------------------------------------------------------------------
// One long recording of the program: CPU per second, and the frames the file
// holds against 30 x its sound's length.

// What the file holds, and the video time stamps that reached the multiplexer.
bool PrintFile(const std::string& path, long muxed, long gaps, long missing, double longestMs) {
  // The result depends on whether the file could be read, not on the frame counts: a shortfall is
  // printed for the reader to judge. With 300 s of sound 9000 frames are due, so 8998 in the file
  // print as -2.0.
  const AviCount avi = AviWalker(path).Walk();
  std::printf("file: %s, %d streams, video %s %dx%d at %.3f fps, audio format tag %d\n", avi.ok ? "ok" : avi.error.c_str(),
              avi.streams, avi.videoFourcc.c_str(), avi.width, avi.height, avi.videoRate, avi.audioFormatTag);
  std::printf("video frames in the file %ld (empty chunks %ld); sound %.3f s, so %.1f frames due; difference %+.1f\n",
              avi.videoFrames, avi.emptyVideoChunks, avi.AudioSeconds(), avi.AudioSeconds() * kFps,
              double(avi.videoFrames) - avi.AudioSeconds() * kFps);
  std::printf("frames that reached the multiplexer %ld; time-stamp gaps %ld (%ld frames missing, longest step %.1f ms)\n",
              muxed, gaps, missing, longestMs);
  return avi.ok;
}

void PrintCamera(const quor::fakev4l2::FrameCounts& c) {
  std::printf("the camera filled %u buffers, found none queued for %u frames (%u stalls), slept through %u slots\n",
              c.filled, c.starved, c.stalls, c.late);
}

int RecordLong(int seconds, int sizeIndex, const std::string& keep) {
  const Size size = kSizes[sizeIndex];
  const std::string path = keep.empty() ? (g_dir / "long.avi").string() : keep;
  std::printf("recording %dx%d@%d from the %s camera for %d s into %s\n", size.w, size.h, kFps,
              g_v4l2Camera ? "user-space V4L2" : "virtual", seconds, path.c_str());
  // Taken before the program opens, so the times in the progress lines include the start-up and
  // the warm-up and run a little ahead of the recorded length.
  const auto started = Clock::now();
  const ProgramRun run = RecordWithProgram(size, path, std::chrono::milliseconds(1000),
                                           std::chrono::milliseconds(1000L * seconds), [&](long muxed) {
                                             const double t =
                                                 std::chrono::duration<double>(Clock::now() - started).count();
                                             std::printf("  %6.0f s: %ld frames muxed\n", t, muxed);
                                             // Flushed after each line so that progress shows at
                                             // once even when the output goes to a pipe or a file.
                                             std::fflush(stdout);
                                           });
  if (!run.error.empty()) {
    std::printf("failed: %s\n", run.error.c_str());
    return 1;
  }
  std::printf("CPU %.1f ms per second of recording (%.2f ms per recorded frame), %.2f fps reached the multiplexer\n",
              run.window.cpu / run.window.wall * 1000.0,
              run.window.muxedInWindow ? run.window.cpu * 1000.0 / double(run.window.muxedInWindow) : 0.0,
              double(run.window.muxedInWindow) / run.window.wall);
  std::printf("the preview drew %.2f fps while recording\n", double(run.previewFrames) / run.window.wall);
  const bool ok = PrintFile(path, run.muxed, run.gaps, run.missingInGaps, run.longestGapMs);
  std::printf("the camera's dropped-frame counter %ld\n", run.dropped);
  if (g_v4l2Camera) PrintCamera(run.camera);
  // A file named with --keep is left for the user; the bench's own is removed.
  if (keep.empty()) std::filesystem::remove(path);
  return ok ? 0 : 1;
}

// As long a recording of the stock graph on the user-space camera.
int RecordLongStock(int seconds, int sizeIndex) {
  const Size size = kSizes[sizeIndex];
  const std::string path = (g_dir / "long-stock.avi").string();
  std::printf("\nstock graph on v4l2src, %dx%d@%d for %d s\n", size.w, size.h, kFps, seconds);
  std::filesystem::remove(path);
  GstElement* pipeline = gst_parse_launch(StockV4l2Recording(size, path).c_str(), nullptr);
  if (!pipeline) {
    std::printf("failed: the stock graph\n");
    return 1;
  }
  GstElement* mux = gst_bin_get_by_name(GST_BIN(pipeline), "mux");
  GstElement* capture = gst_bin_get_by_name(GST_BIN(pipeline), "capture");
  // The pad reference is needed just to attach the probe. The queue keeps its pad, and the probe
  // stays with it after both references are dropped.
  GstPad* captureIn = gst_element_get_static_pad(capture, "sink");
  // Added before the pipeline starts, so the very first frame already goes through the copy.
  quor::media::AddCaptureCopyProbe(captureIn);
  gst_object_unref(captureIn);
  gst_object_unref(capture);
  int rc = 0;
  {
    // As in RecordWithProgram, the block removes the probes before mux is released, and the
    // camera's counts are taken as a difference from a first reading.
    MuxWatch watch(mux);
    quor::fakev4l2::FrameCounts camera0;
    quor::fakev4l2::ReadFrameCounts(kV4l2Node, &camera0);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long f0 = watch.Frames();
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    for (int left = seconds; left > 0; left -= 10) {
      // Steps of at most 10 s again, so 25 s is slept as 10, 10 and 5. The wall time comes from
      // the clock and not from seconds, because printing and late wake-ups add to it.
      std::this_thread::sleep_for(std::chrono::seconds(std::min(left, 10)));
      std::printf("  %6.0f s: %ld frames muxed\n", std::chrono::duration<double>(Clock::now() - t0).count(),
                  watch.Frames());
      std::fflush(stdout);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ProcessCpuSeconds() - c0;
    const long muxedInWindow = watch.Frames() - f0;
    quor::fakev4l2::FrameCounts camera;
    // Read before Finish, so that stopping the camera does not add to the counts.
    quor::fakev4l2::ReadFrameCounts(kV4l2Node, &camera);
    camera = camera - camera0;
    if (!Finish(pipeline)) {
      std::printf("failed: the stock recording did not finish\n");
      // Goes on after a failure, so the CPU and camera figures are still printed, and the exit
      // code carries the error.
      rc = 1;
    }
    std::printf("CPU %.1f ms per second of recording (%.2f ms per recorded frame), %.2f fps reached the multiplexer\n",
                cpu / wall * 1000.0, muxedInWindow ? cpu * 1000.0 / double(muxedInWindow) : 0.0,
                double(muxedInWindow) / wall);
    // Called after Finish for a complete file, so the totals include the frames that were still
    // queued when the window closed.
    if (!PrintFile(path, watch.Frames(), watch.Gaps(), watch.MissingInGaps(), watch.LongestGapMs())) rc = 1;
    PrintCamera(camera);
  }
  gst_object_unref(mux);
  gst_object_unref(pipeline);
  std::filesystem::remove(path);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProgram("quor-record-bench");

  // With longSeconds at 0 the benchmark rounds run. That is also what a --record-seconds value
  // that is not a number gives, since atoi returns 0 for it. The size defaults to index 1, the
  // larger one.
  int longSeconds = 0, sizeIndex = 1;
  std::string keep;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    // The bench's own options are taken out here, and everything else goes on to the benchmark
    // library, which would not know them. The loop starts at 0 so that the program name stays
    // first in rest, where the library expects it.
    if (std::strncmp(argv[i], "--record-seconds=", 17) == 0)
      longSeconds = std::atoi(argv[i] + 17);
    else if (std::strncmp(argv[i], "--size=", 7) == 0)
      sizeIndex = std::atoi(argv[i] + 7) ? 1 : 0;
    else if (std::strncmp(argv[i], "--keep=", 7) == 0)
      keep = argv[i] + 7;
    else if (std::strcmp(argv[i], "--camera=v4l2") == 0)
      g_v4l2Camera = true;
    else
      rest.push_back(argv[i]);
  }
  int restCount = int(rest.size());
  if (g_v4l2Camera) {
    // A negative count is taken to mean that the preloaded library is absent. The benchmark rounds
    // have no form for this camera, so a length is required as well. Leaves with 2, apart from the
    // 1 of a failed recording.
    if (quor::fakev4l2::LiveCameras() < 0 || longSeconds <= 0) {
      std::fprintf(stderr, "--camera=v4l2 needs --record-seconds=N and LD_PRELOAD=.../libquor_fake_v4l2.so\n");
      return 2;
    }
    // Before anything opens a node: the library reads its cameras once.
    setenv("QUOR_FAKE_V4L2", V4l2CameraText(kSizes[sizeIndex]).c_str(), 1);
  }

  // Created after the environment is set and before any window, as Qt requires for widgets.
  QApplication app(argc, argv);
  StartProgram();

  int rc = 0;
  if (longSeconds > 0) {
    rc = RecordLong(longSeconds, sizeIndex, keep);
    // The stock recording runs even when the program's has failed, so both results are printed;
    // either failure gives exit code 1.
    if (g_v4l2Camera && RecordLongStock(longSeconds, sizeIndex) != 0) rc = 1;
  } else {
    quor::bench::InitializeInterleaved(restCount, rest.data(), 5);
    // Picks the figure the medians are built from. Runs without this counter, such as skipped
    // ones, give 0.
    quor::bench::MedianReporter reporter([](const benchmark::BenchmarkReporter::Run& r) {
      auto it = r.counters.find("cpu_ms_per_s");
      return it == r.counters.end() ? 0.0 : double(it->second);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
  }
  // Called while the QApplication still exists, since app is destroyed when main returns.
  EndProgram();
  return rc;
}
