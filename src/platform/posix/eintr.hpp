// Retrying a system call that a signal interrupted. POSIX-only.
#pragma once

#include <cerrno>

namespace vantiro::posix {

// Calls Fn until it returns something other than -1 with errno EINTR; the
// last result is returned with errno as the call left it.
template <class Fn>
auto retryOnEintr(Fn&& F) {
  auto R = F();
  while (R == -1 && errno == EINTR) R = F();
  return R;
}

}  // namespace vantiro::posix
