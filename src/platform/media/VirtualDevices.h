// Stands in for plugging in a camera and a microphone: the virtual devices
// that let a machine without a camera run every feature; a GStreamer device
// provider of our own does the work.
#pragma once

namespace quor::media {

// Lists the virtual camera and microphone among the capture devices. The
// program calls it once at start, before the first enumeration, with whether
// it was started with --virtual-devices; the environment variable
// QUOR_VIRTUAL_DEVICES (any value but "", "0", "false", "no", "off") turns
// them on as well. Changing it later re-reads the device list (the change
// shows as devices arriving or leaving). Any thread.
//
// QUOR_VIRTUAL_DEVICES_FILE names a control file that lists which virtual
// devices are plugged in, one a line; editing it while the program runs plugs
// and unplugs them. Without the variable one camera and one microphone are
// plugged in. Lines (words in any order after the kind; '#' starts a comment):
//   camera [N] [WIDTHxHEIGHT[@FPS]] [yuy2|mjpg] [noname]
//   microphone [N] [noname]
// N (1–99) tells several devices of a kind apart; "noname" gives a device
// whose friendly name cannot be read. QUOR_VIRTUAL_CAMERA_SIZE (for example
// "1280x720@30") sets the camera size where a line gives none; the default
// is 640x480@30, YUY2.
void EnableVirtualDevices(bool enable);

}  // namespace quor::media
