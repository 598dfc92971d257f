// The LAN identity answer, assembled from the interface query and the MAC lookup.
#include "host/lan_info.hpp"

#include "base/strings.hpp"
#include "core/child_process.hpp"
#include "platform/system.hpp"

namespace vantiro {

// A failed MAC lookup is an error, while a failed host name only leaves Hostname empty. The MAC
// arrives in normalizeMAC's lower case and is raised here without regard to the locale: 3c:7c
// becomes 3C:7C.
Result<LanNetInfo> lanNetInfoFor(const LanIface& I, const Result<std::string>& Mac, const Result<std::string>& Host) {
  if (!Mac) return fail("MAC unavailable: " + Mac.error().Message);
  if (Mac->empty()) return fail("MAC unavailable: empty MAC");
  LanNetInfo N;
  N.Hostname = Host ? *Host : "";
  N.Adapter = I.Name;
  N.IP = I.IP ? I.IP->toString() : "";
  for (char C : *Mac) N.MAC += (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
  N.Broadcast = I.IP ? broadcastOf(*I.IP, I.Mask) : broadcastOf(IPAddress{}, I.Mask);
  N.Gateway = I.Gateway ? I.Gateway->toString() : "";
  return N;
}

Result<LanNetInfo> lanAdapterInfo(const LanSettings& S) {
  auto I = primaryLanIface(S);
  if (!I) return fail(I.error());
  auto Mac = adapterMAC(I->Name, S);
  // lanNetInfoFor fails on the MAC before it looks at the host name, so that lookup is skipped.
  if (!Mac) return lanNetInfoFor(*I, Mac, "");
  return lanNetInfoFor(*I, Mac, platform::hostName());
}

std::string broadcastOf(const IPAddress& A, std::span<const std::uint8_t> Mask) {
  if (!A.isV4OrMapped() || Mask.size() != 4) return "255.255.255.255";
  std::string Out;
  for (int B = 0; B < 4; ++B) {
    if (B) Out += '.';
    Out += std::to_string(A.Bytes[12 + B] | static_cast<std::uint8_t>(~Mask[B]));
  }
  return Out;
}

std::string adapterMACScript(std::string_view Alias) {
  std::string E = escapePS(Alias);
  // -Name takes wildcard patterns, so an alias holding [ or ] may miss its own adapter; the second
  // query compares the alias as plain text with -eq.
  return "$ErrorActionPreference='SilentlyContinue';$a = Get-NetAdapter -Name '" + E +
         "' -ErrorAction SilentlyContinue;if (-not $a) { $a = Get-NetAdapter | Where-Object { $_.InterfaceAlias -eq '" +
         E + "' } | Select-Object -First 1 }if (-not $a) { exit 1 }Write-Output $a.MacAddress";
}

std::string normalizeMAC(std::string_view Text) {
  std::string S = toLowerAscii(trimSpace(Text));
  for (char& C : S)
    if (C == '-') C = ':';
  auto Parts = splitAll(S, ':');
  // Two addresses on separate lines split into 11 parts and are refused. 3C-7C-3F-1A-2B-D passes
  // and gives 3c:7c:3f:1a:2b:0d.
  if (Parts.size() != 6) return "";
  std::string Out;
  for (auto P : Parts) {
    if (P.empty() || P.size() > 2) return "";
    if (!Out.empty()) Out += ':';
    if (P.size() == 1) Out += '0';
    Out += P;
  }
  return Out;
}

}  // namespace vantiro
