// Stands in for the bus that virtual devices are plugged into: a
// GstDeviceProvider of our own, registered in-process, and the control-file
// watcher that plugs and unplugs its devices.
#pragma once

namespace quor::media {

// Registers the provider with GStreamer (once; after gst_init). It lists
// nothing while the virtual devices are switched off.
void RegisterVirtualDeviceProvider();

// Makes the provider's devices match what is plugged in now (the switch and
// the control file): removed devices go first, then new ones arrive. Any
// thread; the watcher thread calls it on every change of the control file.
void SyncVirtualDevices();

}  // namespace quor::media
