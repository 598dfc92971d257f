#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log_file.hpp"

namespace vantiro {

Result<std::FILE*> openLogFile(const std::string& Path) {
  int Fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (Fd < 0) return fail("open " + Path + ": " + std::strerror(errno));
  std::FILE* F = ::fdopen(Fd, "a");
  if (!F) {
    ::close(Fd);
    return fail("fdopen " + Path + ": " + std::strerror(errno));
  }
  return F;
}

}  // namespace vantiro
