#include "host/desk_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro::host {
namespace {

namespace fs = std::filesystem;

class DeskFilesTest : public ::testing::Test {
 protected:
  std::string at(const std::string& Name) { return Tmp.at(Name); }
  void put(const std::string& Name, const std::string& Text) {
    std::ofstream(fs::u8path(at(Name)), std::ios::binary) << Text;
  }
  std::string content(const std::string& Name) {
    std::ifstream In(fs::u8path(at(Name)), std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
  }
  testutil::TempDir Tmp{"vt-deskfiles"};
  const fs::path& Dir = Tmp.path();
};

TEST_F(DeskFilesTest, WritesAndReadsInPieces) {
  auto Out = OutFile::create(at("f.bin"));
  ASSERT_TRUE(Out.has_value()) << Out.error().Message;
  ASSERT_TRUE(Out->write(std::string_view("hello ")).has_value());
  ASSERT_TRUE(Out->write(std::string_view("world")).has_value());
  ASSERT_TRUE(Out->close().has_value());
  EXPECT_EQ(content("f.bin"), "hello world");

  auto In = InFile::open(at("f.bin"));
  ASSERT_TRUE(In.has_value()) << In.error().Message;
  char Buf[4];
  std::string Got;
  for (;;) {
    auto N = In->read(Buf);
    ASSERT_TRUE(N.has_value());
    if (*N == 0) break;
    Got.append(Buf, *N);
  }
  EXPECT_EQ(Got, "hello world");

  // Creating again truncates.
  ASSERT_TRUE(OutFile::create(at("f.bin")).has_value());
  EXPECT_EQ(content("f.bin"), "");

  EXPECT_FALSE(InFile::open(at("missing")).has_value());
  EXPECT_FALSE(OutFile::create(at("no/such/folder/f")).has_value());
}

TEST_F(DeskFilesTest, ReplaceTakesThePlaceOfTheOldFileOrLeavesBoth) {
  put("doc.txt", "old");
  put("doc.txt.partial", "new");
  ASSERT_TRUE(replaceFile(at("doc.txt.partial"), at("doc.txt")).has_value());
  EXPECT_EQ(content("doc.txt"), "new");
  EXPECT_FALSE(fs::exists(fs::u8path(at("doc.txt.partial"))));

  // A failed replace keeps the old file.
  EXPECT_FALSE(replaceFile(at("gone.partial"), at("doc.txt")).has_value());
  EXPECT_EQ(content("doc.txt"), "new");
  fs::create_directories(fs::u8path(at("folder/inner")));
  put("x.partial", "data");
  EXPECT_FALSE(replaceFile(at("x.partial"), at("folder")).has_value());
  EXPECT_TRUE(fs::is_directory(fs::u8path(at("folder/inner"))));
  EXPECT_EQ(content("x.partial"), "data");

  ASSERT_TRUE(removeFile(at("x.partial")).has_value());
  EXPECT_TRUE(removeFile(at("x.partial")).has_value());  // already gone
}

TEST_F(DeskFilesTest, ListsSortedWithSizesAndKinds) {
  put("b.txt", "12345");
  put("a.txt", "");
  put("\xC3\xA9.txt", "1");
  put("Z.txt", "12");
  fs::create_directory(fs::u8path(at("dir")));
  auto L = listDirectory(Dir.string());
  ASSERT_TRUE(L.has_value()) << L.error().Message;
  ASSERT_EQ(L->size(), 5u);
  std::vector<std::string> Names;
  for (const auto& E : *L) Names.push_back(E.Name);
  EXPECT_EQ(Names, (std::vector<std::string>{"Z.txt", "a.txt", "b.txt", "dir", "\xC3\xA9.txt"}));
  EXPECT_EQ((*L)[2].Size, 5);
  EXPECT_TRUE((*L)[3].IsDir);
  EXPECT_FALSE(listDirectory(at("missing")).has_value());

  auto I = pathInfo(at("b.txt"));
  ASSERT_TRUE(I.has_value());
  EXPECT_EQ(I->Kind, PathKind::File);
  EXPECT_EQ(I->Size, 5);
  EXPECT_EQ(pathInfo(at("dir")).value().Kind, PathKind::Directory);
  EXPECT_EQ(pathInfo(at("missing")).value().Kind, PathKind::Missing);
}

TEST(WindowsDeviceNames, AreRecognisedWithOrWithoutExtension) {
  struct Case {
    const char* Name;
    bool Device;
  } Cases[] = {
      {"CON", true},       {"con", true},        {"Nul.txt", true},   {"aux.tar.gz", true}, {"PRN", true},
      {"COM1", true},      {"lpt9.log", true},   {"COM0", false},     {"COM10", false},     {"LPT", false},
      {"nul .txt", true},  {"console", false},  {"CONx.txt", false}, {"x.CON", false},     {"", false},
      {".nul", false},     {"com\xC2\xB9", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(isWindowsDeviceName(C.Name), C.Device);
  }
}

}  // namespace
}  // namespace vantiro::host
