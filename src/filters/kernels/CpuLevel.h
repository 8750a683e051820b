// The widest instruction set the pixel loops may use. Each kernel reads it
// once when it is configured and keeps the row functions of that level (no
// load-time resolvers: they run before sanitizer runtimes are ready).
#pragma once

namespace quor::kernels {

enum class CpuLevel { kScalar, kSsse3, kAvx2 };

// What this CPU runs, capped by LimitCpuLevel. Cheap: the CPU is asked once.
CpuLevel BestCpuLevel();

// Caps BestCpuLevel for kernels configured from now on, so tests and
// benchmarks can force the plain paths; kAvx2 lifts the cap.
void LimitCpuLevel(CpuLevel most);

// Sets a cap for one scope and puts the previous one back.
class ScopedCpuLevelLimit {
 public:
  explicit ScopedCpuLevelLimit(CpuLevel most);
  ~ScopedCpuLevelLimit();
  ScopedCpuLevelLimit(const ScopedCpuLevelLimit&) = delete;
  ScopedCpuLevelLimit& operator=(const ScopedCpuLevelLimit&) = delete;

 private:
  CpuLevel m_previous;
};

const char* CpuLevelName(CpuLevel level);

}  // namespace quor::kernels
