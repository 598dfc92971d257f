// One tray agent per logon session.
#pragma once

#include <functional>

namespace vantiro {

struct InstanceLock {
  std::function<void()> Release;  // never empty; call once when the tray has ended
  bool MayRun = true;
};

// Windows: the named mutex "Local\Vantiro". Linux: an exclusive lock on a file
// in the user's runtime folder. Logs "another Vantiro is already running —
// exiting" when another instance holds it, and runs unlocked (logging why)
// when the lock cannot be made at all.
InstanceLock acquireSingleInstanceLock();

}  // namespace vantiro
