// The real program under a benchmark: CMainFrame on the virtual devices with
// the real media layer and an offscreen window, pumped by hand; CPU of the
// whole process and the frames its video surfaces present.
#pragma once

#include <gst/gst.h>

#include <QApplication>
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "filters/FilterClasses.h"
#include "mainframe/MainFrm.h"
#include "platform/media/Media.h"
#include "platform/media/VirtualDevices.h"

namespace quor::bench {

using Clock = std::chrono::steady_clock;

inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Size {
  int w, h;
};
inline constexpr Size kSizes[] = {{640, 480}, {1920, 1080}};
inline constexpr int kFps = 30;

// Frames that reach the screen: the video surfaces the renderer gets are
// wrapped so each presented frame is counted.
inline std::atomic<long> g_presented{0};
inline std::atomic<bool> g_firstFrame{false};

class CountingSurface : public IVideoSurface {
 public:
  explicit CountingSurface(IVideoSurface* inner) : m_inner(inner) {}
  void SetPosition(int x, int y, int cx, int cy) override { m_inner->SetPosition(x, y, cx, cy); }
  void SetVisible(bool visible) override { m_inner->SetVisible(visible); }
  void PresentFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format) override {
    m_inner->PresentFrame(pixels, width, height, stride, format);
    ++g_presented;
    g_firstFrame = true;
  }
  void PresentHeldFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format,
                        std::shared_ptr<const void> keep) override {
    m_inner->PresentHeldFrame(pixels, width, height, stride, format, std::move(keep));
    ++g_presented;
    g_firstFrame = true;
  }

 private:
  std::unique_ptr<IVideoSurface> m_inner;
};

inline void CountPresentedFrames() {
  WindowSystemHooks hooks = GetWindowSystemHooks();
  auto make = hooks.createVideoSurface;
  hooks.createVideoSurface = [make](HWND owner) -> IVideoSurface* {
    IVideoSurface* s = make ? make(owner) : nullptr;
    return s ? new CountingSurface(s) : nullptr;
  };
  SetWindowSystemHooks(hooks);
}

// The scratch folder; its devices.txt is the virtual devices' control file.
inline std::filesystem::path g_dir;

// Replaces the control file at once, so the devices change in one step.
inline void Plug(const std::string& text) {
  const auto tmp = g_dir / "devices.new";
  std::ofstream(tmp, std::ios::trunc) << text;
  std::filesystem::rename(tmp, g_dir / "devices.txt");
}

inline void Pump() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

inline void PumpFor(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Before the application object: an offscreen window unless one is asked
// for, and a scratch folder whose control file has a camera and a microphone.
inline void PrepareProgram(const std::string& name) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  g_dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(g_dir);
  setenv("QUOR_VIRTUAL_DEVICES_FILE", (g_dir / "devices.txt").c_str(), 1);
  Plug("camera\nmicrophone\n");
}

// Once the application object exists: what the program's own start sets up
// before its window, on the virtual devices, with presented frames counted.
inline void StartProgram() {
  QApplication::setQuitOnLastWindowClosed(false);
  AfxInitWindowSystem();
  CountPresentedFrames();
  gst_init(nullptr, nullptr);
  CoInitialize(nullptr);
  RegisterUiResources();
  quor::media::RegisterMediaClasses();
  quor::filters::RegisterQuorFilterClasses();
  quor::media::EnableVirtualDevices(true);
  // Message boxes would wait for a user; a benchmark reports them instead.
  SetMessageBoxHandler([](const std::string& text, const std::string&, UINT) {
    std::fprintf(stderr, "message box: %s\n", text.c_str());
    return IDOK;
  });
}

inline void EndProgram() {
  CoUninitialize();
  std::filesystem::remove_all(g_dir);
}

inline CMainFrame* OpenFrame() {
  auto* frame = new CMainFrame;
  if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, nullptr)) return nullptr;
  frame->ShowWindow(SW_SHOW);
  frame->UpdateWindow();
  return frame;
}

inline void CloseFrame(CMainFrame* frame) {
  frame->SendMessage(WM_CLOSE);
  Pump();
}

}  // namespace quor::bench
