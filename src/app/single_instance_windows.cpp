/*
 * Decides whether this process may run by creating a named mutex in the session's Local namespace.
 * The mutex is not owned, only its handle is kept open until Release resets it.
 */
#include <windows.h>

#include <memory>

#include "app/single_instance.hpp"
#include "core/identity.hpp"
#include "core/log.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro {

InstanceLock acquireSingleInstanceLock() {
  win::ScopedHandle Mutex(::CreateMutexW(nullptr, FALSE, win::widen(std::string("Local\\") + ProductName).c_str()));
  DWORD Err = ::GetLastError();
  // CreateMutexW also returns a valid handle when the name exists, so the last error is tested
  // before the handle.
  if (Err == ERROR_ALREADY_EXISTS) {
    logLine(std::string("another ") + ProductName + " is already running — exiting");
    return {[] {}, false};
  }
  if (!Mutex) {
    logLine("single-instance mutex: " + win::errorText(Err) + " (continuing)");
    return {[] {}, true};
  }
  auto Held = std::make_shared<win::ScopedHandle>(std::move(Mutex));
  return {[Held] { Held->reset(); }, true};
}

}  // namespace vantiro
