#include "app/QuorCamera.h"

#include "resources/BuiltinConfig.h"

CQuorCameraApp theApp;

CQuorCameraApp::CQuorCameraApp() {
  // The built-in data exist from process start, like resources of the image.
  RegisterDefaultConfigResource();
}
