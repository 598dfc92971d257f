// The POSIX helpers: descriptor owner, EINTR retry, errno texts, /proc reads.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/posix/eintr.hpp"
#include "platform/posix/errno_text.hpp"
#include "platform/posix/proc_file.hpp"
#include "platform/posix/unique_fd.hpp"

namespace vantiro::posix {
namespace {

// F_GETFD only reads the descriptor's flags and fails on a closed number. The answer holds only
// until the next open, because the kernel hands out the lowest free number again.
bool isOpen(int Fd) { return ::fcntl(Fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhenTheLastOwnerGoes) {
  int Raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Raw, 0);
  {
    UniqueFd A(Raw);
    UniqueFd B(std::move(A));
    // The move empties A, so at the end of the block B alone closes the descriptor.
    EXPECT_FALSE(A.valid());
    EXPECT_EQ(B.get(), Raw);
    EXPECT_TRUE(isOpen(Raw));
  }
  EXPECT_FALSE(isOpen(Raw));

  UniqueFd C(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // release() hands the number back without closing it, so D has to take it over or it would stay
  // open.
  int Kept = C.release();
  EXPECT_FALSE(C.valid());
  EXPECT_TRUE(isOpen(Kept));
  UniqueFd D(Kept);
  EXPECT_TRUE(D.close());
  EXPECT_FALSE(isOpen(Kept));
  EXPECT_TRUE(D.close());  // empty: nothing to close
}

TEST(RetryOnEintr, RetriesOnlyInterruptedCalls) {
  int Calls = 0;
  // The first two calls fail with EINTR and the third returns 7, hence three calls.
  int R = retryOnEintr([&] {
    if (++Calls < 3) {
      errno = EINTR;
      return -1;
    }
    return 7;
  });
  EXPECT_EQ(R, 7);
  EXPECT_EQ(Calls, 3);

  Calls = 0;
  // Another errno ends the loop after one call, and both the -1 and errno reach the caller
  // unchanged.
  R = retryOnEintr([&] {
    ++Calls;
    errno = EBADF;
    return -1;
  });
  EXPECT_EQ(R, -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(Calls, 1);
}

TEST(ErrnoText, NamesTheCallAndTheReason) {
  EXPECT_EQ(errnoText(ENOENT), "No such file or directory");
  // errnoMessage takes no code and reads errno itself, so errno is set directly before it.
  errno = EACCES;
  EXPECT_EQ(errnoMessage("open /x"), "open /x: Permission denied");
}

TEST(ReadProcHead, ReadsTheHeadIntoTheBufferAndNamesAMissingFile) {
  char Buf[4096];
  auto Stat = readProcHead("/proc/self/stat", Buf);
  ASSERT_TRUE(Stat.has_value()) << Stat.error().Message;
  // The first field of a stat line is the process id, ended by the first space.
  EXPECT_EQ(Stat->substr(0, Stat->find(' ')), std::to_string(::getpid()));

  // A file longer than the buffer is cut, not refused: all 8 bytes hold text, with none kept for a
  // terminator.
  char Small[8];
  auto Head = readProcHead("/proc/self/stat", Small);
  ASSERT_TRUE(Head.has_value());
  EXPECT_EQ(Head->size(), sizeof Small);

  auto Missing = readProcHead("/proc/self/no-such-file", Buf);
  ASSERT_FALSE(Missing.has_value());
  EXPECT_EQ(Missing.error().Message, "open /proc/self/no-such-file: No such file or directory");
}

}  // namespace
}  // namespace vantiro::posix
