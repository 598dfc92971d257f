// A fresh folder per test under the system's temporary folder, removed with
// everything in it when the owner goes. Named after the test and the process,
// so parallel test processes never share one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro::testutil {

class TempDir {
 public:
  explicit TempDir(const std::string& Prefix = "vt") {
    static std::atomic<int> Seq{0};
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Test = Info ? Info->name() : "none";
    for (char& C : Test)
      if (C == '/') C = '_';  // parameterised names
    Path_ = std::filesystem::temp_directory_path() /
            (Prefix + "-" + std::to_string(platform::currentProcessId()) + "-" + Test + "-" + std::to_string(Seq++));
    std::error_code Ec;
    std::filesystem::remove_all(Path_, Ec);
    std::filesystem::create_directories(Path_, Ec);
    EXPECT_FALSE(Ec) << "cannot make " << Path_.string() << ": " << Ec.message();
  }
  ~TempDir() {
    std::error_code Ec;
    std::filesystem::remove_all(Path_, Ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return Path_; }
  std::string str() const { return Path_.string(); }
  // Name joined to the folder, as the code under test spells paths.
  std::string at(const std::string& Name) const { return platform::absJoin(Path_.string(), Name); }

 private:
  std::filesystem::path Path_;
};

}  // namespace vantiro::testutil
