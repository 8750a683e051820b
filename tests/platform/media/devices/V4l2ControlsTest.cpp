/*
 * Checks V4l2Controls against a scripted FakeV4l2Device, which both sides share through a
 * shared_ptr: the test sets up controls and failures on the fake, calls the wrapper, then reads
 * values, writes and ioctl counts back from the fake. DirectShow-style properties go in and V4L2
 * control values come out, with an automatic mode kept in a separate control or a menu entry. The
 * node is opened on first use and kept, so tests that aim a device loss at a Set make one
 * successful call first. Once the device is lost, calls fail without touching it until Reconnect.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/media/devices/V4l2Controls.h"
#include "platform/media/devices/FakeV4l2Device.h"

namespace quor::media {
namespace {

using testing::AddUvcWebcamControls;
using testing::FakeControl;
using testing::FakeV4l2Device;

class V4l2ControlsTest : public ::testing::Test {
 protected:
  // The controls are added to the fake after V4l2Controls is constructed, so the wrapper must not
  // take stock of the camera in its constructor. The fake is declared first because members are
  // built in declaration order and the wrapper needs it.
  V4l2ControlsTest() : fake(std::make_shared<FakeV4l2Device>()), controls(fake, "/dev/video0") {
    AddUvcWebcamControls(*fake);
  }
  std::shared_ptr<FakeV4l2Device> fake;
  V4l2Controls controls;
};

struct RangeCase {
  LONG property;
  LONG min, max, step, def, caps;
};

// Each amplifier property reads the range, step and default of its V4L2 control;
// caps carry Auto only where the camera has an automatic mode.
TEST_F(V4l2ControlsTest, GetRange_UvcWebcam_MapsRangeStepDefaultAndCaps) {
  const RangeCase cases[] = {
      {VideoProcAmp_Brightness, -64, 64, 1, 0, VideoProcAmp_Flags_Manual},
      {VideoProcAmp_Contrast, 0, 95, 1, 32, VideoProcAmp_Flags_Manual},
      {VideoProcAmp_Hue, -2000, 2000, 100, 0, VideoProcAmp_Flags_Manual},
      {VideoProcAmp_Saturation, 0, 100, 1, 55, VideoProcAmp_Flags_Manual},
      {VideoProcAmp_Sharpness, 1, 7, 1, 2, VideoProcAmp_Flags_Manual},
      {VideoProcAmp_Gamma, 100, 300, 1, 165, VideoProcAmp_Flags_Manual},
      {VideoProcAmp_BacklightCompensation, 0, 2, 1, 1, VideoProcAmp_Flags_Manual},
      {VideoProcAmp_WhiteBalance, 2800, 6500, 10, 4600, VideoProcAmp_Flags_Manual | VideoProcAmp_Flags_Auto},
      {VideoProcAmp_Gain, 0, 255, 1, 0, VideoProcAmp_Flags_Manual},
      {VideoProcAmp_PowerLineFrequency, 0, 2, 1, 1, VideoProcAmp_Flags_Manual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    // 99 appears in no row of the table, so an out-parameter the call leaves unwritten shows up as
    // a mismatch.
    LONG min = 99, max = 99, step = 99, def = 99, caps = 99;
    ASSERT_EQ(controls.GetRange(c.property, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(def, c.def);
    EXPECT_EQ(caps, c.caps);
  }
  EXPECT_EQ(fake->Opens(), 1) << "the node is opened once and kept";
}

TEST_F(V4l2ControlsTest, GetSet_RoundTripForTheSevenImageControls) {
  // No value here is the control's default (contrast is 32 and 50 is written), so a lost write
  // cannot pass. Sharpness 7, gamma 100 and backlight 2 also sit at a limit of their ranges.
  const std::pair<LONG, LONG> writes[] = {{VideoProcAmp_Brightness, -10}, {VideoProcAmp_Contrast, 50}, {VideoProcAmp_Hue, 300},
                                          {VideoProcAmp_Saturation, 99},  {VideoProcAmp_Sharpness, 7}, {VideoProcAmp_Gamma, 100},
                                          {VideoProcAmp_BacklightCompensation, 2}};
  for (const auto& [property, value] : writes) {
    SCOPED_TRACE(property);
    ASSERT_EQ(controls.Set(property, value, VideoProcAmp_Flags_Manual), S_OK);
    LONG v = 0, flags = 0;
    ASSERT_EQ(controls.Get(property, &v, &flags), S_OK);
    EXPECT_EQ(v, value);
    EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
  }
  // Read from the fake itself, since a wrapper that only remembered its own values would satisfy
  // the loop above.
  EXPECT_EQ(fake->Value(V4L2_CID_HUE), 300);
  EXPECT_EQ(fake->Value(V4L2_CID_BACKLIGHT_COMPENSATION), 2);
}

TEST_F(V4l2ControlsTest, PowerLineFrequency_PropertyValuesAreMenuIndices) {
  ASSERT_EQ(controls.Set(VideoProcAmp_PowerLineFrequency, 1, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(fake->Value(V4L2_CID_POWER_LINE_FREQUENCY), V4L2_CID_POWER_LINE_FREQUENCY_50HZ);
  ASSERT_EQ(controls.Set(VideoProcAmp_PowerLineFrequency, 2, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(fake->Value(V4L2_CID_POWER_LINE_FREQUENCY), V4L2_CID_POWER_LINE_FREQUENCY_60HZ);
  LONG v = 0, flags = 0;
  ASSERT_EQ(controls.Get(VideoProcAmp_PowerLineFrequency, &v, &flags), S_OK);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
  // This camera has no automatic setting (menu 0..2): asking for it is refused, nothing written.
  const auto writesBefore = fake->Writes().size();
  EXPECT_EQ(controls.Set(VideoProcAmp_PowerLineFrequency, 3, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  EXPECT_EQ(controls.Set(VideoProcAmp_PowerLineFrequency, 0, VideoProcAmp_Flags_Auto), E_INVALIDARG);
  EXPECT_EQ(fake->Writes().size(), writesBefore);
}

TEST(V4l2ControlsPowerLine, AutomaticMenuEntry_ReportedAsAutoFlag) {
  auto fake = std::make_shared<FakeV4l2Device>();
  // The last four numbers are minimum 0, maximum 3, step 1 and default 3, so the camera starts on
  // its Auto entry. That entry turns into a flag: Get reports Auto, and caps gain the Auto bit.
  FakeControl plf{V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 3, 1, 3};
  plf.menu = {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "Auto"}};
  fake->AddControl(plf);
  V4l2Controls controls(fake, "/dev/video0");
  LONG min, max, step, def, caps, v, flags;
  ASSERT_EQ(controls.GetRange(VideoProcAmp_PowerLineFrequency, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(caps, VideoProcAmp_Flags_Manual | VideoProcAmp_Flags_Auto);
  ASSERT_EQ(controls.Get(VideoProcAmp_PowerLineFrequency, &v, &flags), S_OK);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
  ASSERT_EQ(controls.Set(VideoProcAmp_PowerLineFrequency, 1, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_EQ(controls.Get(VideoProcAmp_PowerLineFrequency, &v, &flags), S_OK);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
  // With the Auto flag the passed value does not matter: 0 would be Disabled in the menu, yet
  // entry 3 is what gets written.
  ASSERT_EQ(controls.Set(VideoProcAmp_PowerLineFrequency, 0, VideoProcAmp_Flags_Auto), S_OK);
  EXPECT_EQ(fake->Value(V4L2_CID_POWER_LINE_FREQUENCY), 3);
}

// A camera with automatic hue and brightness: the flags follow the auto controls.
class V4l2ControlsAutoTest : public ::testing::Test {
 protected:
  // Hue starts in automatic mode (its auto control defaults to 1, hence the inactive flag on Hue)
  // and brightness in manual mode, so the tests have one property of each kind without writing
  // first.
  V4l2ControlsAutoTest() : fake(std::make_shared<FakeV4l2Device>()), controls(fake, "/dev/video0") {
    fake->AddControl({V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, 1, 128});
    fake->AddControl({V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -180, 180, 1, 0, V4L2_CTRL_FLAG_INACTIVE});
    fake->AddControl({V4L2_CID_HUE_AUTO, V4L2_CTRL_TYPE_BOOLEAN, "Hue, Automatic", 0, 1, 1, 1});
    fake->AddControl({V4L2_CID_AUTOBRIGHTNESS, V4L2_CTRL_TYPE_BOOLEAN, "Brightness, Automatic", 0, 1, 1, 0});
  }
  std::shared_ptr<FakeV4l2Device> fake;
  V4l2Controls controls;
};

TEST_F(V4l2ControlsAutoTest, GetRangeAndGet_ReportAutoModes) {
  LONG min, max, step, def, caps, v, flags;
  ASSERT_EQ(controls.GetRange(VideoProcAmp_Hue, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(caps, VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual);
  ASSERT_EQ(controls.Get(VideoProcAmp_Hue, &v, &flags), S_OK);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
  ASSERT_EQ(controls.Get(VideoProcAmp_Brightness, &v, &flags), S_OK);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
}

// The order matters because a V4L2 driver may ignore or refuse a value for a control that its
// automatic mode holds inactive. The fake logs writes in sequence, so exactly (auto hue, 0) and
// then (hue, 40) is expected.
TEST_F(V4l2ControlsAutoTest, SetManual_SwitchesAutoOffBeforeWritingTheValue) {
  ASSERT_EQ(controls.Set(VideoProcAmp_Hue, 40, VideoProcAmp_Flags_Manual), S_OK);
  const auto writes = fake->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], std::make_pair(std::uint32_t{V4L2_CID_HUE_AUTO}, 0));
  EXPECT_EQ(writes[1], std::make_pair(std::uint32_t{V4L2_CID_HUE}, 40));
  LONG v, flags;
  ASSERT_EQ(controls.Get(VideoProcAmp_Hue, &v, &flags), S_OK);
  EXPECT_EQ(v, 40);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
}

TEST_F(V4l2ControlsAutoTest, SetAuto_TurnsAutoOnAndLeavesTheValueToTheCamera) {
  // Auto hue is on by default, so it is switched off first to make the change visible. The 77 is
  // dropped: hue keeps its 0.
  fake->SetValue(V4L2_CID_HUE_AUTO, 0);
  ASSERT_EQ(controls.Set(VideoProcAmp_Hue, 77, VideoProcAmp_Flags_Auto), S_OK);
  EXPECT_EQ(fake->Value(V4L2_CID_HUE_AUTO), 1);
  EXPECT_EQ(fake->Value(V4L2_CID_HUE), 0);
  // A property without an automatic mode refuses the flag.
  EXPECT_EQ(controls.Set(VideoProcAmp_Contrast, 1, VideoProcAmp_Flags_Auto), kPropertyUnsupported);  // no contrast at all
  ASSERT_EQ(controls.Set(VideoProcAmp_Brightness, 10, VideoProcAmp_Flags_Manual), S_OK);
  ASSERT_EQ(controls.Set(VideoProcAmp_Brightness, 10, VideoProcAmp_Flags_Auto), S_OK);
  EXPECT_EQ(fake->Value(V4L2_CID_AUTOBRIGHTNESS), 1);
}

TEST_F(V4l2ControlsAutoTest, SetWithCapsFlags_RestoresTheCamerasDefaultMode) {
  // What the "Default" button passes back: Set(default, caps).
  fake->SetValue(V4L2_CID_HUE_AUTO, 0);
  // With both flags set the mode comes from the auto control's own default. Hue's is 1, so auto is
  // switched back on; brightness further down has 0, so auto goes off and the value 128 is
  // written.
  ASSERT_EQ(controls.Set(VideoProcAmp_Hue, 0, VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(fake->Value(V4L2_CID_HUE_AUTO), 1) << "auto hue is this camera's default";
  fake->SetValue(V4L2_CID_AUTOBRIGHTNESS, 1);
  ASSERT_EQ(controls.Set(VideoProcAmp_Brightness, 128, VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(fake->Value(V4L2_CID_AUTOBRIGHTNESS), 0);
  EXPECT_EQ(fake->Value(V4L2_CID_BRIGHTNESS), 128);
}

TEST_F(V4l2ControlsAutoTest, SetFlagsZero_WritesValueAndKeepsMode) {
  ASSERT_EQ(controls.Set(VideoProcAmp_Brightness, 200, 0), S_OK);
  EXPECT_EQ(fake->Value(V4L2_CID_BRIGHTNESS), 200);
  EXPECT_EQ(fake->Value(V4L2_CID_AUTOBRIGHTNESS), 0);
}

TEST(V4l2ControlsUnsupported, MissingDisabledOrUnknownProperty_EveryCallFailsCleanly) {
  auto fake = std::make_shared<FakeV4l2Device>();
  AddUvcWebcamControls(*fake, /*withGamma=*/false);
  fake->SetFlags(V4L2_CID_SHARPNESS, V4L2_CTRL_FLAG_DISABLED);
  V4l2Controls controls(fake, "/dev/video0");
  // Gamma was left out of the fake, sharpness carries the disabled flag, and the rest have no
  // control behind them here. The -1 guards against a property being used as an unchecked table
  // index. The LONG{} wrappers give the list one element type.
  for (LONG property : {LONG{VideoProcAmp_Gamma}, LONG{VideoProcAmp_Sharpness}, LONG{VideoProcAmp_ColorEnable}, LONG{10}, LONG{42}, LONG{-1}}) {
    SCOPED_TRACE(property);
    LONG min = 5, max = 5, step = 5, def = 5, caps = 5, v = 5, flags = 5;
    EXPECT_EQ(controls.GetRange(property, &min, &max, &step, &def, &caps), kPropertyUnsupported);
    EXPECT_EQ(min + max + step + def + caps, 25) << "out-parameters untouched";
    EXPECT_EQ(controls.Get(property, &v, &flags), kPropertyUnsupported);
    EXPECT_EQ(controls.Set(property, 0, 0), kPropertyUnsupported);
  }
  EXPECT_TRUE(fake->Writes().empty());
  LONG min, max, step, def;
  // Brightness is supported, so the null caps pointer is the only reason left to fail.
  EXPECT_EQ(controls.GetRange(VideoProcAmp_Brightness, &min, &max, &step, &def, nullptr), E_POINTER);
}

// A refused S_CTRL gives the driver's reason as a result code and changes nothing.
TEST_F(V4l2ControlsTest, Set_DriverRefusesWrite_ResultCodeAndValueKept) {
  // EBUSY and EACCES have result codes of their own; the other errors here fold into E_FAIL. None
  // of them marks the device as lost, so one bad write does not end the session.
  const std::pair<int, HRESULT> cases[] = {
      {EBUSY, kDeviceBusy}, {EIO, E_FAIL}, {EACCES, E_ACCESSDENIED}, {EPIPE, E_FAIL}, {ETIMEDOUT, E_FAIL}};
  for (const auto& [err, expected] : cases) {
    SCOPED_TRACE(err);
    fake->FailWrite(V4L2_CID_BRIGHTNESS, err);
    EXPECT_EQ(controls.Set(VideoProcAmp_Brightness, 20, VideoProcAmp_Flags_Manual), expected);
    EXPECT_EQ(fake->Value(V4L2_CID_BRIGHTNESS), 0);
    EXPECT_FALSE(controls.DeviceLost());
  }
  fake->FailWrite(V4L2_CID_BRIGHTNESS, 0);
  fake->SetFlags(V4L2_CID_CONTRAST, V4L2_CTRL_FLAG_READ_ONLY);
  EXPECT_EQ(controls.Set(VideoProcAmp_Contrast, 40, VideoProcAmp_Flags_Manual), E_ACCESSDENIED);
  EXPECT_EQ(controls.Set(VideoProcAmp_Brightness, 20, VideoProcAmp_Flags_Manual), S_OK) << "one refusal does not stick";
}

TEST_F(V4l2ControlsTest, Set_OutOfRange_RefusedWithoutTouchingTheCamera) {
  // Brightness runs from -64 to 64, so -65 and 65 are the first values outside. The range check
  // has to come before VIDIOC_S_CTRL.
  for (LONG v : {-65, 65, 1000000}) EXPECT_EQ(controls.Set(VideoProcAmp_Brightness, v, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  EXPECT_EQ(fake->Count(VIDIOC_S_CTRL), 0);
}

TEST_F(V4l2ControlsTest, NodeVanishesMidIoctl_DeviceNotConnectedThenNoFurtherIoctls) {
  LONG min, max, step, def, caps, v, flags;
  // Opens the node first, so the loss strikes an ioctl and not the open.
  ASSERT_EQ(controls.Get(VideoProcAmp_Brightness, &v, &flags), S_OK);
  fake->VanishAfterIoctls(1);
  EXPECT_EQ(controls.Set(VideoProcAmp_Brightness, 5, VideoProcAmp_Flags_Manual), kDeviceNotConnected);
  EXPECT_TRUE(controls.DeviceLost());
  EXPECT_EQ(fake->OpenDescriptors(), 0) << "the dead descriptor is closed";
  // Taken after the loss: the four calls that follow must fail from the remembered state, leaving
  // this count unchanged.
  const int ioctls = fake->TotalIoctls();
  EXPECT_EQ(controls.GetRange(VideoProcAmp_Contrast, &min, &max, &step, &def, &caps), kDeviceNotConnected);
  EXPECT_EQ(controls.Get(VideoProcAmp_Contrast, &v, &flags), kDeviceNotConnected);
  CaptureFormat format;
  EXPECT_EQ(controls.GetFormat(&format), kDeviceNotConnected);
  std::vector<CameraControl> all;
  EXPECT_EQ(controls.EnumerateControls(&all, nullptr), kDeviceNotConnected);
  EXPECT_EQ(fake->TotalIoctls(), ioctls) << "a lost device is not asked again";

  fake->ComeBack();
  // Since a lost wrapper no longer asks the device, it cannot notice the return by itself;
  // Reconnect makes it try again.
  controls.Reconnect();
  EXPECT_EQ(controls.Get(VideoProcAmp_Contrast, &v, &flags), S_OK);
  EXPECT_EQ(v, 32);
}

TEST_F(V4l2ControlsTest, VanishDuringEveryStepOfASet_NeverReportsSuccess) {
  // A manual white-balance write takes several ioctls (query, auto mode off, value);
  // the device vanishing at any one of them is reported, never success.
  ASSERT_EQ(controls.Set(VideoProcAmp_WhiteBalance, 5000, VideoProcAmp_Flags_Manual), S_OK);
  // The Set above switched the automatic mode off. Turning it on again makes the second Set go
  // through the whole sequence, and with the node already open the difference in ioctls counts
  // that sequence alone.
  fake->SetValue(V4L2_CID_AUTO_WHITE_BALANCE, 1);
  const int before = fake->TotalIoctls();
  ASSERT_EQ(controls.Set(VideoProcAmp_WhiteBalance, 5000, VideoProcAmp_Flags_Manual), S_OK);
  const int steps = fake->TotalIoctls() - before;
  ASSERT_GE(steps, 3);
  for (int n = 1; n <= steps; ++n) {
    SCOPED_TRACE(n);
    auto dev = std::make_shared<FakeV4l2Device>();
    AddUvcWebcamControls(*dev);
    V4l2Controls c(dev, "/dev/video0");
    LONG v, flags;
    ASSERT_EQ(c.Get(VideoProcAmp_Contrast, &v, &flags), S_OK);  // open the node first
    dev->VanishAfterIoctls(n);
    EXPECT_EQ(c.Set(VideoProcAmp_WhiteBalance, 5000, VideoProcAmp_Flags_Manual), kDeviceNotConnected);
    EXPECT_TRUE(c.DeviceLost());
  }
  // Samples the loss at 1, 4, 7 and so on to 40. It relies on enumeration needing at least 40
  // ioctls for this camera; with far fewer controls in AddUvcWebcamControls the later rounds would
  // finish before the loss.
  for (int n = 1; n <= 40; n += 3) {
    SCOPED_TRACE(n);
    auto dev = std::make_shared<FakeV4l2Device>();
    AddUvcWebcamControls(*dev);
    V4l2Controls c(dev, "/dev/video0");
    std::vector<CameraControl> all;
    dev->VanishAfterIoctls(n);
    EXPECT_EQ(c.EnumerateControls(&all, nullptr), kDeviceNotConnected);
  }
}

TEST(V4l2ControlsOpen, NodeMissingOrForbidden_ResultCodes) {
  auto fake = std::make_shared<FakeV4l2Device>("/dev/video0");
  LONG v, flags;
  V4l2Controls wrongNode(fake, "/dev/video7");
  EXPECT_EQ(wrongNode.Get(VideoProcAmp_Brightness, &v, &flags), kDeviceNotConnected);
  fake->FailOpen(EACCES);
  V4l2Controls forbidden(fake, "/dev/video0");
  EXPECT_EQ(forbidden.Get(VideoProcAmp_Brightness, &v, &flags), E_ACCESSDENIED);
  EXPECT_FALSE(forbidden.DeviceLost());
}

TEST_F(V4l2ControlsTest, InterruptedIoctls_AreRetried) {
  // Three interruptions have to be absorbed without the caller noticing, while a thousand in a row
  // must end in an error, not an endless loop.
  fake->InterruptNext(3);
  LONG v, flags;
  EXPECT_EQ(controls.Get(VideoProcAmp_Saturation, &v, &flags), S_OK);
  EXPECT_EQ(v, 55);
  fake->InterruptNext(1000);
  EXPECT_EQ(controls.Get(VideoProcAmp_Saturation, &v, &flags), E_FAIL) << "bounded retries";
}

TEST_F(V4l2ControlsTest, EnumerateControls_ClassesMenusButtonsAndInactiveFlags) {
  std::vector<CameraControl> all;
  std::vector<ControlClass> classes;
  ASSERT_EQ(controls.EnumerateControls(&all, &classes), S_OK);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].id, std::uint32_t{V4L2_CTRL_CLASS_USER});
  EXPECT_EQ(classes[0].name, "User Controls");
  EXPECT_EQ(classes[1].id, std::uint32_t{V4L2_CTRL_CLASS_CAMERA});
  EXPECT_EQ(classes[1].name, "Camera Controls");
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all.front().name, "Brightness");
  auto find = [&](std::uint32_t id) -> const CameraControl& {
    for (const auto& c : all)
      if (c.id == id) return c;
    ADD_FAILURE() << id;
    return all.front();
  };
  const CameraControl& exposure = find(V4L2_CID_EXPOSURE_AUTO);
  EXPECT_EQ(exposure.type, ControlType::Menu);
  ASSERT_EQ(exposure.menu.size(), 2u) << "menu gaps are skipped";
  // An entry keeps the driver's index: position 1 holds index 3. The control's value is such an
  // index too, so it has to be matched against index and not used as a position.
  EXPECT_EQ(exposure.menu[1].index, 3);
  EXPECT_EQ(exposure.menu[1].text, "Aperture Priority Mode");
  EXPECT_TRUE(exposure.hasValue);
  EXPECT_EQ(exposure.value, 3);
  EXPECT_TRUE(find(V4L2_CID_EXPOSURE_ABSOLUTE).Inactive());
  EXPECT_FALSE(find(V4L2_CID_BRIGHTNESS).Inactive());
  const CameraControl& pan = find(V4L2_CID_PAN_RESET);
  EXPECT_EQ(pan.type, ControlType::Button);
  // A button has nothing to read, yet it can still be written, which is how it is pressed.
  EXPECT_FALSE(pan.hasValue);
  EXPECT_EQ(pan.classId, std::uint32_t{V4L2_CTRL_CLASS_CAMERA});
  EXPECT_EQ(find(V4L2_CID_AUTO_WHITE_BALANCE).type, ControlType::Boolean);
  EXPECT_EQ(controls.WriteControl(V4L2_CID_PAN_RESET, 1), S_OK);
}

TEST_F(V4l2ControlsTest, EnumerateControls_OldOrBrokenDrivers_StillTerminate) {
  // Simulates a driver whose walk to the next control does not work. The test accepts no entry or
  // a single one; what counts is that the loop ends.
  fake->BreakNextCtrl();
  std::vector<CameraControl> all;
  EXPECT_EQ(controls.EnumerateControls(&all, nullptr), S_OK);
  EXPECT_LE(all.size(), 1u);

  auto old = std::make_shared<FakeV4l2Device>();
  AddUvcWebcamControls(*old);
  // Without the next-control walk the ids are probed instead, and the result must match the usual
  // path: the same 14 controls and the same class names.
  old->DisableNextCtrl();
  V4l2Controls oldControls(old, "/dev/video0");
  std::vector<ControlClass> classes;
  ASSERT_EQ(oldControls.EnumerateControls(&all, &classes), S_OK);
  EXPECT_EQ(all.size(), 14u) << "the standard id ranges are probed";
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[1].name, "Camera Controls");
}

TEST_F(V4l2ControlsTest, GetFormat_CurrentFormatAndRate) {
  fake->SetFormat(1280, 720, V4L2_PIX_FMT_MJPEG, 30, 1);
  CaptureFormat f;
  ASSERT_EQ(controls.GetFormat(&f), S_OK);
  EXPECT_EQ(f.width, 1280);
  EXPECT_EQ(f.height, 720);
  EXPECT_EQ(f.fourcc, std::uint32_t{V4L2_PIX_FMT_MJPEG});
  EXPECT_EQ(f.fpsNumerator, 30u);
  EXPECT_EQ(f.fpsDenominator, 1u);

  fake->SetFormat(640, 480, V4L2_PIX_FMT_YUYV, 0, 0);  // driver without G_PARM
  ASSERT_EQ(controls.GetFormat(&f), S_OK);
  EXPECT_EQ(f.fourcc, std::uint32_t{V4L2_PIX_FMT_YUYV});
  EXPECT_EQ(f.fpsNumerator, 0u);
  fake->SetFormat(0, 0, V4L2_PIX_FMT_YUYV, 30, 1);
  EXPECT_EQ(controls.GetFormat(&f), E_FAIL) << "a zero size is no format";
  fake->FailRequest(VIDIOC_G_FMT, EINVAL);
  EXPECT_EQ(controls.GetFormat(&f), E_INVALIDARG);
}

TEST_F(V4l2ControlsTest, ConcurrentCallers_AreSerialised) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        LONG v, flags;
        // (t * 200 + i) % 100 stays within 0 to 99, inside the saturation range. Results are not
        // compared, as another thread may write between this thread's Set and Get; the check is
        // the single open, which an unguarded first use could duplicate.
        controls.Set(VideoProcAmp_Saturation, (t * 200 + i) % 100, VideoProcAmp_Flags_Manual);
        controls.Get(VideoProcAmp_Saturation, &v, &flags);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(fake->Opens(), 1);
}

}  // namespace
}  // namespace quor::media
