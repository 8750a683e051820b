// A recording past 1 GiB stays one valid AVI (OpenDML index) to its end.
#include <sys/stat.h>

#include "integration/media/GraphSequences.h"

namespace quor::media::testing {
namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

TEST(BigRecording, Over1GiB_AllFramesIndexed) {
  FakeWindowSystem windows;
  TestGraph engine;
  engine.CreateGraphObjects();
  // Uncompressed 1080p frames as fast as the disk takes them: 4 MiB each.
  IBaseFilter* cam = nullptr;
  ASSERT_EQ(CreateTestVideoCapture({1920, 1080, 30, "YUY2", 4, false}, &cam), S_OK);
  engine.AddInputFilters(cam, nullptr);
  cam->Release();
  const std::string file = TestTmp("big.avi");
  std::filesystem::remove(file);
  ComPtr<IBaseFilter> mux;
  ASSERT_EQ(engine.builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), mux.GetAddressOf(), nullptr), S_OK);
  ASSERT_EQ(engine.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, engine.video.Get(), nullptr, mux.Get()),
            S_OK);
  ASSERT_EQ(engine.Run(), S_OK);
  constexpr std::uintmax_t kTarget = 1100ull << 20;
  const bool big = WaitFor([&] {
    std::error_code ec;
    return std::filesystem::file_size(file, ec) > kTarget;
  }, 30000);
  ASSERT_EQ(engine.Stop(), S_OK);
  ASSERT_TRUE(big) << "the recording did not pass 1.1 GiB in time";
  ComPtr<IAMDroppedFrames> counter = Query<IAMDroppedFrames>(engine.video.Get());
  LONG frames = 0;
  counter->GetNumNotDropped(&frames);
  const Discovered d = Discover(file);
  std::filesystem::remove(file);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.videoStreams, 1);
  EXPECT_EQ(d.width, 1920);
  EXPECT_GT(frames, 260);
  // Every frame, also those past the first gigabyte, is in the index.
  EXPECT_NEAR(d.seconds * 30, frames, 3.0) << d.seconds << " s for " << frames << " frames";
}

}  // namespace
}  // namespace quor::media::testing
