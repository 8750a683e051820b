// Stands in for the Windows services QuorSetup calls (version query, SetupAPI
// device-interface list, own module path, ShellExecuteA "open", Sleep) on
// Linux: sysfs for the capture devices, /proc/self/exe, posix_spawn.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "setup/SetupTypes.h"

namespace quor::setup {

// The device-path list. 256 slots: the kernel numbers at most 256 V4L2 nodes,
// so every node it can make fits, which 26 slots do not on machines whose
// camera subsystem alone makes dozens of nodes. A path keeps at most 255
// characters; the hardware id comes first, so cutting never loses it.
inline constexpr std::size_t kDevicePathSlots = 256;
inline constexpr std::size_t kDevicePathMaxChars = 255;
using DevicePathList = std::vector<std::string>;

// The environment variable that points the device search at another sysfs
// tree (tests; diagnosing a machine from a copy of its tree). Default "/sys".
inline constexpr const char* kSysfsRootVariable = "QUOR_SYSFS_ROOT";

// There is no Windows version on Linux: always FALSE, version left as it is.
BOOL GetVersionExA(OSVERSIONINFOEXA* version);

// Replaces paths with the device paths of the present interfaces of classGuid
// and returns how many there are (at most kDevicePathSlots). Only
// KSCATEGORY_CAPTURE has interfaces here: the /sys/class/video4linux/video*
// nodes in node-number order. A node below a USB device gets the path
// "usb#vid_VVVV&pid_PPPP#<sysfs location>", any other node its sysfs location
// alone ("/devices/..." relative to the sysfs root). The id digits are taken as
// the kernel wrote them (lower-case hex). No tree: 0.
int EnumCaptureInterfaces(const GUID& classGuid, DevicePathList& paths);

// The launcher's own absolute path from /proc/self/exe; empty when unreadable.
std::string GetModuleFileNameA();

// Starts file with no arguments, the launcher's environment and working
// directory, without a shell and without waiting. Only the verb "open" is
// known. Returns a value above 32 when the program was started, 2 otherwise.
// Started programs are reaped by the kernel (SIGCHLD is ignored from the first
// call on; the programs themselves get the default disposition back).
int ShellExecuteA(const char* verb, const char* file, int showCommand);

void Sleep(DWORD milliseconds);

}  // namespace quor::setup
