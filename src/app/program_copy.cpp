#include "app/program_copy.hpp"

#include "base/strings.hpp"

#include "core/child_process.hpp"
#include "core/identity.hpp"
#include "platform/files.hpp"

namespace vantiro {
namespace {

// Writes Data to Path unless it already holds exactly that.
Status replaceFile(const std::string& Path, const std::string& Data, unsigned Mode) {
  Result<std::optional<std::string>> Old = platform::readFileIfExists(Path);
  if (Old && *Old && **Old == Data) return ok();
  return platform::writeFileAtomic(Path, Data, Mode);
}

}  // namespace

Result<std::string> placeProgramCopy(const std::string& Folder, const ProgramSources& From) {
  VT_TRY_STATUS(platform::createFolders(Folder));
  Result<std::optional<std::string>> Exe = platform::readFileIfExists(From.Executable);
  if (!Exe) return fail(Exe.error());
  if (!*Exe) return fail("read " + From.Executable + ": not found");
  const std::string Target = platform::absJoin(Folder, std::string(pathLeaf(From.Executable)));
  VT_TRY_STATUS(replaceFile(Target, **Exe, 0755));
  const std::string Lhm = platform::absJoin(Folder, "lhm");
  VT_TRY_STATUS(platform::createFolders(Lhm));
  for (const PayloadFile& F : From.Payload)
    VT_TRY_STATUS(replaceFile(platform::absJoin(Lhm, std::string(F.Name)), std::string(F.Bytes),
                              F.Program ? 0755 : 0644));
  for (const ProgramSources::Data& D : From.Settings) {
    const std::string To = platform::absJoin(Folder, D.Name);
    if (platform::pathExists(To)) continue;
    Result<std::optional<std::string>> Bytes = platform::readFileIfExists(D.From);
    if (!Bytes) return fail(Bytes.error());
    if (!*Bytes) continue;  // nothing to take along: the service makes its own
    VT_TRY_STATUS(platform::writeFileAtomic(To, **Bytes, 0600));
  }
  return Target;
}

Status removeProgramCopy(const std::string& Folder) {
  if (pathLeaf(Folder) != ProductName) return fail("not removing " + Folder + ": not the program's folder");
  return platform::removeTree(Folder);
}

Status deleteScheduledTask(const std::string& Tool, const std::string& Name) {
  if (Tool.empty()) return ok();
  // A query that fails means no such task (or none this account may see).
  if (!runWait(hiddenCmd(Tool, {"/Query", "/TN", Name}))) return ok();
  if (Status S = runWait(hiddenCmd(Tool, {"/Delete", "/TN", Name, "/F"})); !S)
    return fail("delete the task " + Name + ": " + S.error().Message);
  return ok();
}

}  // namespace vantiro
