// CMainFrame, capture part: the frame-rate meter in the status bar.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <string>

#include "mainframe/MainFrm.h"
#include "platform/media/Media.h"
#include "platform/os/Kernel.h"

namespace {
DWORD (*g_pfnMeterClock)() = timeGetTime;

// "Recording 1:05 · clip.avi": first in the pane, so that a narrow window
// cuts the rate before the time and the name.
std::string RecordingStatus(DWORD elapsedMs, const CString& file) {
  const DWORD seconds = elapsedMs / 1000;
  char clock[32];
  if (seconds >= 3600)
    std::snprintf(clock, sizeof clock, "%lu:%02lu:%02lu", static_cast<unsigned long>(seconds / 3600),
                  static_cast<unsigned long>(seconds / 60 % 60), static_cast<unsigned long>(seconds % 60));
  else
    std::snprintf(clock, sizeof clock, "%lu:%02lu", static_cast<unsigned long>(seconds / 60),
                  static_cast<unsigned long>(seconds % 60));
  const std::size_t slash = file.rfind('/');
  return "Recording " + std::string(clock) + " \u00B7 " + (slash == CString::npos ? file : file.substr(slash + 1));
}
}  // namespace

void CMainFrame::SetMeterClockForTesting(DWORD (*clock)()) { g_pfnMeterClock = clock ? clock : timeGetTime; }

void CMainFrame::StartMeter() {
  m_dwMeterTime = 0;
  m_nMeterFrames = 0;
  // A recording's elapsed time is counted from here (the recording graph is
  // built only for a recording's start).
  if (m_bCaptureBuilt) m_dwMeterStart = g_pfnMeterClock();
  SetTimer(kMeterTimerId, kMeterPeriodMs, nullptr);
}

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
  const bool recording = m_nCaptureState == CAPTURE_RECORDING;
  if (!m_pDroppedFrames) {
    // No rate to show; a notice still holds the pane, a recording still
    // shows its time and file.
    if (m_nNoticeTicks > 0) {
      --m_nNoticeTicks;
      m_wndStatusBar.SetPaneText(0, m_strNotice, TRUE);
    } else {
      m_wndStatusBar.SetPaneText(
          0, recording ? RecordingStatus(g_pfnMeterClock() - m_dwMeterStart, m_strCaptureFile) : CString(), TRUE);
    }
    return;
  }

  LONG delivered = 0;
  if (m_pDroppedFrames->GetNumNotDropped(&delivered) != S_OK) return;

  // Unsigned differences: the millisecond clock and the counter may wrap.
  const DWORD now = g_pfnMeterClock();
  // Two ticks within one millisecond say nothing; the next tick measures both.
  if (now == m_dwMeterTime) return;

  // The window: a half second counts 7 or 8 frames of a 15 fps camera
  // (14.0 or 16.0), one second is exact for whole rates, two seconds also
  // for half ones (7.5, 12.5). So the rate is taken over the last 4 ticks,
  // over 2 while fewer have passed, and over the one before at the second
  // tick. The history restarts when the start zeroed the last tick's pair.
  const bool continued = m_nMeterTicks > 0 && m_dwMeterTicks[m_nMeterTicks - 1] == m_dwMeterTime &&
                         m_nMeterTickFrames[m_nMeterTicks - 1] == m_nMeterFrames;
  if (!continued) m_nMeterTicks = 0;
  const int span = m_nMeterTicks >= 2 ? m_nMeterTicks & ~1 : m_nMeterTicks;
  const DWORD since = span ? m_dwMeterTicks[m_nMeterTicks - span] : m_dwMeterTime;
  const int sinceFrames = span ? m_nMeterTickFrames[m_nMeterTicks - span] : m_nMeterFrames;
  const DWORD elapsed = now - since;
  const auto frames = static_cast<std::int32_t>(static_cast<std::uint32_t>(delivered) -
                                                static_cast<std::uint32_t>(sinceFrames));
  if (m_nMeterTicks == kMeterWindowTicks) {
    std::copy(m_dwMeterTicks + 1, m_dwMeterTicks + kMeterWindowTicks, m_dwMeterTicks);
    std::copy(m_nMeterTickFrames + 1, m_nMeterTickFrames + kMeterWindowTicks, m_nMeterTickFrames);
    --m_nMeterTicks;
  }
  m_dwMeterTicks[m_nMeterTicks] = now;
  m_nMeterTickFrames[m_nMeterTicks] = delivered;
  ++m_nMeterTicks;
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
  if (recording)
    m_wndStatusBar.SetPaneText(
        0, RecordingStatus(now - m_dwMeterStart, m_strCaptureFile) + " \u00B7 " + std::string(number, end) + " fps",
        TRUE);
  else
    m_wndStatusBar.SetPaneText(0, "Current Frame Rate: " + std::string(number, end) + " fps", TRUE);
}
