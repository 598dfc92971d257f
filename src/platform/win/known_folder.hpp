// A known folder's path (Desktop, Program Files). Windows-only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantiro::win {

// The folder Id names, in UTF-8; errors read "What: known folder: <text>".
Result<std::string> knownFolderPath(const GUID& Id, std::string_view What);

}  // namespace vantiro::win
