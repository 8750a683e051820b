// Stands in for the capture framework's camera controls (IAMVideoProcAmp),
// filter property pages and the property frame; V4L2 controls and a Qt
// dialog do the work.
#pragma once

#include "platform/com/ComRuntime.h"
#include "platform/winsys/WinMsg.h"

enum VideoProcAmpProperty : LONG {
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
  VideoProcAmp_ColorEnable = 6,
  VideoProcAmp_WhiteBalance = 7,
  VideoProcAmp_BacklightCompensation = 8,
  VideoProcAmp_Gain = 9,
  VideoProcAmp_PowerLineFrequency = 13,  // 0 = off, 1 = 50 Hz, 2 = 60 Hz
};

enum VideoProcAmpFlags : LONG {
  VideoProcAmp_Flags_Auto = 0x1,
  VideoProcAmp_Flags_Manual = 0x2,
};

// On the video capture filter. UI thread; each call reaches the camera at once.
struct IAMVideoProcAmp : IUnknown {
  static constexpr IID kIid = MakeGuid("{C6E13360-30AC-11D0-A18C-00A0C9118956}");
  // The camera's range, step, default and the flags it supports. A failure
  // code (E_PROP_ID_UNSUPPORTED-like E_NOTIMPL or E_INVALIDARG) when the
  // camera lacks the property: the out values are then left alone.
  STDMETHOD(GetRange)(LONG property, LONG* min, LONG* max, LONG* steppingDelta, LONG* defaultValue,
                      LONG* capsFlags) = 0;
  // Value and VideoProcAmp_Flags_Auto/Manual; E_FAIL when the camera refuses.
  STDMETHOD(Set)(LONG property, LONG value, LONG flags) = 0;
  STDMETHOD(Get)(LONG property, LONG* value, LONG* flags) = 0;
};

struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // task memory: the caller frees it with CoTaskMemFree
};

struct ISpecifyPropertyPages : IUnknown {
  static constexpr IID kIid = MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
  // The driver's pages (one per control class of the camera); cElems may be 0.
  STDMETHOD(GetPages)(CAUUID* pages) = 0;
};

using LCID = DWORD;

// Modal property frame for `objects` with the given pages, placed at x, y in
// the parent's client coordinates; returns when the user closes it. UI thread.
HRESULT OleCreatePropertyFrame(HWND parent, UINT x, UINT y, const char* caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, GUID* pages, LCID locale,
                               DWORD reserved, void* reserved2);
