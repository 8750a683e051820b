// Message posting hook: the ui layer replaces these at start.
#include "platform/winsys/WinMsg.h"

#include <mutex>

namespace {
std::mutex g_hooksMutex;
WindowSystemHooks g_hooks;
}  // namespace

void SetWindowSystemHooks(WindowSystemHooks hooks) {
  std::lock_guard lock(g_hooksMutex);
  g_hooks = std::move(hooks);
}

const WindowSystemHooks& GetWindowSystemHooks() { return g_hooks; }

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::function<BOOL(HWND, UINT, WPARAM, LPARAM)> post;
  {
    // The hook is copied under the lock and called outside it, so a hook may itself post or
    // install hooks without deadlocking on this mutex. With no hook installed, posting returns
    // FALSE.
    std::lock_guard lock(g_hooksMutex);
    post = g_hooks.post;
  }
  return post ? post(hwnd, msg, wParam, lParam) : FALSE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return g_hooks.send ? g_hooks.send(hwnd, msg, wParam, lParam) : 0;
}
