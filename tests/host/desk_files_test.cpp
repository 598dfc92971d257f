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
  // Binary mode keeps the byte count equal to the text's length on Windows too. The temporary
  // stream closes at the end of the statement, so the file is complete before the next step looks
  // at it.
  void put(const std::string& Name, const std::string& Text) {
    std::ofstream(fs::u8path(at(Name)), std::ios::binary) << Text;
  }
  // A file that cannot be opened reads as an empty string, so a comparison with non-empty text
  // also proves that the file exists.
  std::string content(const std::string& Name) {
    std::ifstream In(fs::u8path(at(Name)), std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
  }
  testutil::TempDir Tmp{"vt-deskfiles"};
  // Refers into Tmp, so it has to stay declared after it.
  const fs::path& Dir = Tmp.path();
};

TEST_F(DeskFilesTest, WritesAndReadsInPieces) {
  auto Created = OutFile::createNew(at("f.bin"));
  ASSERT_TRUE(Created.has_value()) << Created.error().Message;
  // Two layers: the outer result carries errors, the inner optional is empty when the name is
  // already taken.
  ASSERT_TRUE(Created->has_value());
  OutFile& Out = **Created;
  ASSERT_TRUE(Out.write(std::string_view("hello ")).has_value());
  ASSERT_TRUE(Out.write(std::string_view("world")).has_value());
  ASSERT_TRUE(Out.close().has_value());
  EXPECT_EQ(content("f.bin"), "hello world");

  auto In = InFile::open(at("f.bin"));
  ASSERT_TRUE(In.has_value()) << In.error().Message;
  // Four bytes against eleven in the file, so the content cannot arrive in a single read; a count
  // of zero marks the end.
  char Buf[4];
  std::string Got;
  for (;;) {
    auto N = In->read(Buf);
    ASSERT_TRUE(N.has_value());
    if (*N == 0) break;
    Got.append(Buf, *N);
  }
  EXPECT_EQ(Got, "hello world");

  // Creating again finds the file there and leaves it alone.
  auto Again = OutFile::createNew(at("f.bin"));
  ASSERT_TRUE(Again.has_value());
  EXPECT_FALSE(Again->has_value());
  EXPECT_EQ(content("f.bin"), "hello world");
  fs::create_directory(fs::u8path(at("dir")));
  auto OnDir = OutFile::createNew(at("dir"));
  // Either answer will do for a folder, an error or "already there", as long as no file is handed
  // out.
  EXPECT_TRUE(!OnDir.has_value() || !OnDir->has_value());

  EXPECT_FALSE(InFile::open(at("missing")).has_value());
  // A missing parent folder is an error, unlike a taken name, which is a successful call with an
  // empty optional.
  EXPECT_FALSE(OutFile::createNew(at("no/such/folder/f")).has_value());
}

TEST_F(DeskFilesTest, LinksAreNeverFollowed) {
  put("outside.txt", "precious");
  std::error_code Ec;
  // Creating links may need a privilege, notably on Windows, so a failure here skips the test;
  // once one link has worked, the later ones must work too.
  fs::create_symlink(Dir / "outside.txt", fs::u8path(at("link")), Ec);
  if (Ec) GTEST_SKIP() << "no symbolic links here: " << Ec.message();
  // The target does not exist, so a create that followed the link would bring it into being; the
  // check for "nothing-yet" below would catch that.
  fs::create_symlink(Dir / "nothing-yet", fs::u8path(at("dangling")), Ec);
  ASSERT_FALSE(Ec);
  fs::create_directory_symlink(Dir, fs::u8path(at("dirlink")), Ec);
  ASSERT_FALSE(Ec);

  for (const char* Name : {"link", "dangling"}) {
    SCOPED_TRACE(Name);
    auto Out = OutFile::createNew(at(Name));
    ASSERT_TRUE(Out.has_value()) << Out.error().Message;
    EXPECT_FALSE(Out->has_value()) << "a link counts as there";
    EXPECT_FALSE(InFile::open(at(Name)).has_value());
    auto L = linkInfo(at(Name));
    ASSERT_TRUE(L.has_value());
    EXPECT_TRUE(L->IsLink);
    EXPECT_EQ(pathInfo(at(Name)).value().Kind, PathKind::Link);
  }
  EXPECT_EQ(content("outside.txt"), "precious");
  EXPECT_FALSE(fs::exists(Dir / "nothing-yet"));
  EXPECT_EQ(pathInfo(at("dirlink")).value().Kind, PathKind::Link);
  // Ordinary files and missing paths are both successful answers of "not a link", not errors.
  EXPECT_FALSE(linkInfo(at("outside.txt")).value().IsLink);
  EXPECT_FALSE(linkInfo(at("missing")).value().IsLink);

  auto L = listDirectory(Dir.string());
  ASSERT_TRUE(L.has_value());
  for (const auto& E : *L) {
    SCOPED_TRACE(E.Name);
    bool Link = E.Name == "link" || E.Name == "dangling" || E.Name == "dirlink";
    EXPECT_EQ(E.IsLink, Link);
    if (Link) {
      EXPECT_FALSE(E.IsDir);
      EXPECT_TRUE(E.Size.has_value());
      // "precious" is 8 bytes long, so 8 would be the target's size; the fallback of 8 makes an
      // absent size fail as well.
      EXPECT_NE(E.Size.value_or(8), 8) << "the link's own size, not the target's";
    }
  }
  // Removing a link leaves what it names.
  ASSERT_TRUE(removeFile(at("link")).has_value());
  EXPECT_EQ(content("outside.txt"), "precious");
}

// A link needs both the reparse attribute and a tag with the name surrogate bit, 0x20000000.
// 0xA000000C has that bit, while 0x9000001A and 0x80000013 do not, so placeholders and
// deduplicated files still count as ordinary files. Being plain arithmetic on the two numbers, the
// rule can be tested on every platform.
TEST(WindowsReparsePoints, OnlyNameSurrogatesCountAsLinks) {
  constexpr std::uint32_t Normal = 0x80, Archive = 0x20, Reparse = 0x400, Directory = 0x10;
  struct Case {
    const char* What;
    std::uint32_t Attributes, Tag;
    bool Link;
  } Cases[] = {
      {"plain file", Archive, 0, false},
      {"symbolic link", Archive | Reparse, 0xA000000C, true},
      {"junction", Directory | Reparse, 0xA0000003, true},
      {"directory symbolic link", Directory | Reparse, 0xA000000C, true},
      {"OneDrive placeholder", Archive | Reparse, 0x9000001A, false},
      {"deduplicated file", Normal | Reparse, 0x80000013, false},
      {"compressed system file", Archive | Reparse, 0x80000017, false},
      {"stale tag without the attribute", Archive, 0xA000000C, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(isNameSurrogate(C.Attributes, C.Tag), C.Link);
  }
}

TEST_F(DeskFilesTest, ReplaceTakesThePlaceOfTheOldFileOrLeavesBoth) {
  put("doc.txt", "old");
  put("doc.txt.partial", "new");
  // The source comes first and the destination second; success consumes the source.
  ASSERT_TRUE(replaceFile(at("doc.txt.partial"), at("doc.txt")).has_value());
  EXPECT_EQ(content("doc.txt"), "new");
  EXPECT_FALSE(fs::exists(fs::u8path(at("doc.txt.partial"))));

  // A failed replace keeps the old file.
  EXPECT_FALSE(replaceFile(at("gone.partial"), at("doc.txt")).has_value());
  EXPECT_EQ(content("doc.txt"), "new");
  // The folder is given content so that the checks can show that neither the target nor the source
  // was lost when a file is refused its place.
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
  // Order is by bytes, not by locale or kind: 'Z' (0x5A) precedes 'a' (0x61), the folder sits
  // among the files, and the name starting with 0xC3 comes last. The indexes used below depend on
  // this order.
  EXPECT_EQ(Names, (std::vector<std::string>{"Z.txt", "a.txt", "b.txt", "dir", "\xC3\xA9.txt"}));
  EXPECT_EQ((*L)[2].Size, 5);
  EXPECT_TRUE((*L)[3].IsDir);
  EXPECT_FALSE(listDirectory(at("missing")).has_value());

  auto I = pathInfo(at("b.txt"));
  ASSERT_TRUE(I.has_value());
  EXPECT_EQ(I->Kind, PathKind::File);
  EXPECT_EQ(I->Size, 5);
  EXPECT_EQ(pathInfo(at("dir")).value().Kind, PathKind::Directory);
  // For pathInfo a missing path is a kind of its own, whereas listDirectory above reports it as an
  // error.
  EXPECT_EQ(pathInfo(at("missing")).value().Kind, PathKind::Missing);
}

// A name longer than a folder entry may hold is refused before anything is
// written (on Windows counted in UTF-16 units, on Linux in bytes).
TEST(FileNameStorable, RefusesNamesPastTheLimit) {
  EXPECT_TRUE(fileNameStorable(std::string(255, 'a')));
  EXPECT_FALSE(fileNameStorable(std::string(256, 'a')));
  EXPECT_FALSE(fileNameStorable(std::string(4000, 'a')));
  std::string Emoji;  // two UTF-16 units, four bytes each
  for (int I = 0; I < 128; ++I) Emoji += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(fileNameStorable(Emoji)) << "256 units, 512 bytes: over on either count";
  EXPECT_TRUE(fileNameStorable("report.pdf"));
}

// Only the part before the first dot counts, without regard to case and with trailing spaces
// dropped, so "nul .txt" is a device and "x.CON" is not. COM and LPT need exactly one ASCII digit
// from 1 to 9, which rules out COM0, COM10 and a superscript digit.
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
