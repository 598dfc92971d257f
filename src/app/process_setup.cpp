/*
 * Applies the process-wide settings in one pass at start-up. Steps whose Status is checked go
 * through a small logging helper, so a failure leaves a line in the log and the next step still
 * runs.
 */
#include "app/process_setup.hpp"

#include "core/log.hpp"
#include "metrics/system_stats.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {

void setUpProcess() {
  // Each failure is logged and otherwise ignored: the agent runs on without it.
  auto Note = [](const char* What, const Status& S) {
    if (!S) logLine(std::string(What) + ": " + S.error().Message);
  };
  Note("one processor", platform::limitToOneProcessor());
  Note("process priority", platform::lowerProcessPriority());
  platform::useOneHeap();
  platform::raiseDescriptorLimit();
  platform::ignoreBrokenPipes();
  platform::useBinaryStdStreams();
  platform::installInterruptHandling();
  (void)osSystemStats();
  // Once this succeeds, relative paths no longer depend on where the agent was started.
  if (auto Exe = platform::executablePath())
    Note("working folder", platform::setCurrentDirectory(platform::dirName(*Exe)));
  else
    Note("executable path", fail(Exe.error()));
}

}  // namespace vantiro
