// Opening the log file for append, per platform.
#pragma once

#include <cstdio>
#include <string>

#include "base/result.hpp"

namespace vantiro {

// Opens Path for appending, creating it with mode 0644 when missing.
Result<std::FILE*> openLogFile(const std::string& Path);

}  // namespace vantiro
