#include "platform/win/known_folder.hpp"

#include <shlobj.h>

#include "platform/win/wide.hpp"

namespace vantiro::win {

Result<std::string> knownFolderPath(const GUID& Id, std::string_view What) {
  PWSTR Path = nullptr;
  HRESULT Hr = ::SHGetKnownFolderPath(Id, 0, nullptr, &Path);
  // The buffer is the caller's to free even when the call fails.
  std::string Out = SUCCEEDED(Hr) && Path ? narrow(Path) : std::string();
  ::CoTaskMemFree(Path);
  if (FAILED(Hr)) return fail(std::string(What) + ": known folder: " + errorText(static_cast<DWORD>(Hr)));
  return Out;
}

}  // namespace vantiro::win
