// Stands in for the window handle and message posting that lower layers
// (media, companion library) use to reach a window; plain C++. The ui layer
// installs the real implementation; until it does, posting fails cleanly.
#pragma once

#include <functional>
#include <string>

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
};

struct WindowSystemHooks {
  // Any thread; queued to the window's thread. FALSE when the window is gone.
  std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> post;
  // Window's own thread only; runs the handler at once.
  std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> send;
  // UI thread; nullptr when the owner is not a window.
  std::function<IVideoSurface*(HWND owner)> createVideoSurface;
};

// Installed once by the ui layer at start (and by tests that need a window).
void SetWindowSystemHooks(WindowSystemHooks hooks);
const WindowSystemHooks& GetWindowSystemHooks();

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
