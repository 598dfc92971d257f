// Path joining and whole-file reads and writes against the real file system.
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro::platform {
namespace {

namespace fs = std::filesystem;

// Copying by iterators works whether u8string returns std::string, as in C++17, or a string of
// char8_t, as in C++20.
std::string u8(const fs::path& P) {
  auto S = P.u8string();
  return std::string(S.begin(), S.end());
}

// '/' in a test's expectation stands for the platform separator.
std::string native(std::string S) {
  // The separator is a wchar_t on Windows, hence the cast.
  std::replace(S.begin(), S.end(), '/', static_cast<char>(fs::path::preferred_separator));
  return S;
}

// Gives each test a temporary folder of its own, so that entries() can be compared with an exact
// list of names.
class FilesTest : public ::testing::Test {
 protected:

  std::string path(const std::string& Name) const { return u8(Dir_ / Name); }

  std::vector<std::string> entries() const {
    std::vector<std::string> Out;
    for (const auto& E : fs::directory_iterator(Dir_)) Out.push_back(u8(E.path().filename()));
    // Directory iteration has no defined order; sorting makes the lists comparable.
    std::sort(Out.begin(), Out.end());
    return Out;
  }

  // Must stay declared before Dir_, which is initialised from it.
  testutil::TempDir Temp_{"vantiro"};
  fs::path Dir_ = Temp_.path();
};

TEST_F(FilesTest, AbsJoinKeepsAbsoluteNames) {
  std::string Abs = path("config.json");
  EXPECT_EQ(absJoin("elsewhere", Abs), Abs);
  EXPECT_EQ(absJoin(path("other"), Abs), Abs);
}

TEST_F(FilesTest, AbsJoinJoinsAndCleansRelativeNames) {
  // The cleaning works on the text alone, as none of these folders is created: "." parts and
  // doubled separators go, and the separators become the platform's own.
  struct Case {
    const char* Folder;
    const char* Name;
    const char* Want;
  } Cases[] = {
      {"dir", "config.json", "dir/config.json"},   {"dir/", "config.json", "dir/config.json"},
      {"dir", "./config.json", "dir/config.json"}, {"dir/./sub", "a//b.txt", "dir/sub/a/b.txt"},
      {"dir/.", "cert.pem", "dir/cert.pem"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Folder) + " + " + C.Name);
    EXPECT_EQ(absJoin(C.Folder, C.Name), native(C.Want));
  }
  std::string Base = u8(Dir_);
  EXPECT_EQ(absJoin(Base, "./sub//key.pem"), path("sub") + native("/key.pem"));
}

TEST_F(FilesTest, WriteFileAtomicReplacesContentAndLeavesNoTemporaryFile) {
  std::string P = path("config.json");
  // The old text is longer than the new one, so a write over it without truncation would leave a
  // tail behind and fail the comparison.
  ASSERT_TRUE(writeFile(P, "old content that is longer", 0600).has_value());
  Status S = writeFileAtomic(P, "new", 0600);
  ASSERT_TRUE(S.has_value()) << S.error().Message;
  auto Got = readFileIfExists(P);
  ASSERT_TRUE(Got.has_value()) << Got.error().Message;
  EXPECT_EQ(Got->value_or("<missing>"), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});
}

TEST_F(FilesTest, WriteFileAtomicCreatesAMissingFile) {
  std::string P = path("cert.pem");
  ASSERT_TRUE(writeFileAtomic(P, "pem", 0644).has_value());
  auto Got = readFileIfExists(P);
  ASSERT_TRUE(Got.has_value());
  EXPECT_EQ(Got->value_or("<missing>"), "pem");
  EXPECT_EQ(entries(), std::vector<std::string>{"cert.pem"});
}

TEST_F(FilesTest, WriteFileAtomicIntoAMissingFolderFails) {
  // The missing folder is not created on the way, which the empty listing confirms.
  Status S = writeFileAtomic(path("no-such-folder/config.json"), "x", 0600);
  EXPECT_FALSE(S.has_value());
  EXPECT_TRUE(entries().empty());
}

TEST_F(FilesTest, StaleTemporariesGoAndEverythingElseStays) {
  std::string P = path("config.json");
  ASSERT_TRUE(writeFile(P, "{}", 0600).has_value());
  const auto Old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  // Stale says whether the file is dated back two minutes, Goes whether it must be removed.
  // Removal takes both: enough age and a name made of the full target name, ".tmp-" and exactly
  // six lower-case hex digits. The upper-case name ends in D rather than C so that it stays a
  // separate file where names ignore case.
  struct Case {
    const char* Name;
    bool Stale, Goes;
  } Cases[] = {
      {"config.json.tmp-0a1b2c", true, true},    // a killed save
      {"config.json.tmp-123456", false, false},  // a save in progress
      {"config.json.tmp-0A1B2D", true, false},   // not as we name them
      {"config.json.tmp-0a1b2", true, false},
      {"config.json.tmp-0a1b2c3", true, false},
      {"config.json.tmp-0a1b2g", true, false},
      {"config.jsonXtmp-0a1b2c", true, false},
      {"other.json.tmp-0a1b2c", true, false},
      {"config.json.tmp-0a1b2c.bak", true, false},
  };
  for (const auto& C : Cases) {
    ASSERT_TRUE(writeFile(path(C.Name), "x", 0600).has_value());
    if (C.Stale) fs::last_write_time(Dir_ / C.Name, Old);
  }
  fs::create_directory(Dir_ / "config.json.tmp-abcdef");  // a folder is never ours
  std::error_code Ec;
  fs::last_write_time(Dir_ / "config.json.tmp-abcdef", Old, Ec);  // Wine refuses it for a folder

  // The count covers just the one killed save. All files are created before this single call, so
  // that each near miss is there to be wrongly taken.
  EXPECT_EQ(removeStaleTemporaries(P, StaleTemporaryAge), 1);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(fs::exists(Dir_ / C.Name), !C.Goes);
  }
  EXPECT_TRUE(fs::is_directory(Dir_ / "config.json.tmp-abcdef"));
  EXPECT_TRUE(fs::exists(P));
  // A folder that does not exist counts as nothing to remove.
  EXPECT_EQ(removeStaleTemporaries(path("missing-folder/config.json"), StaleTemporaryAge), 0);
}

TEST_F(FilesTest, AStagedFileLandsOnlyWhenCommitted) {
  std::string A = path("cert.pem"), B = path("key.pem");
  ASSERT_TRUE(writeFile(A, "old cert", 0644).has_value());
  {
    auto SA = stageFile(A, "new cert", 0644);
    // Never committed: leaving the block destroys SB, which must take its temporary with it and
    // leave no key.pem.
    auto SB = stageFile(B, "new key", 0600);
    ASSERT_TRUE(SA.has_value() && SB.has_value());
    EXPECT_EQ(entries().size(), 3u);  // the old file and two temporaries
    // Staging writes beside the target, so readers see the old content until commit puts the new
    // file in place.
    EXPECT_EQ(readFileIfExists(A)->value_or(""), "old cert");
    ASSERT_TRUE(SA->commit().has_value());
    EXPECT_FALSE(SA->commit().has_value());  // once only
  }  // B dropped uncommitted
  EXPECT_EQ(readFileIfExists(A)->value_or(""), "new cert");
  EXPECT_EQ(entries(), std::vector<std::string>{"cert.pem"});
}

TEST_F(FilesTest, ReadFileIfExistsDistinguishesMissingFromPresent) {
  // A missing file is a success that holds nothing, so callers can tell it from a read that
  // failed, such as the one on a folder in the last test.
  auto Missing = readFileIfExists(path("absent.json"));
  ASSERT_TRUE(Missing.has_value()) << Missing.error().Message;
  EXPECT_EQ(*Missing, std::nullopt);

  // Bytes come back untouched: no line-ending translation, embedded NULs kept.
  const std::string Data("a\r\nb\n\0c", 7);
  // Data is built with an explicit length of 7, since a plain C string would end at the embedded
  // NUL and lose the last two bytes.
  ASSERT_TRUE(writeFile(path("data.bin"), Data, 0600).has_value());
  auto Present = readFileIfExists(path("data.bin"));
  ASSERT_TRUE(Present.has_value()) << Present.error().Message;
  EXPECT_EQ(Present->value_or("<missing>"), Data);
}

TEST_F(FilesTest, IsFileOnlyForAnExistingNonFolder) {
  ASSERT_TRUE(writeFile(path("tool.exe"), "x", 0600).has_value());
  EXPECT_TRUE(isFile(path("tool.exe")));
  EXPECT_FALSE(isFile(u8(Dir_)));
  EXPECT_FALSE(isFile(path("absent.exe")));
}

// A folder exists but cannot be read as a file, so this is an error and not the empty answer of a
// missing file.
TEST_F(FilesTest, ReadFileIfExistsRefusesAFolder) { EXPECT_FALSE(readFileIfExists(u8(Dir_)).has_value()); }

}  // namespace
}  // namespace vantiro::platform
