// AfxMessageBox routing; until a window system is up, messages go to standard error.
#include "platform/ui/AfxMessage.h"

#include <cstdio>
#include <utility>

namespace {

int StderrMessageBox(const std::string& text, const std::string& caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return IDOK;
}

MessageBoxHandler& Handler() {
  static MessageBoxHandler h = StderrMessageBox;
  return h;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return std::exchange(Handler(), handler ? std::move(handler) : MessageBoxHandler(StderrMessageBox));
}

int AfxMessageBox(const std::string& text, UINT type, UINT) { return Handler()(text, "QuorCamera", type); }
