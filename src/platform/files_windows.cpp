// Whole-file writes: Windows.
#include <windows.h>

#include "base/strings.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro::platform {

namespace {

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
  return win::ScopedHandle(::CreateFileW(win::widen(Path).c_str(), GENERIC_WRITE, 0, nullptr, Disposition,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Status writeFile(const std::string& Path, const std::string& Data, unsigned /*Mode*/) {
  win::ScopedHandle H = createFile(Path, CREATE_ALWAYS);
  if (!H) return fail(win::lastErrorMessage("open " + Path));
  return writeAll(H.get(), Data, Path);
}

Status writeFileAtomic(const std::string& Path, const std::string& Data, unsigned /*Mode*/) {
  std::uint8_t R[6];
  VT_TRY_STATUS(secureRandomBytes(R));
  std::string Tmp = Path + ".tmp-";
  for (std::uint8_t B : R) Tmp += hexDigit(B);
  Status S;
  {
    win::ScopedHandle H = createFile(Tmp, CREATE_NEW);
    if (!H) return fail(win::lastErrorMessage("open " + Tmp));
    S = writeAll(H.get(), Data, Tmp);
    if (S && !::FlushFileBuffers(H.get())) S = fail(win::lastErrorMessage("sync " + Tmp));
  }
  if (S && !::MoveFileExW(win::widen(Tmp).c_str(), win::widen(Path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    S = fail(win::lastErrorMessage("rename " + Tmp));
  if (!S) ::DeleteFileW(win::widen(Tmp).c_str());
  return S;
}

}  // namespace vantiro::platform
