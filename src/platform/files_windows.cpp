// Whole-file writes: Windows.
#include <windows.h>

#include <algorithm>

#include "platform/files.hpp"
#include "platform/files_detail.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro::platform {

namespace {

// WriteFile counts in a 32-bit DWORD, so each call is capped at 1 GiB: 2.5 GiB goes out as 1, 1
// and 0.5 GiB if each call takes its whole chunk. Empty Data makes no call and succeeds.
Status writeAll(HANDLE H, const std::string& Data, const std::string& Path) {
  size_t Done = 0;
  while (Done < Data.size()) {
    DWORD Chunk = static_cast<DWORD>(std::min<size_t>(Data.size() - Done, 1u << 30));
    DWORD N = 0;
    if (!::WriteFile(H, Data.data() + Done, Chunk, &N, nullptr))
      return fail(win::lastErrorMessage("write " + Path));
    Done += N;
  }
  return ok();
}

// Mode bits have no Windows meaning beyond "not read-only"; access follows
// the folder's inherited permissions.
win::ScopedHandle createFile(const std::string& Path, DWORD Disposition) {
  // The share mode of 0 keeps others from opening the file while this handle is open. On failure
  // the returned handle is empty and callers read GetLastError for the reason.
  return win::ScopedHandle(::CreateFileW(win::widen(Path).c_str(), GENERIC_WRITE, 0, nullptr, Disposition,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Result<std::optional<std::string>> readFileIfExists(const std::string& Path) {
  std::wstring W = win::widen(Path);
  // The attributes are checked first because CreateFileW, as called below, refuses a directory
  // with a plain access error; this way the message names the real cause.
  DWORD Attr = ::GetFileAttributesW(W.c_str());
  if (Attr == INVALID_FILE_ATTRIBUTES) {
    DWORD E = ::GetLastError();
    // A missing file and a missing parent folder both count as "no file", not as an error.
    if (E == ERROR_FILE_NOT_FOUND || E == ERROR_PATH_NOT_FOUND) return std::optional<std::string>{};
    return fail(win::lastErrorMessage("open " + Path));
  }
  if (Attr & FILE_ATTRIBUTE_DIRECTORY) return fail("read " + Path + ": is a directory");
  // Sharing everything lets other programs go on writing, renaming or deleting the file during the
  // read.
  win::ScopedHandle H(::CreateFileW(W.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!H) {
    DWORD E = ::GetLastError();
    // The file can vanish between the attribute check and this open, so absence is handled again.
    if (E == ERROR_FILE_NOT_FOUND || E == ERROR_PATH_NOT_FOUND) return std::optional<std::string>{};
    return fail(win::lastErrorMessage("open " + Path));
  }
  // Pipes and consoles can be opened by name too; they are refused before a read could wait on
  // them.
  if (::GetFileType(H.get()) != FILE_TYPE_DISK) return fail("open " + Path + ": not a regular file");
  std::string Data;
  char Buf[64 * 1024];
  for (;;) {
    DWORD N = 0;
    if (!::ReadFile(H.get(), Buf, sizeof Buf, &N, nullptr)) return fail(win::lastErrorMessage("read " + Path));
    // A successful read of zero bytes is the end of the file.
    if (N == 0) break;
    Data.append(Buf, N);
  }
  return std::optional<std::string>(std::move(Data));
}

// CREATE_ALWAYS empties an existing file before the new data is written, so a failure midway
// leaves partial content.
Status writeFile(const std::string& Path, const std::string& Data, unsigned /*Mode*/) {
  win::ScopedHandle H = createFile(Path, CREATE_ALWAYS);
  if (!H) return fail(win::lastErrorMessage("open " + Path));
  return writeAll(H.get(), Data, Path);
}

Result<StagedFile> stageFile(const std::string& Given, const std::string& Data, unsigned /*Mode*/) {
  StagedFile F;
  F.Path_ = linkTarget(Given);
  Result<std::string> Tmp = temporaryPathFor(F.Path_);
  if (!Tmp) return fail(Tmp.error());
  // CREATE_NEW fails if the name exists, so no other file is overwritten. H is declared after F
  // and thus destroyed before it: on an error the unshared handle is closed by the time F removes
  // the temporary.
  win::ScopedHandle H = createFile(*Tmp, CREATE_NEW);
  if (!H) return fail(win::lastErrorMessage("open " + *Tmp));
  F.Tmp_ = *Tmp;  // from here on removed unless committed
  VT_TRY_STATUS(writeAll(H.get(), Data, *Tmp));
  // Flushed before the caller can rename it, so the final name does not come to stand for data
  // still in the cache.
  if (!::FlushFileBuffers(H.get())) return fail(win::lastErrorMessage("sync " + *Tmp));
  return F;  // the handle closes here, before any rename
}

// Without MOVEFILE_REPLACE_EXISTING an existing Path would make the move fail.
// MOVEFILE_WRITE_THROUGH holds the call back until the move is on disk.
Status renameOver(const std::string& Tmp, const std::string& Path) {
  if (!::MoveFileExW(win::widen(Tmp).c_str(), win::widen(Path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(win::lastErrorMessage("rename " + Tmp));
  return ok();
}

}  // namespace vantiro::platform
