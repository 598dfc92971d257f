// Runs a test body in a child process with a mount namespace of its own, so
// it can mount a small file system or make a folder read-only for real (root
// included) without touching the machine's mounts: they go with the child.
// The body runs single-threaded at first, reports through Check, and ends
// within the bound or is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

namespace vantiro::testutil {

// What the body found, sent to the parent one line at a time.
class MountCheck {
 public:
  explicit MountCheck(int Fd) : Fd_(Fd) {}
  // Records a failure unless Ok; returns Ok.
  bool operator()(bool Ok, const std::string& What) {
    if (!Ok) send("fail " + What);
    return Ok;
  }
  void skip(const std::string& Why) { send("skip " + Why); }

 private:
  void send(std::string Line) {
    for (char& C : Line)
      if (C == '\n') C = ' ';
    Line += '\n';
    (void)!::write(Fd_, Line.data(), Line.size());
  }
  int Fd_;
};

// Mounts a tmpfs of Bytes at Dir (which must exist); false with errno set.
inline bool mountSmallTmpfs(const std::string& Dir, std::size_t Bytes) {
  std::string Opts = "size=" + std::to_string(Bytes) + ",mode=0755";
  return ::mount("vt-test", Dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, Opts.c_str()) == 0;
}

// Makes Dir read-only in place (a read-only bind mount over itself).
inline bool makeReadOnly(const std::string& Dir) {
  if (::mount(Dir.c_str(), Dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return ::mount(nullptr, Dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Runs Body in the child; skips the test where namespaces or mounts are not
// permitted (not root, or a container that forbids them).
inline void inPrivateMounts(const std::function<void(MountCheck&)>& Body,
                            std::chrono::seconds Bound = std::chrono::seconds(60)) {
  int P[2];
  ASSERT_EQ(::pipe2(P, O_CLOEXEC), 0);
  pid_t Child = ::fork();
  ASSERT_GE(Child, 0) << std::strerror(errno);
  if (Child == 0) {
    ::close(P[0]);
    MountCheck Check(P[1]);
    if (::unshare(CLONE_NEWNS) != 0) {
      Check.skip(std::string("no mount namespace: ") + std::strerror(errno));
      ::_exit(0);
    }
    // Nothing mounted here reaches the parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      Check.skip(std::string("mounts stay shared: ") + std::strerror(errno));
      ::_exit(0);
    }
    Body(Check);
    ::_exit(0);
  }
  ::close(P[1]);
  std::string Out;
  auto Until = std::chrono::steady_clock::now() + Bound;
  for (;;) {
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      ::kill(Child, SIGKILL);
      ADD_FAILURE() << "the child did not end within " << Bound.count() << " s";
      break;
    }
    pollfd Pf{P[0], POLLIN, 0};
    int R = ::poll(&Pf, 1, static_cast<int>(Left.count()));
    if (R < 0 && errno == EINTR) continue;
    if (R <= 0) continue;
    char Buf[512];
    ssize_t N = ::read(P[0], Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Out.append(Buf, static_cast<std::size_t>(N));
  }
  ::close(P[0]);
  int St = 0;
  while (::waitpid(Child, &St, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(St) && WEXITSTATUS(St) == 0) << "the child ended with status " << St;
  std::string Skip;
  std::size_t Pos = 0;
  while (Pos < Out.size()) {
    std::size_t End = Out.find('\n', Pos);
    if (End == std::string::npos) End = Out.size();
    std::string Line = Out.substr(Pos, End - Pos);
    Pos = End + 1;
    if (Line.rfind("skip ", 0) == 0) Skip = Line.substr(5);
    if (Line.rfind("fail ", 0) == 0) ADD_FAILURE() << Line.substr(5);
  }
  if (!Skip.empty()) GTEST_SKIP() << Skip;
}

}  // namespace vantiro::testutil
