#include "tray/autostart.hpp"

#include <mutex>

#include "core/config.hpp"
#include "core/log.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

std::mutex MarkerFolderMu;
std::string MarkerFolder;

bool isPortableCopy() {
  std::string Folder;
  {
    std::lock_guard<std::mutex> L(MarkerFolderMu);
    Folder = MarkerFolder;
  }
  if (Folder.empty()) {
    Result<std::string> Exe = platform::executablePath();
    if (!Exe) return false;
    Folder = platform::dirName(*Exe);
  }
  return platform::isFile(platform::absJoin(Folder, PortableMarkerName));
}

// The stored configuration, the defaults when there is no file, or nothing
// when the file exists but can't be read: then nothing is written over it.
std::optional<Config> loadForSeeding() {
  if (!platform::pathExists(configPath())) return defaultConfig();
  Result<Config> C = loadConfigFile();
  if (!C) return std::nullopt;
  return *C;
}

}  // namespace

Status enableAutostart() {
  Result<std::string> Exe = platform::executablePath();
  if (!Exe) return fail(Exe.error());
  std::string Abs = platform::absJoin(platform::currentDirectory().value_or("."), *Exe);
  dropResult(deleteAutostartEntry(AutostartEarlierName), "an earlier name is usually not there");
  dropResult(deleteAutostartEntry(AutostartOldestName), "an earlier name is usually not there");
  // The quotes hold a path with spaces together, and the Linux store expects them as the first and
  // last character.
  return writeAutostartEntry(AutostartValueName, "\"" + Abs + "\"");
}

Status disableAutostart() {
  // Left in place, this name would still make isAutostartEnabled return true.
  dropResult(deleteAutostartEntry(AutostartEarlierName), "an earlier name is usually not there");
  return deleteAutostartEntry(AutostartValueName);
}

bool isAutostartEnabled() {
  return readAutostartEntry(AutostartValueName).has_value() || readAutostartEntry(AutostartEarlierName).has_value();
}

void setPortableMarkerFolderForTesting(const std::string& Folder) {
  std::lock_guard<std::mutex> L(MarkerFolderMu);
  MarkerFolder = Folder;
}

void ensureAutostartDefault() {
  if (isPortableCopy()) {
    logLine(std::string("autostart: portable copy (") + PortableMarkerName + "), Start with Windows left as it is");
    return;
  }
  auto Lock = lockConfigFile();
  std::optional<Config> C = loadForSeeding();
  if (isAutostartEnabled()) {
    if (Status E = enableAutostart(); !E) {
      logLine("autostart migrate: " + E.error().Message);
      return;
    }
    if (C && !C->AutostartSeeded) {
      C->AutostartSeeded = true;
      dropResult(saveConfig(configPath(), *C), "unsaved, the mark is set again at the next start");
    }
    logLine(std::string("autostart: ") + AutostartStoreName + " → " + AutostartValueName);
    return;
  }
  if (!C || C->AutostartSeeded) return;
  if (Status E = enableAutostart(); !E) {
    logLine("autostart seed: " + E.error().Message);
    return;
  }
  C->AutostartSeeded = true;
  if (Status S = saveConfig(configPath(), *C); !S) {
    logLine("autostart seed save: " + S.error().Message);
    return;
  }
  logLine(std::string("autostart: enabled by default (") + AutostartSeedName + ")");
}

Status markAutostartSeeded() {
  auto Lock = lockConfigFile();
  std::optional<Config> C = loadForSeeding();
  if (!C) return fail("config " + configPath() + " cannot be read");
  C->AutostartSeeded = true;
  return saveConfig(configPath(), *C);
}

}  // namespace vantiro
