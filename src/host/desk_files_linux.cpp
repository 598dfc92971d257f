// Streamed file reads and writes, one-step replace: Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/desk_files.hpp"

namespace vantiro::host {

namespace {

std::string errnoText() { return std::strerror(errno); }

struct Fd {
  int V = -1;
  explicit Fd(int X) : V(X) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (V >= 0) ::close(V);
  }
};

}  // namespace

struct OutFile::Impl {
  Fd F;
  std::string Path;
};

struct InFile::Impl {
  Fd F;
  std::string Path;
};

OutFile::OutFile(std::unique_ptr<Impl> I) : I_(std::move(I)) {}
OutFile::OutFile(OutFile&&) noexcept = default;
OutFile& OutFile::operator=(OutFile&&) noexcept = default;
OutFile::~OutFile() = default;

Result<OutFile> OutFile::create(const std::string& Path) {
  int F;
  do F = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  while (F < 0 && errno == EINTR);
  if (F < 0) return fail("open " + Path + ": " + errnoText());
  return OutFile(std::unique_ptr<Impl>(new Impl{Fd(F), Path}));
}

Status OutFile::write(std::span<const char> Bytes) {
  if (!I_ || I_->F.V < 0) return fail("write: file is closed");
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t N = ::write(I_->F.V, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      return fail("write " + I_->Path + ": " + errnoText());
    }
    Done += static_cast<std::size_t>(N);
  }
  return ok();
}

Status OutFile::close() {
  if (!I_ || I_->F.V < 0) return ok();
  int F = I_->F.V;
  I_->F.V = -1;
  if (::close(F) != 0 && errno != EINTR) return fail("close " + I_->Path + ": " + errnoText());
  return ok();
}

InFile::InFile(std::unique_ptr<Impl> I) : I_(std::move(I)) {}
InFile::InFile(InFile&&) noexcept = default;
InFile& InFile::operator=(InFile&&) noexcept = default;
InFile::~InFile() = default;

Result<InFile> InFile::open(const std::string& Path) {
  // Non-blocking only for the open itself: a FIFO without a writer must not
  // hold a worker thread.
  int F;
  do F = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (F < 0 && errno == EINTR);
  if (F < 0) return fail("open " + Path + ": " + errnoText());
  Fd Owner(F);
  int Flags = ::fcntl(F, F_GETFL);
  if (Flags < 0 || ::fcntl(F, F_SETFL, Flags & ~O_NONBLOCK) < 0) return fail("open " + Path + ": " + errnoText());
  Owner.V = -1;
  return InFile(std::unique_ptr<Impl>(new Impl{Fd(F), Path}));
}

Result<std::size_t> InFile::read(std::span<char> Buf) {
  for (;;) {
    ssize_t N = ::read(I_->F.V, Buf.data(), Buf.size());
    if (N >= 0) return static_cast<std::size_t>(N);
    if (errno != EINTR) return fail("read " + I_->Path + ": " + errnoText());
  }
}

Status replaceFile(const std::string& From, const std::string& To) {
  if (::rename(From.c_str(), To.c_str()) != 0) return fail("rename " + From + " " + To + ": " + errnoText());
  return ok();
}

Status removeFile(const std::string& Path) {
  if (::unlink(Path.c_str()) != 0 && errno != ENOENT) return fail("remove " + Path + ": " + errnoText());
  return ok();
}

bool fileNameStorable(std::string_view) { return true; }

}  // namespace vantiro::host
