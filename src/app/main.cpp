// QuorCamera's entry point: the class library runs theApp.
#include <cstdlib>
#include <cstring>

#include "app/QuorCamera.h"

int main(int argc, char** argv) {
  // --virtual-devices lists the virtual camera and microphone beside the
  // real devices (the media layer reads the environment).
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--virtual-devices") == 0) ::setenv("QUOR_VIRTUAL_DEVICES", "1", 0);
  }
  // theApp lives in the logic library; naming it here links it in.
  if (AfxGetApp() != &theApp) return EXIT_FAILURE;
  return AfxWinMain(argc, argv);
}
