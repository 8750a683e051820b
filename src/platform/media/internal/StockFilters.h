// The stock filters of the media layer (smart tee, default renderers,
// converters, AVI multiplexer, file writer, MP42 compressor) as GstBins.
// Private to src/platform/media.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/media/internal/Filter.h"

namespace quor::media {

// Our own class ids (no public id exists for these roles here).
inline constexpr CLSID CLSID_AudioRenderer = MakeGuid("{79376820-07D0-11CF-A24D-0020AFD79767}");
inline constexpr CLSID CLSID_Mp42Compressor = MakeGuid("{9C3E4A51-2B7D-4F0E-8A61-5D2C7B9E0F42}");
// The colour converter's fast form: YUY2 or I420 in, RGB24 (BGR) out only.
inline constexpr CLSID CLSID_YuvToBgr = MakeGuid("{5E0B7C21-6A3D-4C8F-9B14-2F7A8D3C6E90}");
// The colour converter's fast form the other way: RGB24 (BGR) in, I420 out only.
inline constexpr CLSID CLSID_BgrToI420 = MakeGuid("{2D7E5B93-4A1C-4F68-B3E0-8C5A9F1D7E24}");
// The MJPEG decompressor's fast form: JPEG in, RGB24 (BGR) out only.
inline constexpr CLSID CLSID_JpegToBgr = MakeGuid("{B3A6F2D4-7C19-4E85-A0D2-6F4E1B8C9A37}");

// The GStreamer encoder behind the "mp42" video compressor.
inline constexpr const char* kMp42EncoderFactory = "avenc_msmpeg4v2";
// Its options, the same at every frame size, as "name=value" words a launch
// line takes (the compressor sets them when it is made).
std::string Mp42EncoderOptions();

// A new stock filter, or null for an unknown id or a missing GStreamer plugin.
ComPtr<Filter> CreateStockFilter(REFCLSID clsid);
// The name the builder gives it in a graph ("Smart Tee", "Video Renderer", …).
const char* StockFilterName(REFCLSID clsid);

// Pin ids of the smart tee.
inline constexpr const char* kTeeInput = "Input";
inline constexpr const char* kTeeCapture = "Capture";
inline constexpr const char* kTeePreview = "Preview";

bool IsSmartTee(Filter* filter);

// The smart tee capture branch's copy on another pad (a stock graph measured
// against the program's): frames of a bounded pool continue as copies in
// buffers of the probe's own pool, freed with the probe.
void AddCaptureCopyProbe(GstPad* pad);

// Whether a recording may be written at `path`: a regular file, a path that
// does not exist yet, or a character device (/dev/full, /dev/null). A FIFO,
// socket or folder is refused with E_INVALIDARG / E_ACCESSDENIED without
// blocking (a FIFO nobody reads would hold the writer's open() for ever).
HRESULT CheckRecordingTarget(const char* path);

// Tells a file writer that the file with this identity was made for its
// recording (preallocated): if the recording ends without a picture written,
// or never starts, the writer removes it. A file the user had is never removed.
void MarkFileMadeForRecording(Filter* fileWriter, dev_t device, ino_t inode);

void RegisterStockFilterClasses();

}  // namespace quor::media
