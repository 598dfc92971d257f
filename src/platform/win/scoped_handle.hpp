// RAII owners for Win32 handles. Windows-only: include from *_windows.cpp.
#pragma once

#include <windows.h>

#include <utility>

namespace vantiro::win {

// Owns a HANDLE whose invalid value is Invalid (NULL or INVALID_HANDLE_VALUE).
template <class Traits>
class GenericHandle {
 public:
  using Type = typename Traits::Type;
  GenericHandle() = default;
  explicit GenericHandle(Type H) : H_(H) {}
  GenericHandle(GenericHandle&& O) noexcept : H_(O.release()) {}
  GenericHandle& operator=(GenericHandle&& O) noexcept {
    // release empties O before this object takes the handle, so there is never a second owner to
    // close it again.
    if (this != &O) reset(O.release());
    return *this;
  }
  GenericHandle(const GenericHandle&) = delete;
  GenericHandle& operator=(const GenericHandle&) = delete;
  ~GenericHandle() { reset(); }

  Type get() const { return H_; }
  // Null counts as empty for each kind of handle, because Win32 functions differ: CreateFileW
  // fails with INVALID_HANDLE_VALUE, CreateEventW with null.
  bool valid() const { return H_ != Traits::invalid() && H_ != nullptr; }
  explicit operator bool() const { return valid(); }
  // For functions that return a handle through a pointer. The old handle is closed first, since
  // the callee overwrites it unseen.
  Type* receive() {
    reset();
    return &H_;
  }
  // The caller becomes responsible for closing the result.
  Type release() { return std::exchange(H_, Traits::invalid()); }
  // H must not be the handle already held: it would be closed and then kept.
  void reset(Type H = Traits::invalid()) {
    if (valid()) Traits::close(H_);
    H_ = H;
  }

 private:
  Type H_ = Traits::invalid();
};

struct KernelHandleTraits {
  using Type = HANDLE;
  static Type invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Type H) { ::CloseHandle(H); }
};

struct ModuleTraits {
  using Type = HMODULE;
  static Type invalid() { return nullptr; }
  // Drops one reference; the module is unloaded when its count reaches zero.
  static void close(Type H) { ::FreeLibrary(H); }
};

struct RegKeyTraits {
  using Type = HKEY;
  static Type invalid() { return nullptr; }
  static void close(Type H) { ::RegCloseKey(H); }
};

// Search handles need FindClose and not CloseHandle, hence traits apart from the kernel handles of
// the same type.
struct FindTraits {
  using Type = HANDLE;
  static Type invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Type H) { ::FindClose(H); }
};

struct IconTraits {
  using Type = HICON;
  static Type invalid() { return nullptr; }
  static void close(Type H) { ::DestroyIcon(H); }
};

// A menu destroys its submenus with it: a submenu handed to a parent
// (AppendMenu with MF_POPUP) is released, not kept.
struct MenuTraits {
  using Type = HMENU;
  static Type invalid() { return nullptr; }
  static void close(Type H) { ::DestroyMenu(H); }
};

using ScopedHandle = GenericHandle<KernelHandleTraits>;
using ScopedFind = GenericHandle<FindTraits>;  // from FindFirstFileW
using ScopedModule = GenericHandle<ModuleTraits>;
using ScopedRegKey = GenericHandle<RegKeyTraits>;
using ScopedIcon = GenericHandle<IconTraits>;
using ScopedMenu = GenericHandle<MenuTraits>;

}  // namespace vantiro::win
