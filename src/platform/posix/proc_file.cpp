/*
 * Reads small kernel files with a single read into the caller's buffer, and program names from
 * links, both relative to an open directory.
 */
#include "platform/posix/proc_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/posix/eintr.hpp"
#include "platform/posix/errno_text.hpp"
#include "platform/posix/unique_fd.hpp"
#include "platform/system.hpp"

namespace vantiro::posix {

Result<std::string_view> readProcHead(const char* Path, std::span<char> Buf) {
  // AT_FDCWD makes a relative Path start at the working directory; an absolute one ignores it.
  return readProcHeadAt(AT_FDCWD, Path, Buf);
}

Result<std::string_view> readProcHeadAt(int DirFd, const char* Path, std::span<char> Buf) {
  UniqueFd Fd(retryOnEintr([&] { return ::openat(DirFd, Path, O_RDONLY | O_CLOEXEC); }));
  if (!Fd) return fail(errnoMessage(std::string("open ") + Path));
  ssize_t N = retryOnEintr([&] { return ::read(Fd.get(), Buf.data(), Buf.size()); });
  if (N < 0) return fail(errnoMessage(std::string("read ") + Path));
  // The view is not null-terminated and lives only as long as Buf.
  return std::string_view(Buf.data(), static_cast<std::size_t>(N));
}

std::string exeNameAt(int DirFd, const char* Path) {
  char Buf[4096];
  ssize_t N = retryOnEintr([&] { return ::readlinkat(DirFd, Path, Buf, sizeof Buf); });
  // readlinkat cuts long targets silently, so a full buffer of 4096 bytes counts as unreadable.
  if (N <= 0 || static_cast<std::size_t>(N) >= sizeof Buf) return "";
  return platform::exeLinkName(std::string_view(Buf, static_cast<std::size_t>(N)));
}

}  // namespace vantiro::posix
