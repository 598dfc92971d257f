#include <windows.h>

#include <cstdio>

#include "app/console.hpp"
#include "platform/system.hpp"

namespace vantiro {

void hideAttachedConsole() {
  HMODULE Kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!Kernel) return;
  using FreeConsoleFn = BOOL(WINAPI*)();
  auto Fn = reinterpret_cast<FreeConsoleFn>(reinterpret_cast<void*>(::GetProcAddress(Kernel, "FreeConsole")));
  if (Fn) Fn();
}

void joinParentConsole() {
  auto Usable = [](DWORD Which) {
    HANDLE H = ::GetStdHandle(Which);
    return H != nullptr && H != INVALID_HANDLE_VALUE && ::GetFileType(H) != FILE_TYPE_UNKNOWN;
  };
  const bool Out = Usable(STD_OUTPUT_HANDLE), Err = Usable(STD_ERROR_HANDLE);
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // The C runtime found no stream where the console had none to give; one
  // that cannot be opened stays closed and prints nothing.
  if (!Out) std::freopen("CONOUT$", "w", stdout);
  if (!Err) std::freopen("CONOUT$", "w", stderr);
  platform::useBinaryStdStreams();
}

}  // namespace vantiro
