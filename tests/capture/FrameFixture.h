// A real CMainFrame opened as the program's start does, whatever stands
// behind it (fakes or the real media layer), and what the tests read off
// it: the Device and Option drop-downs, command states, the status pane.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "mainframe/MainFrm.h"
#include "support/GuiTestUtil.h"

namespace quor::capture_test {

// One line per item: "32771 Virtual Camera [x]" (checked), "[grey]" when
// greyed, "---" for a separator.
inline std::vector<std::string> MenuLines(CMenu* menu) {
  std::vector<std::string> lines;
  if (!menu) return lines;
  for (int pos = 0; pos < menu->GetMenuItemCount(); ++pos) {
    const UINT id = menu->GetMenuItemID(pos);
    if (id == 0) {
      lines.push_back("---");
      continue;
    }
    CString text;
    menu->GetMenuString(static_cast<UINT>(pos), text, MF_BYPOSITION);
    std::string line = std::to_string(id) + " " + text;
    const UINT state = menu->GetMenuState(id, MF_BYCOMMAND);
    if (state != static_cast<UINT>(-1) && (state & MF_CHECKED)) line += " [x]";
    if (state != static_cast<UINT>(-1) && (state & MF_GRAYED)) line += " [grey]";
    lines.push_back(line);
  }
  return lines;
}

// "%Y_%m_%d_%H_%M_%S" of the local time `t`: the stem of a suggested recording name.
// The wall clock's seconds as the program reads them (CLOCK_REALTIME):
// std::time may read a coarser clock a tick behind across a second's edge.
inline std::time_t WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

inline std::string LocalStamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y_%m_%d_%H_%M_%S", &tm);
  return stamp;
}

class FrameFixture : public ::testing::Test {
 protected:
  // The settings of a first start: 640 x 480 view and photo.
  void SetUp() override {
    AppSettings = CAppSettings{};
    AppSettings.DisplaySize = 4;
    AppSettings.PhotoSize = 4;
  }
  void TearDown() override {
    if (frame) Close();
  }

  // Creates and shows the window as the program's start does: device menu,
  // start-up choice, notifications.
  void Open() {
    frame = new CMainFrame;
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, nullptr));
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    quor::test::Pump();
  }
  // The close box: unregister, stop, tear down, release, destroy.
  void Close() {
    frame->SendMessage(WM_CLOSE);
    quor::test::Pump();
    frame = nullptr;
  }
  CMenu* Popup(int pos) const { return frame->GetMenu()->GetSubMenu(pos); }
  std::vector<std::string> DeviceMenu() const { return MenuLines(Popup(1)); }
  std::vector<std::string> OptionMenu() const { return MenuLines(Popup(3)); }
  // Sends a command the way the menu does; FALSE-routed when disabled.
  void Command(UINT id) { frame->SendMessage(WM_COMMAND, id, 0); }
  // Whether a command is enabled when its drop-down opens.
  bool Enabled(int popup, UINT id) {
    CMenu* menu = Popup(popup);
    quor::test::OpenDropDown(menu);
    const UINT state = menu->GetMenuState(id, MF_BYCOMMAND);
    return state != static_cast<UINT>(-1) && (state & MF_GRAYED) == 0;
  }
  std::string Pane() const { return frame->m_wndStatusBar.GetPaneText(0); }
  // Starts a recording into `path`, answering the save dialog.
  void StartRecording(const std::string& path) {
    quor::test::ModalRecorder save;
    save.onRequest = [path](ModalRequest& r) {
      r.path = path;
      return IDOK;
    };
    Command(ID_START_CAPTURE);
  }

  CMainFrame* frame = nullptr;
};

}  // namespace quor::capture_test
