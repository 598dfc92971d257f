// Everything a run of the agent takes from the outside world, built in one
// place for every run mode: the tray, "service" in a console and the Windows
// service. A seam added to ServerDeps or TrayServices is set here.
#pragma once

#include <functional>

#include "api/server.hpp"
#include "tray/tray.hpp"

namespace vantiro {

struct AgentWorld {
  // The real power commands, process list, LAN identity, Desktop files and
  // metrics sources.
  ServerDeps Server;
  // The real dialogs, clipboard, autostart, firewall, LAN flows and the
  // sensor start-up, restart and watchdog.
  TrayServices Tray;
  // Ends the sensor helpers when the tray exits.
  std::function<void()> StopAllHelpers;
};

// Only the agent's own runs call this; servers and trays built in tests get
// the refusing power commands unless they pass fakes.
AgentWorld agentWorld();

}  // namespace vantiro
