// The Desktop folder on Windows: the user's known folder.
#include <windows.h>

#include "host/desktop.hpp"
#include "platform/system.hpp"
#include "platform/win/known_folder.hpp"

namespace vantiro::host {

namespace {

// FOLDERID_Desktop, spelled out so no GUID library is needed.
constexpr GUID DesktopFolder = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};

}  // namespace

Result<std::string> windowsDesktopPath() { return win::knownFolderPath(DesktopFolder, "desktop"); }

std::string desktopDir() { return desktopDirFrom(windowsDesktopPath(), platform::getEnv("USERPROFILE")); }

}  // namespace vantiro::host
