#include "app/process_setup.hpp"

#include "metrics/system_stats.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {

void setUpProcess() {
  (void)platform::limitToOneProcessor();
  (void)platform::lowerProcessPriority();
  platform::raiseDescriptorLimit();
  platform::ignoreBrokenPipes();
  platform::useBinaryStdStreams();
  platform::installInterruptHandling();
  (void)osSystemStats();
  if (auto Exe = platform::executablePath()) (void)platform::setCurrentDirectory(platform::dirName(*Exe));
}

}  // namespace vantiro
