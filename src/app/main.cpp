// QuorCamera's entry point: the class library runs theApp.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "app/QuorCamera.h"
#include "platform/media/CameraPortal.h"
#include "platform/media/VirtualDevices.h"

int main(int argc, char** argv) {
  // One malloc arena for all threads: each recording starts new streaming
  // threads, and glibc's per-thread arenas kept what they freed, so resident
  // memory grew with every recording though nothing stayed allocated.
  mallopt(M_ARENA_MAX, 1);
  // --virtual-devices lists the virtual camera and microphone beside the
  // real devices (QUOR_VIRTUAL_DEVICES in the environment does too).
  bool virtualDevices = false;
  // --camera-portal takes the cameras from the desktop's camera portal, as a
  // sandboxed program does.
  bool cameraPortal = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--virtual-devices") == 0) virtualDevices = true;
    if (std::strcmp(argv[i], "--camera-portal") == 0) cameraPortal = true;
  }
  quor::media::EnableVirtualDevices(virtualDevices);
  quor::media::EnableCameraPortal(cameraPortal);
  // theApp lives in the logic library; naming it here links it in.
  if (AfxGetApp() != &theApp) return EXIT_FAILURE;
  return AfxWinMain(argc, argv);
}
