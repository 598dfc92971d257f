// The pending power-action challenge and its lock-out (filled in with the power actions).
#pragma once

#include <memory>

namespace vantiro {

struct PowerState {};

inline std::shared_ptr<PowerState> newPowerState() { return std::make_shared<PowerState>(); }

}  // namespace vantiro
