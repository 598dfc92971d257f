/*
 * Works out the Desktop folder purely from the values passed in, with no look at the environment.
 * xdgDesktopDir reads the entry from a user-dirs text, and desktopDirFrom chooses between a known
 * path and the profile folder. The latter returns a path even when the folder could not be
 * created, so a failure shows only when the folder is used.
 */
#include "host/desktop.hpp"

#include <filesystem>
#include <system_error>

#include "base/strings.hpp"
#include "platform/files.hpp"

namespace vantiro::host {

namespace fs = std::filesystem;

namespace {

bool isDirectory(const std::string& Path) {
  std::error_code Ec;
  return fs::is_directory(fs::u8path(Path), Ec);
}

void createDirectories(const std::string& Path) {
  std::error_code Ignored;
  fs::create_directories(fs::u8path(Path), Ignored);
}

}  // namespace

std::string desktopDirFrom(const Result<std::string>& Known, const std::optional<std::string>& Profile) {
  if (Known && !Known->empty()) {
    createDirectories(*Known);
    return *Known;
  }
  if (!Profile || Profile->empty()) return ".";
  // Existing folders are tried before any is created; otherwise a new "Desktop" would appear
  // beside a localized one.
  for (const char* Name : {"Desktop", "Masa\xC3\xBCst\xC3\xBC"}) {
    std::string P = platform::absJoin(*Profile, Name);
    if (isDirectory(P)) return P;
  }
  std::string P = platform::absJoin(*Profile, "Desktop");
  createDirectories(P);
  return P;
}

std::optional<std::string> xdgDesktopDir(std::string_view UserDirs, const std::string& Home) {
  for (std::string_view Line : splitAll(UserDirs, '\n')) {
    Line = trimSpace(Line);
    constexpr std::string_view Key = "XDG_DESKTOP_DIR=";
    if (!startsWith(Line, Key)) continue;
    std::string_view V = Line.substr(Key.size());
    if (V.size() < 2 || V.front() != '"' || V.back() != '"') continue;
    V = V.substr(1, V.size() - 2);
    // The file escapes only quotes and backslashes.
    std::string Value;
    for (std::size_t I = 0; I < V.size(); ++I) {
      // Skips the backslash and keeps the next character, so \" becomes a quote; a lone backslash
      // at the end stays.
      if (V[I] == '\\' && I + 1 < V.size()) ++I;
      Value += V[I];
    }
    if (startsWith(Value, "$HOME")) {
      std::string Rest = Value.substr(5);
      // Rejects names that merely begin alike, such as "$HOMEwork"; "$HOME/Desk" leaves "/Desk"
      // and is joined to Home as "Desk".
      if (!Rest.empty() && Rest[0] != '/') continue;
      if (Home.empty()) continue;
      return Rest.empty() || Rest == "/" ? Home : platform::absJoin(Home, Rest.substr(1));
    }
    if (startsWith(Value, "/")) return Value;
  }
  return std::nullopt;
}

}  // namespace vantiro::host
