// The agent's real power commands: the only place they reach the runner.
#pragma once

#include <memory>

#include "host/power_commands.hpp"

namespace vantiro {

// The platform's command lines through startDetached and runWait. Only the
// agent's own runs call this; tests build their commands from fakes.
std::shared_ptr<PowerCommands> agentPowerCommands();

}  // namespace vantiro
