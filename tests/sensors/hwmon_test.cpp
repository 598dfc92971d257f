/*
 * Checks the text parsing for hwmon files, with strings in place of a sysfs tree.
 */
#include "sensors/hwmon.hpp"

#include <gtest/gtest.h>

namespace vantiro::sensors {
namespace {

TEST(Hwmon, ParsesInputsAndLabels) {
  // Whole thousandths of a degree, so 56250 gives 56.25; surrounding blanks and a minus sign are
  // accepted.
  EXPECT_FLOAT_EQ(*parseMillidegrees("56250\n"), 56.25f);
  EXPECT_FLOAT_EQ(*parseMillidegrees(" -1000 "), -1.0f);
  EXPECT_FALSE(parseMillidegrees(""));
  EXPECT_FALSE(parseMillidegrees("56.2"));
  EXPECT_FALSE(parseMillidegrees("abc"));
  EXPECT_EQ(*parseHwmonLabel("Package id 0\n"), "Package id 0");
  // Only the first line counts, trimmed; a blank label gives no value, not an empty name.
  EXPECT_EQ(*parseHwmonLabel("  Tctl \nsecond line"), "Tctl");
  EXPECT_FALSE(parseHwmonLabel("\n"));
  EXPECT_TRUE(isCPUHwmonDriver("coretemp\n"));
  EXPECT_TRUE(isCPUHwmonDriver("k10temp"));
  EXPECT_TRUE(isCPUHwmonDriver("zenpower"));
  EXPECT_FALSE(isCPUHwmonDriver("nvme"));
  EXPECT_FALSE(isCPUHwmonDriver("acpitz"));
}

}  // namespace
}  // namespace vantiro::sensors
