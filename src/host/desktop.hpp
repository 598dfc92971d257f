// The user's Desktop folder, where the phone app's file transfers land.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantiro::host {

// The Desktop as the OS names it for the user the agent runs as; each is
// defined only in its platform's file (desktop_windows.cpp, desktop_linux.cpp).
// Windows: the known folder FOLDERID_Desktop (no flags, the current user's token).
Result<std::string> windowsDesktopPath();
// Linux: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (~/.config by
// default), else $HOME/Desktop; an error without HOME.
Result<std::string> xdgDesktopPath();

// The folder to use, worked out afresh on every call: the OS's Desktop above when
// it gives a path (created with its missing parents, errors ignored); else in
// the profile folder (USERPROFILE on Windows, HOME on Linux) the first of
// "Desktop" and "Masaüstü" that is a folder, else "Desktop" there (created,
// errors ignored); "." when there is no profile folder.
std::string desktopDir();

// The same rule with its two inputs given.
std::string desktopDirFrom(const Result<std::string>& Known, const std::optional<std::string>& Profile);

// The desktop entry of a user-dirs.dirs text: "$HOME/..." is taken relative to
// Home, an absolute path as it is; nullopt when there is no usable entry.
std::optional<std::string> xdgDesktopDir(std::string_view UserDirs, const std::string& Home);

}  // namespace vantiro::host
