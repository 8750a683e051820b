// Ids of the program's window resources (menu 128, accelerator table 128,
// strings, icon) and the call that registers them with the class library.
#pragma once

#include "platform/ui/AfxTypes.h"

inline constexpr UINT IDR_MAINFRAME = 128;
inline constexpr UINT IDS_STATUS_PANE = 129;

// Commands of menu 128.
inline constexpr UINT ID_VIDEO_DEVICE_BASE = 32771;  // + 0..9
inline constexpr UINT ID_AUDIO_DEVICE_BASE = 32781;  // + 0..9
inline constexpr UINT ID_TAKE_PHOTO = 32791;
inline constexpr UINT ID_START_CAPTURE = 32792;
inline constexpr UINT ID_STOP_CAPTURE = 32793;
inline constexpr UINT ID_SETTINGS = 32794;
inline constexpr UINT ID_EFFECTS = 32795;
inline constexpr UINT ID_FILTER_PAGES_BASE = 32800;  // + 0..9
inline constexpr UINT ID_HELP_FINDER = 0xE143;
inline constexpr UINT ID_APP_ABOUT = 0xE140;

// Registers menu 128, accelerator table 128, the string table and icon 128.
// Called once at start, before the main frame is loaded (tests call it too).
void RegisterUiResources();
