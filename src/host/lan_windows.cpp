// LAN queries and the elevated address switch: Windows (PowerShell and netsh).
#include "base/strings.hpp"
#include "core/child_process.hpp"
#include "host/lan.hpp"
#include "host/lan_info.hpp"

namespace vantiro {

namespace {

// -NoProfile keeps the user's profile script from adding text to the output that parseLanInfo and
// normalizeMAC read. -NonInteractive makes a prompt fail instead of waiting for an answer.
Captured runPowerShell(const LanSettings& S, std::string_view Script) {
  return captureCombined(hiddenCmd(S.PowerShell, {"-NoProfile", "-NonInteractive", "-Command", std::string(Script)}));
}

}  // namespace

Result<LanIface> primaryLanIface(const LanSettings& S) {
  Captured R = runPowerShell(S, LanQueryScript);
  if (!R.Outcome)
    return fail("read LAN: " + R.Outcome.error().Message + " (" + std::string(trimSpace(R.Output)) + ")");
  return parseLanInfo(R.Output);
}

Result<std::string> adapterMAC(const std::string& Alias, const LanSettings& S) {
  Captured R = runPowerShell(S, adapterMACScript(Alias));
  if (!R.Outcome) return fail(R.Outcome.error().Message + " (" + std::string(trimSpace(R.Output)) + ")");
  // Output that is not six short parts, no output included, comes back as an empty string and
  // becomes the error below.
  std::string Mac = normalizeMAC(R.Output);
  if (Mac.empty()) return fail("empty MAC");
  return Mac;
}

Status applyStaticIPElevated(const std::string& Alias, const IPAddress& Address,
                             const std::optional<IPAddress>& Gateway, std::span<const std::uint8_t> Mask) {
  // All three netsh commands travel in one script, so a single elevated run covers the address and
  // both DNS entries.
  return runElevatedPowerShell(staticIPScript(Alias, Address, Gateway, Mask));
}

Status revertDHCPElevated(const std::string& Alias) { return runElevatedPowerShell(dhcpScript(Alias)); }

}  // namespace vantiro
