// The real program's capture engine on the user-space V4L2 camera of
// libquor_fake_v4l2 (preloaded by the test's environment): the camera comes
// through udev, GStreamer's V4L2 device provider and v4l2src, as a real one
// does. Only the microphone is virtual, so that recordings have sound.
#include <linux/videodev2.h>

#include <QApplication>
#include <QDialog>
#include <QTabWidget>

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/AviProbe.h"
#include "capture/LiveFrameFixture.h"
#include "support/AviChunks.h"
#include "support/fakev4l2/FakeV4l2.h"

using ::testing::ElementsAre;
using namespace quor::capture_test;

namespace {

// The device file's text for one free camera. The tests swap in an empty text for no camera and
// "camera 0 busy" for one that another program holds.
constexpr const char* kWorld = "camera 0\n";

void SetWorld(const std::string& text) { ReplaceFile(TmpPath("fake-v4l2.txt"), text); }

// Only the microphone is virtual.
class Environment : public DevicesEnvironment {
 public:
  Environment()
      : DevicesEnvironment({{"QUOR_FAKE_V4L2_FILE", "fake-v4l2.txt", kWorld},
                            {"QUOR_VIRTUAL_DEVICES_FILE", "virtual-devices.txt", "microphone\n"}}) {}
  void SetUp() override {
    DevicesEnvironment::SetUp();
    // The monitor lists the cameras present as it starts: a run that finds
    // none fails now, saying so, instead of each test waiting for one.
    if (VideoDeviceNames().empty()) {
      std::fprintf(stderr, "no camera listed: the device layer does not see the fake V4L2 camera\n");
      std::exit(1);
    }
  }
};
// GoogleTest takes ownership of the environment. The variable is there so that the registration
// runs during static initialisation, before the tests start.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

class FakeV4l2Gui : public LiveFrameFixture {
 protected:
  void SetUp() override {
    LiveFrameFixture::SetUp();
    SetDevicesAndWait("fake-v4l2.txt", kWorld, {"Quor Test Camera"});
  }
};

TEST_F(FakeV4l2Gui, Open_DeviceMenuListsTheCameraTicked_PreviewRuns) {
  Open();
  EXPECT_THAT(DeviceMenu(), ElementsAre("32771 Quor Test Camera [x]", "---", "32781 Quor Virtual Microphone [x]"));
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_EQ(frame->m_nFrameWidth, 640);
  EXPECT_EQ(frame->m_nFrameHeight, 480);
  EXPECT_TRUE(FramesFlow());
}

constexpr const char* kInUse = "The camera is in use by another program. Choose it in the Device menu once it is free";

// Another program holds the camera when the window opens: it opens but
// cannot stream, the pane says why; freed and chosen again, it previews.
TEST_F(FakeV4l2Gui, CameraBusyAtStart_PaneSaysInUse_FreedAndChosenAgain_PreviewRuns) {
  SetWorld("camera 0 busy\n");
  Open();
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_STOPPED && Pane() == kInUse; }))
      << Pane();
  SetWorld(kWorld);
  Command(ID_VIDEO_DEVICE_BASE);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_TRUE(FramesFlow());
}

// A camera plugged in while another program holds it is listed; chosen, the
// pane says it is in use; chosen again once free, it previews.
TEST_F(FakeV4l2Gui, BusyCameraPluggedIn_Listed_InUseWhenChosen_LaterChoiceStartsIt) {
  Open();
  ASSERT_TRUE(FramesFlow());
  SetWorld(std::string(kWorld) + "camera 1 name=Busy_Camera busy\n");
  ASSERT_TRUE(PumpUntil([&] { return DeviceMenu().size() == 4; })) << "the busy camera is not listed";
  EXPECT_THAT(DeviceMenu(), ElementsAre("32771 Quor Test Camera [x]", "32772 Busy Camera", "---",
                                        "32781 Quor Virtual Microphone [x]"));
  Command(ID_VIDEO_DEVICE_BASE + 1);
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_STOPPED && Pane() == kInUse; }))
      << Pane();
  SetWorld(std::string(kWorld) + "camera 1 name=Busy_Camera\n");
  Command(ID_VIDEO_DEVICE_BASE + 1);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_TRUE(FramesFlow());
}

// A transfer error stops the picture: the pane says the camera stopped
// sending pictures, and choosing the camera again brings the picture back.
TEST_F(FakeV4l2Gui, TransferError_PaneSaysWhy_ChoosingTheCameraRestartsThePreview) {
  SetWorld("camera 0 eio-at=30\n");
  Open();
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_STOPPED; })) << Pane();
  EXPECT_EQ(Pane(), "The camera stopped sending pictures. Choose it in the Device menu to start it again");
  for (UINT id : {ID_TAKE_PHOTO, ID_START_CAPTURE}) EXPECT_FALSE(Enabled(2, id));
  SetWorld(kWorld);
  Command(ID_VIDEO_DEVICE_BASE);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_TRUE(FramesFlow(40)) << "past the frame that failed before";
  EXPECT_NE(Pane(), "The camera stopped sending pictures. Choose it in the Device menu to start it again");
}

// Pulled out: udev's removal and v4l2src's ENODEV end the preview with the
// notice; plugged back in: udev's arrival starts it again.
TEST_F(FakeV4l2Gui, PulledOutDuringPreview_NoticeThenPluggedBack_PreviewRestarts) {
  Open();
  ASSERT_TRUE(FramesFlow());
  SetWorld("");
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_STOPPED; })) << Pane();
  EXPECT_EQ(Pane(), "Stopping Capture (Device Lost). Select New Capture Device");
  // The engine's state and the device list change separately. Waiting for the empty list makes
  // sure the removal was noticed before the camera returns, otherwise the two rewrites could pass
  // as no change.
  ASSERT_TRUE(PumpUntil([] { return VideoDeviceNames().empty(); }));

  SetWorld(kWorld);
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_PREVIEWING; })) << Pane();
  EXPECT_TRUE(FramesFlow());
}

TEST_F(FakeV4l2Gui, PulledOutWhileRecording_DeviceLostNotice_FilePlayable) {
  const std::string path = OpenAndRecord("lost.avi");
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(FramesFlow(30));
  SetWorld("");
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_STOPPED; })) << Pane();
  EXPECT_EQ(Pane(), "Stopping Capture (Device Lost). Select New Capture Device");
  EXPECT_GT(ExpectRecordingWithSound(path).seconds, 0.5);
}

// Start Capture with the microphone, as a user records: every frame the
// camera took is in the file. The capture queue once held the driver's few
// buffers while the multiplexer waited for sound, and the camera found no
// buffer for three frames in four (empty chunks in the file), in stalls of
// 12 slots in a row; a busy machine or a slow build starves it a slot or two
// at a time, and may pause long once. The recording is taken after the
// effects, so with every effect on it holds no buffer of theirs either (the
// zoom's pool, the converter's) while it waits.
struct StarveCase {
  const char* name;
  const char* world;   // the camera, as the fake's grammar writes it
  int node;            // its /dev/video number
  const char* listed;  // its name in the Device menu
  int width;
  bool effects;  // flips, zoom 2, mosaic and a caption
};

class FakeV4l2Recording : public FakeV4l2Gui, public ::testing::WithParamInterface<StarveCase> {};

TEST_P(FakeV4l2Recording, RecordingWithSound_CameraNeverStarved_EveryFrameInTheFile) {
  const StarveCase& c = GetParam();
  // A camera keeps the formats it was plugged in with: another one replaces it.
  SetWorld(c.world);
  ASSERT_TRUE(PumpUntil([&] { return VideoDeviceNames() == std::vector<std::string>{c.listed}; }));
  if (c.effects) {
    AppSettings.ReversalH = 1;
    AppSettings.ReversalV = 1;
    AppSettings.ZoomOut = 1;
    AppSettings.MosaicWidth = 8;
    AppSettings.TextContent = "QUOR 2027";
  }
  Open();
  ASSERT_TRUE(FramesFlow());
  ASSERT_EQ(frame->m_nFrameWidth, c.width);
  quor::fakev4l2::FrameCounts before, after;
  ASSERT_TRUE(quor::fakev4l2::ReadFrameCounts(c.node, &before)) << "the preloaded camera answers";
  const std::string path = TmpFile("sound.avi");
  StartRecording(path);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING) << Pane();
  ASSERT_TRUE(frame->m_pReversal) << "the recording graph has the effect chain";
  ASSERT_TRUE(
      PumpUntil([&] { return quor::fakev4l2::ReadFrameCounts(c.node, &after) && (after - before).Slots() >= 120; }));
  Command(ID_STOP_CAPTURE);
  ASSERT_TRUE(quor::fakev4l2::ReadFrameCounts(c.node, &after));
  const quor::fakev4l2::FrameCounts camera = after - before;
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING) << Pane();
  const quor::test::VideoChunks chunks = quor::test::CountVideoChunks(path),
                                index = quor::test::IndexedVideoChunks(path);
  EXPECT_EQ(index.total, chunks.total);
  EXPECT_EQ(index.empty, chunks.empty);
  EXPECT_GE(chunks.total, 60);
  EXPECT_LE(std::uint32_t(chunks.empty), camera.starved + camera.late) << "frames the camera took are missing";
  EXPECT_LE(camera.stalls, 1u) << "the camera stalled " << camera.stalls << " times, found no buffer for "
                                << camera.starved << " of " << camera.Slots() << " frames; the file has "
                                << chunks.empty << " empty chunks in " << chunks.total;
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  EXPECT_GT(played.audioPeak, -1) << "the file has sound";
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, FakeV4l2Recording,
    ::testing::Values(StarveCase{"Raw", kWorld, 0, "Quor Test Camera", 640, false},
                      StarveCase{"RawEveryEffect", kWorld, 0, "Quor Test Camera", 640, true},
                      StarveCase{"Raw1080pTwoBuffersEveryEffect",
                                 "camera 1 name=Quor_HD_Camera yuyv:1920x1080@30 max-buffers=2\n", 1, "Quor HD Camera",
                                 1920, true},
                      StarveCase{"Mjpeg1080pEveryEffect", "camera 2 name=Quor_MJPEG_Camera mjpg:1920x1080@30\n", 2,
                                 "Quor MJPEG Camera", 1920, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The driver's page lists every control the camera has, on its class's tab.
TEST_F(FakeV4l2Gui, VideoCaptureFilterEntry_PropertyFrameShowsEveryControl) {
  Open();
  ASSERT_TRUE(FramesFlow());
  quor::test::ModalRecorder frames;
  bool ran = false;
  frames.onRequest = [&](ModalRequest& r) -> INT_PTR {
    ran = true;
    EXPECT_EQ(r.caption, "Quor Test Camera Properties");
    QDialog* d = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "QuorPropertyFrame") d = qobject_cast<QDialog*>(w);
    // The ASSERT macros return without a value, which a handler returning INT_PTR cannot do, so
    // the failure is added by hand and the dialog cancelled.
    if (!d) {
      ADD_FAILURE() << "no frame";
      return IDCANCEL;
    }
    auto* tabs = d->findChild<QTabWidget*>("pages");
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "User Controls");
    EXPECT_EQ(tabs->tabText(1), "Camera Controls");
    // The last three belong to the V4L2 camera class, the other thirteen to the user class, hence
    // the two tabs.
    const std::uint32_t ids[] = {
        V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_SATURATION, V4L2_CID_HUE, V4L2_CID_AUTO_WHITE_BALANCE,
        V4L2_CID_GAMMA, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN, V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CID_HUE_AUTO,
        V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_SHARPNESS, V4L2_CID_BACKLIGHT_COMPENSATION,
        V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO_PRIORITY};
    for (std::uint32_t id : ids)
      EXPECT_NE(d->findChild<QWidget*>("control-" + QString::number(id)), nullptr) << std::hex << id;
    // The white balance temperature follows its automatic mode.
    auto* temperature = d->findChild<QWidget*>("control-" + QString::number(V4L2_CID_WHITE_BALANCE_TEMPERATURE));
    // The loop above only records a missing control and goes on, so the pointer may be null here.
    if (temperature) {
      EXPECT_FALSE(temperature->isEnabled());
    }
    return IDOK;
  };
  Command(ID_FILTER_PAGES_BASE);
  // The expectations in the handler count only if it was called; without this check a command that
  // opens no dialog would pass.
  EXPECT_TRUE(ran);
}

}  // namespace
