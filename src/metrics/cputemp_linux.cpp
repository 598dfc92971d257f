#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/strings.hpp"
#include "metrics/cputemp.hpp"
#include "platform/posix/proc_file.hpp"

namespace vantiro {

std::vector<std::string> CPUSensorConfig::defaultHelperExeNames() { return helperExeNames(""); }

std::vector<std::string> CPUSensorConfig::defaultHelperImages() { return helperImages(""); }

std::string CPUSensorConfig::defaultTaskTool() { return ""; }

std::string CPUSensorConfig::defaultStartFailCauses() { return "helper missing or not executable?"; }

std::string CPUSensorConfig::defaultUnavailableCauses() { return "no readable hwmon CPU sensor"; }

namespace {

std::string exeName(const std::string& Pid) {
  return posix::exeNameAt(AT_FDCWD, ("/proc/" + Pid + "/exe").c_str());
}

}  // namespace

bool helperProcessRunning(const std::string& Path) {
  std::error_code Ec;
  std::string Want = std::filesystem::weakly_canonical(Path, Ec).string();
  if (Ec || Want.empty()) return false;
  bool Found = false;
  if (DIR* D = ::opendir("/proc")) {
    while (!Found) {
      dirent* E = ::readdir(D);
      if (!E) break;
      auto Pid = parseInt(E->d_name);
      if (!Pid || *Pid <= 0) continue;
      char Target[4096];
      std::string Link = "/proc/" + std::string(E->d_name) + "/exe";
      ssize_t N = ::readlink(Link.c_str(), Target, sizeof Target);
      Found = N > 0 && static_cast<std::size_t>(N) < sizeof Target && std::string_view(Target, N) == Want;
    }
    ::closedir(D);
  }
  return Found;
}

// The victims are collected before the first signal, so the scan of /proc is finished when
// processes start to vanish.
void killProcessImage(const std::string& Image) {
  if (Image.empty()) return;
  const pid_t Self = ::getpid();
  std::vector<pid_t> Victims;
  if (DIR* D = ::opendir("/proc")) {
    while (dirent* E = ::readdir(D)) {
      // Entries that are not process folders, such as "meminfo", do not parse as a number and are
      // passed over.
      auto Pid = parseInt(E->d_name);
      if (!Pid || *Pid <= 0 || *Pid == Self) continue;
      if (exeName(E->d_name) == Image) Victims.push_back(static_cast<pid_t>(*Pid));
    }
    ::closedir(D);
  }
  for (pid_t P : Victims) ::kill(P, SIGKILL);
  // As taskkill /F returns once the processes are gone: wait briefly for each.
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // One deadline of two seconds covers all victims together, so many stubborn processes cannot add
  // up their waits.
  for (pid_t P : Victims) {
    while (std::chrono::steady_clock::now() < Until) {
      if (::kill(P, 0) != 0 && errno == ESRCH) break;
      // The name is compared again because the number may by now belong to another program.
      if (exeName(std::to_string(P)) != Image) break;  // reaped, or a zombie whose exe is gone
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

Result<std::vector<lhmSensor>> queryLHMSensors() { return fail("wmi: not available on this system"); }

}  // namespace vantiro
