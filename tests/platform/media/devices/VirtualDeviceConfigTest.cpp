/*
 * Checks the text side of the virtual devices: ParseVirtualDevices turns a control file into an
 * ordered device list, filling gaps from a default camera, ParseCameraMode reads one size and
 * rate, and VirtualDeviceInfo derives its key and friendly name. Parsed results are compared whole
 * with records from the Camera and Mic helpers below.
 */
#include <gtest/gtest.h>

#include "platform/media/devices/VirtualDeviceConfig.h"

namespace quor::media {
namespace {

VirtualDeviceInfo Camera(int index, int w, int h, int fps, bool mjpeg = false, bool named = true) {
  VirtualDeviceInfo s;
  s.index = index;
  s.width = w;
  s.height = h;
  s.fps = fps;
  s.mjpeg = mjpeg;
  s.named = named;
  return s;
}

VirtualDeviceInfo Mic(int index, bool named = true) {
  VirtualDeviceInfo s;
  s.kind = VirtualKind::Microphone;
  s.index = index;
  s.named = named;
  return s;
}

TEST(VirtualDeviceConfig, ParseControlFile_LinesWordsCommentsAndDuplicates) {
  // Supplies what a line leaves out: camera 3 names only a size and gets its 30 fps from here.
  const VirtualDeviceInfo def = Camera(1, 640, 480, 30);
  const auto devices = ParseVirtualDevices(
      "# plugged in\n"
      "camera\n"
      "  CAMERA 2 1280x720@25 mjpg   # a second one\n"
      "camera 3 noname 320X240\n"
      "camera 2 800x600\n"  // the same camera again: ignored
      "scanner 1\n"
      "\n"
      "microphone\r\n"
      "microphone 4 noname\n",
      def);
  // The first line for a number wins, so camera 2 stays 1280x720; the unknown word scanner costs
  // only its own line.
  const std::vector<VirtualDeviceInfo> expected = {Camera(1, 640, 480, 30), Camera(2, 1280, 720, 25, true),
                                                   Camera(3, 320, 240, 30, false, false), Mic(1), Mic(4, false)};
  EXPECT_EQ(devices, expected);
}

// Camera modes: good ones, and sizes or rates no camera has (ignored).
TEST(VirtualDeviceConfig, ParseCameraMode_Table) {
  struct Case {
    const char* text;
    bool ok;
    int w, h, fps;
  };
  const Case cases[] = {
      {"1280x720@30", true, 1280, 720, 30}, {"640x480", true, 640, 480, 15},  {"1920X1080@60", true, 1920, 1080, 60},
      {"0x0", false, 0, 0, 0},               {"641x480", false, 0, 0, 0},     {"99999x480", false, 0, 0, 0},
      {"640x480@0", false, 0, 0, 0},         {"640x480@", false, 0, 0, 0},    {"x480", false, 0, 0, 0},
      {"640x", false, 0, 0, 0},              {"640*480", false, 0, 0, 0},     {"640x480@30fps", false, 0, 0, 0},
      {"-640x480", false, 0, 0, 0},          {"640x480@1000", false, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The preset rate shows what a missing "@fps" means: "640x480" succeeds and leaves the 15.
    // After a refusal width and height must still be 1 and 2.
    int w = 1, h = 2, fps = 15;
    EXPECT_EQ(ParseCameraMode(c.text, &w, &h, &fps), c.ok);
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
      EXPECT_EQ(fps, c.fps);
    } else {
      EXPECT_EQ(w, 1);
      EXPECT_EQ(h, 2);
    }
  }
}

TEST(VirtualDeviceConfig, KeysAndNames) {
  // The key carries the number in each case, while the friendly name drops it for number 1.
  EXPECT_EQ(Camera(1, 640, 480, 30).Key(), "quor-virtual:camera1");
  EXPECT_EQ(Camera(1, 640, 480, 30).FriendlyName(), "Quor Virtual Camera");
  EXPECT_EQ(Camera(2, 640, 480, 30).FriendlyName(), "Quor Virtual Camera 2");
  EXPECT_EQ(Mic(1).FriendlyName(), "Quor Virtual Microphone");
  EXPECT_EQ(Mic(3).Key(), "quor-virtual:microphone3");
}

}  // namespace
}  // namespace quor::media
