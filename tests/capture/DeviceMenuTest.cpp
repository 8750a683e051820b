// The Device menu, the choice of devices and device-change events, on fakes.
#include <QMenu>
#include <QScreen>

#include "capture/CaptureTestSupport.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace quor::fakes {
namespace {

using DeviceMenuTest = CaptureFrameTest;

TEST_F(DeviceMenuTest, Open_VideoAndAudio_ListsBothWithSeparatorFirstTicked) {
  world.videoDevices = {{"cam0", "Camera A"}, {"cam1", "Camera B"}};
  world.audioDevices = {{"mic0", "Mic A"}, {"mic1", "Mic B"}};
  Open();
  EXPECT_THAT(DeviceMenu(), ElementsAre("32771 Camera A [x]", "32772 Camera B", "---", "32781 Mic A [x]", "32782 Mic B"));
  EXPECT_EQ(frame->m_nVideoDevices, 2);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  EXPECT_THAT(world.messages, IsEmpty());
}

// What each kind of device list gives in the menu and at start.
struct MenuCase {
  const char* name;
  std::vector<FakeDevice> video;
  std::vector<FakeDevice> audio;
  HRESULT devEnum;
  std::vector<std::string> menu;
  int videoDevices;
  int state;
};

class DeviceMenuCases : public CaptureFrameTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(DeviceMenuCases, Open_DeviceLists_MenuAndStartState) {
  const MenuCase& c = GetParam();
  world.videoDevices = c.video;
  world.audioDevices = c.audio;
  world.devEnumResult = c.devEnum;
  Open();
  EXPECT_THAT(DeviceMenu(), ElementsAreArray(c.menu));
  EXPECT_EQ(frame->m_nVideoDevices, c.videoDevices);
  EXPECT_EQ(frame->m_nCaptureState, c.state);
  EXPECT_THAT(world.messages, IsEmpty());  // none of these is reported
}

std::vector<FakeDevice> Cameras(int n) {
  std::vector<FakeDevice> list;
  for (int i = 0; i < n; ++i) list.push_back({"cam" + std::to_string(i), "Camera " + std::to_string(i)});
  return list;
}

std::vector<std::string> CameraLines(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(std::to_string(32771 + i) + " Camera " + std::to_string(i) + (i ? "" : " [x]"));
  return lines;
}

std::vector<std::string> WithSeparator(std::vector<std::string> lines) {
  lines.push_back("---");
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceMenuCases,
    ::testing::Values(
        MenuCase{"NoDevices", {}, {}, S_OK, {}, 0, CMainFrame::CAPTURE_STOPPED},
        MenuCase{"NoEnumerator", Cameras(1), {{"mic0", "Mic"}}, REGDB_E_CLASSNOTREG, {}, 0, CMainFrame::CAPTURE_STOPPED},
        // Audio only: no separator, nothing chosen at start.
        MenuCase{"AudioOnly", {}, {{"mic0", "Mic"}}, S_OK, {"32781 Mic"}, 0, CMainFrame::CAPTURE_STOPPED},
        MenuCase{"VideoOnly", Cameras(1), {}, S_OK, {"32771 Camera 0 [x]", "---"}, 1, CMainFrame::CAPTURE_PREVIEWING},
        // A device without a readable name keeps its index: a gap in the ids.
        MenuCase{"UnnamedBetween",
                 {{"cam0", "Camera 0"}, {"cam1", std::nullopt}, {"cam2", "Camera 2"}},
                 {},
                 S_OK,
                 {"32771 Camera 0 [x]", "32773 Camera 2", "---"},
                 3,
                 CMainFrame::CAPTURE_PREVIEWING},
        // The first device unnamed: slot 0 stays empty and nothing is chosen.
        MenuCase{"UnnamedFirst",
                 {{"cam0", std::nullopt}, {"cam1", "Camera 1"}},
                 {},
                 S_OK,
                 {"32772 Camera 1", "---"},
                 2,
                 CMainFrame::CAPTURE_STOPPED},
        // Ten ids a kind: the eleventh device is neither listed nor counted.
        MenuCase{"ElevenCameras", Cameras(11), {}, S_OK, WithSeparator(CameraLines(10)), 10,
                 CMainFrame::CAPTURE_PREVIEWING}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Two cameras of 335-character names that differ only at their ends: the
// drop-down stays within the screen, each item shows both ends of its name
// (so the two stay apart) and the whole name as its tooltip, and the menu
// text is still the whole name.
TEST_F(DeviceMenuTest, Open_CameraNamesWiderThanTheScreen_DropDownFitsItemsStayApart) {
  const std::string common(326, 'W');
  world.videoDevices = {{"cam0", common + " Camera 1"}, {"cam1", common + " Camera 2"}, {"cam2", "Short"}};
  Open();
  EXPECT_THAT(DeviceMenu(), ElementsAre("32771 " + common + " Camera 1 [x]", "32772 " + common + " Camera 2",
                                        "32773 Short", "---", "32781 Virtual Microphone [x]"));
  QMenu* dropDown = quor::test::QMenuOf(Popup(1));
  ASSERT_NE(dropDown, nullptr);
  EXPECT_LE(dropDown->sizeHint().width(), dropDown->screen()->availableGeometry().width());
  for (int i = 0; i < 2; ++i) {
    const QAction* item = quor::test::ActionAt(Popup(1), i);
    const std::string shown = item->text().toStdString();
    EXPECT_LT(shown.size(), 200u) << i;
    EXPECT_EQ(shown.substr(0, 3), "WWW") << shown;
    EXPECT_EQ(shown.substr(shown.size() - 8), "Camera " + std::to_string(i + 1)) << shown;
    EXPECT_EQ(item->toolTip().toStdString(), common + " Camera " + std::to_string(i + 1));
  }
  EXPECT_EQ(quor::test::ActionAt(Popup(1), 2)->text(), "Short");
}

TEST_F(DeviceMenuTest, ChooseCameraAfterGap_RefreshStopsAtGap_ChosenItemNotTicked) {
  world.videoDevices = {{"cam0", "Camera 0"}, {"cam1", std::nullopt}, {"cam2", "Camera 2"}};
  Open();
  Command(32773);
  EXPECT_EQ(world.graphsMade(), 2);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
  // The refresh unticks slot 0 and stops at the empty slot 1: the new
  // camera's item keeps the state the menu was built with.
  EXPECT_THAT(DeviceMenu(), ElementsAre("32771 Camera 0", "32773 Camera 2", "---", "32781 Virtual Microphone [x]"));
}

TEST_F(DeviceMenuTest, ChooseOtherCamera_RebuildsAndMovesTick) {
  world.videoDevices = {{"cam0", "Camera 0"}, {"cam1", "Camera 1"}};
  Open();
  Command(32772);
  EXPECT_EQ(world.graphsMade(), 2);
  EXPECT_EQ(world.camerasBound(), 2);
  EXPECT_THAT(DeviceMenu(), ElementsAre("32771 Camera 0", "32772 Camera 1 [x]", "---", "32781 Virtual Microphone [x]"));
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
}

TEST_F(DeviceMenuTest, ChooseCurrentCamera_SameMonikerObjects_OnlyRefreshesChecks) {
  Open();
  world.log.Clear();
  // At start the current monikers are the slot objects themselves.
  Command(32771);
  Command(32781);
  EXPECT_EQ(world.graphsMade(), 1);
  EXPECT_THAT(world.log.Entries(), IsEmpty());
  EXPECT_THAT(DeviceMenu(), ElementsAre("32771 Virtual Camera [x]", "---", "32781 Virtual Microphone [x]"));
}

TEST_F(DeviceMenuTest, ChooseCurrentCameraAfterMenuRebuild_NewMonikerObject_Rebuilds) {
  Open();
  // A removal elsewhere rebuilds the menu: the slots become new moniker
  // objects of the same devices, the current ones stay the old objects.
  DEV_BROADCAST_DEVICEINTERFACE_W data{};
  data.dbcc_size = sizeof(data);
  data.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  data.dbcc_classguid = KSCATEGORY_CAPTURE;
  frame->SendMessage(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&data));
  ASSERT_NE(frame->m_pVideoMonikers[0], frame->m_pVideoMoniker);
  EXPECT_THAT(DeviceMenu(), ElementsAre("32771 Virtual Camera [x]", "---", "32781 Virtual Microphone [x]"));
  Command(32771);
  EXPECT_EQ(world.graphsMade(), 2);
  EXPECT_EQ(frame->m_pVideoMoniker, frame->m_pVideoMonikers[0]);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_PREVIEWING);
}

TEST_F(DeviceMenuTest, ChooseAudioDevice_AudioOnly_BothMessagesInTurn) {
  world.videoDevices = {};
  world.audioDevices = {{"mic0", "Mic"}};
  Open();
  Command(32781);
  EXPECT_THAT(world.messages, ElementsAre("Create Video Capture Filter Failed！", "Create Input Filters Failed！"));
  EXPECT_EQ(frame->m_pGraph, nullptr);
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_STOPPED);
  EXPECT_THAT(DeviceMenu(), ElementsAre("32781 Mic [x]"));
}

TEST_F(DeviceMenuTest, Recording_DeviceItemsGreyAndDisabled) {
  Open();
  world.log.Clear();
  quor::test::ModalRecorder save;
  save.onRequest = [](ModalRequest& r) {
    r.path = "/nonexistent-dir-for-test/clip.avi";
    return IDOK;
  };
  Command(ID_START_CAPTURE);
  ASSERT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
  EXPECT_FALSE(Enabled(1, 32771));
  EXPECT_FALSE(Enabled(1, 32781));
  Command(32771);  // refused by its update handler
  EXPECT_EQ(world.graphsMade(), 1);
  // A capture device arriving while recording rebuilds the menu with grey items.
  DEV_BROADCAST_DEVICEINTERFACE_W arrival{};
  arrival.dbcc_size = sizeof(arrival);
  arrival.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  arrival.dbcc_classguid = KSCATEGORY_CAPTURE;
  EXPECT_EQ(frame->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival)), TRUE);
  EXPECT_THAT(DeviceMenu(), ElementsAre("32771 Virtual Camera [x] [grey]", "---", "32781 Virtual Microphone [x] [grey]"));
  EXPECT_EQ(frame->m_nCaptureState, CMainFrame::CAPTURE_RECORDING);
}

// Device-change events: which ones rebuild the menu and which restart the camera.
struct ChangeCase {
  const char* name;
  WPARAM event;
  DWORD deviceType;
  GUID classGuid;
  LRESULT result;
  bool menuRebuilt;
  bool restarted;
};

class DeviceChangeCases : public CaptureFrameTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(DeviceChangeCases, OnDeviceChange_Event_MenuAndChoice) {
  const ChangeCase& c = GetParam();
  world.videoDevices = {};
  Open();  // nothing to preview yet
  world.videoDevices = {{"cam0", "New Camera"}};
  DEV_BROADCAST_DEVICEINTERFACE_W data{};
  data.dbcc_size = sizeof(data);
  data.dbcc_devicetype = c.deviceType;
  data.dbcc_classguid = c.classGuid;
  const LRESULT result = frame->SendMessage(WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(&data));
  if (c.result >= 0) {
    EXPECT_EQ(result, c.result);
  }
  const bool listed = !DeviceMenu().empty() && DeviceMenu()[0].find("New Camera") != std::string::npos;
  EXPECT_EQ(listed, c.menuRebuilt);
  EXPECT_EQ(frame->m_nCaptureState == CMainFrame::CAPTURE_PREVIEWING, c.restarted);
}

constexpr GUID kOtherClass = MakeGuid("{A5DCBF10-6530-11D2-901F-00C04FB951ED}");

INSTANTIATE_TEST_SUITE_P(
    Events, DeviceChangeCases,
    ::testing::Values(ChangeCase{"ArrivalWhileStopped", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE,
                                 KSCATEGORY_CAPTURE, TRUE, true, true},
                      ChangeCase{"RemovalWhileStopped", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE,
                                 KSCATEGORY_CAPTURE, TRUE, true, false},
                      ChangeCase{"OtherClass", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kOtherClass, TRUE,
                                 false, false},
                      ChangeCase{"OtherDeviceType", DBT_DEVICEARRIVAL, 2, KSCATEGORY_CAPTURE, TRUE, false, false},
                      // Other events go to the default procedure.
                      ChangeCase{"OtherEvent", 0x0007, DBT_DEVTYP_DEVICEINTERFACE, KSCATEGORY_CAPTURE, -1, false,
                                 false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(DeviceMenuTest, ArrivalWhilePreviewing_OnlyRebuildsMenu) {
  Open();
  world.videoDevices.push_back({"cam1", "Second Camera"});
  DEV_BROADCAST_DEVICEINTERFACE_W data{};
  data.dbcc_size = sizeof(data);
  data.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  data.dbcc_classguid = KSCATEGORY_CAPTURE;
  frame->SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&data));
  EXPECT_EQ(world.graphsMade(), 1);
  // The current moniker survives the rebuild and still ticks its device.
  EXPECT_THAT(DeviceMenu(),
              ElementsAre("32771 Virtual Camera [x]", "32772 Second Camera", "---", "32781 Virtual Microphone [x]"));
}

TEST_F(DeviceMenuTest, Close_UnregistersThenStopsTearsDownReleases) {
  Open();
  EXPECT_NE(frame->m_hDevNotify, nullptr);
  world.log.Clear();
  Close();
  const auto& log = world.log.Entries();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Graph.Stop");
  // Everything downstream of the capture filters goes; the filters, graph
  // and builder are released (TearDown checks that every reference came back).
  EXPECT_TRUE(world.log.Contains("Graph.RemoveFilter overlay"));
  EXPECT_TRUE(world.log.Contains("Graph.RemoveFilter renderer"));
}

}  // namespace
}  // namespace quor::fakes
