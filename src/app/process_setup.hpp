// Process-wide settings made before anything else runs.
#pragma once

namespace vantiro {

// Before any thread starts: one processor, below-normal priority, the
// descriptor limit raised, broken pipes ignored, console interrupts routed to
// waitForInterrupt, the processor-load baseline taken, and the executable's
// folder made the working folder. Every failure is logged ("<step>: <reason>")
// and otherwise ignored.
void setUpProcess();

}  // namespace vantiro
