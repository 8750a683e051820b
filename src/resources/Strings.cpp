// The string table and icon 128 of the program, and the registration of all
// window resources.
#include "platform/ui/AfxRes.h"
#include "resources/EffectDialog.h"
#include "resources/Resources_p.h"
#include "resources/SettingsDialogs.h"
#include "resources/UiResources.h"

#include <cstddef>
#include <span>
#include <string>

// Compiled from icons/QuorCamera.png.
extern const unsigned char kQuorCameraIconPng[];
extern const std::size_t kQuorCameraIconPng_size;

namespace {
// Our maker's short name padded with blanks: the width of the status pane
// (43 characters) and of the first caption (41 characters) is measured from it.
// The pane's blanks are em spaces (U+2003, three UTF-8 bytes each), so that
// its 43 characters measure wider than the longest text the pane is given,
// the 58-character device-loss notice, in proportional and CJK fonts alike.
constexpr const char* kStatusPaneText =
    "Quor Imaging"
    "\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003"
    "\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003\u2003";
constexpr const char* kFirstCaption = "Quor Imaging                             ";
static_assert(std::char_traits<char>::length(kStatusPaneText) == 12 + 31 * 3);
static_assert(std::char_traits<char>::length(kFirstCaption) == 41);
}  // namespace

void RegisterUiResources() {
  RegisterSettingsDialogs();
  AfxRegisterString(AFX_IDS_APP_TITLE, "QuorCamera");
  AfxRegisterString(AFX_IDS_IDLEMESSAGE, "就绪");
  AfxRegisterString(IDR_MAINFRAME, kFirstCaption);
  AfxRegisterString(IDS_STATUS_PANE, kStatusPaneText);
  AfxRegisterIcon(IDR_MAINFRAME, std::span<const BYTE>(kQuorCameraIconPng, kQuorCameraIconPng_size));
  RegisterUiMenus();
  RegisterEffectDialog();
}
