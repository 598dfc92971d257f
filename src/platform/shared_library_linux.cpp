// Shared libraries through dlopen.
#include <dlfcn.h>

#include "platform/shared_library.hpp"

namespace vantiro::platform {

// Each successful dlopen is matched by one dlclose when Impl_ is destroyed; addresses obtained
// through symbol must not be used after that.
struct SharedLibrary::Impl {
  void* H = nullptr;
  ~Impl() {
    if (H) ::dlclose(H);
  }
};

SharedLibrary::SharedLibrary(std::unique_ptr<Impl> I) : Impl_(std::move(I)) {}
SharedLibrary::SharedLibrary(SharedLibrary&&) noexcept = default;
SharedLibrary& SharedLibrary::operator=(SharedLibrary&&) noexcept = default;
SharedLibrary::~SharedLibrary() = default;

Result<SharedLibrary> SharedLibrary::open(const std::string& Path) {
  // RTLD_NOW binds undefined functions here, so an incomplete library fails in open and not at a
  // later call. RTLD_LOCAL keeps its symbols from resolving references of libraries loaded
  // afterwards.
  void* H = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!H) {
    // Reading dlerror also clears it, so the text is fetched once and kept.
    const char* Why = ::dlerror();
    return fail("load " + Path + ": " + (Why ? Why : "unknown error"));
  }
  auto I = std::make_unique<Impl>();
  I->H = H;
  return SharedLibrary(std::move(I));
}

SharedLibrary::Proc SharedLibrary::symbol(const char* Name) const {
  return reinterpret_cast<Proc>(::dlsym(Impl_->H, Name));
}

}  // namespace vantiro::platform
