// Helpers for GUI tests on the class library's real widgets.
#pragma once

#include <QApplication>
#include <QMenu>
#include <QMetaObject>

#include <string>
#include <vector>

#include "platform/ui/AfxImpl_p.h"
#include "platform/ui/AfxModal.h"

namespace quor::test {

// The widget behind a window.
inline QWidget* WidgetOf(CWnd* wnd) { return AfxWndAccess::State(wnd).widget.data(); }

// Lets queued events (posted messages, deferred deletes) run.
inline void Pump() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// The QMenu of a drop-down handle, as the user would open it.
inline QMenu* QMenuOf(CMenu* menu) { return menu != nullptr ? menu->m_hMenu->popup.data() : nullptr; }

// What opening a drop-down does before it is drawn.
inline void OpenDropDown(CMenu* menu) { QMetaObject::invokeMethod(QMenuOf(menu), "aboutToShow"); }

// The item as the user sees it: its QAction in the drop-down.
inline QAction* ActionAt(CMenu* menu, int pos) { return menu->m_hMenu->Actions().at(pos); }

// Records every modal request and answers with a fixed button.
class ModalRecorder {
 public:
  explicit ModalRecorder(INT_PTR answer = IDOK) : m_answer(answer) {
    m_prev = AfxSetModalRunner([this](ModalRequest& r) -> INT_PTR {
      requests.push_back(r);
      if (onRequest) return onRequest(r);
      return m_answer;
    });
  }
  ~ModalRecorder() { AfxSetModalRunner(m_prev); }
  ModalRecorder(const ModalRecorder&) = delete;
  ModalRecorder& operator=(const ModalRecorder&) = delete;

  std::vector<ModalRequest> requests;
  std::function<INT_PTR(ModalRequest&)> onRequest;

 private:
  INT_PTR m_answer;
  ModalRunner m_prev;
};

// Records message boxes and answers OK without blocking.
class MessageBoxRecorder {
 public:
  MessageBoxRecorder() {
    m_prev = SetMessageBoxHandler([this](const std::string& text, const std::string& caption, UINT) {
      texts.push_back(text);
      captions.push_back(caption);
      return IDOK;
    });
  }
  ~MessageBoxRecorder() { SetMessageBoxHandler(m_prev); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  std::vector<std::string> texts;
  std::vector<std::string> captions;

 private:
  MessageBoxHandler m_prev;
};

}  // namespace quor::test
