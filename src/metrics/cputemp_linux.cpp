#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/strings.hpp"
#include "metrics/cputemp.hpp"

namespace vantiro {

std::vector<std::string> CPUSensorConfig::defaultHelperExeNames() {
  return {"qano-sensorsw", "quendle-sensorsw"};
}

std::vector<std::string> CPUSensorConfig::defaultHelperImages() {
  return {"qano-sensorsw", "quendle-sensorsw", "quendle-sensors", "LibreHardwareMonitor.exe"};
}

std::string CPUSensorConfig::defaultTaskTool() { return ""; }

std::string CPUSensorConfig::defaultStartFailCauses() { return "helper missing or not executable?"; }

std::string CPUSensorConfig::defaultUnavailableCauses() { return "no readable hwmon CPU sensor"; }

namespace {

// The file name of /proc/<pid>/exe; empty when it cannot be read (another
// user's process without the rights, a kernel thread).
std::string exeName(const std::string& Pid) {
  std::string Link = "/proc/" + Pid + "/exe";
  char Buf[4096];
  ssize_t N = ::readlink(Link.c_str(), Buf, sizeof Buf - 1);
  if (N <= 0) return "";
  std::string_view Target(Buf, static_cast<std::size_t>(N));
  if (endsWith(Target, " (deleted)")) Target.remove_suffix(10);
  auto Slash = Target.rfind('/');
  return std::string(Slash == std::string_view::npos ? Target : Target.substr(Slash + 1));
}

}  // namespace

void killProcessImage(const std::string& Image) {
  if (Image.empty()) return;
  const pid_t Self = ::getpid();
  std::vector<pid_t> Victims;
  if (DIR* D = ::opendir("/proc")) {
    while (dirent* E = ::readdir(D)) {
      auto Pid = parseInt(E->d_name);
      if (!Pid || *Pid <= 0 || *Pid == Self) continue;
      if (exeName(E->d_name) == Image) Victims.push_back(static_cast<pid_t>(*Pid));
    }
    ::closedir(D);
  }
  for (pid_t P : Victims) ::kill(P, SIGKILL);
  // As taskkill /F returns once the processes are gone: wait briefly for each.
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (pid_t P : Victims) {
    while (std::chrono::steady_clock::now() < Until) {
      if (::kill(P, 0) != 0 && errno == ESRCH) break;
      if (exeName(std::to_string(P)) != Image) break;  // reaped, or a zombie whose exe is gone
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

Result<std::vector<lhmSensor>> queryLHMSensors() { return fail("wmi: not available on this system"); }

}  // namespace vantiro
