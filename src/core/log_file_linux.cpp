/*
 * Opens the log as a descriptor first, then wraps it in a stdio stream.
 */
#include <fcntl.h>
#include <unistd.h>

#include "core/log_file.hpp"
#include "platform/posix/errno_text.hpp"
#include "platform/posix/unique_fd.hpp"

namespace vantiro {

Result<std::FILE*> openLogFile(const std::string& Path) {
  // O_APPEND puts each write at the file's current end; O_CLOEXEC keeps started programs from
  // inheriting it.
  posix::UniqueFd Fd(::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!Fd) return fail(posix::errnoMessage("open " + Path));
  std::FILE* F = ::fdopen(Fd.get(), "a");
  if (!F) return fail(posix::errnoMessage("fdopen " + Path));
  Fd.release();  // the stream owns it now
  return F;
}

}  // namespace vantiro
