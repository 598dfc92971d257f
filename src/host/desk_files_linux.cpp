// Streamed file reads and writes, one-step replace: Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/desk_files.hpp"
#include "platform/posix/eintr.hpp"
#include "platform/posix/errno_text.hpp"
#include "platform/posix/unique_fd.hpp"

namespace vantiro::host {

using posix::errnoMessage;
using posix::retryOnEintr;
using posix::UniqueFd;


struct OutFile::Impl {
  UniqueFd F;
  std::string Path;
  // The folder it was made in and its name there, for remove().
  UniqueFd Dir;
  std::string Name;
  dev_t Dev = 0;
  ino_t Ino = 0;
};

struct InFile::Impl {
  UniqueFd F;
  std::string Path;
};

OutFile::OutFile(std::unique_ptr<Impl> I) : I_(std::move(I)) {}
OutFile::OutFile(OutFile&&) noexcept = default;
OutFile& OutFile::operator=(OutFile&&) noexcept = default;
OutFile::~OutFile() = default;

Result<std::optional<OutFile>> OutFile::createNew(const std::string& Path) {
  std::size_t Slash = Path.rfind('/');
  std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
  std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  UniqueFd Dir(retryOnEintr([&] { return ::open(Folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!Dir) return fail(errnoMessage("open " + Path));
  UniqueFd F(retryOnEintr([&] {
    return ::openat(Dir.get(), Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }));
  if (!F) {
    if (errno == EEXIST) return std::optional<OutFile>();
    return fail(errnoMessage("open " + Path));
  }
  struct stat St {};
  if (::fstat(F.get(), &St) != 0) return fail(errnoMessage("stat " + Path));
  return std::optional<OutFile>(
      OutFile(std::unique_ptr<Impl>(new Impl{std::move(F), Path, std::move(Dir), Name, St.st_dev, St.st_ino})));
}

Status OutFile::write(std::span<const char> Bytes) {
  if (!I_ || !I_->F) return fail("write: file is closed");
  std::size_t Done = 0;
  // write may accept fewer bytes than asked: if 4 of 10 are taken, the next turn offers the
  // remaining 6.
  while (Done < Bytes.size()) {
    ssize_t N = retryOnEintr([&] { return ::write(I_->F.get(), Bytes.data() + Done, Bytes.size() - Done); });
    if (N < 0) return fail(errnoMessage("write " + I_->Path));
    Done += static_cast<std::size_t>(N);
  }
  return ok();
}

Status OutFile::close() {
  if (!I_ || !I_->F) return ok();
  // On Linux the descriptor is already released when close reports EINTR, so that is no failure,
  // and a retry could hit a number reused by another thread.
  if (!I_->F.close() && errno != EINTR) return fail(errnoMessage("close " + I_->Path));
  return ok();
}

Status OutFile::remove() {
  if (!I_) return ok();
  I_->F.reset();
  struct stat St {};
  if (::fstatat(I_->Dir.get(), I_->Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return ok();
    return fail(errnoMessage("remove " + I_->Path));
  }
  if (St.st_dev != I_->Dev || St.st_ino != I_->Ino) return ok();  // another file has the name now
  if (::unlinkat(I_->Dir.get(), I_->Name.c_str(), 0) != 0 && errno != ENOENT)
    return fail(errnoMessage("remove " + I_->Path));
  return ok();
}

InFile::InFile(std::unique_ptr<Impl> I) : I_(std::move(I)) {}
InFile::InFile(InFile&&) noexcept = default;
InFile& InFile::operator=(InFile&&) noexcept = default;
InFile::~InFile() = default;

Result<InFile> InFile::open(const std::string& Path) {
  // Non-blocking only for the open itself: a FIFO without a writer must not
  // hold a worker thread.
  UniqueFd F(retryOnEintr([&] { return ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW); }));
  // With O_NOFOLLOW a link as the last component fails here; links among the parent folders are
  // still followed.
  if (!F) return fail(errnoMessage("open " + Path));
  // Clears only O_NONBLOCK and keeps the other flags, so later reads wait for data.
  int Flags = ::fcntl(F.get(), F_GETFL);
  if (Flags < 0 || ::fcntl(F.get(), F_SETFL, Flags & ~O_NONBLOCK) < 0) return fail(errnoMessage("open " + Path));
  return InFile(std::unique_ptr<Impl>(new Impl{std::move(F), Path}));
}

// Makes a single read, which may return less than asked before the end. An empty Buf also yields
// 0, so callers need a non-empty one to recognise the end. The object must not be moved-from.
Result<std::size_t> InFile::read(std::span<char> Buf) {
  ssize_t N = retryOnEintr([&] { return ::read(I_->F.get(), Buf.data(), Buf.size()); });
  if (N < 0) return fail(errnoMessage("read " + I_->Path));
  return static_cast<std::size_t>(N);
}

Status replaceFile(const std::string& From, const std::string& To) {
  // rename works only within one file system; across two it fails and does not copy.
  if (::rename(From.c_str(), To.c_str()) != 0) return fail(errnoMessage("rename " + From + " " + To));
  return ok();
}

Status removeFile(const std::string& Path) {
  if (::unlink(Path.c_str()) != 0 && errno != ENOENT) return fail(errnoMessage("remove " + Path));
  return ok();
}

Result<LinkInfo> linkInfo(const std::string& Path) {
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) {
    // ENOTDIR means a parent in the path is a file, so nothing can lie at Path.
    if (errno == ENOENT || errno == ENOTDIR) return LinkInfo{};
    return fail(errnoMessage("stat " + Path));
  }
  if (!S_ISLNK(St.st_mode)) return LinkInfo{};
  // A link's st_size is the length of its target text: a link to "/tmp/a" gives 6.
  return LinkInfo{true, static_cast<std::int64_t>(St.st_size)};
}

bool fileNameStorable(std::string_view Name) { return Name.size() <= MaxFileNameLength; }

}  // namespace vantiro::host
