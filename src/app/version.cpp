#include "app/version.hpp"

namespace vantiro {

// Compiled with the version as a definition of this file alone, so a new
// version rebuilds nothing else.
std::string_view productVersion() { return VANTIRO_VERSION; }

}  // namespace vantiro
