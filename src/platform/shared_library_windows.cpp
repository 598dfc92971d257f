// Shared libraries through LoadLibraryW.
#include <windows.h>

#include "platform/shared_library.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro::platform {

// The module is freed by ScopedModule when Impl_ is destroyed, so addresses from symbol must not
// be used after that.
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
  // Taken before the old error mode is restored, because that call may overwrite the thread's last
  // error. The value has a meaning just when H is null.
  DWORD Err = ::GetLastError();
  ::SetThreadErrorMode(OldMode, nullptr);
  if (!H) return fail("load " + Path + ": " + win::errorText(Err));
  auto I = std::make_unique<Impl>();
  // From here Impl owns the module and frees it.
  I->Module.reset(H);
  return SharedLibrary(std::move(I));
}

SharedLibrary::Proc SharedLibrary::symbol(const char* Name) const {
  // A moved-from object has a null Impl_, so symbol must not be called on it.
  return reinterpret_cast<Proc>(::GetProcAddress(Impl_->Module.get(), Name));
}

}  // namespace vantiro::platform
