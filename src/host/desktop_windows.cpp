// The Desktop folder on Windows: the user's known folder.
#include <windows.h>
#include <shlobj.h>

#include "host/desktop.hpp"
#include "platform/system.hpp"
#include "platform/win/wide.hpp"

namespace vantiro::host {

namespace {

// FOLDERID_Desktop, spelled out so no GUID library is needed.
constexpr GUID DesktopFolder = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};

}  // namespace

Result<std::string> windowsDesktopPath() {
  PWSTR Path = nullptr;
  HRESULT Hr = ::SHGetKnownFolderPath(DesktopFolder, 0, nullptr, &Path);
  // The buffer is the caller's to free even when the call fails.
  std::string Out = SUCCEEDED(Hr) && Path ? win::narrow(Path) : std::string();
  ::CoTaskMemFree(Path);
  if (FAILED(Hr)) return fail("desktop: known folder: " + win::errorText(static_cast<DWORD>(Hr)));
  return Out;
}

std::string desktopDir() { return desktopDirFrom(windowsDesktopPath(), platform::getEnv("USERPROFILE")); }

}  // namespace vantiro::host
