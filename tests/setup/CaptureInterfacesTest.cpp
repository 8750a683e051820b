// The capture-interface list and the camera search on sysfs trees the tests build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "setup/Launcher.h"
#include "setup/SetupPlatform.h"

namespace quor::setup {
namespace {

namespace fs = std::filesystem;

// A sysfs tree shaped like the kernel's: nodes live below their device in
// /devices, /class/video4linux holds relative links to them.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("QUOR_TEST_TMP");
    ASSERT_NE(tmp, nullptr);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = fs::path(tmp) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root / "class" / "video4linux");
    // The root hub carries ids of its own; the camera's are the nearer ones.
    WriteUsbIds(UsbBus(), "1d6b", "0002");
    ASSERT_EQ(setenv(kSysfsRootVariable, m_root.c_str(), 1), 0);
  }
  void TearDown() override { unsetenv(kSysfsRootVariable); }

  static fs::path UsbBus() { return "devices/pci0000:00/0000:00:14.0/usb1"; }

  void WriteUsbIds(const fs::path& device, const std::string& vendor, const std::string& product) {
    fs::create_directories(m_root / device);
    std::ofstream(m_root / device / "idVendor") << vendor << "\n";
    std::ofstream(m_root / device / "idProduct") << product << "\n";
  }

  // A capture node below a USB device at the given port chain ("1-3", "1-1.4").
  fs::path AddUsbNode(int number, const std::string& port, const std::string& vendor, const std::string& product,
                      const fs::path& bus = UsbBus()) {
    const fs::path device = bus / port;
    WriteUsbIds(device, vendor, product);
    return AddNode(number, device / (port + ":1.0"));
  }

  fs::path AddNode(int number, const fs::path& parent, const std::string& kind = "video") {
    const std::string name = kind + std::to_string(number);
    const fs::path node = parent / "video4linux" / name;
    fs::create_directories(m_root / node);
    std::ofstream(m_root / node / "name") << "fake " << name << "\n";
    fs::create_directory_symlink(fs::path("../..") / node, m_root / "class" / "video4linux" / name);
    return node;
  }

  static std::string Location(const fs::path& node) { return "/" + node.string(); }

  DevicePathList List() {
    DevicePathList paths;
    const int count = EnumCaptureInterfaces(KSCATEGORY_CAPTURE, paths);
    EXPECT_EQ(count, static_cast<int>(paths.size()));
    return paths;
  }

  fs::path m_root;
};

TEST_F(FakeSysfs, EnumCaptureInterfaces_UsbAndOtherNodes_PathsInNodeOrder) {
  const fs::path cam = AddUsbNode(10, "1-2", "5155", "0c10");
  const fs::path other = AddUsbNode(2, "1-1.3", "046d", "0825");
  const fs::path platform = AddNode(3, "devices/platform/vivid.0");
  AddNode(0, "devices/platform/vivid.0", "radio");
  AddNode(0, "devices/platform/vivid.0", "v4l-subdev");

  const DevicePathList paths = List();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], "usb#vid_046d&pid_0825#" + Location(other));
  EXPECT_EQ(paths[1], Location(platform));
  EXPECT_EQ(paths[2], "usb#vid_5155&pid_0c10#" + Location(cam));
  EXPECT_EQ(paths[2], "usb#vid_5155&pid_0c10#/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video10");
}

TEST_F(FakeSysfs, EnumCaptureInterfaces_UnusableTrees_ListNothingOrNoIds) {
  DevicePathList paths{"stale"};
  EXPECT_EQ(EnumCaptureInterfaces(KSCATEGORY_CAPTURE, paths), 0);  // no nodes at all
  EXPECT_TRUE(paths.empty());

  const fs::path node = AddUsbNode(0, "1-4", "51g5", "0c10");  // not hex: no id in the path
  paths = List();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], Location(node));

  constexpr GUID kOtherClass = {0x6994AD05, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
  EXPECT_EQ(EnumCaptureInterfaces(kOtherClass, paths), 0);

  ASSERT_EQ(setenv(kSysfsRootVariable, (m_root / "missing").c_str(), 1), 0);
  EXPECT_EQ(EnumCaptureInterfaces(KSCATEGORY_CAPTURE, paths), 0);
}

TEST_F(FakeSysfs, EnumCaptureInterfaces_PathLongerThanSlot_CutKeepsHardwareId) {
  fs::path bus = UsbBus();
  std::string port = "1-1";
  for (int depth = 0; depth < 5; ++depth) {  // a deep chain of hubs behind PCI bridges
    bus /= "0000:0" + std::to_string(depth) + ":1c.0-bridge-with-a-long-name";
  }
  for (int hop = 2; hop <= 7; ++hop) {
    WriteUsbIds(bus / port, "05e3", "0610");
    bus /= port;
    port += "." + std::to_string(hop);
  }
  AddUsbNode(0, port, "5155", "0c21", bus);

  const DevicePathList paths = List();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].size(), kDevicePathMaxChars);
  EXPECT_EQ(paths[0].rfind("usb#vid_5155&pid_0c21#/devices/", 0), 0u) << paths[0];
  EXPECT_EQ(IsCameraPresent(), TRUE);
}

TEST_F(FakeSysfs, EnumCaptureInterfaces_MoreNodesThanSlots_KeepsFirstInNodeOrder) {
  // Far more nodes than the classic 26 slots: a camera subsystem's dozens of
  // nodes must not hide a USB camera plugged in after it.
  for (int n = 0; n < 300; ++n)
    if (n != 40 && n != 280) AddNode(n, "devices/pci0000:00/0000:00:05.0");
  AddUsbNode(40, "1-1", "5155", "0c11");
  const fs::path late = AddUsbNode(280, "1-2", "5155", "0c20");

  DevicePathList paths = List();
  ASSERT_EQ(paths.size(), kDevicePathSlots);
  EXPECT_EQ(paths[40].rfind("usb#vid_5155&pid_0c11#", 0), 0u);
  EXPECT_EQ(IsCameraPresent(), TRUE);

  fs::remove(m_root / "class" / "video4linux" / "video40");  // only the one past the last slot is left
  paths = List();
  ASSERT_EQ(paths.size(), kDevicePathSlots);
  EXPECT_EQ(paths.back(), Location("devices/pci0000:00/0000:00:05.0/video4linux/video256"));
  EXPECT_EQ(IsCameraPresent(), FALSE) << Location(late) << " is beyond the list";
}

// The camera search on whole trees: which capture devices satisfy the check.
TEST_F(FakeSysfs, IsCameraPresent_Trees_OnlySupportedLowerCaseIdsCount) {
  struct Node {
    const char* vendor;  // null: a node without a USB device
    const char* product;
  };
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    BOOL expected;
  };
  const Case cases[] = {
      {"no capture devices", {}, FALSE},
      {"supported camera alone", {{"5155", "0c10"}}, TRUE},
      {"one among several", {{"046d", "0825"}, {nullptr, nullptr}, {"5155", "0c20"}, {"0c45", "6366"}}, TRUE},
      {"another maker alone", {{"046d", "0825"}}, FALSE},
      {"our vendor, unsupported product", {{"5155", "0c12"}}, FALSE},
      {"upper-case id", {{"5155", "0C10"}}, FALSE},
      {"non-USB node alone", {{nullptr, nullptr}}, FALSE},
  };
  for (const auto& c : cases) {
    fs::remove_all(m_root / "class" / "video4linux");
    fs::create_directories(m_root / "class" / "video4linux");
    int number = 0;
    for (const Node& node : c.nodes) {
      if (node.vendor)
        AddUsbNode(number, "1-" + std::to_string(number + 1), node.vendor, node.product);
      else
        AddNode(number, "devices/platform/ipu.0");
      ++number;
    }
    EXPECT_EQ(IsCameraPresent(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quor::setup
