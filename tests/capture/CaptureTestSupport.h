// A CMainFrame opened on a FakeCaptureWorld, which must get back every
// reference the engine took.
#pragma once

#include <gmock/gmock.h>

#include "capture/FakeCaptureWorld.h"
#include "capture/FrameFixture.h"

namespace quor::fakes {

class CaptureFrameTest : public capture_test::FrameFixture {
 protected:
  void SetUp() override {
    RegisterUiResources();  // menu 128 and the strings, as the program's start registers them
    FrameFixture::SetUp();
  }
  void TearDown() override {
    FrameFixture::TearDown();
    EXPECT_THAT(world.Leaks(), ::testing::IsEmpty());
  }

  FakeCaptureWorld world;  // outlives the frame
};

}  // namespace quor::fakes
