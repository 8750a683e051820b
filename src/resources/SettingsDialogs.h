// Dialog resources 310 (basic settings page) and 311 (video adjustment page):
// their ids, the ids of their controls, and their registration.
#pragma once

#include "platform/ui/AfxTypes.h"

inline constexpr UINT IDD_BASIC_CFG = 310;
inline constexpr UINT IDD_VIDEO_SETTING = 311;

// Page 310.
inline constexpr UINT IDC_PHOTO_SIZE = 1003;
inline constexpr UINT IDC_ALBUM_FOLDER = 1004;
inline constexpr UINT IDC_BROWSE_FOLDER = 1006;
inline constexpr UINT IDC_DISPLAY_SIZE = 1007;
inline constexpr UINT IDC_FLIP_HORIZONTAL = 1032;
inline constexpr UINT IDC_FLIP_VERTICAL = 1033;
inline constexpr UINT IDC_FREQ_50HZ = 1038;
inline constexpr UINT IDC_FREQ_60HZ = 1039;
inline constexpr UINT IDC_ZOOM_1X = 1040;
inline constexpr UINT IDC_ZOOM_2X = 1041;
inline constexpr UINT IDC_ZOOM_3X = 1042;
inline constexpr UINT IDC_ZOOM_4X = 1043;

// Page 311: trackbars 1017-1023 and their value boxes 1024-1030, row by row.
inline constexpr UINT IDC_BRIGHTNESS = 1017;
inline constexpr UINT IDC_CONTRAST = 1018;
inline constexpr UINT IDC_HUE = 1019;
inline constexpr UINT IDC_SATURATION = 1020;
inline constexpr UINT IDC_SHARPNESS = 1021;
inline constexpr UINT IDC_GAMMA = 1022;
inline constexpr UINT IDC_BACKLIGHT = 1023;
inline constexpr UINT IDC_BRIGHTNESS_VALUE = 1024;
inline constexpr UINT IDC_CONTRAST_VALUE = 1025;
inline constexpr UINT IDC_HUE_VALUE = 1026;
inline constexpr UINT IDC_SATURATION_VALUE = 1027;
inline constexpr UINT IDC_SHARPNESS_VALUE = 1028;
inline constexpr UINT IDC_GAMMA_VALUE = 1029;
inline constexpr UINT IDC_BACKLIGHT_VALUE = 1030;
inline constexpr UINT IDC_DEFAULT = 1031;
inline constexpr UINT IDC_NO_ADJUSTMENTS = 1032;  // says so for a camera without controls

// Registers dialogs 310 and 311; RegisterUiResources calls it.
void RegisterSettingsDialogs();
