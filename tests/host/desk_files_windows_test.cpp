/*
 * Checks on Windows that device names are refused for storage, with or without an extension, while
 * longer names starting alike pass.
 */
#include "host/desk_files.hpp"

#include <gtest/gtest.h>

namespace vantiro::host {
namespace {

TEST(WindowsFileNames, DeviceNamesCannotBeStored) {
  EXPECT_FALSE(fileNameStorable("CON"));
  EXPECT_FALSE(fileNameStorable("nul.txt"));
  EXPECT_TRUE(fileNameStorable("console.txt"));
}

}  // namespace
}  // namespace vantiro::host
