// The PC's identity on the LAN: host name, adapter, address, MAC, broadcast
// address and gateway of the primary LAN interface.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/ip_address.hpp"
#include "base/result.hpp"
#include "host/lan.hpp"

namespace vantiro {

struct LanNetInfo {
  std::string Hostname;   // empty when it cannot be read
  std::string Adapter;    // the interface alias
  std::string IP;         // dotted decimal
  std::string MAC;        // "3C:7C:3F:1A:2B:0D"
  std::string Broadcast;  // dotted decimal
  std::string Gateway;    // empty when there is none
};

// Asks the system afresh (primaryLanIface, then adapterMAC). Errors: those of
// primaryLanIface unchanged, or "MAC unavailable: <adapterMAC's error>".
Result<LanNetInfo> lanAdapterInfo(const LanSettings& S = {});

// The same from an interface already found, with the MAC and host name lookups given.
Result<LanNetInfo> lanNetInfoFor(const LanIface& I, const Result<std::string>& Mac,
                                 const Result<std::string>& Host);

// Every address bit outside the mask set, in dotted decimal; "255.255.255.255"
// when the address is not IPv4 or the mask not 4 bytes long.
std::string broadcastOf(const IPAddress& A, std::span<const std::uint8_t> Mask);

// The adapter's MAC address in normalizeMAC's form. Windows: a PowerShell
// query by adapter name, errors "<run error> (<trimmed output>)"; Linux: the
// interface's address in sysfs. Either: "empty MAC" when no address came back
// in that shape.
Result<std::string> adapterMAC(const std::string& Alias, const LanSettings& S = {});

// The Windows query for one adapter's MAC address, the alias inside two
// single-quoted literals with its quotes doubled (escapePS).
std::string adapterMACScript(std::string_view Alias);

// Six colon-separated lower-case parts of one or two characters each ("-"
// taken as ":", one-character parts padded with "0"), surrounding white space
// ignored; "" for text of any other shape. The characters are not checked.
std::string normalizeMAC(std::string_view Text);

}  // namespace vantiro
