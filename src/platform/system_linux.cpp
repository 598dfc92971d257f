// Process-wide OS facilities: Linux.
#include "platform/system.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/posix/eintr.hpp"
#include "platform/posix/errno_text.hpp"

namespace vantiro::platform {

using posix::errnoMessage;

Result<std::string> executablePath() {
  std::vector<char> Buf(PATH_MAX);
  ssize_t N = ::readlink("/proc/self/exe", Buf.data(), Buf.size());
  if (N < 0) return fail(errnoMessage("readlink /proc/self/exe"));
  // readlink writes no terminator, so the string is built from the returned length.
  return std::string(Buf.data(), static_cast<size_t>(N));
}

Result<std::string> currentDirectory() {
  std::vector<char> Buf(PATH_MAX);
  if (!::getcwd(Buf.data(), Buf.size())) return fail(errnoMessage("getcwd"));
  return std::string(Buf.data());
}

Result<std::string> programFilesFolder() { return std::string("/opt"); }

Status setCurrentDirectory(const std::string& Dir) {
  if (::chdir(Dir.c_str()) != 0) return fail(errnoMessage("chdir " + Dir));
  return ok();
}

Status limitToOneProcessor() {
  cpu_set_t Allowed;
  CPU_ZERO(&Allowed);
  if (::sched_getaffinity(0, sizeof Allowed, &Allowed) != 0)
    return fail(errnoMessage("sched_getaffinity"));
  // Takes the lowest-numbered processor of the allowed set: with 2 and 3 allowed, the process is
  // pinned to 2. Starting from the allowed set respects a restriction imposed from outside, such
  // as a container's.
  for (int Cpu = 0; Cpu < CPU_SETSIZE; ++Cpu) {
    if (!CPU_ISSET(Cpu, &Allowed)) continue;
    cpu_set_t One;
    CPU_ZERO(&One);
    CPU_SET(Cpu, &One);
    if (::sched_setaffinity(0, sizeof One, &One) != 0)
      return fail(errnoMessage("sched_setaffinity"));
    return ok();
  }
  return fail("sched_getaffinity: empty processor set");
}

Status lowerProcessPriority() {
  // -1 is a legal nice value as well as the error return, so errno is cleared first and decides
  // which of the two it was.
  errno = 0;
  int Cur = ::getpriority(PRIO_PROCESS, 0);
  if (Cur == -1 && errno != 0) return fail(errnoMessage("getpriority"));
  // A process already at 10 or above is left alone: going from 15 down to 10 would raise its
  // priority, which normally needs a privilege.
  if (Cur >= 10) return ok();
  if (::setpriority(PRIO_PROCESS, 0, 10) != 0) return fail(errnoMessage("setpriority"));
  return ok();
}

std::size_t raiseDescriptorLimit() {
  rlimit L{};
  // If the limit can't be read, a modest 1024 is reported so that the caller still has a number to
  // work with.
  if (::getrlimit(RLIMIT_NOFILE, &L) != 0) return 1024;
  if (L.rlim_cur < L.rlim_max) {
    rlimit Want = L;
    Want.rlim_cur = L.rlim_max;
    // L changes only when the system accepted the new limit, so the value returned is the one in
    // force. Raising the soft limit up to the hard one needs no privilege.
    if (::setrlimit(RLIMIT_NOFILE, &Want) == 0) L = Want;
  }
  // RLIM_INFINITY is a marker and not a count, so 1,048,576 stands for "no limit".
  if (L.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(L.rlim_cur);
}

void useBinaryStdStreams() {}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void useOneHeap() { ::mallopt(M_ARENA_MAX, 1); }

void releaseFreeMemory() { ::malloc_trim(0); }

void releaseThreadCache() {
  // glibc keeps up to seven freed blocks of each small size per thread, and
  // the trim counts them as in use: after a load they pin pages all over the
  // heap. Taking them out and putting fresh ones back first lets the old
  // ones go to the heap's free lists. Request sizes 24, 40, ... 1032 hit
  // each of the cache's size classes once.
  constexpr std::size_t PerClass = 7, Step = 16, Largest = 1032;
  std::array<void*, 2 * PerClass> Blocks{};
  for (std::size_t Size = 24; Size <= Largest; Size += Step) {
    for (void*& B : Blocks) B = std::malloc(Size);
    for (std::size_t I = Blocks.size(); I-- > 0;) std::free(Blocks[I]);
  }
}

Status secureRandomBytes(std::span<std::uint8_t> Out) {
  size_t Done = 0;
  // getrandom may deliver fewer bytes than asked. If 256 of 300 arrive, the next round asks for 44
  // at offset 256. An empty span succeeds without a call.
  while (Done < Out.size()) {
    ssize_t N = posix::retryOnEintr([&] { return ::getrandom(Out.data() + Done, Out.size() - Done, 0); });
    if (N < 0) return fail(errnoMessage("getrandom"));
    Done += static_cast<size_t>(N);
  }
  return ok();
}

Result<std::string> hostName() {
  char Buf[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered, so the last zero stays in place even if a truncated
  // name comes back unterminated.
  if (::gethostname(Buf, sizeof Buf - 1) != 0) return fail(errnoMessage("gethostname"));
  return std::string(Buf);
}

std::optional<std::string> getEnv(const std::string& Name) {
  const char* V = std::getenv(Name.c_str());
  // A variable that is set but empty gives an empty string, not nullopt.
  if (!V) return std::nullopt;
  return std::string(V);
}

Status setEnv(const std::string& Name, const std::string& Value) {
  if (::setenv(Name.c_str(), Value.c_str(), 1) != 0) return fail(errnoMessage("setenv " + Name));
  return ok();
}

Status unsetEnv(const std::string& Name) {
  if (::unsetenv(Name.c_str()) != 0) return fail(errnoMessage("unsetenv " + Name));
  return ok();
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

int endProcessesUnder(const std::string& Folder) {
  std::string Prefix = Folder;
  while (!Prefix.empty() && Prefix.back() == '/') Prefix.pop_back();
  if (Prefix.empty()) return 0;
  Prefix += '/';
  int Ended = 0;
  std::error_code Ec;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc", Ec)) {
    const std::string Name = Entry.path().filename().string();
    if (Name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t Pid = static_cast<pid_t>(std::stol(Name));
    if (Pid == ::getpid()) continue;
    std::error_code Le;
    const std::string Exe = std::filesystem::read_symlink(Entry.path() / "exe", Le).string();
    if (Le || Exe.compare(0, Prefix.size(), Prefix) != 0) continue;
    if (::kill(Pid, SIGKILL) != 0) continue;
    ++Ended;
    // Gone, or a zombie its parent has yet to reap: either way it runs no more.
    for (int I = 0; I < 100; ++I) {
      std::error_code Se;
      if (!std::filesystem::exists(Entry.path() / "exe", Se) || Se) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return Ended;
}

namespace {
// Used for both blocking and waiting, so the two sets can't drift apart.
sigset_t interruptSet() {
  sigset_t S;
  sigemptyset(&S);
  sigaddset(&S, SIGINT);
  sigaddset(&S, SIGTERM);
  return S;
}
}  // namespace

void installInterruptHandling() {
  // Blocked here so every later thread inherits the mask and only
  // waitForInterrupt's sigwait ever receives them.
  sigset_t S = interruptSet();
  ::pthread_sigmask(SIG_BLOCK, &S, nullptr);
}

void waitForInterrupt() {
  sigset_t S = interruptSet();
  int Sig = 0;
  // sigwait returns an error number, not -1, and the loop repeats until a signal was taken. One
  // that arrived before this call stays pending while blocked, so it ends the wait at once.
  while (::sigwait(&S, &Sig) != 0) {
  }
}

}  // namespace vantiro::platform

namespace vantiro::platform {
LocalTime localTime(std::int64_t UnixSeconds) {
  time_t T = static_cast<time_t>(UnixSeconds);
  struct tm Tm {};
  ::localtime_r(&T, &Tm);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  return {Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec};
}
}  // namespace vantiro::platform
