/*
 * Takes a non-blocking exclusive flock on a per-user file and hands the descriptor to the returned
 * Release, so the lock lasts until Release closes it. A lock held elsewhere gives MayRun false. A
 * failed open, or any other lock error, gives MayRun true with a Release that does nothing.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/single_instance.hpp"
#include "core/identity.hpp"
#include "core/log.hpp"
#include "platform/posix/errno_text.hpp"
#include "platform/posix/unique_fd.hpp"
#include "platform/system.hpp"

namespace vantiro {

namespace {

// XDG_RUNTIME_DIR is per user and per boot, the closest match to a logon session.
std::string lockPath() {
  auto Dir = platform::getEnv("XDG_RUNTIME_DIR");
  if (Dir && !Dir->empty()) return *Dir + "/vantiro.lock";
  // The uid keeps users who share /tmp from blocking each other.
  return "/tmp/vantiro-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace

InstanceLock acquireSingleInstanceLock() {
  std::string Path = lockPath();
  posix::UniqueFd Fd(::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!Fd) {
    logLine("single-instance mutex: " + posix::errnoMessage("open " + Path) + " (continuing)");
    return {[] {}, true};
  }
  if (::flock(Fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      logLine(std::string("another ") + ProductName + " is already running — exiting");
      return {[] {}, false};
    }
    logLine("single-instance mutex: " + posix::errnoMessage("lock " + Path) + " (continuing)");
    return {[] {}, true};
  }
  // Ownership moves into the closure; otherwise Fd would close the descriptor on return and drop
  // the lock.
  return {[F = Fd.release()] { ::close(F); }, true};
}

}  // namespace vantiro
