// One killed round on Linux: fork, SIGKILL, waitpid.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/helpers/crash_saver.hpp"

namespace vantiro::crash_saver {

bool runKilledRound(const std::function<void(unsigned)>& Save, const std::vector<std::string>&,
                    std::chrono::microseconds Pause, std::string& Why) {
  // The pause counts from the child's first finished save: on a loaded
  // machine the fork alone can take longer than a save, and every kill
  // would land before the first write.
  int Ready[2];
  if (::pipe(Ready) != 0) {
    Why = "pipe failed";
    return false;
  }
  // Forking this small process is cheap, where forking the test binary is not.
  pid_t Child = ::fork();
  if (Child < 0) {
    ::close(Ready[0]);
    ::close(Ready[1]);
    Why = "fork failed";
    return false;
  }
  if (Child == 0) {
    ::close(Ready[0]);
    Save(0);
    char Byte = 's';
    if (::write(Ready[1], &Byte, 1) != 1) ::_exit(1);
    for (unsigned N = 1;; ++N) Save(N);
  }
  ::close(Ready[1]);
  char Byte = 0;
  ssize_t Got = 0;
  do {
    Got = ::read(Ready[0], &Byte, 1);
  } while (Got < 0 && errno == EINTR);
  ::close(Ready[0]);
  if (Got == 1) std::this_thread::sleep_for(Pause);
  ::kill(Child, SIGKILL);
  int WStatus = 0;
  ::waitpid(Child, &WStatus, 0);
  if (Got != 1) {
    Why = "the saver ended before its first save";
    return false;
  }
  return true;
}

void signalFirstSave() {}

}  // namespace vantiro::crash_saver
