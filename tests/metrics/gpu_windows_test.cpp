// Where nvml.dll is looked for, and a reader on a machine without NVML.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "metrics/gpu.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

// Fixed places that findNVML also tries. The tests cannot hide a real driver there, so they check
// for these files and skip what would depend on them.
const char* const ProgramFilesNVML = "C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvml.dll";
const char* const WindowsNVML = "C:\\Windows\\System32\\nvml.dll";

// Copying by iterators works whether u8string() yields std::string, as in C++17, or std::u8string,
// as in C++20.
std::string str(const fs::path& P) {
  auto S = P.u8string();
  return std::string(S.begin(), S.end());
}

bool installedNVML() {
  auto Root = platform::getEnv("SystemRoot");
  return (Root && fs::exists(fs::u8path(*Root + "\\System32\\nvml.dll"))) ||
         fs::exists(ProgramFilesNVML) || fs::exists(WindowsNVML);
}

// A fresh folder; SystemRoot and the working folder restored afterwards.
class FindNVMLTest : public ::testing::Test {
 protected:
  // SystemRoot and the working folder belong to the whole process, so both are saved before a test
  // changes them.
  void SetUp() override {
    OldRoot_ = platform::getEnv("SystemRoot");
    OldDir_ = platform::currentDirectory().value_or("");
    fs::create_directories(Dir_ / "System32");
  }
  void TearDown() override {
    if (OldRoot_) {
      EXPECT_TRUE(platform::setEnv("SystemRoot", *OldRoot_).has_value());
    } else {
      EXPECT_TRUE(platform::unsetEnv("SystemRoot").has_value());
    }
    // Leaves the temporary folder before Temp_ is destroyed, since Windows does not delete a
    // folder that is a process's working folder. An empty OldDir_ means it could not be read.
    if (!OldDir_.empty()) {
      EXPECT_TRUE(platform::setCurrentDirectory(OldDir_).has_value());
    }
  }
  // The two fixed candidates would win over a missing first one.
  bool fixedCandidatesAbsent() { return !fs::exists(ProgramFilesNVML) && !fs::exists(WindowsNVML); }

  // Declared before Dir_, which is initialised from it.
  testutil::TempDir Temp_{"vt_gpu"};
  fs::path Dir_ = Temp_.path();

 private:
  std::optional<std::string> OldRoot_;
  std::string OldDir_;
};

TEST_F(FindNVMLTest, SystemRootCandidateMustBeAFile) {
  ASSERT_TRUE(platform::setEnv("SystemRoot", str(Dir_)).has_value());
  const std::string Want = str(Dir_ / "System32" / "nvml.dll");

  fs::create_directory(Dir_ / "System32" / "nvml.dll");
  if (fixedCandidatesAbsent()) {
    EXPECT_EQ(findNVML(), "nvml.dll");  // a folder is not taken
  }
  // The folder has to go first, because a file of the same name is written next.
  fs::remove(Dir_ / "System32" / "nvml.dll");

  // An empty file will do: findNVML looks for a file and does not load it.
  ASSERT_TRUE(platform::writeFile(Want, "", 0644).has_value());
  EXPECT_EQ(findNVML(), Want);
}

TEST_F(FindNVMLTest, WithoutSystemRootTheFirstCandidateIsRelative) {
  ASSERT_TRUE(platform::unsetEnv("SystemRoot").has_value());
  // Without SystemRoot the first candidate is System32\nvml.dll relative to the working folder, so
  // the test moves to where it controls that path.
  ASSERT_TRUE(platform::setCurrentDirectory(str(Dir_)).has_value());
  if (fixedCandidatesAbsent()) {
    EXPECT_EQ(findNVML(), "nvml.dll");
  }

  ASSERT_TRUE(platform::writeFile(str(Dir_ / "System32" / "nvml.dll"), "", 0644).has_value());
  EXPECT_EQ(findNVML(), "System32\\nvml.dll");
}

TEST(GPUWindowsTest, NoInstalledNVMLMeansUnusable) {
  if (installedNVML()) {
    GTEST_SKIP() << "this machine has NVML";
  }
  // With no candidate present the bare name is returned.
  EXPECT_EQ(findNVML(), "nvml.dll");
  GPUReader R(GPUReaderOptions{});
  EXPECT_FALSE(R.ensureNVML());
  auto L = R.readGPUsNVML();
  ASSERT_FALSE(L.has_value());
  EXPECT_EQ(L.error().Message, "nvml unavailable");
}

}  // namespace
}  // namespace vantiro
