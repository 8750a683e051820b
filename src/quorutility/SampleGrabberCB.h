// The companion library's sample-grabber callback: takes one frame on
// request and tells the window when it is in the buffer.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/winsys/WinMsg.h"
#include "platform/media/SampleGrabber.h"
#include "platform/os/Kernel.h"

// A photo as the program hands it to BmpToJpeg: nWidth × nHeight pixels of
// 3 bytes (blue, green, red) in pData, rows top-down as the grabber delivers
// them, nWidth × 3 bytes each with no gap; nSize is the buffer's size.
struct PIC_PARAM {
  int nWidth;
  int nHeight;
  int nSize;
  BYTE* pData;
};

// What a photo's Exif block says beyond its pixels.
struct PHOTO_EXIF {
  SYSTEMTIME stTime;  // local capture time: DateTimeOriginal, SubSecTimeOriginal
  std::string strModel;  // the camera's friendly name: Model; empty: none
};

// WM_SNAPSHOT_READY (platform/winsys/WinMsg.h) is posted to the window given to
// SetSize once a frame requested by ShotOne is in m_pBuffer (wParam 0, lParam 0).

// A member object of its owner (never deleted through Release). Attach with
// ISampleGrabber::SetCallback(&cb, 1).
class CSampleGrabberCB : public ISampleGrabberCB {
 public:
  CSampleGrabberCB();
  ~CSampleGrabberCB();
  CSampleGrabberCB(const CSampleGrabberCB&) = delete;
  CSampleGrabberCB& operator=(const CSampleGrabberCB&) = delete;

  // UI thread, while the graph is stopped: the window to notify and the size
  // of the frames the grabber will see. Allocates m_pBuffer (width × height × 3).
  void SetSize(HWND hwnd, int width, int height);
  // UI thread: the next frame goes into m_pBuffer and WM_SNAPSHOT_READY is
  // posted. Until then, and after it until the next ShotOne, m_pBuffer,
  // m_nWidth and m_nHeight stay unchanged; so a caller reads the buffer
  // without a lock only if it asks again no sooner than it has read it.
  void ShotOne();
  // UI thread (any thread works). Writes the photo in `pParam` as a JPEG file
  // at `path` (UTF-8): quality 95, full-resolution colour, upright, with an
  // Exif block when `pExif` is given. The file is written aside and renamed,
  // so a failure (missing folder, no permission, full disk) leaves nothing
  // new under `path`. TRUE when the file is in place, FALSE otherwise
  // (also for a null path or buffer, a size of 0 or less, or nSize short of
  // nWidth × nHeight × 3).
  static int BmpToJpeg(const char* path, const PIC_PARAM* pParam, const PHOTO_EXIF* pExif = nullptr);

  // The grabbed frame: 3 bytes a pixel (blue, green, red), rows top-down,
  // m_nWidth × 3 bytes each with no gaps. Owned by this object.
  BYTE* m_pBuffer = nullptr;
  int m_nWidth = 0;
  int m_nHeight = 0;

  // ISampleGrabberCB (streaming thread).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  STDMETHOD(SampleCB)(double sampleTime, IMediaSample* sample) override;
  STDMETHOD(BufferCB)(double sampleTime, BYTE* buffer, LONG bufferLen) override;

 private:
  std::mutex m_mutex;  // the buffer and size against a frame arriving
  std::atomic<bool> m_bShot{false};
  HWND m_hWnd = nullptr;
};
