// The primary LAN interface, a free static address in its subnet, and the
// elevated switch between that address and DHCP.
//
// The OS parts (lan_windows.cpp, lan_linux.cpp) ask the system afresh on every
// call and keep no state; everything else here is pure. All calls block their
// thread and may run on any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.hpp"
#include "base/result.hpp"

namespace vantiro {

// The interface that carries the IPv4 default route with the lowest metric.
struct LanIface {
  std::string Name;                  // the interface alias, as the system reports it
  std::optional<IPAddress> IP;       // always IPv4 when set
  std::array<std::uint8_t, 4> Mask{};  // contiguous, 8 to 30 one-bits
  std::optional<IPAddress> Gateway;  // the default route's IPv4 next hop
  bool DHCP = false;
};

// Tools, ports and waits of the LAN queries and probes.
struct LanSettings {
  std::string PowerShell = "powershell";  // Windows queries
  std::string Ip = "ip";                  // Linux queries (iproute2)
  std::vector<std::uint16_t> ProbePorts{445, 8787};  // tried in this order
  std::chrono::milliseconds ProbeTimeout{80};        // per connection attempt
};

// The Windows query: one line of PowerShell writing
// "alias|address|prefix|gateway|dhcp" (dhcp "1" or "0"), exit 1 without a
// default route.
extern const std::string_view LanQueryScript;

// The default route's interface with its first IPv4 address. Errors: "read
// LAN: <run error> (<trimmed output>)" and those of parseLanInfo.
Result<LanIface> primaryLanIface(const LanSettings& S = {});

// Reads the query line "alias|address|prefix|gateway|dhcp" (surrounding white
// space ignored, fields after the fifth ignored, fields not trimmed). Errors:
// "unexpected LAN info: <output>" for fewer than five fields, "active route
// looks like VPN (<alias>) — connect on Wi‑Fi/Ethernet first" for aliases
// containing vpn, wireguard, tun, tap, openvpn or wintun (any case), "bad IP
// <field>" for an address that is not IP text. A prefix that is no number or
// lies outside 8..30 becomes 24; a gateway that is empty, not IPv4 or 0.0.0.0
// (an on-link route) is left out; only "1" means DHCP.
Result<LanIface> parseLanInfo(std::string_view Output);

// The Linux query line from `ip -j -4 route show default` (the route with the
// lowest metric that names a device) and `ip -j -4 addr show dev <device>`
// (its first address; "dynamic" means DHCP). Errors: "no IPv4 default route",
// "unexpected route list" for text that is no route list.
struct IpDefaultRoute {
  std::string Device;
  std::string Gateway;  // empty for an on-link route
};
Result<IpDefaultRoute> pickIpDefaultRoute(std::string_view RouteJson);
std::string lanInfoLineFromIp(const IpDefaultRoute& Route, std::string_view AddrJson);

// Answers whether something listens at an address (dotted decimal or IPv6
// text); the suggestion consults nothing else.
using HostProber = std::function<bool(const std::string& Address)>;

// True when a TCP connection succeeds on one of S.ProbePorts, each attempt
// bounded by S.ProbeTimeout. Only for addresses the suggestion picked.
bool hostResponds(const std::string& Address, const LanSettings& S = {});

// The first of hosts .200 .210 .220 .230 .240 .250 .199 .198 .197 of the
// address's /24 that lies in the subnet, is none of the address, the gateway,
// the network and broadcast addresses, and does not answer Responds. Errors:
// "not IPv4", "unsupported mask", "no free address found in suggestion range".
Result<IPAddress> suggestStaticIP(const LanIface& I, const HostProber& Responds);
Result<IPAddress> suggestStaticIP(const LanIface& I);

// Both addresses IPv4 (or IPv4-mapped) and equal in every bit Mask sets; a
// mask shorter than 4 bytes gives false.
bool ipInSubnet(const IPAddress& A, const IPAddress& Network, std::span<const std::uint8_t> Mask);

// "255.255.252.0"; "255.255.255.0" for a mask that is not 4 bytes long.
std::string maskToDotted(std::span<const std::uint8_t> Mask);

// The elevated scripts. An alias of only ASCII letters, digits, '-', '_' and
// '.' is written into the netsh commands as it is. Any other alias (blanks,
// quotes, ';', '$', line feeds, non-ASCII) could be split or reinterpreted on
// its way through the elevated PowerShell's command line, so each netsh
// command then runs through Start-Process with its whole argument line
// carried as base64 of UTF-8, quoted for netsh's own argument parser: the
// alias stays one netsh argument whatever it holds. Every netsh command runs;
// the script exits with the first non-zero exit status among them (0 when all
// succeeded).
std::string staticIPScript(std::string_view Alias, const IPAddress& Address,
                           const std::optional<IPAddress>& Gateway, std::span<const std::uint8_t> Mask);
std::string dhcpScript(std::string_view Alias);

// Windows: runs the script through the consent prompt (runElevatedPowerShell);
// success means that the elevated PowerShell ran and every netsh command in it
// exited with 0. Linux: "not supported on this platform".
Status applyStaticIPElevated(const std::string& Alias, const IPAddress& Address,
                             const std::optional<IPAddress>& Gateway, std::span<const std::uint8_t> Mask);
Status revertDHCPElevated(const std::string& Alias);

}  // namespace vantiro
