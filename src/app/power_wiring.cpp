/*
 * Joins the platform's power command lines to the two real runners, startDetached first and
 * runWait second.
 */
#include "app/power_wiring.hpp"

namespace vantiro {

std::shared_ptr<PowerCommands> agentPowerCommands() {
  return runnerPowerCommands(systemPowerCommandLines(), {[](ChildCmd C) { return startDetached(std::move(C)); },
                                                         [](ChildCmd C) { return runWait(std::move(C)); }});
}

}  // namespace vantiro
