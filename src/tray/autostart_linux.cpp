// XDG autostart desktop entries.
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/strings.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "tray/autostart.hpp"

namespace vantiro {

const char* const AutostartStoreName = "desktop entry";
const char* const AutostartSeedName = "XDG autostart";

namespace {

// Guards TestFolder, which is read on each lookup of the folder.
std::mutex LocationMu;
std::string TestFolder;

// The test folder wins, then XDG_CONFIG_HOME, then HOME. A variable that is set but empty counts
// as unset, and with none of them there is no folder.
std::optional<std::string> autostartFolder() {
  {
    std::lock_guard<std::mutex> G(LocationMu);
    if (!TestFolder.empty()) return TestFolder;
  }
  if (auto X = platform::getEnv("XDG_CONFIG_HOME"); X && !X->empty()) return *X + "/autostart";
  if (auto H = platform::getEnv("HOME"); H && !H->empty()) return *H + "/.config/autostart";
  return std::nullopt;
}

std::optional<std::string> entryPath(const std::string& Name) {
  auto Dir = autostartFolder();
  if (!Dir) return std::nullopt;
  return *Dir + "/" + Name + ".desktop";
}

// Exec= holds the program in double quotes; inside them ", `, $ and \ are
// escaped with a backslash.
std::string execValue(const std::string& Command) {
  std::string Out;
  for (std::size_t I = 0; I < Command.size(); ++I) {
    char C = Command[I];
    // The first and last characters are taken to be the enclosing quotes and stay bare, so Command
    // must arrive quoted: "/opt/a$b" becomes "/opt/a\$b".
    bool Inner = I > 0 && I + 1 < Command.size();
    if (Inner && (C == '"' || C == '`' || C == '$' || C == '\\')) Out += '\\';
    Out += C;
  }
  return Out;
}

// Undoes execValue: a backslash is dropped and the character after it kept as it is, so \$ gives
// $. A lone backslash at the end stays.
std::string unescapeExec(std::string_view V) {
  std::string Out;
  for (std::size_t I = 0; I < V.size(); ++I) {
    if (V[I] == '\\' && I + 1 < V.size()) ++I;
    Out += V[I];
  }
  return Out;
}

}  // namespace

std::optional<std::string> readAutostartEntry(const std::string& Name) {
  auto Path = entryPath(Name);
  if (!Path) return std::nullopt;
  Result<std::optional<std::string>> Text = platform::readFileIfExists(*Path);
  if (!Text || !*Text) return std::nullopt;
  // The first Exec= line decides; 5 is the length of that prefix.
  for (std::string_view Line : splitAll(**Text, '\n'))
    if (startsWith(Line, "Exec=")) return unescapeExec(Line.substr(5));
  // A file without an Exec= line still counts as an entry, so this is an empty command and not
  // nullopt.
  return std::string();
}

Status writeAutostartEntry(const std::string& Name, const std::string& Command) {
  auto Dir = autostartFolder();
  if (!Dir) return fail("autostart folder: no HOME");
  std::error_code Ec;
  // The return value is false for a folder that already exists, so only Ec tells whether this
  // failed.
  std::filesystem::create_directories(*Dir, Ec);
  if (Ec) return fail("create " + *Dir + ": " + Ec.message());
  std::string Entry = "[Desktop Entry]\nType=Application\nName=Vantiro\nExec=" + execValue(Command) +
                      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return platform::writeFileAtomic(*entryPath(Name), Entry, 0644);
}

Status deleteAutostartEntry(const std::string& Name) {
  auto Path = entryPath(Name);
  if (!Path) return fail("autostart folder: no HOME");
  std::error_code Ec;
  // remove returns false both for an error and for a file that was not there; Ec is set only in
  // the first case. A missing entry is thus a failure, which callers drop for the earlier names.
  if (!std::filesystem::remove(*Path, Ec)) return fail("remove " + *Path + ": " + (Ec ? Ec.message() : "not found"));
  return ok();
}

void setAutostartLocationForTesting(const std::string& Location) {
  std::lock_guard<std::mutex> G(LocationMu);
  TestFolder = Location;
}

}  // namespace vantiro
