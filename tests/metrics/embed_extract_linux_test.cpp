#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/log.hpp"
#include "metrics/embed_extract.hpp"
#include "platform/files.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 ? St.st_mode & 07777 : 0;
}

// The helper must come out runnable, also when an empty file of an older,
// non-executable extraction is rewritten.
TEST(EmbedExtractModes, ProgramsAreExecutableOtherFilesAreNot) {
  fs::path Base = fs::temp_directory_path() / ("vt-embed-mode-" + std::to_string(std::random_device{}()));
  std::string Folder = (Base / "lhm").string();
  fs::create_directories(Folder);
  std::string Helper = platform::absJoin(Folder, "helper");
  std::ofstream(Helper, std::ios::binary);  // empty
  ::chmod(Helper.c_str(), 0644);
  setLogSinkForTesting([](const std::string&) {});
  const PayloadFile Files[] = {{"helper", "#!/bin/sh\n", true}, {"data", "bytes"}};
  extractPayload(Folder, Files);
  setLogSinkForTesting(nullptr);
  EXPECT_EQ(modeOf(Helper) & 0111, 0111u) << std::oct << modeOf(Helper);
  EXPECT_EQ(modeOf(platform::absJoin(Folder, "data")) & 0111, 0u);
  EXPECT_NE(modeOf(platform::absJoin(Folder, "data")) & 0400, 0u);
  std::error_code Ec;
  fs::remove_all(Base, Ec);
}

}  // namespace
}  // namespace vantiro
