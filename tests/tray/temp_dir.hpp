// Points the process's temporary folder at a test folder while in scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace vantiro::testing {

// Remembers the three variables and restores them on destruction; the folder itself stays. The
// environment belongs to the whole process, so nested instances must end in reverse order, or an
// older value would be restored too early.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& Dir) : Dir_(Dir) {
    std::filesystem::create_directories(Dir);
    for (const char* Name : {"TMPDIR", "TMP", "TEMP"}) {
      Saved_.push_back({Name, platform::getEnv(Name)});
      dropResult(platform::setEnv(Name, Dir), "putting the environment back as far as it goes");
    }
  }
  ~ScopedTempDir() {
    for (auto& [Name, Value] : Saved_) {
      // A variable that was unset before is removed again, as an empty value is not the same as
      // none.
      if (Value)
        dropResult(platform::setEnv(Name, *Value), "putting the environment back as far as it goes");
      else
        dropResult(platform::unsetEnv(Name), "putting the environment back as far as it goes");
    }
  }
  // File names in the folder now.
  std::vector<std::string> files() const {
    std::vector<std::string> Out;
    // Subfolders are listed too, and the order is unspecified.
    for (const auto& E : std::filesystem::directory_iterator(Dir_)) Out.push_back(E.path().filename().string());
    return Out;
  }

 private:
  std::string Dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved_;
};

}  // namespace vantiro::testing
