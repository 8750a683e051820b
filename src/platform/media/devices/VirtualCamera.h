// Stands in for a USB camera's driver: the virtual camera's V4L2 node
// (controls, current format) answered in-process, and the elements that
// make its picture; GStreamer's videotestsrc, videobalance and gamma do the
// picture work.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/devices/V4l2Device.h"
#include "platform/media/devices/VirtualDeviceConfig.h"

namespace quor::media {

// One plugged-in virtual camera as its driver sees it: the controls a UVC
// webcam has (user class: brightness, contrast, saturation, hue and its
// automatic mode, white balance and its automatic mode, gamma, gain,
// power-line frequency, sharpness, backlight compensation; camera class:
// automatic exposure, exposure time, pan reset) with kernel semantics, and the
// current format. Brightness, contrast, saturation, hue and gamma change the
// picture of every element made for this camera; the others keep their value.
// Threads: any; one mutex.
class VirtualCameraNode {
 public:
  explicit VirtualCameraNode(const VirtualDeviceInfo& info);
  ~VirtualCameraNode();
  VirtualCameraNode(const VirtualCameraNode&) = delete;
  VirtualCameraNode& operator=(const VirtualCameraNode&) = delete;

  const VirtualDeviceInfo& Info() const { return m_info; }
  // A V4L2 request on this node: 0, or the errno the kernel would give.
  int Ioctl(unsigned long request, void* arg);
  // The camera was unplugged: every request fails with ENODEV from now on.
  void Unplug();
  bool Gone() const;
  // Picture elements of a pipeline made for this camera (held weakly); the
  // current values are applied at once and on every change.
  void AttachPicture(GstElement* balance, GstElement* gamma);

 private:
  struct Control {
    std::uint32_t id;
    std::uint32_t type;
    const char* name;
    std::int32_t minimum, maximum, step, defaultValue;
    std::uint32_t flags;
    std::int32_t value;
    std::map<std::uint32_t, const char*> menu;
  };
  Control* Find(std::uint32_t id);
  std::uint32_t FlagsOf(const Control& c) const;
  int QueryCtrl(void* arg);
  int SetCtrl(void* arg);
  void ApplyPictureLocked();

  VirtualDeviceInfo m_info;
  mutable std::mutex m_mutex;
  std::map<std::uint32_t, Control> m_controls;
  bool m_gone = false;
  struct Picture {
    GWeakRef balance;
    GWeakRef gamma;
  };
  std::vector<std::unique_ptr<Picture>> m_pictures;
};

// The boundary that answers the virtual cameras' node paths ("quor-virtual:camera1").
std::shared_ptr<V4l2Device> VirtualCameraBoundary();
// Node registry of the plugged-in virtual cameras.
std::shared_ptr<VirtualCameraNode> PlugVirtualCamera(const VirtualDeviceInfo& info);
void UnplugVirtualCamera(const std::string& path);
std::shared_ptr<VirtualCameraNode> FindVirtualCamera(const std::string& path);
// A plugged-in virtual microphone: `gone` turns true when it is unplugged
// (a microphone plugged in again is a new one).
struct VirtualMicrophone {
  explicit VirtualMicrophone(const VirtualDeviceInfo& s) : info(s) {}
  VirtualDeviceInfo info;
  std::atomic<bool> gone{false};
  // Delivers no samples while set, with no error: a source a sound server
  // has suspended (tests switch it).
  std::atomic<bool> silent{false};
};
std::shared_ptr<VirtualMicrophone> PlugVirtualMicrophone(const VirtualDeviceInfo& info);
void UnplugVirtualMicrophone(const std::string& key);
std::shared_ptr<VirtualMicrophone> FindVirtualMicrophone(const std::string& key);

// The live source bin of a virtual device: a moving test picture at the
// camera's size, rate and format, or a test tone. Src pad "src". Its
// picture follows the node's controls; once the device is unplugged the bin
// fails like a camera that is pulled out ("Could not read from resource").
GstElement* MakeVirtualCameraSource(const std::shared_ptr<VirtualCameraNode>& node, const char* name);
GstElement* MakeVirtualMicrophoneSource(const std::shared_ptr<VirtualMicrophone>& mic, const char* name);

}  // namespace quor::media
