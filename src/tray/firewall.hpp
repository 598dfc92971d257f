// Opening the listen port in the Windows firewall after a port change.
#pragma once

#include <cstdint>
#include <string>

namespace vantiro {

// The PowerShell command that replaces the inbound rule "Vantiro" with one
// for Port (TCP, Private profile only).
std::string firewallPortCommand(std::int64_t Port);
// Runs that command with the agent's own rights and waits for it; a failure
// (usually for lack of rights) is only logged and the new port stands.
void applyFirewallPort(std::int64_t Port);

}  // namespace vantiro
