// Dialog template 313, the effects page: 248 x 154 dialog units in "宋体" 9 pt.
#include "resources/EffectDialog.h"
#include "platform/ui/AfxRes.h"

#include <utility>

// Builds the template of the effects page in memory, with frame choice and mosaic slider on the
// left, caption text and buttons on the right, and registers it under IDD_BASIC_EFFECT.
void RegisterEffectDialog() {
  DialogTemplate t;
  t.caption = "普通特效";
  t.cx = 248;
  t.cy = 154;
  t.fontFace = "宋体";
  t.fontPointSize = 9;
  // After the text come x, y, width and height in dialog units; the combo box's height of 121
  // includes its opened list.
  t.controls = {
      {IDC_FRAME_LABEL, DlgControl::Static, "相框类型", 10, 5, 61, 8, 0, {}},
      {IDC_FRAME_TYPE, DlgControl::ComboBox, "", 10, 16, 61, 121, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, {"无相框"}},
      {IDC_MOSAIC_LABEL, DlgControl::Static, "马赛克设置", 10, 36, 63, 8, 0, {}},
      {IDC_MOSAIC, DlgControl::Trackbar, "", 16, 48, 28, 89, TBS_VERT | TBS_BOTH | TBS_TOOLTIPS | WS_TABSTOP, {}},
      {IDC_CAPTION_LABEL, DlgControl::Static, "文字输出", 85, 5, 89, 8, 0, {}},
      {IDC_CAPTION_TEXT, DlgControl::RichEdit, "", 85, 16, 156, 86, ES_MULTILINE | WS_BORDER | WS_VSCROLL | WS_TABSTOP, {}},
      {IDC_SET_FONT, DlgControl::PushButton, "设置字体", 98, 107, 53, 17, WS_TABSTOP, {}},
      {IDC_APPLY_EFFECT, DlgControl::PushButton, "应用特效", 169, 107, 53, 17, WS_TABSTOP, {}},
  };
  AfxRegisterDialog(IDD_BASIC_EFFECT, std::move(t));
}
