// Process-wide OS facilities against the real Windows API (runs under Wine too).
#include "platform/system.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <filesystem>

#include "platform/files.hpp"
#include "temp_dir.hpp"

namespace vantiro::platform {
namespace {

namespace fs = std::filesystem;

TEST(SystemWindows, ExecutablePathNamesTheRunningExe) {
  auto P = executablePath();
  ASSERT_TRUE(P.has_value()) << P.error().Message;
  ASSERT_GE(P->size(), 4u);
  // The size check above has to stop the test first: with fewer than 4 characters the subtraction
  // would wrap around.
  std::string Ext = P->substr(P->size() - 4);
  // The extension may be in either case. The lambda takes unsigned char because tolower is
  // undefined for negative values other than EOF.
  std::transform(Ext.begin(), Ext.end(), Ext.begin(), [](unsigned char C) { return std::tolower(C); });
  EXPECT_EQ(Ext, ".exe");
  // The returned string is read as UTF-8, so a path with non-ASCII letters is checked correctly
  // too.
  EXPECT_TRUE(fs::u8path(*P).is_absolute()) << *P;
  EXPECT_TRUE(pathExists(*P)) << *P;
}

TEST(SystemWindows, SecureRandomBytesFillsTheBuffer) {
  std::array<std::uint8_t, 64> A{}, B{};
  ASSERT_TRUE(secureRandomBytes(A).has_value());
  ASSERT_TRUE(secureRandomBytes(B).has_value());
  // 64 zero bytes or two equal draws from a working source: never in practice.
  EXPECT_NE(A, (std::array<std::uint8_t, 64>{}));
  EXPECT_NE(A, B);
}

TEST(SystemWindows, HostNameIsNotEmpty) {
  auto H = hostName();
  ASSERT_TRUE(H.has_value()) << H.error().Message;
  EXPECT_FALSE(H->empty());
  // A NUL inside the string would mean that the terminator or unused buffer space was counted as
  // part of the name.
  EXPECT_EQ(H->find('\0'), std::string::npos);
}

TEST(SystemWindows, WriteFileAtomicReplacesAnExistingFile) {
  testutil::TempDir Temp("vantiro-atomic");
  const fs::path& Dir = Temp.path();
  auto U8 = (Dir / "config.json").u8string();
  // u8string() gives std::string in C++17 and std::u8string in C++20; copying through iterators
  // compiles with both.
  std::string P(U8.begin(), U8.end());

  // The first text is longer than the second, so overwriting in place without truncation would
  // leave a visible tail.
  ASSERT_TRUE(writeFile(P, "first version, longer", 0600).has_value());
  Status S = writeFileAtomic(P, "second", 0600);
  EXPECT_TRUE(S.has_value()) << (S ? "" : S.error().Message);
  auto Got = readFileIfExists(P);
  ASSERT_TRUE(Got.has_value());
  EXPECT_EQ(Got->value_or("<missing>"), "second");
  // One directory entry means that just config.json is left and no temporary file stayed beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

// The limit applies to the whole test process and is not undone here, so tests that run later in
// the same process also have one processor.
TEST(SystemWindows, LimitToOneProcessorLeavesExactlyOneAllowed) {
  DWORD_PTR Before = 0, System = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &Before, &System));

  Status S = limitToOneProcessor();
  ASSERT_TRUE(S.has_value()) << S.error().Message;

  DWORD_PTR After = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &After, &System));
  EXPECT_EQ(std::bitset<sizeof(DWORD_PTR) * 8>(After).count(), 1u);
  EXPECT_EQ(After & ~Before, 0u) << "the processor must come from the allowed set";
}

}  // namespace
}  // namespace vantiro::platform
