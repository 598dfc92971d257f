// The real child-process runner with every program swapped for its fake by
// full path, for the power commands' tests.
#pragma once

#include <utility>

#include "core/child_process.hpp"
#include "fakes/fake_tools.hpp"
#include "host/power_commands.hpp"

namespace vantiro::fakes {

inline ChildLauncher fakeLauncher(const FakeTools& F) {
  auto Redirect = [&F](ChildCmd C) {
    C.Program = F.toolPath(C.Program);
    return C;
  };
  return {[Redirect](ChildCmd C) { return startDetached(Redirect(std::move(C))); },
          [Redirect](ChildCmd C) { return runWait(Redirect(std::move(C))); }};
}

}  // namespace vantiro::fakes
