// The real program's capture engine on the user-space V4L2 camera of
// libquor_fake_v4l2 (preloaded by the test's environment): the camera comes
// through udev, GStreamer's V4L2 device provider and v4l2src, as a real one
// does. Only the microphone is virtual, so that recordings have sound.
#include <gst/gst.h>
#include <linux/videodev2.h>

#include <QDialog>
#include <QTabWidget>

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/AppSettings.h"
#include "capture/AviProbe.h"
#include "filters/FilterClasses.h"
#include "mainframe/MainFrm.h"
#include "platform/media/Media.h"
#include "platform/media/VirtualDevices.h"
#include "support/GuiTestUtil.h"
#include "support/TestDirs.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

namespace {

// The device file's text for one free camera. The tests swap in an empty text for no camera and
// "camera 0 busy" for one that another program holds.
constexpr const char* kWorld = "camera 0\n";

std::string Tmp(const std::string& name) { return std::string(std::getenv("QUOR_TEST_TMP")) + "/" + name; }

// Writes beside the target and renames over it. The rename replaces the file in one step, so a
// reader that polls it meets the old text or the new one, but no half-written line.
void Rewrite(const std::string& file, const std::string& text) {
  quor::test::WriteFile(file + ".new", text);
  std::filesystem::rename(file + ".new", file);
}
void SetWorld(const std::string& text) { Rewrite(Tmp("fake-v4l2.txt"), text); }

// Runs the message loop between the checks, because the states waited for change through messages
// handled on this same thread. The condition is tested before the clock, so even a limit of 0
// gives it one try.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    quor::test::Pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// Lists the cameras through the device enumerator's COM interfaces. An empty list means no camera,
// but it also comes back when the enumerator cannot be created.
std::vector<std::string> VideoDeviceNames() {
  std::vector<std::string> names;
  ICreateDevEnum* devEnum = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, ICreateDevEnum::kIid,
                              reinterpret_cast<void**>(&devEnum))))
    return names;
  IEnumMoniker* monikers = nullptr;
  // Compared with S_OK, not SUCCEEDED: an empty category answers S_FALSE, which is a success code,
  // and leaves the enumerator null.
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK) {
    IMoniker* m = nullptr;
    // Each round receives one moniker with its own reference, which the Release at the end of the
    // loop gives back.
    while (monikers->Next(1, &m, nullptr) == S_OK) {
      IPropertyBag* bag = nullptr;
      if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IPropertyBag::kIid, reinterpret_cast<void**>(&bag)))) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        // A null string becomes an empty name, since a std::string must not be built from null.
        // The name is copied here, before VariantClear frees the variant's string.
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

class Environment : public ::testing::Environment {
 public:
  // Both device files and the variables naming them are in place before GStreamer and the media
  // classes start, so nothing starts up without a device list to read.
  void SetUp() override {
    SetWorld(kWorld);
    setenv("QUOR_FAKE_V4L2_FILE", Tmp("fake-v4l2.txt").c_str(), 1);
    Rewrite(Tmp("virtual-devices.txt"), "microphone\n");
    setenv("QUOR_VIRTUAL_DEVICES_FILE", Tmp("virtual-devices.txt").c_str(), 1);
    CoInitialize(nullptr);
    gst_init(nullptr, nullptr);
    quor::media::RegisterMediaClasses();
    quor::filters::RegisterQuorFilterClasses();
    quor::media::EnableVirtualDevices(true);
    RegisterUiResources();
  }
};
// GoogleTest takes ownership of the environment. The variable is there so that the registration
// runs during static initialisation, before the tests start.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

class FakeV4l2Gui : public ::testing::Test {
 protected:
  // The settings are global to the process and an earlier test may have left the camera pulled
  // out, so both are put back for each test.
  void SetUp() override {
    AppSettings = CAppSettings{};
    AppSettings.DisplaySize = 4;
    AppSettings.PhotoSize = 4;
    SetWorld(kWorld);
    // A change of the file reaches the device list with a delay, hence the wait. The comparison is
    // with the whole list, so a second camera would fail it too.
    ASSERT_TRUE(PumpUntil([] { return VideoDeviceNames() == std::vector<std::string>{"Quor Test Camera"}; }))
        << "the camera was not listed";
  }
  // Closing comes first, so message boxes shown while the window closes count as well. A test that
  // expects a box has to clear the recorder after checking it.
  void TearDown() override {
    if (frame) Close();
    EXPECT_THAT(boxes.texts, IsEmpty());
  }
  void Open() {
    frame = new CMainFrame;
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, nullptr));
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    quor::test::Pump();
  }
  // The pointer is dropped without a delete: an MFC frame window frees itself when it is
  // destroyed, so the frame must not be used after this.
  void Close() {
    frame->SendMessage(WM_CLOSE);
    quor::test::Pump();
    frame = nullptr;
  }
  void Command(UINT id) { frame->SendMessage(WM_COMMAND, id, 0); }
  std::string Pane() const { return frame->m_wndStatusBar.GetPaneText(0); }
  // Reads the camera's count of delivered frames as a baseline and waits for it to grow. With a
  // baseline of 12 and the default of 5 it waits for 17. The baseline matters because the count
  // need not be 0 when a test asks again. Without a graph, a camera or a counter the answer is
  // false at once.
  bool FramesFlow(LONG frames = 5) {
    IAMDroppedFrames* counter = nullptr;
    if (!frame->m_pBuilder || !frame->m_pVideoCapture) return false;
    frame->m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, frame->m_pVideoCapture,
                                     IAMDroppedFrames::kIid, reinterpret_cast<void**>(&counter));
    if (!counter) return false;
    LONG start = 0;
    counter->GetNumNotDropped(&start);
    const bool flowing = PumpUntil([&] {
      LONG n = 0;
      counter->GetNumNotDropped(&n);
      return n >= start + frames;
    });
    counter->Release();
    return flowing;
  }

  quor::test::MessageBoxRecorder boxes;
  CMainFrame* frame = nullptr;
};

TEST_F(FakeV4l2Gui, Open_DeviceMenuListsTheCameraTicked_PreviewRuns) {
  Open();
  std::vector<std::string> items;
  CMenu* devices = frame->GetMenu()->GetSubMenu(1);
  for (int pos = 0; pos < devices->GetMenuItemCount(); ++pos) {
    const UINT id = devices->GetMenuItemID(pos);
    CString text;
    devices->GetMenuString(static_cast<UINT>(pos), text, MF_BYPOSITION);
    // A separator has id 0, so its state is not asked for; it is listed as "---".
    const bool checked = id != 0 && (devices->GetMenuState(id, MF_BYCOMMAND) & MF_CHECKED) != 0;
    items.push_back(id == 0 ? "---" : std::to_string(id) + " " + text + (checked ? " [x]" : ""));
  }
  EXPECT_THAT(items, ElementsAre("32771 Quor Test Camera [x]", "---", "32781 Quor Virtual Microphone [x]"));
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_EQ(frame->m_nFrameWidth, 640);
  EXPECT_EQ(frame->m_nFrameHeight, 480);
  EXPECT_TRUE(FramesFlow());
}

// Another program holds the camera when the window opens: the engine's
// start-up message, and the window stays up with the graph stopped.
TEST_F(FakeV4l2Gui, CameraBusyAtStart_CantRunPreview) {
  // Set after SetUp has seen the camera listed, so what fails is the opening of a known device,
  // not the search for one.
  SetWorld("camera 0 busy\n");
  Open();
  EXPECT_THAT(boxes.texts, ElementsAre("Can't Run Preview！"));
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_STOPPED);
  // The expected box has been checked; left here it would fail the check in TearDown.
  boxes.texts.clear();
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
  Open();
  ASSERT_TRUE(FramesFlow());
  const std::string path = (quor::test::FreshDir("files") / "lost.avi").string();
  {
    quor::test::ModalRecorder save;
    save.onRequest = [path](ModalRequest& r) {
      r.path = path;
      return IDOK;
    };
    // SendMessage returns only after the command is handled, so the recorder, which lives to the
    // end of this block, answers the save dialog before it goes.
    Command(ID_START_CAPTURE);
  }
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  // Enough frames for the length checked at the end: at 30 frames per second they would make one
  // second, and more than 0.5 is asked.
  ASSERT_TRUE(FramesFlow(30));
  SetWorld("");
  ASSERT_TRUE(PumpUntil([&] { return frame->m_nCaptureState == CMainFrame::CAPTURE_STOPPED; })) << Pane();
  EXPECT_EQ(Pane(), "Stopping Capture (Device Lost). Select New Capture Device");
  const quor::capture_test::AviInfo avi = quor::capture_test::ReadAvi(path);
  ASSERT_TRUE(avi.ok) << avi.error;
  // The picture and the virtual microphone's sound. The file must be complete although the camera
  // vanished in the middle of recording.
  ASSERT_EQ(avi.streams.size(), 2u);
  EXPECT_EQ(avi.streams[0].compression, "MP42");
  EXPECT_EQ(avi.streams[0].width, 640);
  const quor::capture_test::PlayResult played = quor::capture_test::PlayToEnd(path);
  EXPECT_TRUE(played.ok) << played.error;
  EXPECT_GT(played.seconds, 0.5);
}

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
