// Dialog resources 310 and 311: the settings sheet's two pages.
#include "resources/SettingsDialogs.h"

#include "platform/ui/AfxRes.h"

namespace {

// Describes the two pages of the settings sheet as in-memory templates and registers each under
// its own dialog id. The first page is a fixed list of controls whose order also sets the tab
// order and the radio groups; the second is generated from a table, with a label, a slider and a
// value box for each setting. Both builders return a fresh template by value, so they share no
// state.
DialogTemplate BasicCfgPage() {
  DialogTemplate d;
  d.caption = "基本设置";
  d.cx = 248;
  d.cy = 154;
  d.fontFace = "宋体";
  d.fontPointSize = 9;
  const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
  const DWORD check = WS_TABSTOP;
  // Read-only, so the path can be selected and scrolled but not typed.
  const DWORD folder = ES_READONLY | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
  // WS_GROUP on the first radio button of a set starts a new group, so 50 Hz and 1x must stay
  // ahead of their partners. The two size lists differ by position: 1280x1024 is entry 5 of the
  // first and 8 of the second, counting from 0.
  d.controls = {
      {1044, DlgControl::Static, "输出大小", 5, 6, 64, 8, 0, {}},
      {IDC_DISPLAY_SIZE, DlgControl::ComboBox, "", 5, 16, 61, 123, list,
       // Entry 10 is written with an asterisk on purpose: it is the stored text.
       {"160x120", "176x144", "320x240", "352x288", "640x480", "1280x1024", "1600x1200", "2048x1536", "2304x1728",
        "2560x1920", "3876*2584", "4000x3000", "5160x3870"}},
      {1045, DlgControl::Static, "拍照尺寸", 5, 34, 63, 8, 0, {}},
      {IDC_PHOTO_SIZE, DlgControl::ComboBox, "", 5, 44, 61, 121, list,
       {"160x120", "176x144", "320x240", "352x288", "640x480", "800x600", "1024x768", "1280x960", "1280x1024",
        "1600x1200", "2592x1944", "2848x2136", "3264x2448", "3648x2736", "4000x3000", "5160x3870"}},
      {1046, DlgControl::GroupBox, "翻转", 101, 16, 59, 41, 0, {}},
      {IDC_FLIP_HORIZONTAL, DlgControl::CheckBox, "水平翻转", 107, 28, 48, 10, check, {}},
      {IDC_FLIP_VERTICAL, DlgControl::CheckBox, "垂直翻转", 107, 42, 48, 10, check, {}},
      {1047, DlgControl::GroupBox, "抗闪烁", 175, 16, 59, 41, 0, {}},
      {IDC_FREQ_50HZ, DlgControl::RadioButton, "50 Hz", 181, 28, 36, 10, WS_GROUP | WS_TABSTOP, {}},
      {IDC_FREQ_60HZ, DlgControl::RadioButton, "60 Hz", 181, 42, 36, 10, 0, {}},
      {1048, DlgControl::GroupBox, "放大", 101, 65, 59, 41, 0, {}},
      {IDC_ZOOM_1X, DlgControl::RadioButton, "1x", 107, 77, 24, 10, WS_GROUP | WS_TABSTOP, {}},
      {IDC_ZOOM_2X, DlgControl::RadioButton, "2x", 135, 77, 24, 10, 0, {}},
      {IDC_ZOOM_3X, DlgControl::RadioButton, "3x", 107, 91, 24, 10, 0, {}},
      {IDC_ZOOM_4X, DlgControl::RadioButton, "4x", 135, 91, 24, 10, 0, {}},
      // WS_GROUP ends the zoom group.
      {1049, DlgControl::Static, "相册位置", 5, 110, 108, 8, WS_GROUP, {}},
      {IDC_ALBUM_FOLDER, DlgControl::Edit, "", 5, 121, 194, 13, folder, {}},
      {IDC_BROWSE_FOLDER, DlgControl::PushButton, "...", 204, 121, 20, 13, WS_TABSTOP, {}},
  };
  return d;
}

DialogTemplate VideoSettingPage() {
  DialogTemplate d;
  d.caption = "Video Setting";
  d.cx = 247;
  d.cy = 161;
  d.fontFace = "宋体";
  d.fontPointSize = 9;
  struct Row {
    const char* label;
    int labelX, y, labelWidth;
  };
  static constexpr Row kRows[7] = {
      {"Brightness", 12, 7, 41}, {"Contrast", 20, 21, 33}, {"Hue", 40, 35, 13},    {"Saturation", 12, 49, 41},
      {"Sharpness", 16, 63, 37}, {"Gamma", 32, 77, 21},    {"Backlight", 16, 91, 37},
  };
  for (UINT i = 0; i < 7; ++i) {
    const Row& r = kRows[i];
    d.controls.push_back({IDC_STATIC, DlgControl::Static, r.label, r.labelX, r.y, r.labelWidth, 8, SS_RIGHT, {}});
    d.controls.push_back({IDC_BRIGHTNESS + i, DlgControl::Trackbar, "", 61, r.y, 127, 10, TBS_NOTICKS | WS_TABSTOP, {}});
    d.controls.push_back({IDC_BRIGHTNESS_VALUE + i, DlgControl::Edit, "", 198, r.y - 2, 28, 12,
                          ES_READONLY | ES_AUTOHSCROLL | WS_BORDER, {}});
  }
  d.controls.push_back({IDC_DEFAULT, DlgControl::PushButton, "Default", 127, 109, 43, 15, WS_TABSTOP, {}});
  d.controls.push_back({IDC_NO_ADJUSTMENTS, DlgControl::Static, "", 12, 132, 223, 16, 0, {}});
  return d;
}

}  // namespace

void RegisterSettingsDialogs() {
  AfxRegisterDialog(IDD_BASIC_CFG, BasicCfgPage());
  AfxRegisterDialog(IDD_VIDEO_SETTING, VideoSettingPage());
}
