// Media types <-> GStreamer caps for the capture framework's records; GStreamer video/audio info.
#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <cstring>
#include <mutex>

#include "platform/media/internal/Filter.h"

namespace quor::media {

namespace {

// Translates in both directions between AM_MEDIA_TYPE records and GStreamer caps. CapsToMediaType
// narrows caps to one fixed format and describes it in a record with an allocated format block,
// which FillVideoInfo builds for video. MediaTypeToCaps goes the other way and treats a record as
// a pattern, so whatever the record leaves open stays open in the caps. Raw video formats go
// through one shared table in both directions, while JPEG, MP42 and PCM are matched by name or
// subtype in each function.
struct RawFormat {
  const GUID* subtype;
  GstVideoFormat format;
  DWORD compression;  // biCompression
  WORD bitCount;
};

// The first character lands in the lowest byte, so 'Y','U','Y','2' gives 0x32595559. The BYTE
// casts keep a signed char from spreading its sign bit into the higher bytes.
constexpr DWORD FourCC(char a, char b, char c, char d) {
  return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}

// Each subtype and each GStreamer format appears once, which keeps the mapping reversible. A raw
// format without a row here fails in CapsToMediaType and yields no video caps in MediaTypeToCaps.
const RawFormat kRawFormats[] = {
    {&MEDIASUBTYPE_RGB24, GST_VIDEO_FORMAT_BGR, BI_RGB, 24},
    {&MEDIASUBTYPE_RGB32, GST_VIDEO_FORMAT_BGRx, BI_RGB, 32},
    {&MEDIASUBTYPE_YUY2, GST_VIDEO_FORMAT_YUY2, FourCC('Y', 'U', 'Y', '2'), 16},
    {&MEDIASUBTYPE_I420, GST_VIDEO_FORMAT_I420, FourCC('I', '4', '2', '0'), 12},
    {&MEDIASUBTYPE_NV12, GST_VIDEO_FORMAT_NV12, FourCC('N', 'V', '1', '2'), 12},
    {&MEDIASUBTYPE_UYVY, GST_VIDEO_FORMAT_UYVY, FourCC('U', 'Y', 'V', 'Y'), 16},
    {&MEDIASUBTYPE_YV12, GST_VIDEO_FORMAT_YV12, FourCC('Y', 'V', '1', '2'), 12},
    {&MEDIASUBTYPE_Y800, GST_VIDEO_FORMAT_GRAY8, FourCC('Y', '8', '0', '0'), 8},
};

// Hands mt a block from CoTaskMemAlloc, which the owner of mt must release with CoTaskMemFree. The
// caller sets the major type and subtype; when allocation fails, mt is left as it was.
HRESULT FillVideoInfo(AM_MEDIA_TYPE* mt, int width, int height, int fpsN, int fpsD, DWORD compression, WORD bits,
                      DWORD imageSize, bool topDown) {
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof *vih);
  vih->rcSource = {0, 0, width, height};
  vih->rcTarget = vih->rcSource;
  // Counted in 100 ns units: 30/1 gives 333333. A zero rate leaves the field 0, meaning unknown,
  // and avoids the division.
  if (fpsN > 0) vih->AvgTimePerFrame = REFERENCE_TIME(10000000) * fpsD / fpsN;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  // Frames in GStreamer are top-down; for RGB that is a negative height.
  vih->bmiHeader.biHeight = topDown ? -height : height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = bits;
  vih->bmiHeader.biCompression = compression;
  vih->bmiHeader.biSizeImage = imageSize;
  // The product needs 64 bits before the division: 1920x1080 BGR at 30000/1001 reaches about
  // 1.49e12, though the result, about 1.49e9, fits a DWORD.
  if (fpsN > 0 && fpsD > 0) vih->dwBitRate = DWORD(std::uint64_t(imageSize) * 8 * fpsN / fpsD);
  mt->formattype = FORMAT_VideoInfo;
  mt->cbFormat = sizeof(VIDEOINFOHEADER);
  mt->pbFormat = reinterpret_cast<BYTE*>(vih);
  mt->lSampleSize = imageSize;
  return S_OK;
}

}  // namespace

void EnsureGstInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  });
}

// The record is cleared without freeing, so a format block that mt still holds must be released
// beforehand. Check the result before using mt, because the types may already be set when building
// the format block fails.
HRESULT CapsToMediaType(const GstCaps* caps, AM_MEDIA_TYPE* mt) {
  if (!caps || !mt) return E_POINTER;
  std::memset(mt, 0, sizeof *mt);
  if (gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return E_FAIL;
  // Only the first structure counts. Fixating a copy settles ranges and lists to single values and
  // leaves the caller's caps unchanged.
  const GstRef owned(gst_caps_fixate(gst_caps_copy_nth(caps, 0)));
  GstCaps* fixed = owned.Get();
  const GstStructure* s = gst_caps_get_structure(fixed, 0);
  const char* name = gst_structure_get_name(s);
  HRESULT hr = E_FAIL;
  // These defaults survive when a field is absent; a missing framerate stays 0/1, which
  // FillVideoInfo takes as unknown.
  int width = 0, height = 0, fpsN = 0, fpsD = 1;
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  gst_structure_get_fraction(s, "framerate", &fpsN, &fpsD);
  if (std::strcmp(name, "video/x-raw") == 0) {
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, fixed)) {
      for (const RawFormat& f : kRawFormats) {
        if (f.format != GST_VIDEO_INFO_FORMAT(&info)) continue;
        mt->majortype = MEDIATYPE_Video;
        mt->subtype = *f.subtype;
        mt->bFixedSizeSamples = TRUE;
        // info.size includes GStreamer's row padding, so it can exceed width * height * bits / 8.
        hr = FillVideoInfo(mt, width, height, fpsN, fpsD, f.compression, f.bitCount, DWORD(info.size),
                           f.compression == BI_RGB);
        break;
      }
    }
  } else if (std::strcmp(name, "image/jpeg") == 0) {
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = MEDIASUBTYPE_MJPG;
    mt->bTemporalCompression = FALSE;
    // The size is that of an uncompressed 24-bit frame, 921600 bytes for 640x480. The bit rate
    // derived from it is therefore nominal, not that of the compressed stream.
    hr = FillVideoInfo(mt, width, height, fpsN, fpsD, FourCC('M', 'J', 'P', 'G'), 24, DWORD(width * height * 3), false);
  } else if (std::strcmp(name, "video/x-msmpeg") == 0) {
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = MEDIASUBTYPE_MP42;
    mt->bTemporalCompression = TRUE;
    hr = FillVideoInfo(mt, width, height, fpsN, fpsD, FourCC('M', 'P', '4', '2'), 24, DWORD(width * height * 3), false);
  } else if (std::strcmp(name, "audio/x-raw") == 0) {
    GstAudioInfo info;
    // Floating-point audio is turned away here and leaves hr at E_FAIL.
    if (gst_audio_info_from_caps(&info, fixed) && GST_AUDIO_INFO_IS_INTEGER(&info)) {
      auto* wfx = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
      if (!wfx) {
        hr = E_OUTOFMEMORY;
      } else {
        wfx->wFormatTag = WAVE_FORMAT_PCM;
        wfx->nChannels = WORD(GST_AUDIO_INFO_CHANNELS(&info));
        wfx->nSamplesPerSec = DWORD(GST_AUDIO_INFO_RATE(&info));
        wfx->wBitsPerSample = WORD(GST_AUDIO_INFO_WIDTH(&info));
        wfx->nBlockAlign = WORD(GST_AUDIO_INFO_BPF(&info));
        // 16-bit stereo at 48000 Hz has 4-byte blocks, giving 192000 bytes per second.
        wfx->nAvgBytesPerSec = wfx->nSamplesPerSec * wfx->nBlockAlign;
        wfx->cbSize = 0;
        mt->majortype = MEDIATYPE_Audio;
        mt->subtype = MEDIASUBTYPE_PCM;
        mt->bFixedSizeSamples = TRUE;
        mt->lSampleSize = wfx->nBlockAlign;
        mt->formattype = FORMAT_WaveFormatEx;
        mt->cbFormat = sizeof(WAVEFORMATEX);
        mt->pbFormat = reinterpret_cast<BYTE*>(wfx);
        hr = S_OK;
      }
    }
  }
  return hr;
}

// The caller owns the returned caps. A null record gives ANY, GUID_NULL acts as a wildcard, and an
// unknown type or subtype gives empty caps, which match nothing.
GstCaps* MediaTypeToCaps(const AM_MEDIA_TYPE* mt) {
  if (!mt) return gst_caps_new_any();
  const bool anyMajor = mt->majortype == GUID_NULL;
  const bool anySub = mt->subtype == GUID_NULL;
  GstCaps* caps = gst_caps_new_empty();
  if (anyMajor || mt->majortype == MEDIATYPE_Video) {
    if (anySub) {
      gst_caps_append(caps, gst_caps_from_string("video/x-raw; image/jpeg; video/x-msmpeg"));
    } else if (mt->subtype == MEDIASUBTYPE_MJPG) {
      gst_caps_append(caps, gst_caps_new_empty_simple("image/jpeg"));
    } else if (mt->subtype == MEDIASUBTYPE_MP42) {
      gst_caps_append(caps, gst_caps_new_simple("video/x-msmpeg", "msmpegversion", G_TYPE_INT, 42, nullptr));
    } else {
      for (const RawFormat& f : kRawFormats) {
        if (*f.subtype == mt->subtype)
          gst_caps_append(caps, gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                                    gst_video_format_to_string(f.format), nullptr));
      }
    }
    if (mt->formattype == FORMAT_VideoInfo && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      VIDEOINFOHEADER vih;
      std::memcpy(&vih, mt->pbFormat, sizeof vih);
      const int w = vih.bmiHeader.biWidth, h = vih.bmiHeader.biHeight < 0 ? -vih.bmiHeader.biHeight : vih.bmiHeader.biHeight;
      // This runs before the audio caps are appended, so size and framerate reach only the video
      // structures.
      for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure* s = gst_caps_get_structure(caps, i);
        if (w > 0) gst_structure_set(s, "width", G_TYPE_INT, w, "height", G_TYPE_INT, h, nullptr);
        // A zero duration leaves the framerate open; 400000 becomes 25/1.
        if (vih.AvgTimePerFrame > 0) {
          gint n = 0, d = 0;
          gst_util_double_to_fraction(1e7 / double(vih.AvgTimePerFrame), &n, &d);
          gst_structure_set(s, "framerate", GST_TYPE_FRACTION, n, d, nullptr);
        }
      }
    }
  }
  if (anyMajor || mt->majortype == MEDIATYPE_Audio) {
    // Sample rate and channel count are not carried over, so these caps accept any raw audio
    // layout.
    if (anySub || mt->subtype == MEDIASUBTYPE_PCM) gst_caps_append(caps, gst_caps_new_empty_simple("audio/x-raw"));
  }
  return caps;
}

}  // namespace quor::media
