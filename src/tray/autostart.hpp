// Starting the agent at logon: switched on once by default, then left to the
// user's choice.
//
// Windows keeps the entry as a value of the per-user Run key; Linux as a
// desktop entry in the XDG autostart folder ($XDG_CONFIG_HOME/autostart, or
// ~/.config/autostart), one file "<name>.desktop" per value name. Called from
// the tray's threads one at a time; the config-file cycles take the config lock.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/identity.hpp"

namespace vantiro {

inline constexpr const char* AutostartValueName = ProductName;
// Written by earlier releases: the first counts as enabled, the second not.
inline constexpr const char* AutostartEarlierName = "QuendleDeskwatch";
inline constexpr const char* AutostartOldestName = "Ludrane";

// Writes the entry for the running executable (quoted, no arguments) and
// removes both earlier names.
Status enableAutostart();
// Removes the entry and the first earlier name; a missing entry is an error.
Status disableAutostart();
// The entry or the first earlier name can be read.
bool isAutostartEnabled();

// The portable zip's copy carries this file beside its executable. Such a
// copy never writes the entry by itself, neither by default nor by moving an
// existing one to its own path: its folder may be gone tomorrow, and the
// entry would then start nothing. The user's own toggle still works.
inline constexpr const char* PortableMarkerName = "portable.txt";

// Once per tray start: migrates an existing entry to the current path, or
// switches autostart on when it was never seeded; a portable copy does
// neither. Logs what it did.
void ensureAutostartDefault();
// Records that the default switch-on must never happen again; an error when
// the configuration could not be read or written.
Status markAutostartSeeded();

// The log lines' names for this platform's store and for the switch-on by
// default: "Run key" and "tray Start with Windows" on Windows, the desktop
// entry and the XDG autostart folder on Linux.
extern const char* const AutostartStoreName;
extern const char* const AutostartSeedName;

// The store behind the three operations above (autostart_windows.cpp,
// autostart_linux.cpp). Write creates the key or folder when needed.
std::optional<std::string> readAutostartEntry(const std::string& Name);
Status writeAutostartEntry(const std::string& Name, const std::string& Command);
Status deleteAutostartEntry(const std::string& Name);

// Test seam: while set, the store is this key under HKEY_CURRENT_USER
// (Windows) or this folder (Linux) instead of the real one; empty restores it.
void setAutostartLocationForTesting(const std::string& Location);
// Test seam: while set, the portable marker is looked for in this folder
// instead of the executable's; empty restores it.
void setPortableMarkerFolderForTesting(const std::string& Folder);

}  // namespace vantiro
