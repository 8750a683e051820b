// CMainFrame, capture part: the frame-rate meter in the status bar.
#include <charconv>
#include <cstdint>
#include <string>

#include "mainframe/MainFrm.h"
#include "platform/media/Media.h"
#include "platform/os/Kernel.h"

namespace {
DWORD (*g_pfnMeterClock)() = timeGetTime;
}  // namespace

void CMainFrame::SetMeterClockForTesting(DWORD (*clock)()) { g_pfnMeterClock = clock ? clock : timeGetTime; }

void CMainFrame::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == kSaveTimerId) {
    OnSaveProgress();
    return;
  }
  UpdateFrameRate();
  CFrameWnd::OnTimer(nIDEvent);
}

void CMainFrame::UpdateFrameRate() {
  // Looked up once per graph; TearDownGraph lets it go.
  if (!m_pDroppedFrames && m_pBuilder)
    m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, m_pVideoCapture, IAMDroppedFrames::kIid,
                              reinterpret_cast<void**>(&m_pDroppedFrames));
  if (!m_pDroppedFrames) {
    m_wndStatusBar.SetPaneText(0, CString(), TRUE);
    return;
  }

  LONG delivered = 0;
  if (m_pDroppedFrames->GetNumNotDropped(&delivered) != S_OK) return;

  // Unsigned differences: the millisecond clock and the counter may wrap.
  const DWORD now = g_pfnMeterClock();
  const DWORD elapsed = now - m_dwMeterTime;
  // Two ticks within one millisecond say nothing; the next tick measures both.
  if (elapsed == 0) return;
  const auto frames = static_cast<std::int32_t>(static_cast<std::uint32_t>(delivered) -
                                                static_cast<std::uint32_t>(m_nMeterFrames));
  m_nMeterFrames = delivered;
  m_dwMeterTime = now;

  if (m_nNoticeTicks > 0) {
    // The last recording's notice still holds the pane.
    --m_nNoticeTicks;
    m_wndStatusBar.SetPaneText(0, m_strNotice, TRUE);
    return;
  }
  const double rate = static_cast<double>(frames) / static_cast<double>(elapsed) * 1000.0;
  // "%.1f" without the locale: the text is fixed and untranslated, so its
  // decimal point is a point under every locale (to_chars ignores it).
  char number[32];
  const auto end = std::to_chars(number, number + sizeof(number), rate, std::chars_format::fixed, 1).ptr;
  m_wndStatusBar.SetPaneText(0, "Current Frame Rate: " + std::string(number, end) + " fps", TRUE);
}
