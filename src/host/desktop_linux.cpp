// The Desktop folder on Linux: the XDG user directory, else ~/Desktop.
#include "host/desktop.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro::host {

// Each result is built on HOME or checked against it, so an unset or empty HOME is the one error.
// A relative XDG_CONFIG_HOME is ignored like an empty one: HOME=/home/u then reads
// /home/u/.config/user-dirs.dirs.
Result<std::string> xdgDesktopPath() {
  auto Home = platform::getEnv("HOME");
  if (!Home || Home->empty()) return fail("desktop: HOME is not set");
  auto ConfigHome = platform::getEnv("XDG_CONFIG_HOME");
  std::string Config = ConfigHome && !ConfigHome->empty() && (*ConfigHome)[0] == '/' ? *ConfigHome : platform::absJoin(*Home, ".config");
  auto Text = platform::readFileIfExists(platform::absJoin(Config, "user-dirs.dirs"));
  // An unreadable file, an absent one and one without a usable entry all end in ~/Desktop, not in
  // an error.
  if (Text && *Text)
    if (auto Dir = xdgDesktopDir(**Text, *Home)) return *Dir;
  return platform::absJoin(*Home, "Desktop");
}

std::string desktopDir() { return desktopDirFrom(xdgDesktopPath(), platform::getEnv("HOME")); }

}  // namespace vantiro::host
