/*
 * Writes the payload built into the executable to the folder "lhm", filling gaps without replacing
 * non-empty files. ensureEmbeddedPayload joins the two halves: payloadFolder picks the place and
 * extractPayload does the writing.
 */
#include "metrics/embed_extract.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/log.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace fs = std::filesystem;

void extractPayload(const std::string& Folder, std::span<const PayloadFile> Files) {
  std::error_code Ec;
  fs::path Dir = fs::u8path(Folder);
  // create_directories returns false without an error when the folder already exists, so only a
  // newly made one has its permissions set.
  if (fs::create_directories(Dir, Ec) && !Ec) {
    fs::permissions(Dir, fs::perms(0755), Ec);
    // A failure to set permissions is forgotten here, or the check below would take it for a
    // failed mkdir.
    Ec.clear();
  }
  if (Ec || !fs::is_directory(Dir)) {
    logLine("embed extract: mkdir: " + (Ec ? Ec.message() : Folder + " is not a directory"));
    return;
  }
  std::vector<PayloadFile> Sorted(Files.begin(), Files.end());
  std::sort(Sorted.begin(), Sorted.end(),
            [](const PayloadFile& A, const PayloadFile& B) { return A.Name < B.Name; });
  for (const PayloadFile& F : Sorted) {
    // Only the part after the last slash or backslash is kept: "a/b.exe" gives "b.exe". Without a
    // separator npos + 1 wraps to 0 and the whole name stays.
    std::string_view Base = F.Name.substr(F.Name.find_last_of("/\\") + 1);
    std::string Name(Base);
    std::string Target = platform::absJoin(Folder, Name);
    std::error_code Se;
    auto St = fs::status(fs::u8path(Target), Se);
    if (!Se && fs::is_regular_file(St) && fs::file_size(fs::u8path(Target), Se) > 0 && !Se) continue;
    Status W = platform::writeFileAtomic(Target, std::string(F.Bytes), F.Program ? 0755 : 0644);
    if (!W) {
      logLine("embed extract: write " + Name + ": " + W.error().Message);
      continue;
    }
    logLine("embed extract: wrote " + Target);
  }
}

std::string payloadFolder() {
  std::string Base;
  if (auto Exe = platform::executablePath()) {
    Base = platform::dirName(*Exe);
  } else if (auto Cwd = platform::currentDirectory()) {
    Base = *Cwd;
  } else {
    Base = ".";
  }
  return platform::absJoin(Base, "lhm");
}

void ensureEmbeddedPayload() { extractPayload(payloadFolder(), embeddedPayload()); }

}  // namespace vantiro
