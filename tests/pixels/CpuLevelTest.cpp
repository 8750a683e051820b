// The one knob over the instruction set of all pixel code: caps nest, never
// raise the level above the CPU's, and each scope puts the previous cap back.
#include <gtest/gtest.h>

#include <algorithm>

#include "pixels/CpuLevel.h"

namespace {

using quor::pixels::BestCpuLevel;
using quor::pixels::CpuLevel;
using quor::pixels::CpuLevelCap;

TEST(CpuLevelCap, CapsNestAndEachScopePutsThePreviousBack) {
  const CpuLevel best = BestCpuLevel();
  {
    const CpuLevelCap plain(CpuLevel::kScalar);
    EXPECT_EQ(BestCpuLevel(), CpuLevel::kScalar);
    {
      const CpuLevelCap wider(CpuLevel::kAvx2);  // a cap never raises the level above the CPU's
      EXPECT_EQ(BestCpuLevel(), best);
      {
        const CpuLevelCap middle(CpuLevel::kSsse3);
        EXPECT_EQ(BestCpuLevel(), std::min(best, CpuLevel::kSsse3));
      }
      EXPECT_EQ(BestCpuLevel(), best);
    }
    EXPECT_EQ(BestCpuLevel(), CpuLevel::kScalar);
  }
  EXPECT_EQ(BestCpuLevel(), best);
}

}  // namespace
