// The real OS statistics: /proc on Linux, GetSystemTimes and GlobalMemoryStatusEx
// on Windows (under Wine in the tests).
#include "metrics/system_stats.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

TEST(OsSystemStats, ReportsMemoryOfThisMachine) {
  Result<MemoryStatus> M = osSystemStats().memoryStatus();
  ASSERT_TRUE(M) << M.error().Message;
  EXPECT_GT(M->TotalBytes, 0u);
  EXPECT_LE(M->AvailableBytes, M->TotalBytes);
}

TEST(OsSystemStats, BusyPercentStaysInRangeWithoutWaiting) {
  for (int I = 0; I < 2; ++I) {
    SCOPED_TRACE(I);
    Result<double> P = osSystemStats().cpuBusyPercent();
    ASSERT_TRUE(P) << P.error().Message;
    EXPECT_GE(*P, 0);
    EXPECT_LE(*P, 100);
  }
}

}  // namespace
}  // namespace vantiro
