// Shared libraries through LoadLibraryW; where nvml.dll is looked for.
#include <windows.h>

#include "metrics/gpu.hpp"
#include "metrics/nvml_library.hpp"
#include "platform/system.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro {

struct SharedLibrary::Impl {
  win::ScopedModule Module;
};

SharedLibrary::SharedLibrary(std::unique_ptr<Impl> I) : Impl_(std::move(I)) {}
SharedLibrary::SharedLibrary(SharedLibrary&&) noexcept = default;
SharedLibrary& SharedLibrary::operator=(SharedLibrary&&) noexcept = default;
SharedLibrary::~SharedLibrary() = default;

Result<SharedLibrary> SharedLibrary::open(const std::string& Path) {
  // No "cannot find" box on the user's desktop for a broken installation.
  DWORD OldMode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &OldMode);
  HMODULE H = ::LoadLibraryW(win::widen(Path).c_str());
  DWORD Err = ::GetLastError();
  ::SetThreadErrorMode(OldMode, nullptr);
  if (!H) return fail("load " + Path + ": " + win::errorText(Err));
  auto I = std::make_unique<Impl>();
  I->Module.reset(H);
  return SharedLibrary(std::move(I));
}

SharedLibrary::Proc SharedLibrary::symbol(const char* Name) const {
  return reinterpret_cast<Proc>(::GetProcAddress(Impl_->Module.get(), Name));
}

namespace {

bool isFile(const std::string& Path) {
  DWORD A = ::GetFileAttributesW(win::widen(Path).c_str());
  return A != INVALID_FILE_ATTRIBUTES && !(A & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string findNVML() {
  // Without SystemRoot the first candidate is relative to the working folder.
  std::string Root = platform::getEnv("SystemRoot").value_or("");
  while (!Root.empty() && (Root.back() == '\\' || Root.back() == '/')) Root.pop_back();
  std::string First = Root.empty() ? "System32\\nvml.dll" : Root + "\\System32\\nvml.dll";
  for (const std::string& P : {First, std::string("C:\\Program Files\\NVIDIA Corporation\\NVSMI\\nvml.dll"),
                               std::string("C:\\Windows\\System32\\nvml.dll")})
    if (isFile(P)) return P;
  return "nvml.dll";
}

}  // namespace vantiro
