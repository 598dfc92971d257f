// The console the agent was started from: left by the tray, joined by the
// modes that print.
#pragma once

namespace vantiro {

// Windows: FreeConsole, resolved from kernel32 at run time. Linux: nothing.
// Failures are ignored.
void hideAttachedConsole();

// Windows: vantiro.exe is a window program, which Windows starts without a
// console; started from one (as "vantiro.exe --version" or "vantiro.exe
// service"), it joins that console, so its output lands there and Ctrl+C
// reaches it. Standard handles the caller redirected stay as they are. A
// program that has a console already (vantiro.com), or whose parent has
// none, is left alone. Linux: nothing.
void joinParentConsole();

}  // namespace vantiro
