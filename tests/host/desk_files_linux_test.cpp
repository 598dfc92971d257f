// Removing a file being written when its folder has moved (Linux: a folder
// with open files in it may be renamed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/desk_files.hpp"
#include "temp_dir.hpp"

namespace vantiro::host {
namespace {

namespace fs = std::filesystem;

TEST(DeskFilesLinux, RemoveFollowsAMovedFolderAndSparesAFileThatTookTheName) {
  testutil::TempDir Tmp{"vt-deskfiles-moved"};
  struct Case {
    const char* Name;
    bool Close;     // closed before the folder moves
    bool Replaced;  // another file has the name in the moved folder
  };
  const Case Cases[] = {{"open", false, false}, {"closed", true, false}, {"taken", false, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path Dir = Tmp.path() / C.Name, Aside = Tmp.path() / (std::string(C.Name) + ".old");
    fs::create_directories(Dir);
    auto Made = OutFile::createNew((Dir / "f.partial").string());
    ASSERT_TRUE(Made && *Made);
    OutFile& F = **Made;
    ASSERT_TRUE(F.write(std::string_view("data")));
    if (C.Close) ASSERT_TRUE(F.close());
    fs::rename(Dir, Aside);
    fs::create_directories(Dir);
    std::ofstream(Dir / "f.partial") << "another upload's";
    if (C.Replaced) {
      fs::remove(Aside / "f.partial");
      std::ofstream(Aside / "f.partial") << "someone else's";
    }
    ASSERT_TRUE(F.remove());
    EXPECT_EQ(fs::exists(Aside / "f.partial"), C.Replaced);
    EXPECT_TRUE(fs::exists(Dir / "f.partial")) << "a file of the same path is not the one written";
    EXPECT_TRUE(F.remove()) << "removing twice is no error";
  }
}

}  // namespace
}  // namespace vantiro::host
