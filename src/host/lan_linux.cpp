// LAN queries: Linux (iproute2's JSON output and sysfs). The address switch
// belongs to the distribution's network manager, so it is refused here.
#include "base/strings.hpp"
#include "core/child_process.hpp"
#include "host/lan.hpp"
#include "host/lan_info.hpp"
#include "platform/files.hpp"

namespace vantiro {

namespace {

// Works on standard output alone, so a warning on standard error does not end up in the JSON.
Result<std::string> runIp(const LanSettings& S, std::vector<std::string> Args) {
  Captured R = captureStdout(hiddenCmd(S.Ip, std::move(Args)));
  if (!R.Outcome)
    return fail("read LAN: " + R.Outcome.error().Message + " (" + std::string(trimSpace(R.Output)) + ")");
  return std::move(R.Output);
}

// Interface names never hold '/', but the name reaches a path here.
bool safeInterfaceName(const std::string& Name) {
  // The name ".." would lead out of the interface directory, and a NUL would cut the path short
  // once it reaches the system.
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
         Name.find('\0') == std::string::npos;
}

}  // namespace

// Errors from runIp already start with "read LAN" and pass unchanged; the one from
// pickIpDefaultRoute gets that prefix and the raw output here. Sending the joined line through
// parseLanInfo applies the same rules as on Windows, so a default route over tun0 is refused.
Result<LanIface> primaryLanIface(const LanSettings& S) {
  auto Routes = runIp(S, {"-j", "-4", "route", "show", "default"});
  if (!Routes) return fail(Routes.error());
  auto Route = pickIpDefaultRoute(*Routes);
  if (!Route) return fail("read LAN: " + Route.error().Message + " (" + std::string(trimSpace(*Routes)) + ")");
  auto Addrs = runIp(S, {"-j", "-4", "addr", "show", "dev", Route->Device});
  if (!Addrs) return fail(Addrs.error());
  return parseLanInfo(lanInfoLineFromIp(*Route, *Addrs));
}

Result<std::string> adapterMAC(const std::string& Alias, const LanSettings&) {
  if (!safeInterfaceName(Alias)) return fail("empty MAC");
  std::string Path = "/sys/class/net/" + Alias + "/address";
  auto Text = platform::readFileIfExists(Path);
  // Two levels are checked: first a failed read, then a file that does not exist, which is
  // reported as a missing interface.
  if (!Text) return fail(Text.error());
  if (!*Text) return fail("no interface " + Alias);
  // normalizeMAC also drops the line feed that ends the sysfs text.
  std::string Mac = normalizeMAC(**Text);
  if (Mac.empty()) return fail("empty MAC");
  return Mac;
}

Status applyStaticIPElevated(const std::string&, const IPAddress&, const std::optional<IPAddress>&,
                             std::span<const std::uint8_t>) {
  return fail("not supported on this platform");
}

Status revertDHCPElevated(const std::string&) { return fail("not supported on this platform"); }

}  // namespace vantiro
