// RAII owner of a POSIX file descriptor. POSIX-only: include from *_linux.cpp.
#pragma once

#include <unistd.h>

#include <utility>

namespace vantiro::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int Fd) : Fd_(Fd) {}
  UniqueFd(UniqueFd&& O) noexcept : Fd_(O.release()) {}
  UniqueFd& operator=(UniqueFd&& O) noexcept {
    if (this != &O) reset(O.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return Fd_; }
  bool valid() const { return Fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(Fd_, -1); }
  void reset(int Fd = -1) {
    if (Fd_ >= 0) ::close(Fd_);
    Fd_ = Fd;
  }
  // Closes now for a caller that must see close's own failure (errno is set
  // when this returns false); the owner is empty afterwards either way.
  bool close() { return !valid() || ::close(release()) == 0; }

 private:
  int Fd_ = -1;
};

}  // namespace vantiro::posix
