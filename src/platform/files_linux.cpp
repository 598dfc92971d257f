// Whole-file writes: Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro::platform {

namespace {

std::string errnoText() { return std::strerror(errno); }

Status writeAll(int Fd, const std::string& Data, const std::string& Path) {
  size_t Done = 0;
  while (Done < Data.size()) {
    ssize_t N = ::write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      return fail("write " + Path + ": " + errnoText());
    }
    Done += static_cast<size_t>(N);
  }
  return ok();
}

}  // namespace

Status writeFile(const std::string& Path, const std::string& Data, unsigned Mode) {
  int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, Mode);
  if (Fd < 0) return fail("open " + Path + ": " + errnoText());
  Status S = writeAll(Fd, Data, Path);
  if (::close(Fd) != 0 && S) return fail("close " + Path + ": " + errnoText());
  return S;
}

Status writeFileAtomic(const std::string& Path, const std::string& Data, unsigned Mode) {
  std::uint8_t R[6];
  VT_TRY_STATUS(secureRandomBytes(R));
  std::string Tmp = Path + ".tmp-";
  for (std::uint8_t B : R) Tmp += "0123456789abcdef"[B % 16];
  int Fd = ::open(Tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
  if (Fd < 0) return fail("open " + Tmp + ": " + errnoText());
  Status S = writeAll(Fd, Data, Tmp);
  if (S && ::fchmod(Fd, Mode) != 0) S = fail("chmod " + Tmp + ": " + errnoText());
  if (S && ::fsync(Fd) != 0) S = fail("sync " + Tmp + ": " + errnoText());
  if (::close(Fd) != 0 && S) S = fail("close " + Tmp + ": " + errnoText());
  if (S && ::rename(Tmp.c_str(), Path.c_str()) != 0) S = fail("rename " + Tmp + ": " + errnoText());
  if (!S) {
    ::unlink(Tmp.c_str());
    return S;
  }
  // The rename is durable only once the folder entry is on disk.
  int Dir = ::open(dirName(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir >= 0) {
    ::fsync(Dir);
    ::close(Dir);
  }
  return ok();
}

}  // namespace vantiro::platform
