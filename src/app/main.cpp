// QuorCamera's entry point: the class library runs theApp.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "app/QuorCamera.h"
#include "platform/media/CameraPortal.h"
#include "platform/media/VirtualDevices.h"

int main(int argc, char** argv) {
  // One malloc arena for all threads: each recording starts new streaming
  // threads, and glibc's per-thread arenas kept what they freed, so resident
  // memory grew with every recording though nothing stayed allocated.
  mallopt(M_ARENA_MAX, 1);
  // --help, --version and a mistyped option answer before any window or
  // device is touched, so they work without a display too.
  const CCommandLine line = ParseCommandLine(argc, argv);
  if (line.action != CommandAction::Run) {
    std::fputs(line.m_strText.c_str(), line.action == CommandAction::Refuse ? stderr : stdout);
    return CommandLineExitCode(line);
  }
  // --virtual-devices lists the virtual camera and microphone beside the
  // real devices (QUOR_VIRTUAL_DEVICES in the environment does too).
  quor::media::EnableVirtualDevices(line.m_bVirtualDevices);
  // --camera-portal takes the cameras from the desktop's camera portal, as a
  // sandboxed program does.
  quor::media::EnableCameraPortal(line.m_bCameraPortal);
  // theApp lives in the logic library; naming it here links it in.
  if (AfxGetApp() != &theApp) return EXIT_FAILURE;
  // libcamera's provider brings in lttng-ust, whose load reads the ELF headers
  // of every library in the process (a tracing session's base addresses);
  // with no session to read them that is only start-up time. A value the
  // user set is kept.
  setenv("LTTNG_UST_WITHOUT_BADDR_STATEDUMP", "1", 0);
  return AfxWinMain(argc, argv);
}
