// One killed round on Linux: fork, SIGKILL, waitpid.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/helpers/crash_saver.hpp"

namespace vantiro::crash_saver {

bool runKilledRound(const std::function<void(unsigned)>& Save, const std::vector<std::string>&,
                    std::chrono::microseconds Pause, std::string& Why) {
  // Forking this small process is cheap, where forking the test binary is not.
  pid_t Child = ::fork();
  if (Child < 0) {
    Why = "fork failed";
    return false;
  }
  if (Child == 0) {
    for (unsigned N = 0;; ++N) Save(N);
  }
  std::this_thread::sleep_for(Pause);
  ::kill(Child, SIGKILL);
  int WStatus = 0;
  ::waitpid(Child, &WStatus, 0);
  return true;
}

void signalFirstSave() {}

}  // namespace vantiro::crash_saver
