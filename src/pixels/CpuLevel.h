// The widest instruction set the pixel loops may use. Every piece of pixel
// code (the effect kernels, the colour converter, the video surface's scaler,
// the photo resampler) reads it when it is configured and keeps the row
// functions of that level; none asks the CPU itself. No load-time resolvers:
// they run before sanitizer runtimes are ready.
#pragma once

namespace quor::pixels {

enum class CpuLevel { kScalar, kSsse3, kAvx2 };

// What this CPU runs, capped by the innermost live CpuLevelCap. Cheap: the
// CPU is asked once.
CpuLevel BestCpuLevel();

// The one knob for running the plainer paths on this machine (tests hold each
// level to the plain loops with it, benchmarks compare levels): caps
// BestCpuLevel for whatever is configured while it lives, and puts the
// previous cap back. A cap never raises the level above the CPU's.
class CpuLevelCap {
 public:
  explicit CpuLevelCap(CpuLevel most);
  ~CpuLevelCap();
  CpuLevelCap(const CpuLevelCap&) = delete;
  CpuLevelCap& operator=(const CpuLevelCap&) = delete;

 private:
  CpuLevel m_previous;
};

const char* CpuLevelName(CpuLevel level);

}  // namespace quor::pixels
