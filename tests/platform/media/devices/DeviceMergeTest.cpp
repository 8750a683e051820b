// One camera, many providers: over the preloaded fake V4L2 cameras, a
// stand-in provider reports what PipeWire and libcamera would (and hides
// V4L2's provider, as they do). The monitor lists each camera once, under its
// V4L2 node where it has one, through the report it prefers.
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/Controls.h"
#include "platform/media/Graph.h"
#include "platform/media/devices/CaptureFilters.h"
#include "platform/media/devices/DeviceMonitor.h"

G_BEGIN_DECLS
#define QUOR_TYPE_STAND_IN_DEVICE (quor_stand_in_device_get_type())
G_DECLARE_FINAL_TYPE(QuorStandInDevice, quor_stand_in_device, QUOR, STAND_IN_DEVICE, GstDevice)
// libcamera's devices are known by their type.
#define QUOR_TYPE_LIBCAMERA_STAND_IN (gst_libcamera_stand_in_get_type())
G_DECLARE_FINAL_TYPE(GstLibcameraStandIn, gst_libcamera_stand_in, GST, LIBCAMERA_STAND_IN, GstDevice)
#define QUOR_TYPE_STAND_IN_PROVIDER (quor_stand_in_provider_get_type())
G_DECLARE_FINAL_TYPE(QuorStandInProvider, quor_stand_in_provider, QUOR, STAND_IN_PROVIDER, GstDeviceProvider)
G_END_DECLS

struct _QuorStandInDevice {
  GstDevice parent;
};
G_DEFINE_TYPE(QuorStandInDevice, quor_stand_in_device, GST_TYPE_DEVICE)
static void quor_stand_in_device_class_init(QuorStandInDeviceClass*) {}
static void quor_stand_in_device_init(QuorStandInDevice*) {}

struct _GstLibcameraStandIn {
  GstDevice parent;
};
G_DEFINE_TYPE(GstLibcameraStandIn, gst_libcamera_stand_in, GST_TYPE_DEVICE)
// Its source stands in for libcamerasrc.
static GstElement* gst_libcamera_stand_in_create_element(GstDevice*, const gchar* name) {
  GstElement* src = gst_element_factory_make("videotestsrc", name);
  if (src) g_object_set(src, "is-live", TRUE, nullptr);
  return src;
}
static void gst_libcamera_stand_in_class_init(GstLibcameraStandInClass* klass) {
  // Without this override the device could be listed but could not give the capture filter a
  // source element.
  GST_DEVICE_CLASS(klass)->create_element = gst_libcamera_stand_in_create_element;
}
static void gst_libcamera_stand_in_init(GstLibcameraStandIn*) {}

struct _QuorStandInProvider {
  GstDeviceProvider parent;
};
G_DEFINE_TYPE(QuorStandInProvider, quor_stand_in_provider, GST_TYPE_DEVICE_PROVIDER)

namespace {

// PipeWire's node of a V4L2 camera says device.api "v4l2", as the V4L2
// provider's devices do, but names its node in api.v4l2.path alone.
GstDevice* PipeWireCamera(const char* name, const char* node, int serial) {
  // The serial is what identifies a camera without a node: 52 becomes the key "pipewire:52" in the
  // expected list.
  GstStructure* props = gst_structure_new("pipewire-proplist", "device.api", G_TYPE_STRING, node ? "v4l2" : "pipewire",
                                          "object.serial", G_TYPE_INT, serial, nullptr);
  if (node) gst_structure_set(props, "api.v4l2.path", G_TYPE_STRING, node, nullptr);
  GstCaps* caps = gst_caps_from_string("video/x-raw");
  auto* d = GST_DEVICE(g_object_new(QUOR_TYPE_STAND_IN_DEVICE, "display-name", name, "caps", caps, "device-class",
                                    "Video/Source", "properties", props, nullptr));
  // The device holds its own reference to the caps and its own copy of the properties, so the
  // local ones are released here.
  gst_caps_unref(caps);
  gst_structure_free(props);
  return d;
}

// As libcamera's: no properties, its camera id for a name.
GstDevice* LibcameraCamera(const char* name, const char* id) {
  GstCaps* caps = gst_caps_from_string("video/x-raw, format=YUY2, width=640, height=480, framerate=30/1");
  // The camera id goes in as the object's name, the one place this device carries it, and ends up
  // after "libcamera:" in the key. The class words are in the opposite order to PipeWireCamera's;
  // GStreamer looks for each word, so both count as video sources.
  auto* d = GST_DEVICE(g_object_new(QUOR_TYPE_LIBCAMERA_STAND_IN, "name", id, "display-name", name, "caps", caps,
                                    "device-class", "Source/Video", nullptr));
  gst_caps_unref(caps);
  return d;
}

std::vector<GstDevice*>& Reports() {
  // Built on first call rather than during static initialisation, because creating caps and
  // devices needs gst_init to have run. The vector is never freed, so its pointers last for the
  // whole process. The order matters: the test withdraws entries 0 and 1 by index.
  static auto* reports = new std::vector<GstDevice*>{
      PipeWireCamera("PipeWire's Quor Test Camera", "/dev/video0", 50),
      PipeWireCamera("PipeWire's Busy Camera", "/dev/video1", 51),
      PipeWireCamera("Quor PipeWire Camera", nullptr, 52),
      LibcameraCamera("libcamera's Quor Test Camera", R"(\_SB_.PCI0.XHC_.RHUB.HS01-1:1.0-1d6b:0102)"),
      LibcameraCamera("Quor Sensor", "/base/soc/i2c0mux/i2c@1/imx219@10"),
  };
  return *reports;
}

}  // namespace

static gboolean quor_stand_in_provider_start(GstDeviceProvider* provider) {
  // The extra reference keeps a device alive for Reports() once the provider has dropped its own,
  // so the pointers remain good after a withdrawal.
  for (GstDevice* d : Reports()) gst_device_provider_device_add(provider, GST_DEVICE(gst_object_ref(d)));
  return TRUE;
}
static void quor_stand_in_provider_stop(GstDeviceProvider*) {}
static void quor_stand_in_provider_class_init(QuorStandInProviderClass* klass) {
  GstDeviceProviderClass* dp = GST_DEVICE_PROVIDER_CLASS(klass);
  dp->start = quor_stand_in_provider_start;
  dp->stop = quor_stand_in_provider_stop;
  gst_device_provider_class_set_static_metadata(dp, "Stand-in cameras", "Video/Source", "PipeWire and libcamera's reports",
                                                "QuorCamera");
}
static void quor_stand_in_provider_init(QuorStandInProvider* self) {
  // Runs when the provider instance is created. With GStreamer's V4L2 provider hidden, the cameras
  // expected below with CameraSource::V4l2 have to reach the list by another route.
  gst_device_provider_hide_provider(GST_DEVICE_PROVIDER(self), "v4l2deviceprovider");
}

namespace quor::media {
namespace {

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set before anything looks for cameras. Camera 1 is busy, which makes PipeWire's report of it
    // the preferred one, and the underscore in its name shows up as a space: "Busy_Camera" is
    // listed as "Busy Camera".
    setenv("QUOR_FAKE_V4L2", "camera 0; camera 1 name=Busy_Camera busy; camera 2 name=Third_Camera", 1);
    gst_init(nullptr, nullptr);
    // Must follow gst_init, which sets up the registry, and precede the first use of the monitor.
    // The null plugin makes this a static registration inside the test program.
    gst_device_provider_register(nullptr, "quorstandinprovider", GST_RANK_PRIMARY, QUOR_TYPE_STAND_IN_PROVIDER);
  }
};
// Registered during static initialisation so that SetUp runs before the first test, whichever main
// starts them; googletest takes ownership of the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

struct Shown {
  std::string name, key;
  CameraSource source;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Shown& s) { return o << s.name << " " << s.key << " " << int(s.source); }

std::vector<Shown> ShownCameras() {
  std::vector<Shown> out;
  for (const auto& d : DeviceMonitor::Instance().Devices(DeviceKind::Video))
    out.push_back({d->friendlyName, d->key, d->report.source});
  // Sorting by key makes the comparison independent of the order in which the monitor found the
  // cameras. Keys are unique per camera, so the result is fixed.
  std::sort(out.begin(), out.end(), [](const Shown& a, const Shown& b) { return a.key < b.key; });
  return out;
}

TEST(DeviceMerge, EachCameraOnce_DirectWhileFree_PipeWireForTheBusyOne_ItsNodeBackWhenPipeWireGoes) {
  const std::vector<Shown> expected = {
      {"Quor Sensor", "libcamera:/base/soc/i2c0mux/i2c@1/imx219@10", CameraSource::Libcamera},
      {"Quor PipeWire Camera", "pipewire:52", CameraSource::PipeWire},
      {"Quor Test Camera", "v4l2:/dev/video0", CameraSource::V4l2},
      {"PipeWire's Busy Camera", "v4l2:/dev/video1", CameraSource::PipeWire},
      {"Third Camera", "v4l2:/dev/video2", CameraSource::V4l2},
  };
  ASSERT_EQ(ShownCameras(), expected);
  DevicePtr sensor = DeviceMonitor::Instance().Find("libcamera:/base/soc/i2c0mux/i2c@1/imx219@10");
  ASSERT_TRUE(sensor);
  EXPECT_TRUE(sensor->v4l2Node.empty()) << "a sensor libcamera alone knows has no node, so no controls";

  // PipeWire lets go of the busy camera: its entry stays under its key,
  // shown through the node now, and listeners hear the swap.
  std::mutex mutex;
  std::vector<std::string> heard;
  const int id = DeviceMonitor::Instance().AddListener([&](const DevicePtr& d, bool arrived) {
    std::lock_guard lock(mutex);
    heard.push_back(std::string(arrived ? "+" : "-") + d->friendlyName);
  });
  // GStreamer keeps one provider instance per factory, so this returns the instance the monitor is
  // already listening to, with a reference that is given back at the end.
  GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("quorstandinprovider");
  ASSERT_TRUE(provider);
  gst_device_provider_device_remove(provider, Reports()[1]);
  std::vector<Shown> after = expected;
  // The key is unchanged, so the entry keeps index 3 in the sorted list; only the name and the
  // source differ.
  after[3] = {"Busy Camera", "v4l2:/dev/video1", CameraSource::V4l2};
  // There is no wait after the withdrawal: the list is expected to reflect it by the time Devices
  // is next asked.
  EXPECT_EQ(ShownCameras(), after);
  // A report of a camera shown through another comes and goes unheard.
  gst_device_provider_device_remove(provider, Reports()[0]);
  EXPECT_EQ(ShownCameras(), after);
  // The callback captures mutex and heard by reference, so it is taken off before heard is read
  // without the lock and before both go out of scope.
  DeviceMonitor::Instance().RemoveListener(id);
  // The old report leaves before the new one arrives, both for the same key. Exactly two entries
  // also prove that withdrawing the hidden report of video0 raised no event.
  EXPECT_EQ(heard, (std::vector<std::string>{"-PipeWire's Busy Camera", "+Busy Camera"}));
  gst_object_unref(provider);
}

// A camera libcamera alone knows gets a capture filter from its own source,
// with no controls: no image controls, and pages that list none.
TEST(DeviceMerge, CameraWithoutNode_CaptureFilterWithoutControls) {
  DevicePtr sensor = DeviceMonitor::Instance().Find("libcamera:/base/soc/i2c0mux/i2c@1/imx219@10");
  ASSERT_TRUE(sensor);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CreateCaptureFilter(sensor, IBaseFilter::kIid, reinterpret_cast<void**>(&filter)), S_OK);
  ASSERT_TRUE(filter);
  void* procAmp = nullptr;
  // Refusing the interface outright is how the filter says it has no image controls; the property
  // pages interface below is still there but lists nothing.
  EXPECT_EQ(filter->QueryInterface(IAMVideoProcAmp::kIid, &procAmp), E_NOINTERFACE);
  ISpecifyPropertyPages* pages = nullptr;
  ASSERT_EQ(filter->QueryInterface(ISpecifyPropertyPages::kIid, reinterpret_cast<void**>(&pages)), S_OK);
  CAUUID list{};
  EXPECT_EQ(pages->GetPages(&list), S_OK);
  EXPECT_EQ(list.cElems, 0u);
  // The caller owns the array from GetPages. CoTaskMemFree accepts null, so an empty list needs no
  // special case.
  CoTaskMemFree(list.pElems);
  pages->Release();
  filter->Release();
  // A camera with a node has them.
  DevicePtr camera = DeviceMonitor::Instance().Find("v4l2:/dev/video0");
  ASSERT_TRUE(camera);
  // Reuses the filter variable, which is possible because the sensor's filter was released above.
  ASSERT_EQ(CreateCaptureFilter(camera, IBaseFilter::kIid, reinterpret_cast<void**>(&filter)), S_OK);
  IAMVideoProcAmp* amp = nullptr;
  EXPECT_EQ(filter->QueryInterface(IAMVideoProcAmp::kIid, reinterpret_cast<void**>(&amp)), S_OK);
  // The query is only an EXPECT, so after a failure the test goes on to release the filter and amp
  // may still be null.
  if (amp) amp->Release();
  filter->Release();
}

}  // namespace
}  // namespace quor::media
