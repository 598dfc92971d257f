/*
 * Opens the log by its widened path in binary append mode, so line feeds are written untranslated.
 */
#include <windows.h>

#include <cstdio>

#include "core/log_file.hpp"
#include "platform/win/wide.hpp"

namespace vantiro {

Result<std::FILE*> openLogFile(const std::string& Path) {
  std::FILE* F = ::_wfopen(win::widen(Path).c_str(), L"ab");
  if (!F) return fail("open " + Path + ": cannot open for append");
  return F;
}

}  // namespace vantiro
