// CMainFrame: the caption and photo-frame operations of the overlay filter,
// and the Option menu's effects sheet.
#include <vector>

#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "contracts/QuorFilters.h"
#include "effects/CaptionFont.h"
#include "effects/EffectSheet.h"
#include "effects/PhotoFrameFile.h"
#include "mainframe/MainFrm.h"
#include "platform/ui/AfxGdi.h"
#include "platform/ui/AfxMessage.h"

namespace {

// A caption mask beyond what the overlay filter takes would only be refused
// by it; an absurd stored height must not make the program allocate for it.
constexpr int kMaxMaskSide = 16384;

}  // namespace

void CMainFrame::ApplyOverlayText(const CString& text, const CHARFORMATW* pFormat) {
  if (!m_pOverlay) return;
  IQuorFilter* pFilter = nullptr;
  if (FAILED(m_pOverlay->QueryInterface(IID_IQuorFilter, reinterpret_cast<void**>(&pFilter))) || !pFilter) {
    AfxMessageBox("Can't Find IQuorFilter！", MB_OK, 0);
    return;
  }
  if (text.empty()) {
    pFilter->SetTextMask(nullptr, 0, 0, 0);
    pFilter->Release();
    return;
  }
  // No face name: the filter keeps whatever caption it has.
  if (pFormat == nullptr || pFormat->szFaceName[0] == 0) {
    pFilter->Release();
    return;
  }
  const LOGFONTW lf = quor::effects::LogFontFromCharFormat(*pFormat);
  CFont font;
  font.CreateFontIndirect(&lf);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* pOldFont = dc.SelectObject(&font);
  const CSize extent = dc.GetTextExtent(text);
  const int cx = extent.cx;
  const int cy = extent.cy;
  if (cx > 0 && cy > 0 && cx <= kMaxMaskSide && cy <= kMaxMaskSide) {
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(&dc, cx, cy);
    CBitmap* pOldBitmap = dc.SelectObject(&bitmap);
    dc.SetTextColor(RGB(255, 0, 0));
    dc.SetBkColor(RGB(0, 0, 0));
    dc.FillSolidRect(0, 0, cx, cy, RGB(0, 0, 0));
    dc.TextOut(0, 0, text);
    std::vector<BYTE> mask(static_cast<size_t>(cx) * static_cast<size_t>(cy), 0);
    for (int y = 0; y < cy; ++y) {
      for (int x = 0; x < cx; ++x) {
        // CLR_INVALID (no bitmap) has a red byte too: only a real pixel counts.
        const COLORREF pixel = dc.GetPixel(x, y);
        if (pixel != CLR_INVALID && GetRValue(pixel) != 0) mask[static_cast<size_t>(y) * cx + x] = 1;
      }
    }
    pFilter->SetTextMask(mask.data(), cx, cy, pFormat->crTextColor);
    dc.SelectObject(pOldBitmap);
    bitmap.DeleteObject();
  }
  pFilter->Release();
  dc.SelectObject(pOldFont);
  font.DeleteObject();
  dc.DeleteDC();
}

void CMainFrame::ApplyPhotoFrame(const CString& frameName) {
  CString path;
  if (!frameName.empty()) {
    // A stored name holding a separator or ".." could reach outside Effects/.
    if (!quor::effects::IsSafeFrameName(frameName)) return;
    const CString folder = theApp.m_strModuleDir + "Effects/";
    const CString file = quor::effects::FindFrameFile(folder, frameName);
    path = folder + (file.empty() ? frameName + ".bmp" : file);
  }
  LoadPhotoFrame(path);
}

void CMainFrame::LoadPhotoFrame(const CString& path) {
  if (!m_pOverlay) return;
  IQuorFilter* pFilter = nullptr;
  if (FAILED(m_pOverlay->QueryInterface(IID_IQuorFilter, reinterpret_cast<void**>(&pFilter))) || !pFilter) {
    AfxMessageBox("Cant Find IQuorFilter！", MB_OK, 0);
    return;
  }
  if (path.empty()) {
    pFilter->SetFrameImage(nullptr, 0, 0);
    pFilter->Release();
    return;
  }
  quor::effects::FrameBitmap frame;
  // A missing, unreadable or refused file changes nothing: the filter keeps its frame.
  if (!quor::effects::ReadFrameBitmap(path, &frame)) {
    pFilter->Release();
    return;
  }
  if (frame.width == m_nFrameWidth && frame.height == m_nFrameHeight) {
    pFilter->SetFrameImage(frame.pixels.data(), frame.width, frame.height);
  } else {
    std::vector<BYTE> fitted = quor::effects::FitFrameToVideo(frame, m_nFrameWidth, m_nFrameHeight);
    if (!fitted.empty()) pFilter->SetFrameImage(fitted.data(), m_nFrameWidth, m_nFrameHeight);
  }
  pFilter->Release();
}

void CMainFrame::OnEffects() {
  CString caption = CQuorLang::GetInstance()->GetLangString("MainMenu", ID_EFFECTS);
  if (caption.empty()) caption = "Effect";
  CEffectSheet sheet(caption);
  if (sheet.DoModal() == IDOK) theApp.SaveSettings();
}
