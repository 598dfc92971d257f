// The fake tool's OS part on Linux.
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fakes/fake_tool_os.hpp"

namespace vantiro::fakes {

// Answers the fake's questions about itself from POSIX calls and /proc. Output goes straight to
// the descriptor and the exit skips the runtime's cleanup, so no buffered data is pending or
// flushed at the end.
std::vector<std::string> argumentVector(int Argc, char** Argv) { return {Argv, Argv + Argc}; }
std::string commandLine() { return ""; }

std::string executablePath() {
  char Buf[4096];
  // readlink() adds no terminator, so the string is built from the returned length.
  ssize_t N = ::readlink("/proc/self/exe", Buf, sizeof Buf - 1);
  return N > 0 ? std::string(Buf, static_cast<size_t>(N)) : std::string();
}

std::string currentFolder() {
  char Buf[4096];
  return ::getcwd(Buf, sizeof Buf) ? std::string(Buf) : std::string();
}

std::uint32_t processId() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> environmentValue(const std::string& Name) {
  const char* V = std::getenv(Name.c_str());
  if (!V) return std::nullopt;
  return std::string(V);
}

void writeStream(int Stream, std::string_view Data) {
  while (!Data.empty()) {
    ssize_t N = ::write(Stream, Data.data(), Data.size());
    // A short write continues with the remaining bytes; an error or a zero count drops the rest.
    if (N <= 0) return;
    Data.remove_prefix(static_cast<size_t>(N));
  }
}

void sleepMs(unsigned Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

void exitProcess(std::uint32_t Code) { ::_exit(static_cast<int>(Code)); }

void ignoreTermination() { ::signal(SIGTERM, SIG_IGN); }

void addOsFacts(nlohmann::json& Record, bool ListFds, const std::string&) {
  struct stat In, Null;
  // Matches the device number, not a path. A closed standard input makes fstat() fail, and the
  // result is false before In is read.
  Record["stdin_null"] = ::fstat(0, &In) == 0 && ::stat("/dev/null", &Null) == 0 && S_ISCHR(In.st_mode) &&
                         In.st_rdev == Null.st_rdev;
  if (!ListFds) return;
  nlohmann::json Fds = nlohmann::json::array();
  if (DIR* D = ::opendir("/proc/self/fd")) {
    while (dirent* E = ::readdir(D)) {
      if (E->d_name[0] == '.') continue;
      int Fd = std::atoi(E->d_name);
      // Listing the folder opens a descriptor of its own, which is left out of the record.
      if (Fd != ::dirfd(D)) Fds.push_back(Fd);
    }
    ::closedir(D);
  }
  Record["fds"] = Fds;
}

}  // namespace vantiro::fakes
