// Process-wide facilities of the operating system, behind an OS-free interface.
//
// Implemented in system_linux.cpp and system_windows.cpp. Unless a function
// says otherwise it is thread-safe and keeps no state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/random_code.hpp"
#include "base/result.hpp"

namespace vantiro::platform {

// Full path of the running executable (UTF-8).
Result<std::string> executablePath();

Result<std::string> currentDirectory();
// Where installed programs live, a folder only administrators may change:
// the known folder Program Files on Windows, /opt on Linux.
Result<std::string> programFilesFolder();
Status setCurrentDirectory(const std::string& Dir);

// Pins the whole process to one processor taken from its allowed set. Must run
// before any thread starts: on Linux threads inherit the mask from their creator.
Status limitToOneProcessor();

// Below-normal priority class on Windows, nice 10 on Linux. Also before threads.
Status lowerProcessPriority();

// Raises the open-descriptor limit as far as allowed and returns how many
// descriptors (sockets, files) the process may hold.
std::size_t raiseDescriptorLimit();

// Standard output and error write bytes as given (no CR LF translation).
void useBinaryStdStreams();

// Ignores signals that would otherwise end the process on a broken socket.
void ignoreBrokenPipes();

// One heap for every thread: the process runs on one processor, where
// per-thread heaps avoid no contention and only keep memory of their own.
// Before threads start.
void useOneHeap();

// Hands free heap memory back to the OS (after many connections ended, say).
// Takes a moment on a large heap: not for a hot path.
void releaseFreeMemory();

// Gives the calling thread's cache of freed small blocks back to the shared
// heap, so that releaseFreeMemory can return the pages they sit on. Each
// thread that allocated much calls it before the trim.
void releaseThreadCache();

// Fills Out from the OS secure random source (getrandom / BCryptGenRandom).
Status secureRandomBytes(std::span<std::uint8_t> Out);
// The same source as a seam for code that tests give other bytes.
RandomBytes secureRandom();

// The last element of a /proc/<pid>/exe link, without " (deleted)".
std::string exeLinkName(std::string_view Link);

// The computer's host name as the OS reports it.
Result<std::string> hostName();

// Environment access in UTF-8; an unset variable gives nullopt.
std::optional<std::string> getEnv(const std::string& Name);
Status setEnv(const std::string& Name, const std::string& Value);
Status unsetEnv(const std::string& Name);

// Broken-down local time of a Unix time stamp.
struct LocalTime {
  int Year = 1970, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};
LocalTime localTime(std::int64_t UnixSeconds);

// The calling process's ID.
std::uint32_t currentProcessId();
// Forcibly ends every other process whose executable lies under Folder
// (compared without case on Windows) that this process may end, waiting up
// to 5 s for each to go. Returns how many ended. For folders about to be
// removed: processes elsewhere, even of the same name, are never touched.
int endProcessesUnder(const std::string& Folder);

// Console interrupts (Ctrl+C / Ctrl+Break on Windows, SIGINT / SIGTERM on
// Linux). installInterruptHandling must run before any thread starts;
// waitForInterrupt then blocks the calling thread until one arrives.
void installInterruptHandling();
void waitForInterrupt();

}  // namespace vantiro::platform
