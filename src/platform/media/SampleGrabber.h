// Stands in for the capture framework's Sample Grabber (ISampleGrabber,
// ISampleGrabberCB); a pass-through GStreamer bin with a pad
// probe on the streaming thread does the work.
#pragma once

#include "platform/media/Graph.h"

inline constexpr CLSID CLSID_SampleGrabber = MakeGuid("{C1F400A0-3F08-11D3-9F0B-006008039E37}");

// The media sample of callback mode 0, which the grabber does not offer: only
// named, so SampleCB keeps its slot in ISampleGrabberCB.
struct IMediaSample;

// Implemented by the program's side (the companion library's CSampleGrabberCB).
// Called on the graph's streaming thread, once per frame, while the frame
// passes; the buffer is valid only during the call. Must not block on the
// user-interface thread.
struct ISampleGrabberCB : IUnknown {
  static constexpr IID kIid = MakeGuid("{0579154A-2B53-4994-B0D0-E773148EFF85}");
  // Mode 0: never called (SetCallback refuses mode 0).
  STDMETHOD(SampleCB)(double sampleTime, IMediaSample* sample) = 0;
  // Mode 1: the frame's bytes. For RGB24: rows top-down, 3 bytes a pixel
  // (blue, green, red), each row padded to a multiple of 4 bytes, so
  // bufferLen = height × ((width × 3 + 3) & ~3).
  STDMETHOD(BufferCB)(double sampleTime, BYTE* buffer, LONG bufferLen) = 0;
};

struct ISampleGrabber : IUnknown {
  static constexpr IID kIid = MakeGuid("{6B652FFF-11FE-4FCE-92AD-0266B5D7C78F}");
  // TRUE: after the first frame the grabber stops passing frames (and posts
  // EC_COMPLETE). Before the graph runs.
  STDMETHOD(SetOneShot)(BOOL oneShot) = 0;
  // The type the input accepts: major type MEDIATYPE_Video with subtype
  // MEDIASUBTYPE_RGB24 or RGB32, or GUID_NULL fields for "any"; the format
  // type may be GUID_NULL (any size). Copied. VFW_E_TYPE_NOT_ACCEPTED for
  // other subtypes, VFW_E_ALREADY_CONNECTED once connected.
  STDMETHOD(SetMediaType)(const AM_MEDIA_TYPE* mt) = 0;
  // The negotiated type (FORMAT_VideoInfo); free with FreeMediaType. VFW_E_NOT_CONNECTED.
  STDMETHOD(GetConnectedMediaType)(AM_MEDIA_TYPE* mt) = 0;
  // TRUE: keeps a copy of the last frame for GetCurrentBuffer.
  STDMETHOD(SetBufferSamples)(BOOL buffer) = 0;
  // With null `buffer`: the size needed in *size. Otherwise copies up to
  // *size bytes. VFW_E_WRONG_STATE-like E_UNEXPECTED when no frame is kept.
  STDMETHOD(GetCurrentBuffer)(LONG* size, LONG* buffer) = 0;
  // The grabber holds a reference on `callback` until replaced; null removes
  // it. Any thread; a frame in flight finishes with the old callback before
  // this returns. Mode 1 (BufferCB) only; E_INVALIDARG for any other mode.
  STDMETHOD(SetCallback)(ISampleGrabberCB* callback, LONG mode) = 0;
};
