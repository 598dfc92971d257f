// Temporary folders of tests, one way: TempDir makes a fresh folder per test
// under the system's temporary folder, removed with everything in it when the
// owner goes, named after the test and the process so parallel test processes
// never share one; TempFolderOverride points the process's own temporary
// folder (TMPDIR, TMP, TEMP) at a test folder while in scope.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

class TempFolderOverride {
 public:
  explicit TempFolderOverride(const std::string& Dir) : Dir_(Dir) {
    std::filesystem::create_directories(Dir);
    for (const char* Name : {"TMPDIR", "TMP", "TEMP"}) {
      Saved_.push_back({Name, platform::getEnv(Name)});
      dropResult(platform::setEnv(Name, Dir), "putting the environment back as far as it goes");
    }
  }
  ~TempFolderOverride() {
    for (auto& [Name, Value] : Saved_) {
      if (Value)
        dropResult(platform::setEnv(Name, *Value), "putting the environment back as far as it goes");
      else
        dropResult(platform::unsetEnv(Name), "putting the environment back as far as it goes");
    }
  }
  TempFolderOverride(const TempFolderOverride&) = delete;
  TempFolderOverride& operator=(const TempFolderOverride&) = delete;

  // File names in the folder now.
  std::vector<std::string> files() const {
    std::vector<std::string> Out;
    for (const auto& E : std::filesystem::directory_iterator(Dir_)) Out.push_back(E.path().filename().string());
    return Out;
  }

 private:
  std::string Dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved_;
};

}  // namespace vantiro::testutil
