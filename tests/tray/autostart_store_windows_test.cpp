/*
 * Gives each test process its own registry key and deletes it afterwards.
 */
#include <windows.h>

#include <string>

#include "platform/win/wide.hpp"
#include "tray/autostart_store.hpp"

namespace vantiro::testutil {

std::string privateAutostartLocation(const std::string&) {
  return "Software\\VantiroTests\\" + std::to_string(::GetCurrentProcessId()) + "\\Run";
}

void removePrivateAutostartLocation(const std::string& Location) {
  // Drops "\Run", so the process's own key goes too: "Software\VantiroTests\1234\Run" is deleted
  // from "Software\VantiroTests\1234" down.
  std::string Parent = Location.substr(0, Location.rfind('\\'));
  ::RegDeleteTreeW(HKEY_CURRENT_USER, win::widen(Parent).c_str());
}

}  // namespace vantiro::testutil
