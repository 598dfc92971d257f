// Shared libraries through dlopen; NVML's Linux library name.
#include <dlfcn.h>

#include "metrics/gpu.hpp"
#include "metrics/nvml_library.hpp"

namespace vantiro {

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
  void* H = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!H) {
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

std::string findNVML() { return "libnvidia-ml.so.1"; }

}  // namespace vantiro
