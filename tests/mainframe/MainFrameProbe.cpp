// Runs QuorCamera's real start-up (InitInstance) on the offscreen platform,
// prints what the main window shows, one "key=value" per line, closes the
// window the way argv[1] says ("exit": File/Exit, "closebox": the close box)
// after removing Config.xml, and runs ExitInstance. For mainframe_test.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QScreen>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "mainframe/MainFrm.h"
#include "platform/ui/AfxImpl_p.h"

namespace {

void Print(const std::string& key, const std::string& value) { std::printf("%s=%s\n", key.c_str(), value.c_str()); }

long long FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -2;
}

void Report(CMainFrame* frame) {
  CString caption;
  frame->GetWindowText(caption);
  Print("caption", caption);
  Print("icon", AfxWndAccess::State(frame).widget->windowIcon().isNull() ? "0" : "1");
  CMenu* bar = frame->GetMenu();
  Print("menucount", std::to_string(bar->GetMenuItemCount()));
  for (int i = 0; i < bar->GetMenuItemCount(); ++i) {
    CString text;
    bar->GetMenuString(static_cast<UINT>(i), text, MF_BYPOSITION);
    Print("top" + std::to_string(i), text);
    CMenu* sub = bar->GetSubMenu(i);
    Print("sub" + std::to_string(i), sub != nullptr ? std::to_string(sub->GetMenuItemCount()) : "none");
    if (sub == nullptr) continue;
    // Opening the drop-down runs its update handlers, as a click would.
    QMetaObject::invokeMethod(sub->m_hMenu->popup.data(), "aboutToShow");
    for (int j = 0; j < sub->GetMenuItemCount(); ++j) {
      const UINT id = sub->GetMenuItemID(j);
      if (id == 0) continue;
      sub->GetMenuString(id, text, MF_BYCOMMAND);
      Print("item." + std::to_string(id), text);
      Print("enabled." + std::to_string(id), (sub->GetMenuState(id, MF_BYCOMMAND) & MF_GRAYED) ? "0" : "1");
    }
  }
  Print("pane", frame->m_wndStatusBar.GetPaneText(0));
  const int textWidth = AfxWndAccess::State(&frame->m_wndStatusBar)
                            .widget->fontMetrics()
                            .horizontalAdvance(QString::fromStdString(AfxLoadString(IDS_STATUS_PANE)));
  Print("panewidth_ok", frame->m_wndStatusBar.GetPaneWidth(0) >= textWidth ? "1" : "0");
  // Every text the program writes into the pane: shown whole in the window
  // of the default display size; in the small ones, inside the pane and the
  // window, whole or shortened with the whole text as the tooltip.
  const char* const statusTexts[] = {"Stopping Capture (Device Lost). Select New Capture Device",
                                     "Current Frame Rate: 1000.0 fps"};
  const CString initial = frame->m_wndStatusBar.GetPaneText(0);
  auto* label = AfxWndAccess::State(&frame->m_wndStatusBar).widget->findChild<QLabel*>("afx_pane_0");
  const auto inside = [label] {
    return label != nullptr &&
           label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text()) &&
           label->geometry().right() <= label->parentWidget()->contentsRect().right();
  };
  for (const char* text : statusTexts) {
    frame->m_wndStatusBar.SetPaneText(0, text, TRUE);
    Print(std::string("panefits.") + text, inside() && label->text() == text ? "1" : "0");
  }
  const int displaySize = AppSettings.DisplaySize;
  for (const int size : {0, 2, 3}) {
    AppSettings.DisplaySize = size;
    frame->ResizeToDisplaySize();
    QCoreApplication::processEvents();
    for (const char* text : statusTexts) {
      frame->m_wndStatusBar.SetPaneText(0, text, TRUE);
      const bool readable = inside() && (label->text() == text || label->toolTip() == text);
      Print("panesmall." + std::to_string(size) + "." + text, readable ? "1" : "0");
    }
  }
  AppSettings.DisplaySize = displaySize;
  frame->ResizeToDisplaySize();
  frame->m_wndStatusBar.SetPaneText(0, initial, TRUE);
  Print("style", std::to_string(frame->GetStyle()));
  // The window and its drop-downs against the screen they are on.
  QWidget* window = AfxWndAccess::State(frame).widget.data();
  const int screen = window->screen()->availableGeometry().width();
  Print("fitsscreen.window", window->width() <= screen && window->minimumSizeHint().width() <= screen &&
                                     window->minimumWidth() <= screen ? "1" : "0");
  for (int i = 0; i < bar->GetMenuItemCount(); ++i) {
    CMenu* sub = bar->GetSubMenu(i);
    if (sub != nullptr) Print("fitsscreen.sub" + std::to_string(i), sub->m_hMenu->popup->sizeHint().width() <= screen ? "1" : "0");
  }
  CRect view;
  frame->m_wndView.GetClientRect(&view);
  Print("viewsize", std::to_string(view.Width()) + "x" + std::to_string(view.Height()));
  // A status text of 100 KB (a recording's path, say) keeps the window's size.
  const CString before = frame->m_wndStatusBar.GetPaneText(0);
  frame->m_wndStatusBar.SetPaneText(0, std::string(100 * 1024, 'W'), TRUE);
  QCoreApplication::processEvents();
  CRect after;
  frame->m_wndView.GetClientRect(&after);
  Print("hugepane.viewsize", std::to_string(after.Width()) + "x" + std::to_string(after.Height()));
  frame->m_wndStatusBar.SetPaneText(0, before, TRUE);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "none";
  SetMessageBoxHandler([](const std::string& text, const std::string&, UINT) {
    Print("message", text);
    return IDOK;
  });
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  AfxInitWindowSystem();

  const BOOL init = theApp.InitInstance();
  Print("init", std::to_string(init));
  const std::string config = theApp.m_strModuleDir + "Config.xml";
  auto* frame = static_cast<CMainFrame*>(theApp.m_pMainWnd);
  if (init && frame != nullptr) {
    QCoreApplication::processEvents();
    Report(frame);
    // Whatever is in the file now was written at start; the exit must write it again.
    std::filesystem::remove(config);
    if (mode == "exit") {
      // What choosing File/Exit does: the command from the menu item.
      CMenu* file = frame->GetMenu()->GetSubMenu(0);
      file->m_hMenu->Actions().at(0)->trigger();
    } else if (mode == "closebox") {
      AfxWndAccess::State(frame).widget->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Print("frame_gone", theApp.m_pMainWnd == nullptr ? "1" : "0");
  } else if (!init && theApp.m_pMainWnd != nullptr) {
    theApp.m_pMainWnd->DestroyWindow();
  }
  Print("config_before_exit", std::to_string(FileSize(config)));
  const int code = theApp.ExitInstance();
  Print("exitcode", std::to_string(code));
  Print("config_after_exit", std::to_string(FileSize(config)));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
