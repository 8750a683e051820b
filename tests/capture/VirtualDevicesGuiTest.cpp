// The capture engine of the real program on the virtual devices, headless:
// real media layer, real effect filters, real windows (offscreen). Device
// menu, live preview and meter, recording, device loss and return, display
// sizes, the driver's pages, closing while recording.
#include <QImage>
#include <QWidget>

#include <gmock/gmock.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "capture/AviProbe.h"
#include "app/QuorCamera.h"
#include "capture/LiveFrameFixture.h"
#include "platform/media/devices/VirtualCamera.h"
#include "platform/os/Kernel.h"

using ::testing::ElementsAre;
using namespace std::chrono_literals;
using namespace quor::capture_test;

namespace {

std::string ControlFile() { return TmpPath("virtual-devices.txt"); }
void Plug(const std::string& text) { ReplaceFile(ControlFile(), text); }

const auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new DevicesEnvironment({{"QUOR_VIRTUAL_DEVICES_FILE", "virtual-devices.txt", "camera\nmicrophone\n"}}));

class VirtualDevicesGui : public LiveFrameFixture {
 protected:
  void SetUp() override {
    LiveFrameFixture::SetUp();
    PlugAndWait("camera\nmicrophone\n", {"Quor Virtual Camera"});
    // A test that pulled the microphone out must not leave the next one without it.
    ASSERT_TRUE(PumpUntil([] { return MicrophoneNames().size() == 1; })) << "the microphone did not come back";
  }
  static void PlugAndWait(const std::string& text, const std::vector<std::string>& cameras) {
    SetDevicesAndWait("virtual-devices.txt", text, cameras);
  }
};

// The full-disk library's rules (tests/support/faultio), for the rest of a test.
struct DiskRules {
  explicit DiskRules(const std::string& text) { Set(text); }
  ~DiskRules() { Set(""); }
  static void Set(const std::string& text) { ReplaceFile(std::getenv("QUOR_FAULT_IO_FILE"), text); }
};

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
std::uint32_t HeaderFrames(const std::string& avi) {
  const std::size_t at = avi.find("avih");
  if (at == std::string::npos || at + 28 > avi.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(avi.data() + at + 8 + 16);
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

TEST_F(VirtualDevicesGui, Open_DeviceMenuListsBothTickedAndPreviewRuns) {
  Open();
  EXPECT_THAT(DeviceMenu(), ElementsAre("32771 Quor Virtual Camera [x]", "---", "32781 Quor Virtual Microphone [x]"));
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_TRUE(FramesFlow());
}

// Each meter tick as it happens, from the meter's clock call (which follows
// its frame count): the time, the frames delivered then and the pane's text,
// which is still the previous tick's reading.
struct MeterTick {
  DWORD time;
  LONG delivered;
  std::string paneBefore;
};
CMainFrame* g_meterFrame = nullptr;
std::vector<MeterTick> g_meterTicks;
DWORD RecordingMeterClock() {
  MeterTick t{timeGetTime(), 0, {}};
  if (g_meterFrame != nullptr) {
    if (g_meterFrame->m_pDroppedFrames) g_meterFrame->m_pDroppedFrames->GetNumNotDropped(&t.delivered);
    t.paneBefore = g_meterFrame->m_wndStatusBar.GetPaneText(0);
  }
  g_meterTicks.push_back(t);
  return t.time;
}

TEST_F(VirtualDevicesGui, Preview_Meter_RateOfTheFramesDeliveredFromTheSecondTick) {
  g_meterTicks.clear();
  CMainFrame::SetMeterClockForTesting(RecordingMeterClock);
  Open();
  g_meterFrame = frame;
  const bool ticked = PumpUntil([&] { return g_meterTicks.size() >= 9; }, 60000ms);
  CMainFrame::SetMeterClockForTesting(nullptr);
  g_meterFrame = nullptr;
  ASSERT_TRUE(ticked) << g_meterTicks.size() << " ticks";
  // The first tick measures against time 0; tick k of a run the frames over
  // the last 2 seconds (4 ticks), over the last second while fewer have
  // passed, the last half second at the second tick. A busy machine
  // delivers fewer than the camera's 30 frames a second: each reading is
  // held against the frames delivered as seen here, within a frame at each
  // end of the window (one may arrive between the meter's count and this
  // one), and never far above the camera's rate.
  const std::regex format(R"(Current Frame Rate: (-?\d+\.\d) fps)");
  for (std::size_t k = 0; k + 1 < g_meterTicks.size(); ++k) {
    std::smatch m;
    const std::string& text = g_meterTicks[k + 1].paneBefore;
    ASSERT_TRUE(std::regex_match(text, m, format)) << "tick " << k << ": " << text;
    const double rate = std::stod(m[1]);
    if (k == 0) {
      EXPECT_LT(rate, 1.0);
      continue;
    }
    const std::size_t history = std::min<std::size_t>(k, 4);
    const std::size_t span = history >= 2 ? history & ~std::size_t(1) : history;
    const MeterTick& from = g_meterTicks[k - span];
    const double ms = double(g_meterTicks[k].time - from.time);
    const double seen = (g_meterTicks[k].delivered - from.delivered) / ms * 1000.0;
    EXPECT_GT(rate, 0.0) << "tick " << k;
    EXPECT_LT(rate, 35.0) << "tick " << k;
    EXPECT_NEAR(rate, seen, 2000.0 / ms + 0.06) << "tick " << k;
  }
}

TEST_F(VirtualDevicesGui, StartAndStopCapture_Mp42VideoAndPcmAudio_PreviewReturns) {
  const std::string path = OpenAndRecord("clip.avi");
  ASSERT_FALSE(path.empty());
  EXPECT_FALSE(Enabled(2, ID_START_CAPTURE));
  EXPECT_TRUE(Enabled(2, ID_STOP_CAPTURE));
  EXPECT_FALSE(Enabled(3, ID_FILTER_PAGES_BASE));
  ASSERT_TRUE(FramesFlow(45)) << "a second and a half of the camera's pictures";
  Command(ID_STOP_CAPTURE);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_EQ(frame->m_bPreviewBuilt, TRUE);
  EXPECT_TRUE(FramesFlow());

  EXPECT_GT(ExpectRecordingWithSound(path).seconds, 1.0);
}

// An earlier recording named again, with or without the extension: answered
// No, it stays byte for byte, the dialog comes back and the preview runs on;
// answered Yes, the new recording replaces it.
TEST_F(VirtualDevicesGui, StartCapture_ExistingRecording_NoKeepsItYesReplacesIt) {
  Open();
  ASSERT_TRUE(FramesFlow());
  const std::string path = TmpFile("clip2.avi");
  const std::string dir = std::filesystem::path(path).parent_path().string();
  StartRecording(path);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  ASSERT_TRUE(FramesFlow(15));
  Command(ID_STOP_CAPTURE);
  ASSERT_TRUE(quor::capture_test::ReadAvi(path).ok);
  const std::string earlier = quor::test::ReadFile(path);

  struct Case {
    const char* typed;
    INT_PTR answer;  // to the question
  };
  for (const Case& c : {Case{"clip2", IDNO}, Case{"clip2.avi", IDNO}, Case{"clip2", IDYES}}) {
    SCOPED_TRACE(std::string(c.typed) + (c.answer == IDYES ? " Yes" : " No"));
    quor::test::ModalRecorder modal;
    int dialogs = 0;
    modal.onRequest = [&](ModalRequest& r) -> INT_PTR {
      if (r.kind == ModalKind::MessageBox) return c.answer;
      r.path = dir + "/" + c.typed;
      return ++dialogs == 1 ? IDOK : IDCANCEL;  // cancelled when shown again
    };
    Command(ID_START_CAPTURE);
    std::vector<ModalKind> asked;
    for (const ModalRequest& r : modal.requests) asked.push_back(r.kind);
    if (modal.requests.size() >= 2) {
      EXPECT_EQ(modal.requests[1].type & 0x0F, MB_YESNO);
      EXPECT_NE(modal.requests[1].text.find("clip2.avi"), std::string::npos) << modal.requests[1].text;
    }
    if (c.answer == IDNO) {
      EXPECT_THAT(asked, ElementsAre(ModalKind::FileDialog, ModalKind::MessageBox, ModalKind::FileDialog));
      EXPECT_TRUE(quor::test::ReadFile(path) == earlier) << "the earlier recording was changed";
      ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
      EXPECT_TRUE(FramesFlow());
      EXPECT_TRUE(quor::test::ReadFile(path) == earlier) << "the earlier recording was changed";
    } else {
      EXPECT_THAT(asked, ElementsAre(ModalKind::FileDialog, ModalKind::MessageBox));
      ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
      ASSERT_TRUE(FramesFlow(15));
      Command(ID_STOP_CAPTURE);
      const quor::capture_test::AviInfo avi = quor::capture_test::ReadAvi(path);
      EXPECT_TRUE(avi.ok) << avi.error;
      EXPECT_FALSE(quor::test::ReadFile(path) == earlier) << "the file was not replaced";
    }
  }
}

// The meter's clock, set by the test; the window's own timer ticks at a
// standstill of it and so change nothing.
DWORD g_fakeNow = 0;
DWORD FakeMeterClock() { return g_fakeNow; }

// Recording says that it records, for how long and into which file; its end
// says where the file went, for the ten seconds of the other notices. The
// next Start Capture suggests a name of the local time in that folder, which
// Return alone takes.
TEST_F(VirtualDevicesGui, Recording_PaneShowsTimeAndFile_StopNamesIt_NextNameSuggestedInThatFolder) {
  g_fakeNow = 1000000;
  CMainFrame::SetMeterClockForTesting(FakeMeterClock);
  struct RestoreClock {
    ~RestoreClock() { CMainFrame::SetMeterClockForTesting(nullptr); }
  } restore;
  const auto tick = [&](DWORD now) {
    g_fakeNow = now;
    frame->SendMessage(WM_TIMER, CMainFrame::kMeterTimerId, 0);
    return Pane();
  };
  const std::regex recording("Recording (\\d+:\\d\\d) \u00B7 (.+) \u00B7 \\d+\\.\\d fps");
  // Records into `path` for a minute of the meter's clock: the pane's clock
  // and name at its ticks, then the stop's notice while the preview runs.
  const auto recordAMinute = [&](const std::string& path) {
    ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
    const DWORD start = g_fakeNow;
    const std::string name = std::filesystem::path(path).filename().string();
    std::vector<std::string> clocks;
    for (const DWORD at : {500u, 7300u, 65000u}) {
      ASSERT_TRUE(FramesFlow(2));
      const std::string text = tick(start + at);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, recording)) << text;
      EXPECT_EQ(m[2].str(), name);
      clocks.push_back(m[1].str());
    }
    EXPECT_THAT(clocks, ElementsAre("0:00", "0:07", "1:05"));
    Command(ID_STOP_CAPTURE);
    ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
    const std::string notice = "The recording was saved as " + path;
    EXPECT_EQ(Pane(), notice);
    EXPECT_TRUE(quor::capture_test::ReadAvi(path).ok) << path;
    // The preview's own ticks: the notice stays about ten seconds (the
    // window's timer may have had the first), then the rate comes back.
    ASSERT_TRUE(FramesFlow(2));
    for (int k = 1; k <= 19; ++k) EXPECT_EQ(tick(start + 70000 + 500 * k), notice) << "tick " << k;
    tick(start + 80000);
    EXPECT_THAT(tick(start + 80500), ::testing::StartsWith("Current Frame Rate: "));
  };

  Open();
  ASSERT_TRUE(FramesFlow());
  const std::string first = TmpFile("first.avi");
  const std::string dir = std::filesystem::path(first).parent_path().string();
  StartRecording(first);
  recordAMinute(first);
  if (HasFatalFailure()) return;

  // Return alone in the dialog: the suggestion as it stands.
  quor::test::ModalRecorder save;
  save.onRequest = [](ModalRequest&) { return IDOK; };
  const std::time_t before = WallSeconds();
  Command(ID_START_CAPTURE);
  const std::time_t after = WallSeconds();
  ASSERT_EQ(save.requests.size(), 1u);
  EXPECT_EQ(save.requests[0].directory, dir);
  const std::filesystem::path suggested = save.requests[0].path;
  EXPECT_EQ(suggested.parent_path().string(), dir);
  const std::string stamp = suggested.stem().string();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}_\d\d_\d\d_\d\d_\d\d_\d\d)"))) << stamp;
  EXPECT_EQ(suggested.extension(), ".avi");
  EXPECT_GE(stamp, LocalStamp(before));
  EXPECT_LE(stamp, LocalStamp(after));
  recordAMinute(suggested.string());
}

TEST_F(VirtualDevicesGui, CameraUnplugged_StopsWithNoticeThenPluggedBack_Restarts) {
  Open();
  ASSERT_TRUE(FramesFlow());
  Plug("microphone\n");
  // Waits for the window's own state, not for the device list, since the window may react later
  // than the list changes.
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_STOPPED; }))
      << "pane: " << Pane();
  EXPECT_EQ(Pane(), "Stopping Capture (Device Lost). Select New Capture Device");
  for (UINT id : {ID_TAKE_PHOTO, ID_START_CAPTURE}) EXPECT_FALSE(Enabled(2, id)) << id;
  for (UINT id : {ID_SETTINGS, ID_EFFECTS, ID_FILTER_PAGES_BASE}) EXPECT_FALSE(Enabled(3, id)) << id;

  Plug("camera\nmicrophone\n");
  // No menu command is sent: plugging the camera back must restart the preview by itself.
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_PREVIEWING; }));
  EXPECT_TRUE(FramesFlow());
}

TEST_F(VirtualDevicesGui, CameraUnpluggedWhileRecording_FileStillPlayable) {
  const std::string path = OpenAndRecord("lost.avi");
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(FramesFlow(36));
  Plug("microphone\n");
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_STOPPED; }));
  EXPECT_EQ(Pane(), "Stopping Capture (Device Lost). Select New Capture Device");
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  EXPECT_GT(played.seconds, 0.5);
}

TEST_F(VirtualDevicesGui, CloseWhileRecording_LeavesAPlayableFile) {
  const std::string path = OpenAndRecord("closed.avi");
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(FramesFlow(36));
  Close();
  const quor::capture_test::AviInfo avi = quor::capture_test::ReadAvi(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.streams.size(), 2u);
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  EXPECT_GT(played.seconds, 0.5);
}

// The window closed (or a signal) right after Start Capture: no wait for a
// picture before, yet the file must hold one and play.
TEST_F(VirtualDevicesGui, CloseRightAfterStart_FileHoldsAPictureAndPlays) {
  const std::string path = OpenAndRecord("instant.avi");
  ASSERT_FALSE(path.empty());
  Close();
  const quor::capture_test::AviInfo avi = quor::capture_test::ReadAvi(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  EXPECT_GT(played.seconds, 0.0);
}

TEST_F(VirtualDevicesGui, MicrophoneReplugged_WhilePreviewing_NextRecordingHasSoundAndPlays) {
  Open();
  ASSERT_TRUE(FramesFlow());
  Plug("camera\n");
  ASSERT_TRUE(PumpUntil([] { return MicrophoneNames().empty(); }));
  Plug("camera\nmicrophone\n");
  ASSERT_TRUE(PumpUntil([] { return MicrophoneNames().size() == 1; }));
  const std::string path = TmpFile("replugged.avi");
  StartRecording(path);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_TRUE(FramesFlow(30));
  Command(ID_STOP_CAPTURE);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  const quor::capture_test::AviInfo avi = quor::capture_test::ReadAvi(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  ASSERT_EQ(avi.streams.size(), 2u);
  EXPECT_EQ(avi.streams[1].type, "auds");
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  EXPECT_GT(played.seconds, 0.5);
  EXPECT_GT(played.audioPeak, 1000) << "the re-plugged microphone was not recorded";
}

TEST_F(VirtualDevicesGui, MicrophonePulledOut_RecordingIsVideoOnlyAndPlays) {
  Open();
  ASSERT_TRUE(FramesFlow());
  Plug("camera\n");
  ASSERT_TRUE(PumpUntil([] { return MicrophoneNames().empty(); }));
  const std::string path = TmpFile("nomic.avi");
  StartRecording(path);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  const bool seenNotice = Pane() == "The microphone cannot be recorded: the recording goes on without sound";
  EXPECT_TRUE(FramesFlow(30));
  Command(ID_STOP_CAPTURE);
  const quor::capture_test::AviInfo avi = quor::capture_test::ReadAvi(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  ASSERT_EQ(avi.streams.size(), 1u) << "no sound stream without a microphone";
  EXPECT_EQ(avi.streams[0].type, "vids");
  EXPECT_TRUE(seenNotice) << "the pane did not say the recording has no sound";
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  EXPECT_GT(played.seconds, 0.5);
}

// Started without a microphone; one plugged in while previewing. Chosen from
// the Device menu or not chosen at all, the next recording records it.
class VirtualLateMicrophone : public VirtualDevicesGui, public ::testing::WithParamInterface<bool> {};

TEST_P(VirtualLateMicrophone, StartedWithoutMicrophone_PluggedIn_NextRecordingHasSound) {
  PlugAndWait("camera\n", {"Quor Virtual Camera"});
  ASSERT_TRUE(PumpUntil([] { return MicrophoneNames().empty(); }));
  Open();
  ASSERT_TRUE(FramesFlow());
  Plug("camera\nmicrophone\n");
  ASSERT_TRUE(PumpUntil([&] { return frame->m_pAudioMonikers[0] != nullptr; })) << "the menu did not list it";
  if (GetParam()) {
    Command(ID_AUDIO_DEVICE_BASE);
    ASSERT_TRUE(FramesFlow());
  }
  const std::string path = TmpFile("late_mic.avi");
  StartRecording(path);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_NE(Pane(), "The microphone cannot be recorded: the recording goes on without sound");
  EXPECT_TRUE(FramesFlow(30));
  Command(ID_STOP_CAPTURE);
  const quor::capture_test::AviInfo avi = quor::capture_test::ReadAvi(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  ASSERT_EQ(avi.streams.size(), 2u) << "no sound stream";
  EXPECT_EQ(avi.streams[1].type, "auds");
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  EXPECT_GT(played.seconds, 0.5);
  // The virtual microphone's tone peaks near 6,500; silence filled in is 0.
  EXPECT_GT(played.audioPeak, 1000) << "the sound stream is silent";
}

INSTANTIATE_TEST_SUITE_P(Microphone, VirtualLateMicrophone, ::testing::Values(true, false),
                         [](const auto& tc) { return tc.param ? "ChosenFromTheMenu" : "NotChosen"; });

TEST_F(VirtualDevicesGui, MicrophonePulledOutWhileRecording_PaneSaysSoundStoppedRecordingGoesOn) {
  const std::string path = OpenAndRecord("mic_gone.avi");
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(FramesFlow(15));
  Plug("camera\n");
  EXPECT_TRUE(PumpUntil([&] {
    return Pane() == "The microphone was disconnected: the recording goes on without sound";
  })) << "pane: " << Pane();
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_TRUE(FramesFlow(30)) << "the picture stopped with the sound";
  Command(ID_STOP_CAPTURE);
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  EXPECT_GT(played.seconds, 0.5);
}

// A microphone that delivers nothing (a suspended source): the multiplexer
// waits for sound, and the capture branch buffers 3 s before the camera would
// be held up. The picture and the recording must go on well past that.
TEST_F(VirtualDevicesGui, MicrophoneFallsSilentWhileRecording_PictureAndFileGoOnByTheClock) {
  const std::string path = OpenAndRecord("silent.avi");
  ASSERT_FALSE(path.empty());
  auto mic = quor::media::FindVirtualMicrophone("quor-virtual:microphone1");
  ASSERT_TRUE(mic);
  mic->silent = true;
  // 6 s of frames at 30 fps, with all the time a loaded machine needs.
  EXPECT_TRUE(FramesFlow(180, 40000ms)) << "the picture froze";
  Command(ID_STOP_CAPTURE);
  mic->silent = false;
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  const quor::capture_test::AviInfo avi = quor::capture_test::ReadAvi(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  EXPECT_EQ(avi.streams.size(), 2u);
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  EXPECT_GT(played.seconds, 5.0) << "the file stopped growing while the microphone was silent";
}

// The recording's folder deleted while recording: the file is copied into
// the videos folder after the stop, the pane showing the progress, then
// where it went; a videos folder that cannot take it (its disk full) makes
// the pane say the recording is lost, rather than nothing.
TEST_F(VirtualDevicesGui, FolderDeletedWhileRecording_CopiedIntoTheVideosFolderOrLost_PaneSaysWhich) {
  for (const bool videosFull : {false, true}) {
    SCOPED_TRACE(videosFull ? "videos folder full" : "videos folder takes it");
    quor::test::ScopedEnv env;
    const std::filesystem::path root = quor::test::FreshDir(videosFull ? "lost" : "orphan");
    quor::test::IsolateHome(env, root);
    std::filesystem::create_directories(root / "home" / "Videos");
    const DiskRules rules(videosFull ? "0 " + (root / "home" / "Videos").string() + "/" : std::string());
    Open();
    ASSERT_TRUE(FramesFlow());
    const std::filesystem::path folder = root / "album";
    std::filesystem::create_directories(folder);
    StartRecording((folder / "trip.avi").string());
    ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
    ASSERT_TRUE(FramesFlow(15));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(FramesFlow(15));
    Command(ID_STOP_CAPTURE);
    const std::string saved = (root / "home" / "Videos" / "trip.avi").string();
    const std::string done =
        videosFull ? "The recording's folder was deleted and the videos folder could not take a copy: the recording "
                     "is lost"
                   : "The recording's folder was deleted; the recording was saved as " + saved;
    const std::regex progress(
        R"(The recording's folder was deleted; saving the recording into the videos folder: \d+ %)");
    EXPECT_TRUE(Pane() == done || std::regex_match(Pane(), progress)) << Pane();
    EXPECT_TRUE(PumpUntil([&] { return Pane() == done; })) << Pane();
    if (videosFull) {
      EXPECT_TRUE(std::filesystem::is_empty(root / "home" / "Videos")) << "a part copy was left";
    } else {
      const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(saved);
      EXPECT_TRUE(played.ok) << played.error;
      EXPECT_GT(played.seconds, 0.5);
    }
    Close();
  }
}

// The disk fills while recording: the file is finished with what reached it,
// and the pane says how much that is, not "the recording so far".
TEST_F(VirtualDevicesGui, DiskFillsWhileRecording_PaneSaysHowMuchWasKept) {
  Open();
  ASSERT_TRUE(FramesFlow());
  const std::filesystem::path folder = quor::test::FreshDir("fills");
  const std::string path = (folder / "rec.avi").string();
  StartRecording(path);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  ASSERT_TRUE(FramesFlow(20));
  const DiskRules full("0 " + folder.string() + "/");
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState != CMainFrame::CAPTURE_RECORDING; }))
      << "the full disk did not stop the recording";
  const std::regex kept(R"(Recording stopped: the disk is full\. Kept \d+\.\d s \((\d+) frames\) in (.*))");
  std::smatch m;
  const std::string pane = Pane();
  ASSERT_TRUE(std::regex_match(pane, m, kept)) << pane;
  EXPECT_EQ(m[2].str(), path);
  const int frames = std::stoi(m[1].str());
  EXPECT_GT(frames, 0);
  EXPECT_EQ(int(HeaderFrames(ReadBytes(path))), frames);
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
}


// A recording the program did not finish (killed, a crash) is rebuilt at the
// next start, and the pane names it.
TEST_F(VirtualDevicesGui, UnfinishedRecordingAtStart_RepairedAndNamedInThePane) {
  const std::filesystem::path program = quor::test::FreshDir("program");
  theApp.m_strModuleDir = program.string() + "/";
  theApp.m_strDataDir = theApp.m_strModuleDir;
  struct Restore {
    ~Restore() {
      theApp.m_strModuleDir.clear();
      theApp.m_strDataDir.clear();
    }
  } restore;
  const std::string path = OpenAndRecord("unfinished.avi");
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(std::filesystem::exists(program / "Recording.unfinished")) << "no marker while recording";
  ASSERT_TRUE(FramesFlow(30));
  // The window goes as a kill leaves things: the file as the writer left it
  // before its end (no index, nothing counted), the marker still there.
  const std::string marker = ReadBytes((program / "Recording.unfinished").string());
  Close();
  EXPECT_FALSE(std::filesystem::exists(program / "Recording.unfinished")) << "a finished recording left its marker";
  std::string avi = ReadBytes(path);
  const std::size_t movi = avi.find("movi"), idx = avi.rfind("idx1");
  ASSERT_TRUE(movi != std::string::npos && idx != std::string::npos && idx > movi);
  avi.resize(idx);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) avi[at + i] = char(v >> (8 * i));
  };
  put(4, std::uint32_t(movi + 4));
  put(movi - 4, 4);
  put(avi.find("avih") + 8 + 16, 0);
  ReplaceFile(path, avi);
  ReplaceFile((program / "Recording.unfinished").string(), marker);
  ASSERT_EQ(HeaderFrames(ReadBytes(path)), 0u);

  Open();
  const std::regex repaired(
      R"(The last recording was not finished; it was repaired: \d+\.\d s \((\d+) frames\) in (.*))");
  std::smatch m;
  const std::string pane = Pane();
  ASSERT_TRUE(std::regex_match(pane, m, repaired)) << pane;
  EXPECT_EQ(m[2].str(), path);
  EXPECT_GT(std::stoi(m[1].str()), 0);
  EXPECT_EQ(int(HeaderFrames(ReadBytes(path))), std::stoi(m[1].str()));
  EXPECT_FALSE(std::filesystem::exists(program / "Recording.unfinished"));
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
}

TEST_F(VirtualDevicesGui, CameraUnpluggedWhileSaveDialogOpen_NothingRecordedNoFileLeft) {
  Open();
  ASSERT_TRUE(FramesFlow());
  const std::string path = TmpFile("never.avi");
  quor::test::ModalRecorder save;
  // Runs inside the save dialog: the camera goes and the window handles the loss while the start
  // command is still waiting for its answer.
  save.onRequest = [&](ModalRequest& r) {
    Plug("microphone\n");
    EXPECT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_STOPPED; }));
    r.path = path;
    // Still answers OK with a valid path, so the start has to notice for itself that the capture
    // was stopped in the meantime.
    return IDOK;
  };
  Command(ID_START_CAPTURE);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_STOPPED);
  EXPECT_FALSE(std::filesystem::exists(path)) << "an unplayable file was left behind";
  EXPECT_EQ(Pane(), "Stopping Capture (Device Lost). Select New Capture Device");
}

// A 1280 x 720 camera: the view takes the display size, the frames keep the camera's.
struct SizeCase {
  int displaySize;
  // The view size expected for that setting.
  int cx, cy;
};

class VirtualDisplaySizes : public VirtualDevicesGui, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(VirtualDisplaySizes, WideCamera_DisplaySize_ViewSizedFramesAtCameraSize) {
  // Set before Open, so the window is built with this size.
  AppSettings.DisplaySize = GetParam().displaySize;
  // Camera 2 takes the place of the first one, and the wait ends only when it is the sole camera
  // listed. SetUp restores the usual pair for the next test.
  PlugAndWait("camera 2 1280x720@30\nmicrophone\n", {"Quor Virtual Camera 2"});
  Open();
  CRect view;
  frame->m_wndView.GetClientRect(&view);
  EXPECT_EQ(view.Width(), GetParam().cx);
  EXPECT_EQ(view.Height(), GetParam().cy);
  EXPECT_EQ(frame->m_nFrameWidth, 1280);
  EXPECT_EQ(frame->m_nFrameHeight, 720);
  // The frames that reach the grabber have the camera's size.
  ASSERT_TRUE(FramesFlow());
  ISampleGrabber* grabber = nullptr;
  frame->m_pGrabber->QueryInterface(ISampleGrabber::kIid, reinterpret_cast<void**>(&grabber));
  ASSERT_NE(grabber, nullptr);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(grabber->GetConnectedMediaType(&mt), S_OK);
  grabber->Release();
  // The format block may be read as a VIDEOINFOHEADER only if the type says so and the block is
  // large enough, so both are checked before the cast.
  ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
  ASSERT_GE(mt.cbFormat, sizeof(VIDEOINFOHEADER));
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, 1280);
  // A negative height marks a picture stored top row first; only its size matters here.
  EXPECT_EQ(std::abs(vih->bmiHeader.biHeight), 720);
  // The media type came with a format block of its own, which the caller has to free.
  FreeMediaType(mt);
  // The video window covers the view.
  LONG left = -1, top = -1, width = 0, height = 0;
  ASSERT_NE(frame->m_pVideoWindow, nullptr);
  frame->m_pVideoWindow->GetWindowPosition(&left, &top, &width, &height);
  EXPECT_EQ(width, view.Width());
  EXPECT_EQ(height, view.Height());
}

// Size 4 makes the view smaller than the 1280 x 720 picture, so mixing up the two sizes would
// show; size 13 makes them equal.
INSTANTIATE_TEST_SUITE_P(Sizes, VirtualDisplaySizes,
                         ::testing::Values(SizeCase{4, 640, 480}, SizeCase{13, 1280, 720}),
                         [](const auto& tc) { return "DisplaySize" + std::to_string(tc.param.displaySize); });

// A 16:9 camera in the 4:3 view of display size 4: the painted view shows a
// 640 x 360 picture with bars of 60 rows above and below in the view's
// background, measured down three columns.
TEST_F(VirtualDevicesGui, WideCameraIn4By3View_AspectKept_BarsAboveAndBelow) {
  AppSettings.DisplaySize = 4;
  PlugAndWait("camera 2 1280x720@30\nmicrophone\n", {"Quor Virtual Camera 2"});
  Open();
  ASSERT_TRUE(FramesFlow());
  QWidget* view = quor::test::WidgetOf(&frame->m_wndView);
  // The video window's place in the view.
  LONG left = -1, top = -1, width = 0, height = 0;
  ASSERT_NE(frame->m_pVideoWindow, nullptr);
  frame->m_pVideoWindow->GetWindowPosition(&left, &top, &width, &height);
  const QRect client(left, top, width, height);
  ASSERT_EQ(client.size(), QSize(640, 480));
  const QColor background = view->palette().color(view->backgroundRole());
  QImage shown;
  const auto rowsOf = [&](int x, bool bar) {
    // Rows from the top while each is (or is not) the background.
    int n = 0;
    while (n < client.height() && (shown.pixelColor(client.x() + x, client.y() + n) == background) == bar) ++n;
    return n;
  };
  // The first frames may come before the view had its size: wait for one in the picture.
  ASSERT_TRUE(PumpUntil([&] {
    shown = view->grab().toImage();
    return shown.pixelColor(client.center()) != background && rowsOf(320, true) == 60;
  })) << "no picture with bars; top bar " << rowsOf(320, true) << " rows";
  for (const int x : {0, 320, 639}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(rowsOf(x, true), 60);
    int bottom = 0;
    while (bottom < client.height() &&
           shown.pixelColor(client.x() + x, client.bottom() - bottom) == background)
      ++bottom;
    EXPECT_EQ(bottom, 60);
    // No row of the picture itself is all background: the bars are 60 rows, not more.
    int pictureRows = 0;
    for (int y = 60; y < 420; ++y) {
      bool any = false;
      for (int px = 0; px < 640 && !any; px += 8) any = shown.pixelColor(client.x() + px, client.y() + y) != background;
      pictureRows += any;
    }
    EXPECT_EQ(pictureRows, 360);
  }
}

TEST_F(VirtualDevicesGui, Maximised_VideoWindowCoversTheView) {
  Open();
  frame->ShowWindow(SW_SHOWMAXIMIZED);
  CRect view;
  ASSERT_TRUE(PumpUntil([&] {
    frame->m_wndView.GetClientRect(&view);
    return view.Width() > 640;
  }));
  // The video window follows the view to its last size.
  LONG left = -1, top = -1, width = 0, height = 0;
  EXPECT_TRUE(PumpUntil([&] {
    frame->m_wndView.GetClientRect(&view);
    frame->m_pVideoWindow->GetWindowPosition(&left, &top, &width, &height);
    return left == 0 && top == 0 && width == view.Width() && height == view.Height();
  })) << left << "," << top << " " << width << "x" << height << " in a view of " << view.Width() << "x"
      << view.Height();
}

TEST_F(VirtualDevicesGui, VideoCaptureFilterEntry_OpensTheDriversControls_OnlyWhilePreviewing) {
  Open();
  CMenu* option = frame->GetMenu()->GetSubMenu(3);
  CString text;
  option->GetMenuString(ID_FILTER_PAGES_BASE, text, MF_BYCOMMAND);
  EXPECT_EQ(text, "Video Capture Filter...");
  EXPECT_TRUE(Enabled(3, ID_FILTER_PAGES_BASE));
  // Stays in place to the end of the test, so it would also record a dialog opened after the graph
  // is stopped.
  quor::test::ModalRecorder frames(IDOK);
  Command(ID_FILTER_PAGES_BASE);
  ASSERT_EQ(frames.requests.size(), 1u);
  EXPECT_EQ(frames.requests[0].kind, ModalKind::PropertyFrame);
  EXPECT_EQ(frames.requests[0].caption, "Quor Virtual Camera Properties");
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_TRUE(FramesFlow());
  // Stopped: greyed, and the command does nothing.
  frame->StopGraph();
  EXPECT_FALSE(Enabled(3, ID_FILTER_PAGES_BASE));
  Command(ID_FILTER_PAGES_BASE);
  // Still the one request from before: the second command opened nothing.
  EXPECT_EQ(frames.requests.size(), 1u);
}

}  // namespace
