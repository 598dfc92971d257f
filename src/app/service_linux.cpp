// The service layer on Linux: systemd and other supervisors run the
// foreground mode as it is; the Windows control verbs have no counterpart.
#include "app/service.hpp"

#include "platform/system.hpp"

namespace vantiro {

Status runService(const ServiceDefinition&, const ServiceProgram& Program) {
  Program.Start();
  platform::waitForInterrupt();
  Program.Stop();
  Program.Wait();
  return ok();
}

// The caller puts the verb in front: "service install: not supported ...".
Status controlService(const ServiceDefinition&, const std::string&, const ServiceFiles&) {
  return fail("not supported on this platform");
}

}  // namespace vantiro
