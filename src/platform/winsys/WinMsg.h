// Stands in for the window handle and message posting that the media layer
// and the companion library use to reach a window, and for the windows they
// ask for (video surfaces, the driver's property frame); plain C++. The ui
// layer installs the real implementation; until it does, posting fails
// cleanly and no window is made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/com/WinTypes.h"

struct HWND__;
using HWND = HWND__*;
using OAHWND = LONG_PTR;  // a window handle as the media layer's automation types carry it

inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
// The program's own messages to its main frame: the filter graph has events
// queued; the grabber callback has a still frame ready.
inline constexpr UINT WM_GRAPH_EVENT = WM_USER + 2009;     // 0x0BD9
inline constexpr UINT WM_SNAPSHOT_READY = WM_USER + 2011;  // 0x0BDB

// Window styles (IVideoWindow::put_WindowStyle, child windows).
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;

// Frame pixel formats a video surface accepts.
enum class SurfaceFormat { BGR24, BGRx32 };

// A child window of an owner that shows video frames: the picture area of
// the default video renderer. Made by the ui layer for the media layer.
class IVideoSurface {
 public:
  virtual ~IVideoSurface() = default;
  // UI thread: position in the owner's client coordinates, and visibility.
  virtual void SetPosition(int x, int y, int cx, int cy) = 0;
  virtual void SetVisible(bool visible) = 0;
  // Any thread: shows a frame. The surface copies what it needs before it returns.
  virtual void PresentFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format) = 0;
  // Any thread: as PresentFrame, but the pixels stay as they are for as long
  // as `keep` lives, so the surface may hold `keep` and paint from them
  // instead of copying them (it lets go at its next frame or when it goes).
  virtual void PresentHeldFrame(const BYTE* pixels, int width, int height, int stride, SurfaceFormat format,
                                std::shared_ptr<const void> keep) {
    (void)keep;
    PresentFrame(pixels, width, height, stride, format);
  }
};

// A driver property frame as the media layer describes it and the ui layer
// shows it: one page per control class, one row per control.
struct PropertyFrameControl {
  enum class Kind { Slider, Check, Menu, Button };
  std::uint32_t id = 0;
  Kind kind = Kind::Slider;
  std::string name;
  std::int32_t minimum = 0, maximum = 0, step = 1;  // Slider
  std::vector<std::pair<std::int32_t, std::string>> menu;  // Menu: value, text
  bool hasValue = false;  // as enumerated
  std::int32_t value = 0;
};

struct PropertyFramePage {
  std::string name;
  std::vector<PropertyFrameControl> controls;
};

// A control's state as the frame reads it back after every write.
struct PropertyFrameValue {
  bool read = false;  // false: the control could not be read (the frame greys it)
  bool hasValue = false;
  std::int32_t value = 0;
  bool inactive = false;  // an automatic mode owns it, or the driver says so
  bool readOnly = false;
};

// The camera behind an open frame. UI thread, while the frame is open.
class IPropertyFrameSource {
 public:
  virtual ~IPropertyFrameSource() = default;
  virtual PropertyFrameValue Read(std::uint32_t id) = 0;
  // Each change is written at once; errors show in the values read back.
  virtual void Write(std::uint32_t id, std::int32_t value) = 0;
};

struct PropertyFrameRequest {
  HWND parent = nullptr;
  int x = 0, y = 0;  // in the parent's client coordinates
  std::string title;
  std::vector<PropertyFramePage> pages;
  IPropertyFrameSource* source = nullptr;  // the caller's, for the whole call
};

struct WindowSystemHooks {
  // Any thread; queued to the window's thread. FALSE when the window is gone.
  std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> post;
  // Window's own thread only; runs the handler at once.
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> send;
  // UI thread; nullptr when the owner is not a window.
  std::function<IVideoSurface*(HWND owner)> createVideoSurface;
  // UI thread; modal: returns when the frame is closed. S_OK, or E_UNEXPECTED
  // when there is no window system.
  std::function<HRESULT(const PropertyFrameRequest&)> runPropertyFrame;
};

// Installed once by the ui layer at start (and by tests that need a window).
void SetWindowSystemHooks(WindowSystemHooks hooks);
const WindowSystemHooks& GetWindowSystemHooks();

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
