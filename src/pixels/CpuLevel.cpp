/*
 * Asks the processor once for its widest supported level and answers each call with the lower of
 * that and one process-wide cap, which scoped objects swap in and put back.
 */
#include "pixels/CpuLevel.h"

#include <algorithm>
#include <atomic>

namespace quor::pixels {
namespace {

CpuLevel Detect() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return CpuLevel::kAvx2;
  if (__builtin_cpu_supports("ssse3")) return CpuLevel::kSsse3;
#endif
  return CpuLevel::kScalar;
}

std::atomic<CpuLevel> g_cap{CpuLevel::kAvx2};

}  // namespace

CpuLevel BestCpuLevel() {
  static const CpuLevel detected = Detect();
  // std::min relies on the enumerators being declared from plainest to widest.
  return std::min(detected, g_cap.load(std::memory_order_relaxed));
}

CpuLevelCap::CpuLevelCap(CpuLevel most) : m_previous(g_cap.exchange(most, std::memory_order_relaxed)) {}

// Restores whatever the constructor's exchange returned, so nested caps must end in reverse order
// of creation.
CpuLevelCap::~CpuLevelCap() { g_cap.store(m_previous, std::memory_order_relaxed); }

const char* CpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::kAvx2:
      return "avx2";
    case CpuLevel::kSsse3:
      return "ssse3";
    case CpuLevel::kScalar:
      break;
  }
  return "scalar";
}

}  // namespace quor::pixels
