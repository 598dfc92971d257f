// What files.cpp shares with its _linux / _windows parts; no OS header.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vantiro::platform {

// A fresh temporary name beside Target: "<Target>.tmp-" and six random
// lower-case hex digits.
Result<std::string> temporaryPathFor(const std::string& Target);

// Renames the flushed temporary Tmp over Path, durably where the OS allows.
Status renameOver(const std::string& Tmp, const std::string& Path);

}  // namespace vantiro::platform
