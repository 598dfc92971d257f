/*
 * Counts this process's open kernel handles and its working set through Win32 calls, returning 0
 * when a query fails.
 */
#include <windows.h>
#include <psapi.h>

#include "api/flood.hpp"

namespace vantiro::testclient {

std::size_t openHandleCount() {
  DWORD N = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &N) ? N : 0;
}

std::size_t heldMemoryBytes() {
  PROCESS_MEMORY_COUNTERS C{};
  C.cb = sizeof(C);
  return GetProcessMemoryInfo(GetCurrentProcess(), &C, sizeof(C)) ? C.WorkingSetSize : 0;
}

}  // namespace vantiro::testclient
