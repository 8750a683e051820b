// Test-only pieces for the media layer's tests and benchmarks: live test
// sources wrapped as capture filters, pass-through stand-ins registered under
// the effect filters' class ids, and window hooks with a fake video surface.
// Never linked into a program.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "contracts/QuorFilters.h"
#include "platform/media/Media.h"

namespace quor::media::testing {

// Registers pass-through filters (GStreamer `identity`) under the two effect
// filters' class ids.
void RegisterPassThroughEffectFilters();

struct TestVideoFormat {
  int width = 640;
  int height = 480;
  int fps = 30;
  const char* format = "YUY2";  // a raw format name, or "MJPG" for a JPEG camera
  int pattern = 18;             // videotestsrc pattern: 18 a moving ball, 4 plain red
  bool live = true;             // false: frames as fast as the graph takes them
};

// A live moving test picture as a video capture filter: one capture pin
// ("Capture") with IAMStreamConfig (GetFormat before streaming) and
// IAMDroppedFrames on the filter.
HRESULT CreateTestVideoCapture(const TestVideoFormat& format, IBaseFilter** filter);
// A live test tone (S16LE stereo 44.1 kHz) as an audio capture filter.
HRESULT CreateTestAudioCapture(IBaseFilter** filter);
// The test camera is pulled out: its source stops delivering and posts a
// read error, as a camera's driver does.
void PullOutTestCamera(IBaseFilter* filter);
// The test source stops delivering without a word (no error, no end).
void StallTestSource(IBaseFilter* filter);
// The graph holding this test source cannot start (Run and Pause fail).
void BreakTestSourceStart(IBaseFilter* filter);
// The GStreamer source element inside a test capture filter (for tests that
// post messages from it).
GstElement* TestCaptureSource(IBaseFilter* filter);

// A video surface that counts frames and, as the window's does, holds the
// last frame it was allowed to hold until the next one comes.
class FakeSurface : public IVideoSurface {
 public:
  void SetPosition(int x, int y, int cx, int cy) override;
  void SetVisible(bool visible) override;
  void PresentFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format) override;
  void PresentHeldFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format,
                        std::shared_ptr<const void> keep) override;

  std::atomic<int> heldFrames{0};  // of frames, those presented to be held

  std::atomic<int> frames{0};
  std::atomic<int> lastWidth{0}, lastHeight{0};
  std::atomic<bool> visible{false};
  std::atomic<int> cx{0}, cy{0};
  std::atomic<SurfaceFormat> lastFormat{SurfaceFormat::BGRx32};
  ~FakeSurface() override;
  static std::atomic<int> alive;
  std::atomic<FakeSurface*>* current = nullptr;  // cleared when this surface goes

 private:
  std::mutex m_heldMutex;
  std::shared_ptr<const void> m_held;  // guarded by m_heldMutex
};

struct PostedMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Installs window hooks: posts are recorded (any thread), surfaces are
// FakeSurface objects (the last one made is `surface`). Uninstalls on destruction.
class FakeWindowSystem {
 public:
  FakeWindowSystem();
  ~FakeWindowSystem();
  // Waits up to `ms` for a post of `msg`; counts them.
  bool WaitForMessage(UINT msg, int ms);
  int Count(UINT msg) const;
  void Clear();

  std::atomic<FakeSurface*> surface{nullptr};  // the newest live surface, or null
  std::atomic<int> surfacesMade{0};

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<PostedMessage> m_posted;
};

// A window handle for tests (never dereferenced).
inline HWND TestWindow(int n = 1) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1000 + n)); }

}  // namespace quor::media::testing
