// Which camera a provider's report stands for: one key per camera however
// many providers report it, and which report is shown.
#include "platform/media/devices/CameraIdentity.h"

#include <gtest/gtest.h>

namespace quor::media {
namespace {

// Checks how a camera report turns into a key, when two reports mean one camera, which report
// ranks first and how USB parts are read out of id strings. Three small builders each fill the
// fields one kind of report carries, and table-driven tests feed the results to the functions
// under test. The USB ids and port set here match a libcamera id ending in "-5:1.0-0c45:6366", and
// the matching cases depend on that pairing. Libcamera reports get their USB fields from the real
// parser, so a parsing error can also surface in the SameCamera cases.
CameraReport V4l2(const char* node, bool free = true) {
  CameraReport r;
  r.source = CameraSource::V4l2;
  r.v4l2Node = node;
  r.usbIds = "0c45:6366";
  r.usbPort = "5:1.0";
  r.nodeFree = free;
  return r;
}
// Leaves the USB ids and port empty, so in the cases below such a report can match another only
// through its node. An empty node stands for a camera PipeWire alone knows.
CameraReport PipeWire(const char* node, const char* serial) {
  CameraReport r;
  r.source = CameraSource::PipeWire;
  r.v4l2Node = node;
  r.pipewireSerial = serial;
  return r;
}
CameraReport Libcamera(const char* id) {
  CameraReport r;
  r.source = CameraSource::Libcamera;
  r.libcameraId = id;
  ParseLibcameraUsbId(id, &r.usbIds, &r.usbPort);
  return r;
}

TEST(CameraIdentity, KeyIsTheNodeWhicheverProviderReportsIt) {
  struct Case {
    CameraReport report;
    const char* key;
  } const cases[] = {
      {V4l2("/dev/video0"), "v4l2:/dev/video0"},
      {PipeWire("/dev/video0", "57"), "v4l2:/dev/video0"},
      {PipeWire("", "57"), "pipewire:57"},
      {Libcamera("/base/soc/i2c0mux/i2c@1/imx219@10"), "libcamera:/base/soc/i2c0mux/i2c@1/imx219@10"},
      {Libcamera(R"(\_SB_.PCI0.XHC_.RHUB.HS05-5:1.0-0c45:6366)"), R"(libcamera:\_SB_.PCI0.XHC_.RHUB.HS05-5:1.0-0c45:6366)"},
  };
  // The node wins over the serial: "/dev/video0" with serial "57" gives the v4l2 key, and
  // "pipewire:57" appears only when the node is empty. A libcamera USB report keeps its libcamera
  // key, as the report by itself names no node.
  for (const Case& c : cases) EXPECT_EQ(CameraKey(c.report), c.key);
  CameraReport virtualCamera;
  virtualCamera.source = CameraSource::Virtual;
  virtualCamera.otherId = "quor-virtual:camera1";
  EXPECT_EQ(CameraKey(virtualCamera), "quor-virtual:camera1");
  CameraReport pulse;
  pulse.otherId = "pulse:alsa_input.usb-mic";
  EXPECT_EQ(CameraKey(pulse), "pulse:alsa_input.usb-mic");
}

TEST(CameraIdentity, SameCamera_NodeOrUsbIdsAtThePort) {
  // The upper-case "0C45" is deliberate input: it equals the "0c45" of V4l2() only because the
  // parser lower-cases the ids.
  const CameraReport usbCamera = Libcamera(R"(\_SB_.PCI0.XHC_.RHUB.HS05-5:1.0-0C45:6366)");
  CameraReport otherPort = V4l2("/dev/video2");
  otherPort.usbPort = "6:1.0";  // a second camera of the same model
  CameraReport otherModel = V4l2("/dev/video2");
  otherModel.usbIds = "046d:0825";
  struct Case {
    const char* what;
    CameraReport a, b;
    bool same;
  } const cases[] = {
      {"V4L2 and PipeWire, one node", V4l2("/dev/video0"), PipeWire("/dev/video0", "57"), true},
      {"two nodes", V4l2("/dev/video0"), V4l2("/dev/video2"), false},
      {"PipeWire alone, two serials", PipeWire("", "57"), PipeWire("", "58"), false},
      {"libcamera's USB camera and its node", usbCamera, V4l2("/dev/video0"), true},
      {"the same, either way round", PipeWire("/dev/video0", "57"), usbCamera, false},  // no USB ids on the PipeWire report
      {"same model, other port", usbCamera, otherPort, false},
      {"other model, same port", usbCamera, otherModel, false},
      {"a sensor and a USB camera", Libcamera("/base/soc/i2c0mux/i2c@1/imx219@10"), V4l2("/dev/video0"), false},
  };
  // The relation is symmetric but not transitive: PipeWire's report matches the V4L2 one by node,
  // and the V4L2 one matches libcamera's by USB ids, yet PipeWire's and libcamera's do not match
  // directly.
  for (const Case& c : cases) {
    EXPECT_EQ(SameCamera(c.a, c.b), c.same) << c.what;
    EXPECT_EQ(SameCamera(c.b, c.a), c.same) << c.what << ", reversed";
  }
}

TEST(CameraIdentity, Preference_DirectWhileTheNodeIsFree_ThenPipeWire_ThenLibcamera) {
  // The lower value is preferred. Chained, the three checks order a free node, PipeWire, a busy
  // node, then libcamera.
  EXPECT_LT(Preference(V4l2("/dev/video0")), Preference(PipeWire("/dev/video0", "57")));
  EXPECT_LT(Preference(PipeWire("/dev/video0", "57")), Preference(V4l2("/dev/video0", false)));
  EXPECT_LT(Preference(V4l2("/dev/video0", false)), Preference(Libcamera("x-5:1.0-0c45:6366")));
}

TEST(CameraIdentity, UsbPartsOfUdevAndLibcameraIds) {
  struct Port {
    const char* idPath;
    const char* port;
  } const ports[] = {
      {"pci-0000:00:14.0-usb-0:5:1.0", "5:1.0"},
      {"pci-0000:00:14.0-usb-0:1.4.2:1.0", "1.4.2:1.0"},
      {"platform-fe801000.csi", ""},
      {"", ""},
  };
  for (const Port& p : ports) EXPECT_EQ(UsbPortOfIdPath(p.idPath), p.port) << p.idPath;

  struct Id {
    const char* id;
    bool usb;
    const char *ids, *port;
  } const ids[] = {
      {R"(\_SB_.PCI0.XHC_.RHUB.HS05-5:1.0-0c45:6366)", true, "0c45:6366", "5:1.0"},
      {R"(\_SB_.PCI0.GP13.XHC0.RHUB.PRT4-4:1.0-0C45:636B)", true, "0c45:636b", "4:1.0"},
      {"/base/soc/i2c0mux/i2c@1/imx219@10", false, "", ""},
      {"-0c45:6366", false, "", ""},
      {"a-5:1.0-0c45:636", false, "", ""},
      {"a-5:1.0-0c45x6366", false, "", ""},
  };
  for (const Id& i : ids) {
    std::string usbIds, port;
    EXPECT_EQ(ParseLibcameraUsbId(i.id, &usbIds, &port), i.usb) << i.id;
    // The outputs are compared only after a successful parse; the test fixes nothing about their
    // contents after a failure.
    if (i.usb) {
      EXPECT_EQ(usbIds, i.ids) << i.id;
      EXPECT_EQ(port, i.port) << i.id;
    }
  }
}

}  // namespace
}  // namespace quor::media
