// Menu 128 and accelerator table 128 of the main window.
#include "platform/ui/AfxRes.h"
#include "resources/Resources_p.h"
#include "resources/UiResources.h"

// Registers the main window's menu tree and its keyboard shortcuts, both under IDR_MAINFRAME. Each
// top-level entry is a popup with id 0 whose nested list holds the commands, and the & in a text
// marks its mnemonic letter. The device popup starts with a single item at ID_VIDEO_DEVICE_BASE.
// In the shortcut table FVIRTKEY makes each key a virtual-key code, so 'C' with FCONTROL means the
// C key whatever the letter case. Copy, paste, cut and undo have two keys each, such as Ctrl+C and
// Ctrl+Insert for copying.
void RegisterUiMenus() {
  AfxRegisterMenu(IDR_MAINFRAME,
                  {
                      {MF_POPUP, 0, "文件(&F)", {{MF_STRING, ID_APP_EXIT, "退出(&X)", {}}}},
                      // The placeholder makes way for the device list when the window opens.
                      {MF_POPUP, 0, "设备(&D)", {{MF_STRING, ID_VIDEO_DEVICE_BASE, "BrelCamera", {}}}},
                      {MF_POPUP,
                       0,
                       "捕捉(&C)",
                       {{MF_STRING, ID_START_CAPTURE, "Start Capture", {}},
                        {MF_STRING, ID_STOP_CAPTURE, "Stop Capture", {}},
                        {MF_SEPARATOR, 0, "", {}},
                        {MF_STRING, ID_TAKE_PHOTO, "拍照", {}}}},
                      {MF_POPUP,
                       0,
                       "选项(&O)",
                       {{MF_STRING, ID_SETTINGS, "设置", {}}, {MF_STRING, ID_EFFECTS, "特效", {}}}},
                      // Deleted when the window is created.
                      {MF_POPUP,
                       0,
                       "帮助(&H)",
                       {{MF_STRING, ID_HELP_FINDER, "帮助主题(&H)", {}},
                        {MF_STRING, ID_APP_ABOUT, "关于 BrelCamera(&A)...", {}}}},
                  });

  // Edit and pane keys; nothing in the program handles these commands.
  AfxRegisterAccelerators(IDR_MAINFRAME, {
                                             {FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},
                                             {FVIRTKEY | FCONTROL, VK_INSERT, ID_EDIT_COPY},
                                             {FVIRTKEY | FCONTROL, 'V', ID_EDIT_PASTE},
                                             {FVIRTKEY | FSHIFT, VK_INSERT, ID_EDIT_PASTE},
                                             {FVIRTKEY | FCONTROL, 'X', ID_EDIT_CUT},
                                             {FVIRTKEY | FSHIFT, VK_DELETE, ID_EDIT_CUT},
                                             {FVIRTKEY | FCONTROL, 'Z', ID_EDIT_UNDO},
                                             {FVIRTKEY | FALT, VK_BACK, ID_EDIT_UNDO},
                                             {FVIRTKEY, VK_F6, ID_NEXT_PANE},
                                             {FVIRTKEY | FSHIFT, VK_F6, ID_PREV_PANE},
                                         });
}
