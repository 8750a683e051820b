// first_frame_probe: runs a command on the current X display and prints, in
// milliseconds from just before its exec, when its first top-level window
// was mapped and when the fake V4L2 camera's picture first appeared on the
// screen; then ends the command (SIGTERM) and waits for it.
//
//   first_frame_probe [--timeout <s>] -- <command> [arguments...]
//
// Prints "mapped <ms> first-frame <ms>" ("-" for what never came) and exits
// 0 when both came within the bound (30 s by default), else 1. The screen
// must show no such picture before the command starts.
//
// The picture is recognised by what the fake draws below its frame number:
// luma rising steadily with x over the whole width. A row holds it when some
// run of at least kMinRun pixels neither falls nor jumps (by more than the
// rounding of a scaled, converted picture) and rises by at least kMinRise
// grey levels; no widget, text, edge or flat background does. Rows are sampled every kRowStep
// pixels, one small XGetImage each, with a short pause between polls, so the
// probe costs the X server little beside the measured program.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr int kRowStep = 24;
constexpr int kMinRun = 160;
constexpr int kMinRise = 80;
constexpr int kFallTolerance = 3;
constexpr int kMaxStep = 6;
constexpr auto kPollPause = std::chrono::microseconds(500);

using Clock = std::chrono::steady_clock;

int Luma(unsigned long pixel) {
  const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
  return (77 * r + 150 * g + 29 * b) >> 8;
}

// True when the row holds the fake's rising luma.
bool RowHasRamp(XImage* row, int width) {
  int runStart = 0, prev = Luma(XGetPixel(row, 0, 0)), runLow = prev;
  for (int x = 1; x < width; ++x) {
    const int v = Luma(XGetPixel(row, x, 0));
    if (v + kFallTolerance < prev || v > prev + kMaxStep) {
      runStart = x;
      runLow = v;
    } else if (x - runStart >= kMinRun && v - runLow >= kMinRise) {
      return true;
    }
    runLow = std::min(runLow, v);
    prev = v;
  }
  return false;
}

bool ScreenShowsPicture(Display* dpy, Window root, int width, int height) {
  for (int y = kRowStep / 2; y < height; y += kRowStep) {
    XImage* row = XGetImage(dpy, root, 0, y, width, 1, AllPlanes, ZPixmap);
    if (!row) continue;
    const bool found = RowHasRamp(row, width);
    XDestroyImage(row);
    if (found) return true;
  }
  return false;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void PrintMs(const char* what, const std::optional<double>& ms) {
  if (ms) {
    std::printf("%s %.1f", what, *ms);
  } else {
    std::printf("%s -", what);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double timeoutS = 30;
  int arg = 1;
  for (; arg < argc && std::strcmp(argv[arg], "--") != 0; ++arg) {
    if (std::strcmp(argv[arg], "--timeout") == 0 && arg + 1 < argc) {
      timeoutS = std::atof(argv[++arg]);
    } else {
      std::fprintf(stderr, "usage: first_frame_probe [--timeout <s>] -- <command> [arguments...]\n");
      return 2;
    }
  }
  if (arg + 1 >= argc) {
    std::fprintf(stderr, "first_frame_probe: no command\n");
    return 2;
  }
  char** command = argv + arg + 1;

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "first_frame_probe: cannot open the display\n");
    return 2;
  }
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const int width = DisplayWidth(dpy, screen), height = DisplayHeight(dpy, screen);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);
  if (ScreenShowsPicture(dpy, root, width, height)) {
    std::fprintf(stderr, "first_frame_probe: the screen already shows the picture\n");
    return 2;
  }

  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(command[0], command);
    std::perror("first_frame_probe: exec");
    _exit(127);
  }
  if (child < 0) {
    std::perror("first_frame_probe: fork");
    return 2;
  }

  std::optional<double> mapped, firstFrame;
  bool exited = false;
  while (!firstFrame && !exited && MsSince(start) < timeoutS * 1000) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      // A top-level window of the command; popups (override-redirect) are not its window.
      if (ev.type == MapNotify && !ev.xmap.override_redirect && !mapped) mapped = MsSince(start);
    }
    if (ScreenShowsPicture(dpy, root, width, height)) firstFrame = MsSince(start);
    int status;
    if (waitpid(child, &status, WNOHANG) == child) exited = true;
    if (!firstFrame) std::this_thread::sleep_for(kPollPause);
  }
  // A map that arrived during the last poll counts (at the poll's end).
  while (XPending(dpy) > 0) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && !ev.xmap.override_redirect && !mapped) mapped = MsSince(start);
  }
  PrintMs("mapped", mapped);
  PrintMs(" first-frame", firstFrame);
  std::printf("\n");
  std::fflush(stdout);

  if (!exited) {
    kill(child, SIGTERM);
    // A command that hangs (its loop stuck) ignores SIGTERM: it is killed.
    const auto termSent = Clock::now();
    while (waitpid(child, nullptr, WNOHANG) != child) {
      if (MsSince(termSent) > 10000) {
        std::fprintf(stderr, "first_frame_probe: the command ignored SIGTERM; killed\n");
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    std::fprintf(stderr, "first_frame_probe: the command ended before its first frame\n");
  }
  XCloseDisplay(dpy);
  return mapped && firstFrame ? 0 : 1;
}
