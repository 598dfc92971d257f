/*
 * Checks the permission bits that extractPayload leaves on disk: an entry marked as a program ends
 * up executable, while one without the mark stays readable but not executable. The folder is
 * seeded first, extracted into once, and the modes are then read back through stat.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "metrics/embed_extract.hpp"
#include "log_capture.hpp"
#include "platform/files.hpp"
#include "temp_dir.hpp"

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
  testutil::TempDir Base("vt-embed-mode");
  std::string Folder = Base.at("lhm");
  fs::create_directories(Folder);
  std::string Helper = platform::absJoin(Folder, "helper");
  // The temporary stream creates and closes the file within this statement, so the chmod that
  // follows finds it.
  std::ofstream(Helper, std::ios::binary);  // empty
  ::chmod(Helper.c_str(), 0644);
  const PayloadFile Files[] = {{"helper", "#!/bin/sh\n", true}, {"data", "bytes"}};
  {
    testutil::LogCapture Quiet(testutil::LogCapture::Discard);
    extractPayload(Folder, Files);
  }
  EXPECT_EQ(modeOf(Helper) & 0111, 0111u) << std::oct << modeOf(Helper);
  EXPECT_EQ(modeOf(platform::absJoin(Folder, "data")) & 0111, 0u);
  // A missing file has mode 0 and would pass the check above, so the owner's read bit also proves
  // that the file was written.
  EXPECT_NE(modeOf(platform::absJoin(Folder, "data")) & 0400, 0u);
}

}  // namespace
}  // namespace vantiro
