// The private interfaces of the two effect filters, as the program calls them.
// The overlay filter ("Quor Overlay") lays the photo frame and the caption over
// the video; the reversal filter ("Quor Reversal") flips, pixelates and zooms.
//
// Slot order is part of the contract: after QueryInterface, AddRef and Release
// the methods follow in declaration order. Every method is called on the
// user-interface thread while the filter's graph may be streaming on its own
// threads; each call takes effect on the frames that follow it. The program
// never looks at the results. Buffers passed in belong to the caller, who
// frees them as soon as the call returns: the filter copies what it needs.
#pragma once

#include "platform/com/Unknown.h"

inline constexpr CLSID CLSID_QuorOverlay = MakeGuid("{3008202E-1C94-492A-8309-94FEB1CEE6AB}");
inline constexpr CLSID CLSID_QuorReversal = MakeGuid("{C7069381-7B26-4CAD-8FE2-3BDFA4572D06}");
inline constexpr IID IID_IQuorFilter = MakeGuid("{414E80BF-864F-407A-9F33-A6DE03CC825E}");
inline constexpr IID IID_IQuorReversal = MakeGuid("{CD532CCC-10BD-4090-BE8D-16D9C5DD0D39}");

// Overlay filter: photo frame and caption.
struct IQuorFilter : IUnknown {
  static constexpr const IID& kIid = IID_IQuorFilter;

  // Slot 3. The frame picture: width x height pixels of 4 bytes (blue, green,
  // red, fourth byte), rows of width x 4 bytes, bottom row first (bitmap-file
  // order), at the video frame size. The fourth byte is the opacity (0 shows
  // the video, 255 covers it, values between blend); a picture whose fourth
  // bytes are all equal is opaque except its pure magenta pixels RGB(255, 0,
  // 255), which are transparent. NULL, 0, 0 removes the frame.
  // S_OK; E_INVALIDARG for a non-null picture with a size <= 0 or too large,
  // E_OUTOFMEMORY; on failure the previous frame stays.
  STDMETHOD(SetFrameImage)(BYTE* pixels, int width, int height) = 0;

  // Slot 4. Never called by the program; it keeps slots 5 and 6 in place.
  // Reports the size last given to SetImageSize (0, 0 before any).
  STDMETHOD(GetImageSize)(int* width, int* height) = 0;

  // Slot 5. The video frame size the program expects. The filter follows the
  // size of the frames that actually arrive; this one is only recorded.
  STDMETHOD(SetImageSize)(int width, int height) = 0;

  // Slot 6. The caption: width x height bytes, 1 for a text pixel and 0
  // elsewhere, row 0 the top of the text, and the text colour (0x00BBGGRR).
  // It is drawn centred near the bottom of the picture and clipped at its
  // edges. NULL, 0, 0, 0 removes the caption. Results as SetFrameImage.
  STDMETHOD(SetTextMask)(BYTE* mask, int width, int height, COLORREF colour) = 0;
};

// Reversal filter: flips, mosaic, zoom, applied in the order zoom, flips, mosaic.
struct IQuorReversal : IUnknown {
  static constexpr const IID& kIid = IID_IQuorReversal;

  // Slot 3. The video frame size the program expects; recorded only (the
  // filter follows the frames that arrive).
  STDMETHOD(SetImageSize)(int width, int height) = 0;
  // Slot 4. Non-zero flips the picture upside down.
  STDMETHOD(SetVerticalFlip)(int flip) = 0;
  // Slot 5. Non-zero mirrors the picture left to right.
  STDMETHOD(SetHorizontalFlip)(int flip) = 0;
  // Slot 6. Mosaic block width in pixels; 0 and 1 are off, widths above 255
  // act as 255, negative ones as 0.
  STDMETHOD(SetMosaicWidth)(int width) = 0;
  // Slot 7. Digital zoom 1 ... 4 (1 is off); other values are clamped.
  STDMETHOD(SetZoomFactor)(int factor) = 0;
};
