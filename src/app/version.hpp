// The product version, which the build sets (cmake/VantiroVersion.cmake).
#pragma once

#include <string_view>

namespace vantiro {

// MAJOR.MINOR.PATCH, the same text as the executable's version resource and
// the installer's name.
std::string_view productVersion();

}  // namespace vantiro
