/*
 * Builds a PowerShell command that swaps the program's inbound firewall rule for one with the new
 * port, runs it hidden and logs only a failure.
 */
#include "tray/firewall.hpp"

#include "core/child_process.hpp"
#include "core/identity.hpp"
#include "core/log.hpp"
#include "tray/tray_text.hpp"

namespace vantiro {

// Old rules are removed by display name first, so repeated port changes don't pile up.
// SilentlyContinue lets the command go on when there is no such rule yet.
std::string firewallPortCommand(std::int64_t Port) {
  return fillPlaceholders(
      "$n='%s'; $p=%d; Get-NetFirewallRule -DisplayName $n -ErrorAction SilentlyContinue | Remove-NetFirewallRule; "
      "New-NetFirewallRule -DisplayName $n -Direction Inbound -Action Allow -Protocol TCP -LocalPort $p "
      "-Profile Private -Program Any -Description 'Vantiro HTTPS' | Out-Null",
      {ProductName, std::to_string(Port)});
}

void applyFirewallPort(std::int64_t Port) {
  Status R = runWait(hiddenCmd("powershell", {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                                              firewallPortCommand(Port)}));
  if (!R)
    logLine("firewall port " + std::to_string(Port) + ": " + R.error().Message +
            " (run elevated once if phone cannot connect)");
}

}  // namespace vantiro
