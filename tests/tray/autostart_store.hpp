// A private autostart store for one test, removed afterwards.
#pragma once

#include <string>

namespace vantiro::testutil {

// Linux: a folder under Scratch. Windows: a key under HKEY_CURRENT_USER
// named after the test process, never the real Run key.
std::string privateAutostartLocation(const std::string& Scratch);
void removePrivateAutostartLocation(const std::string& Location);

}  // namespace vantiro::testutil
