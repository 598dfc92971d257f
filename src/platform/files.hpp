// File-system helpers: paths and whole-file reads and writes.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace vantiro::platform {

// Returns Name unchanged when absolute; otherwise Folder joined with Name by
// the platform separator and cleaned (no doubled separators, no "." parts).
std::string absJoin(const std::string& Folder, const std::string& Name);

// True when Path does not depend on the current folder.
bool isAbsolutePath(const std::string& Path);
// The folder part of a path ("." when there is none).
std::string dirName(const std::string& Path);

// The whole file, or nullopt when it does not exist; other failures are
// errors with the OS reason ("open <path>: Permission denied"). Only a regular
// file, or a link to one, is read: a folder ("read <path>: is a directory"),
// pipe or device ("open <path>: not a regular file") fails without blocking.
Result<std::optional<std::string>> readFileIfExists(const std::string& Path);

// Where a replacement of Path lands: Path itself, or the file that a chain of
// symbolic links at Path finally names (which need not exist yet).
std::string linkTarget(const std::string& Path);

// True when the path can be examined (it exists).
bool pathExists(const std::string& Path);

// True when Path exists and is not a folder.
bool isFile(const std::string& Path);

// Creates Path and any missing parents; an existing folder is success.
Status createFolders(const std::string& Path);
// Removes Path with everything under it (links themselves, never what they
// name); a Path that is not there is success.
Status removeTree(const std::string& Path);
// Creates or truncates Path with the POSIX permission Mode (0600, 0644; on
// Windows an ordinary writable file) and writes Data.
Status writeFile(const std::string& Path, const std::string& Data, unsigned Mode);

// Writes Data to a temporary file in Path's folder, flushes it to disk and
// renames it over Path, so readers see the old or the new content, never a
// torn one. The file gets exactly the permission Mode, whatever the umask or
// an older file's mode. A symbolic link at Path stays: the file it names is
// replaced, through a temporary file in that file's folder. The temporary is
// named "<file name>.tmp-" and six lower-case hex digits.
Status writeFileAtomic(const std::string& Path, const std::string& Data, unsigned Mode);

// writeFileAtomic in two steps, so that several files can be written first and
// then renamed into place back to back: stageFile writes and flushes the
// temporary, commit renames it over its destination (once; later calls fail).
// Dropped without a commit, the temporary is removed.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(StagedFile&& O) noexcept;
  StagedFile& operator=(StagedFile&& O) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  Status commit();

 private:
  friend Result<StagedFile> stageFile(const std::string& Path, const std::string& Data, unsigned Mode);
  void discard();
  std::string Tmp_, Path_;
};
Result<StagedFile> stageFile(const std::string& Path, const std::string& Data, unsigned Mode);

// Removes what killed atomic writes of Path left behind: regular files in
// the folder of linkTarget(Path) named exactly as its temporaries are and
// last written more than MinAge ago. Nothing else is touched; failures are
// ignored. Returns how many were removed.
int removeStaleTemporaries(const std::string& Path, std::chrono::seconds MinAge);
// Older than this, a temporary is no write in progress but one that was killed.
inline constexpr std::chrono::seconds StaleTemporaryAge{60};

}  // namespace vantiro::platform
