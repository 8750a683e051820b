#include <gtest/gtest.h>

#include "mocks/DeviceMocks.h"
#include "quorutility/QuorDS.h"

namespace {

using quor::mocks::MockMoniker;

TEST(QuorDSMonikers, IMonRelease_ReleasesOnceAndLeavesNull) {
  auto keep = quor::mocks::Make<MockMoniker>();
  IMoniker* slot = keep.Get();
  slot->AddRef();  // the slot's own reference
  ASSERT_EQ(keep->Refs(), 2u);
  QuorDS::IMonRelease(slot);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(keep->Refs(), 1u);
  QuorDS::IMonRelease(slot);  // a second release of a null slot does nothing
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(keep->Refs(), 1u);
}

}  // namespace
