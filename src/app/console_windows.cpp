/*
 * Lets go of the starting console through a looked-up FreeConsole; if either lookup fails, the
 * console stays attached.
 */
#include <windows.h>

#include "app/console.hpp"

namespace vantiro {

void hideAttachedConsole() {
  HMODULE Kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!Kernel) return;
  using FreeConsoleFn = BOOL(WINAPI*)();
  auto Fn = reinterpret_cast<FreeConsoleFn>(reinterpret_cast<void*>(::GetProcAddress(Kernel, "FreeConsole")));
  if (Fn) Fn();
}

}  // namespace vantiro
