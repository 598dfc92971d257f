// A shared library (.so / .dll) loaded at run time, behind an OS-free interface.
//
// Implemented in shared_library_linux.cpp (dlopen) and shared_library_windows.cpp
// (LoadLibraryW). An object may be used from any thread once opened.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"

namespace vantiro::platform {

// Held loaded for the object's life.
class SharedLibrary {
 public:
  using Proc = void (*)();

  // Path is a full path, or a bare name found by the system's library search.
  // The error reads "load <path>: <system's reason>".
  static Result<SharedLibrary> open(const std::string& Path);

  SharedLibrary(SharedLibrary&&) noexcept;
  SharedLibrary& operator=(SharedLibrary&&) noexcept;
  ~SharedLibrary();

  // The exported function Name, or nullptr when the library has none.
  Proc symbol(const char* Name) const;

 private:
  struct Impl;
  explicit SharedLibrary(std::unique_ptr<Impl> I);
  std::unique_ptr<Impl> Impl_;
};

}  // namespace vantiro::platform
