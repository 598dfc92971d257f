// Whole-file writes: Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/files_detail.hpp"
#include "platform/posix/eintr.hpp"
#include "platform/posix/errno_text.hpp"
#include "platform/posix/unique_fd.hpp"

namespace vantiro::platform {

namespace {

using posix::errnoMessage;
using posix::UniqueFd;

// One write may accept only part of the data, so Done advances by what was taken and the rest is
// offered again. Empty Data makes no call and succeeds. Path serves the error text alone.
Status writeAll(int Fd, const std::string& Data, const std::string& Path) {
  size_t Done = 0;
  while (Done < Data.size()) {
    ssize_t N = posix::retryOnEintr([&] { return ::write(Fd, Data.data() + Done, Data.size() - Done); });
    if (N < 0) return fail(errnoMessage("write " + Path));
    Done += static_cast<size_t>(N);
  }
  return ok();
}

}  // namespace

// A missing file gives an empty optional, while an existing empty file gives a present, empty
// string; callers can tell the two apart.
Result<std::optional<std::string>> readFileIfExists(const std::string& Path) {
  // Non-blocking, so a pipe or device is refused rather than waited on.
  UniqueFd Fd(posix::retryOnEintr([&] { return ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!Fd) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(errnoMessage("open " + Path));
  }
  struct stat St {};
  // The type is asked of the open descriptor, not the path, so it describes the very file that is
  // read below. A directory opens read-only without error and has to be caught here.
  if (::fstat(Fd.get(), &St) != 0) return fail(errnoMessage("stat " + Path));
  if (S_ISDIR(St.st_mode)) return fail("read " + Path + ": is a directory");
  if (!S_ISREG(St.st_mode)) return fail("open " + Path + ": not a regular file");
  std::string Data;
  char Buf[64 * 1024];
  // Reads until end of file instead of trusting St.st_size, so a file that grows meanwhile is
  // still read on to its end.
  for (;;) {
    ssize_t N = posix::retryOnEintr([&] { return ::read(Fd.get(), Buf, sizeof Buf); });
    if (N < 0) return fail(errnoMessage("read " + Path));
    if (N == 0) break;
    Data.append(Buf, static_cast<size_t>(N));
  }
  return std::optional<std::string>(std::move(Data));
}

// Overwrites in place: O_TRUNC drops the old content before the first byte is written. Mode counts
// only when the file is created, and the umask is taken off it.
Status writeFile(const std::string& Path, const std::string& Data, unsigned Mode) {
  UniqueFd Fd(::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, Mode));
  if (!Fd) return fail(errnoMessage("open " + Path));
  Status S = writeAll(Fd.get(), Data, Path);
  // A close failure is reported only if the writing succeeded; otherwise the earlier error in S is
  // the one returned.
  if (!Fd.close() && S) return fail(errnoMessage("close " + Path));
  return S;
}

Result<StagedFile> stageFile(const std::string& Given, const std::string& Data, unsigned Mode) {
  StagedFile F;
  F.Path_ = linkTarget(Given);
  // The temporary sits beside the final path because rename cannot cross file systems.
  Result<std::string> Tmp = temporaryPathFor(F.Path_);
  if (!Tmp) return fail(Tmp.error());
  // O_EXCL makes an already existing name an error, so another file is never truncated.
  UniqueFd Fd(::open(Tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode));
  if (!Fd) return fail(errnoMessage("open " + *Tmp));
  F.Tmp_ = *Tmp;  // from here on removed unless committed
  VT_TRY_STATUS(writeAll(Fd.get(), Data, *Tmp));
  // open applied the umask; this sets the exact bits. With Mode 0666 and umask 022 the file starts
  // as 0644 and becomes 0666 here.
  if (::fchmod(Fd.get(), Mode) != 0) return fail(errnoMessage("chmod " + *Tmp));
  // The content must reach the disk before the rename, or a power cut could leave the final name
  // on an incomplete file.
  if (::fsync(Fd.get()) != 0) return fail(errnoMessage("sync " + *Tmp));
  if (!Fd.close()) return fail(errnoMessage("close " + *Tmp));
  return F;
}

Status renameOver(const std::string& Tmp, const std::string& Path) {
  if (::rename(Tmp.c_str(), Path.c_str()) != 0) return fail(errnoMessage("rename " + Tmp));
  // The rename is durable only once the folder entry is on disk.
  // A failure here leaves the new content in place but not yet safe from a
  // power cut, which the caller hears.
  UniqueFd Dir(::open(dirName(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!Dir || ::fsync(Dir.get()) != 0) return fail(errnoMessage("sync folder of " + Path));
  return ok();
}

}  // namespace vantiro::platform
