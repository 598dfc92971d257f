#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/single_instance.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"

namespace vantiro {

namespace {

// XDG_RUNTIME_DIR is per user and per boot, the closest match to a logon session.
std::string lockPath() {
  auto Dir = platform::getEnv("XDG_RUNTIME_DIR");
  if (Dir && !Dir->empty()) return *Dir + "/vantiro.lock";
  return "/tmp/vantiro-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace

InstanceLock acquireSingleInstanceLock() {
  std::string Path = lockPath();
  int Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) {
    logLine("single-instance mutex: open " + Path + ": " + std::strerror(errno) + " (continuing)");
    return {[] {}, true};
  }
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    int E = errno;
    ::close(Fd);
    if (E == EWOULDBLOCK) {
      logLine("another Vantiro is already running — exiting");
      return {[] {}, false};
    }
    logLine("single-instance mutex: lock " + Path + ": " + std::strerror(E) + " (continuing)");
    return {[] {}, true};
  }
  return {[Fd] { ::close(Fd); }, true};
}

}  // namespace vantiro
