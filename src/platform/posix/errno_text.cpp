#include "platform/posix/errno_text.hpp"

#include <string.h>

#include <cerrno>

namespace vantiro::posix {

std::string errnoText(int E) {
  char Buf[256];
  // The GNU strerror_r: it returns the text, which may or may not be in Buf.
  return ::strerror_r(E, Buf, sizeof Buf);
}

std::string errnoMessage(std::string_view What) {
  int E = errno;
  return std::string(What) + ": " + errnoText(E);
}

}  // namespace vantiro::posix
