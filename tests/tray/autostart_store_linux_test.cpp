/*
 * Keeps a test's autostart entries in a folder of their own and deletes it with its contents.
 */
#include <filesystem>

#include "tray/autostart_store.hpp"

namespace vantiro::testutil {

std::string privateAutostartLocation(const std::string& Scratch) { return Scratch + "/autostart"; }

void removePrivateAutostartLocation(const std::string& Location) {
  std::error_code Ec;
  // With Ec passed, a failed removal does not throw.
  std::filesystem::remove_all(Location, Ec);
}

}  // namespace vantiro::testutil
