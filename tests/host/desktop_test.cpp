/*
 * Checks the parts of the desktop lookup that take their inputs as arguments, so no environment
 * has to be changed. One test feeds user-dirs text to the parser; the others pass a known-folder
 * result and a profile folder to desktopDirFrom and look at the folders it picks or creates.
 */
#include "host/desktop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro::host {
namespace {

namespace fs = std::filesystem;

TEST(XdgDesktopDir, ReadsTheDesktopEntry) {
  struct Case {
    const char* What;
    std::string Text, Want;
  } Cases[] = {
      {"home relative", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       platform::absJoin("/home/u", "Schreibtisch")},
      {"absolute", "  XDG_DESKTOP_DIR=\"/data/desk\"  \n", "/data/desk"},
      {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"", "/home/u"},
      {"escaped quote", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"", platform::absJoin("/home/u", "a\"b")},
      {"comment only", "# XDG_DESKTOP_DIR=\"/x\"\n", ""},
      {"relative is not allowed", "XDG_DESKTOP_DIR=\"Desktop\"", ""},
      {"unquoted", "XDG_DESKTOP_DIR=/x", ""},
      {"$HOMEX is not $HOME", "XDG_DESKTOP_DIR=\"$HOMEX/y\"", ""},
      {"missing", "", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // An absent result is turned into "", so an empty Want means that the entry must be rejected
    // or not found.
    EXPECT_EQ(xdgDesktopDir(C.Text, "/home/u").value_or(""), C.Want);
  }
}

class DesktopDirTest : public ::testing::Test {
 protected:
  std::string at(const std::string& Name) { return Tmp.at(Name); }
  testutil::TempDir Tmp{"vt-desk"};
  // Refers into Tmp, so it has to stay declared after it.
  const fs::path& Dir = Tmp.path();
};

TEST_F(DesktopDirTest, KnownFolderIsCreatedAndUsed) {
  // Neither "a" nor "a/b" exists, so the missing parents have to be created as well.
  std::string Known = at("a/b/Desk");
  EXPECT_EQ(desktopDirFrom(Known, Dir.string()), Known);
  EXPECT_TRUE(fs::is_directory(fs::u8path(Known)));
}

TEST_F(DesktopDirTest, FallsBackToTheProfileFolder) {
  Result<std::string> Failed = fail("no known folder");
  EXPECT_EQ(desktopDirFrom(Failed, std::nullopt), ".");
  // Empty strings count as absent, for the known folder and the profile alike, and with neither
  // the current directory is the answer.
  EXPECT_EQ(desktopDirFrom(std::string(), std::string()), ".");

  // Neither exists: "Desktop" is created.
  EXPECT_EQ(desktopDirFrom(Failed, Dir.string()), at("Desktop"));
  EXPECT_TRUE(fs::is_directory(fs::u8path(at("Desktop"))));

  // Only the Turkish name is a folder.
  fs::remove(fs::u8path(at("Desktop")));
  // A file holding the name must not be taken for the desktop, so the search has to move on to the
  // next candidate.
  std::ofstream(fs::u8path(at("Desktop"))) << "a file, not a folder";
  std::string Turkish = at("Masa\xC3\xBCst\xC3\xBC");
  fs::create_directory(fs::u8path(Turkish));
  EXPECT_EQ(desktopDirFrom(std::string(), Dir.string()), Turkish);

  // Both folders: "Desktop" first.
  fs::remove(fs::u8path(at("Desktop")));
  // The file had to be removed first, since a folder cannot be created under a name that a file
  // holds.
  fs::create_directory(fs::u8path(at("Desktop")));
  EXPECT_EQ(desktopDirFrom(Failed, Dir.string()), at("Desktop"));
}

}  // namespace
}  // namespace vantiro::host
