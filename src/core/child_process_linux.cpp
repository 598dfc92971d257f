// Child processes on Linux: posix_spawn with only the three standard
// descriptors, PATH lookup without the current folder, poll-driven waits.
#include "core/child_process.hpp"
#include "core/child_process_spawn.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/strings.hpp"
#include "platform/posix/eintr.hpp"
#include "platform/posix/errno_text.hpp"
#include "platform/posix/unique_fd.hpp"

// Finds the program, starts it with posix_spawn, then follows its output and exit in one loop and
// turns the wait status into a run result. Control goes from runChild to run, which calls spawn;
// that hands back the pid and, in the capture modes, the read end of a pipe. A pidfd, the pipe and
// an eventfd written on cancellation share one poll call, so one thread can watch for output, exit
// and deadline together. Once started, the child must be reaped exactly once, either in the loop,
// after it or on the detached thread.
extern char** environ;

namespace vantiro {

namespace {

using posix::UniqueFd;

std::string lowerErrnoText(int E) { return lowerFirst(posix::errnoText(E)); }

// Keeps our descriptors off 0..2, so the child's dup2 calls cannot clobber
// one another when the agent runs with a standard descriptor closed.
UniqueFd aboveStandard(UniqueFd F) {
  // An invalid descriptor passes through for the caller to test. When open returned 0 because
  // standard input was closed, the duplicate gets the lowest free number from 3 up, and the old
  // one closes with F.
  if (!F.valid() || F.get() > 2) return F;
  return UniqueFd(::fcntl(F.get(), F_DUPFD_CLOEXEC, 3));
}

// The first candidate that is a regular, executable file wins. The regular-file test matters
// because access with X_OK also succeeds on a folder that may be searched. An unset PATH counts as
// an empty one.
Result<std::string> resolve(const std::string& Program) {
  const char* Path = std::getenv("PATH");
  for (const auto& C : posixPathCandidates(Program, Path ? Path : "")) {
    struct stat St;
    if (::stat(C.c_str(), &St) == 0 && S_ISREG(St.st_mode) && ::access(C.c_str(), X_OK) == 0) return C;
  }
  if (Program.find('/') != std::string::npos) return fail(execError(Program, "no such executable file"));
  return fail(execError(Program, "executable file not found in PATH"));
}

// Only a normal exit with code 0 is a success. An exit with 3 becomes "exit status 3", and a
// SIGKILL becomes "signal: killed".
Status waitStatusError(int St) {
  if (WIFEXITED(St)) {
    int Code = WEXITSTATUS(St);
    if (Code == 0) return ok();
    return fail(exitStatusMessage(static_cast<std::uint32_t>(Code)));
  }
  if (WIFSIGNALED(St)) {
    int Sig = WTERMSIG(St);
    // sigdescr_np returns null for a signal number it does not know, so the text then falls back
    // to the number.
    const char* D = ::sigdescr_np(Sig);
    return fail("signal: " + toLowerAscii(D ? D : "signal " + std::to_string(Sig)));
  }
  return fail("wait status " + std::to_string(St));
}

// Blocks until the child ends and frees its pid. Call it once per child, as the system may give
// the number to another process afterwards. St may be null when the status is of no interest.
void reap(pid_t Pid, int* St) {
  int Ignored;
  posix::retryOnEintr([&] { return ::waitpid(Pid, St ? St : &Ignored, 0); });
}

struct Spawned {
  pid_t Pid = -1;
  UniqueFd Read;  // the parent's end of the output pipe, when capturing
};

// posix_spawn's file actions or attributes, destroyed once with their owner
// and only when their init succeeded.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() : Rc_(Init(&O_)) {}
  ~SpawnObject() {
    if (Rc_ == 0) Destroy(&O_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  int initError() const { return Rc_; }
  T* get() { return &O_; }

 private:
  T O_;
  int Rc_;
};
using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

Result<Spawned> spawn(const ChildCmd& Cmd, CaptureMode M) {
  auto Path = resolve(Cmd.Program);
  if (!Path) return fail(Path.error());

  UniqueFd Null = aboveStandard(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  if (!Null.valid()) return fail(execError(Cmd.Program, "open /dev/null: " + lowerErrnoText(errno)));
  UniqueFd Read, Write;
  if (M == CaptureMode::Stdout || M == CaptureMode::Combined) {
    int P[2];
    if (::pipe2(P, O_CLOEXEC) != 0) return fail(execError(Cmd.Program, "pipe: " + lowerErrnoText(errno)));
    Read = aboveStandard(UniqueFd(P[0]));
    Write = aboveStandard(UniqueFd(P[1]));
    if (!Read.valid() || !Write.valid()) return fail(execError(Cmd.Program, "pipe: " + lowerErrnoText(errno)));
  }
  int Out = Write.valid() ? Write.get() : Null.get();
  int Err = M == CaptureMode::Combined ? Write.get() : Null.get();

  SpawnActions FA;
  if (FA.initError() != 0) return fail(execError(Cmd.Program, "file actions: " + lowerErrnoText(FA.initError())));
  ::posix_spawn_file_actions_adddup2(FA.get(), Null.get(), 0);
  ::posix_spawn_file_actions_adddup2(FA.get(), Out, 1);
  ::posix_spawn_file_actions_adddup2(FA.get(), Err, 2);
  // Descriptors opened without close-on-exec by any library stop here too.
  ::posix_spawn_file_actions_addclosefrom_np(FA.get(), 3);
  if (!Cmd.WorkDir.empty()) ::posix_spawn_file_actions_addchdir_np(FA.get(), Cmd.WorkDir.c_str());

  SpawnAttributes Attr;
  if (Attr.initError() != 0) return fail(execError(Cmd.Program, "spawn attributes: " + lowerErrnoText(Attr.initError())));
  sigset_t Mask, Defaults;
  sigemptyset(&Mask);
  sigfillset(&Defaults);  // the agent ignores SIGPIPE and blocks interrupts; the child must not
  ::posix_spawnattr_setsigmask(Attr.get(), &Mask);
  ::posix_spawnattr_setsigdefault(Attr.get(), &Defaults);
  ::posix_spawnattr_setflags(Attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> Argv;
  Argv.push_back(const_cast<char*>(Cmd.Program.c_str()));
  for (const auto& A : Cmd.Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);

  std::vector<std::string> EnvStore;
  std::vector<char*> Envp;
  char** EnvArg = environ;
  if (!Cmd.ExtraEnv.empty()) {
    std::vector<std::string> Inherited;
    for (char** E = environ; E && *E; ++E) Inherited.emplace_back(*E);
    EnvStore = mergeEnvironment(Inherited, Cmd.ExtraEnv, false);
    for (auto& E : EnvStore) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    EnvArg = Envp.data();
  }

  Spawned S;
  int Rc = ::posix_spawn(&S.Pid, Path->c_str(), FA.get(), Attr.get(), Argv.data(), EnvArg);
  if (Rc != 0) return fail(execError(Cmd.Program, lowerErrnoText(Rc)));
  S.Read = std::move(Read);
  return S;
}

// Gives poll its time-out: -1 waits without limit. Rounding up keeps the loop from spinning on a
// zero time-out in the last fraction of a millisecond: 1.2 ms left gives 2. Without a pidfd, 500
// ms or no deadline gives 20, while 7 ms stays 7.
int pollTimeoutMs(const std::optional<Context>& Deadline, bool NoPidfd) {
  long long Ms = -1;
  if (Deadline) {
    if (auto D = Deadline->deadline()) {
      auto Left = std::chrono::ceil<std::chrono::milliseconds>(*D - Context::Clock::now()).count();
      Ms = std::clamp<long long>(Left, 0, INT_MAX);
    }
  }
  if (NoPidfd) Ms = Ms < 0 ? 20 : std::min<long long>(Ms, 20);  // old kernels: poll for the exit
  return static_cast<int>(Ms);
}

Captured run(ChildCmd Cmd, CaptureMode M) {
  Captured R;
  auto S = spawn(Cmd, M);
  if (!S) {
    R.Outcome = fail(S.error());
    return R;
  }
  pid_t Pid = S->Pid;
  if (M == CaptureMode::Detached) {
    // Nothing waits for a detached child; this thread only keeps it from
    // lingering as a zombie.
    std::thread([Pid] { reap(Pid, nullptr); }).detach();
    return R;
  }

  // The syscall itself: glibc 2.36 declares pidfd_open without C linkage.
  UniqueFd Pidfd(static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)));
  // Cancellation has no descriptor of its own, so the callback writes to this eventfd to end a
  // poll that may have no time-out.
  auto Wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Context::Subscription Sub;
  if (Cmd.Deadline)
    Sub = Cmd.Deadline->onCancel([Wake] {  // Wake is shared: the callback may outlive this run
      std::uint64_t One = 1;
      [[maybe_unused]] auto N = ::write(Wake->get(), &One, sizeof One);
    });

  UniqueFd& Read = S->Read;
  bool Exited = false, Expired = false;
  int St = 0;
  std::string Buf(64 * 1024, '\0');
  // Both conditions must be met: the pipe at its end and the child reaped. Output still in the
  // pipe after the exit is therefore read, and without a pipe only the exit counts.
  while (Read.valid() || !Exited) {
    if (!Exited && !Pidfd.valid()) {
      pid_t W = ::waitpid(Pid, &St, WNOHANG);
      if (W == Pid) {
        Exited = true;
        continue;
      }
    }
    pollfd P[3];
    int N = 0, IRead = -1, IPid = -1;
    if (Read.valid()) {
      IRead = N;
      P[N++] = {Read.get(), POLLIN, 0};
    }
    // Left out once the child is reaped: the pidfd would stay readable, and a second wait would
    // find no child.
    if (!Exited && Pidfd.valid()) {
      IPid = N;
      P[N++] = {Pidfd.get(), POLLIN, 0};
    }
    if (Wake->valid()) P[N++] = {Wake->get(), POLLIN, 0};
    int Rc = ::poll(P, static_cast<nfds_t>(N), pollTimeoutMs(Cmd.Deadline, !Pidfd.valid()));
    if (Rc < 0 && errno != EINTR) break;
    // Checked after each poll, whatever woke it, and before reading, so steady output cannot
    // postpone the deadline.
    if (Cmd.Deadline && Cmd.Deadline->done()) {
      Expired = true;
      break;
    }
    if (Rc <= 0) continue;
    // A pipe whose writers have all closed may report POLLHUP without POLLIN. The read then
    // returns 0 and the pipe is dropped from the next poll.
    if (IRead >= 0 && (P[IRead].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t Got = ::read(Read.get(), Buf.data(), Buf.size());
      if (Got > 0)
        R.Output.append(Buf.data(), static_cast<size_t>(Got));
      else if (Got == 0 || (errno != EINTR && errno != EAGAIN))
        Read.reset();
    }
    if (IPid >= 0 && (P[IPid].revents & POLLIN)) {
      // A readable pidfd means the child has ended, so this wait does not block.
      reap(Pid, &St);
      Exited = true;
    }
  }

  if (!Exited) {
    // Killed at once: the deadline leaves no child behind, nor a zombie.
    if (Expired) ::kill(Pid, SIGKILL);
    reap(Pid, &St);
  }
  // The deadline decides the outcome even when the child has already exited and only the pipe was
  // still open. Output read so far stays in R.
  if (Expired) {
    R.Outcome = fail(contextError(*Cmd.Deadline));
    return R;
  }
  R.Outcome = waitStatusError(St);
  return R;
}

}  // namespace

Captured runChild(ChildCmd Cmd, CaptureMode M) { return run(std::move(Cmd), M); }

}  // namespace vantiro
