// The companion library's sample-grabber callback: copies one requested
// frame on the streaming thread and posts WM_SNAPSHOT_READY.
#include "quorutility/SampleGrabberCB.h"

#include <cstdlib>
#include <cstring>

// Copies one frame on request and reports it by message. SetSize must provide the buffer first;
// ShotOne then raises m_bShot, and the next BufferCB call with a frame of the expected size fills
// m_pBuffer, lowers the flag and posts. The mutex guards buffer, size and window between SetSize
// and BufferCB, while the flag is atomic because ShotOne takes no lock.
CSampleGrabberCB::CSampleGrabberCB() = default;

CSampleGrabberCB::~CSampleGrabberCB() { std::free(m_pBuffer); }

HRESULT CSampleGrabberCB::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == ISampleGrabberCB::kIid) {
    *ppv = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

void CSampleGrabberCB::SetSize(HWND hwnd, int width, int height) {
  std::lock_guard lock(m_mutex);
  m_hWnd = hwnd;
  if (width == m_nWidth && height == m_nHeight && m_pBuffer) return;
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
  // Zero until the allocation succeeds, so a refused size or failed malloc leaves no size without
  // a buffer.
  m_nWidth = m_nHeight = 0;
  if (width <= 0 || height <= 0) return;
  m_pBuffer = static_cast<BYTE*>(std::malloc(std::size_t(width) * std::size_t(height) * 3));
  if (!m_pBuffer) return;
  m_nWidth = width;
  m_nHeight = height;
}

void CSampleGrabberCB::ShotOne() { m_bShot = true; }

HRESULT CSampleGrabberCB::SampleCB(double, IMediaSample*) { return S_OK; }

HRESULT CSampleGrabberCB::BufferCB(double, BYTE* buffer, LONG bufferLen) {
  if (!m_bShot.load() || !buffer) return S_OK;
  HWND hwnd;
  {
    std::lock_guard lock(m_mutex);
    if (!m_pBuffer) return S_OK;
    const std::size_t row = std::size_t(m_nWidth) * 3;
    // Source rows are padded to a multiple of 4 bytes: a width of 322 gives 966 bytes of pixels
    // and a stride of 968.
    const std::size_t stride = (row + 3) & ~std::size_t(3);
    // A frame of another size than announced is not taken: it would not fit.
    if (bufferLen < 0 || std::size_t(bufferLen) != stride * std::size_t(m_nHeight)) return S_OK;
    for (int y = 0; y < m_nHeight; ++y) std::memcpy(m_pBuffer + row * y, buffer + stride * y, row);
    // Cleared only after the copy; a frame refused above leaves the request pending for the next
    // one.
    m_bShot = false;
    hwnd = m_hWnd;
  }
  PostMessageW(hwnd, WM_SNAPSHOT_READY, 0, 0);
  return S_OK;
}
