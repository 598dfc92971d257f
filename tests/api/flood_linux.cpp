#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "api/flood.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VT_ASAN 1
#endif
#ifdef VT_ASAN
// From the sanitizer runtime; GCC installs no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vantiro::testclient {

std::size_t openHandleCount() {
  std::size_t N = 0;
  if (DIR* D = ::opendir("/proc/self/fd")) {
    while (::readdir(D)) ++N;
    ::closedir(D);
  }
  return N;
}

std::size_t heldMemoryBytes() {
#ifdef VT_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  long Pages = 0, Resident = 0;
  if (FILE* F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
    std::fclose(F);
  }
  return static_cast<std::size_t>(Resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace vantiro::testclient
