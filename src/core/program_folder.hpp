// The folder the Windows service and the elevated sensor task run from.
//
// Both run with more rights than the user, so their programs must not sit
// where the user (or anything the user runs) can replace them, as the
// per-user install folder is: they run from a folder of their own under
// Program Files, which only administrators may change.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vantiro {

// <Program Files>\Vantiro (/opt/Vantiro on Linux).
Result<std::string> protectedProgramFolder();

// Test seam: while set, protectedProgramFolder answers Folder; empty
// restores the real one.
void setProtectedProgramFolderForTesting(const std::string& Folder);

}  // namespace vantiro
