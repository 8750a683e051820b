// Stands in for the driver's property frame (OleCreatePropertyFrame).
#include "platform/media/Controls.h"

HRESULT OleCreatePropertyFrame(HWND, UINT, UINT, const char*, ULONG, IUnknown**, ULONG, GUID*, LCID, DWORD, void*) {
  return E_NOTIMPL;
}
