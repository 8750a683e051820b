// AfxMessageBox routing: a Qt message box through the modal runner when a
// QApplication exists, standard error before that; tests replace the handler.
#include "platform/ui/AfxMessage.h"

#include <utility>

#include "platform/ui/AfxImpl_p.h"
#include "platform/ui/AfxRes.h"

namespace {

MessageBoxHandler& Handler() {
  static MessageBoxHandler h = AfxQtMessageBox;
  return h;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  return std::exchange(Handler(), handler ? std::move(handler) : MessageBoxHandler(AfxQtMessageBox));
}

int AfxMessageBox(const std::string& text, UINT type, UINT) {
  // The caption is the application title (string 57344).
  std::string caption = AfxLoadString(0xE000);
  if (caption.empty()) caption = "QuorCamera";
  return Handler()(text, caption, type);
}
