/*
 * Checks that Windows' known folder supplies the desktop path, that desktopDir returns this same
 * path, and that it is an existing folder.
 */
#include "host/desktop.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.hpp"

namespace vantiro::host {
namespace {

TEST(WindowsDesktop, ComesFromTheKnownFolder) {
  auto P = windowsDesktopPath();
  ASSERT_TRUE(P.has_value()) << P.error().Message;
  EXPECT_TRUE(endsWith(toLowerAscii(*P), "\\desktop")) << *P;
  EXPECT_EQ(desktopDir(), *P);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(*P)));
}

}  // namespace
}  // namespace vantiro::host
