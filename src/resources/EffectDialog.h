// Dialog 313, the effects page, and its control ids.
#pragma once

#include "platform/ui/AfxTypes.h"

inline constexpr UINT IDD_BASIC_EFFECT = 313;
inline constexpr UINT IDC_FRAME_TYPE = 1005;
inline constexpr UINT IDC_CAPTION_TEXT = 1034;
inline constexpr UINT IDC_SET_FONT = 1035;
inline constexpr UINT IDC_APPLY_EFFECT = 1036;
inline constexpr UINT IDC_MOSAIC = 1037;
inline constexpr UINT IDC_FRAME_LABEL = 1050;
inline constexpr UINT IDC_MOSAIC_LABEL = 1051;
inline constexpr UINT IDC_CAPTION_LABEL = 1052;

// Registers dialog template 313; RegisterUiResources calls it.
void RegisterEffectDialog();
