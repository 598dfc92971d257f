#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>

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
  // Live heap bytes, not RSS: the allocator keeps freed pages of the flood's
  // own client threads, which would read as a leak of the server.
  struct mallinfo2 M = ::mallinfo2();
  return M.uordblks + M.hblkhd;
#endif
}

}  // namespace vantiro::testclient
