// The LAN query line, the address suggestion and the elevated scripts.
#include "host/lan.hpp"

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "core/child_process.hpp"
#include "platform/tcp_probe.hpp"

namespace vantiro {

// The route with the lowest RouteMetric decides the interface for every later lookup. A lookup
// that finds nothing leaves its field empty but keeps the bars, because -join writes a null
// element as empty text, so parseLanInfo still counts five fields.
const std::string_view LanQueryScript =
    "$ErrorActionPreference='SilentlyContinue'; "
    "$r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | Select-Object -First 1; "
    "if (-not $r) { exit 1 }; "
    "$i = Get-NetIPInterface -InterfaceIndex $r.InterfaceIndex -AddressFamily IPv4; "
    "$a = Get-NetIPAddress -InterfaceIndex $r.InterfaceIndex -AddressFamily IPv4 | Select-Object -First 1; "
    "$g = (Get-NetRoute -InterfaceIndex $r.InterfaceIndex -DestinationPrefix '0.0.0.0/0' | "
    "Select-Object -First 1).NextHop; "
    "$d = if ($i.Dhcp -eq 'Enabled') { '1' } else { '0' }; "
    "Write-Output (@($i.InterfaceAlias, $a.IPAddress, $a.PrefixLength, $g, $d) -join '|')";

namespace {

std::optional<IPAddress> v4Only(std::string_view Field) {
  auto A = parseIPAddress(Field);
  if (!A || !A->isV4OrMapped()) return std::nullopt;
  IPAddress V4 = *A;
  V4.IsV4 = true;
  return V4;
}

// Bits must lie in 0..32. Zero is handled apart because shifting a 32-bit value by 32 is
// undefined. For 22 the shift is 10, giving 0xFFFFFC00 and the bytes 255, 255, 252, 0.
std::array<std::uint8_t, 4> prefixMask(int Bits) {
  std::uint32_t M = Bits == 0 ? 0 : ~std::uint32_t{0} << (32 - Bits);
  return {static_cast<std::uint8_t>(M >> 24), static_cast<std::uint8_t>(M >> 16), static_cast<std::uint8_t>(M >> 8),
          static_cast<std::uint8_t>(M)};
}

bool contiguous(const std::array<std::uint8_t, 4>& Mask) {
  std::uint32_t M = std::uint32_t{Mask[0]} << 24 | std::uint32_t{Mask[1]} << 16 | std::uint32_t{Mask[2]} << 8 | Mask[3];
  std::uint32_t Inverted = ~M;
  return (Inverted & (Inverted + 1)) == 0;  // ones then zeros
}

std::string dotted(const std::array<std::uint8_t, 4>& B) {
  return std::to_string(B[0]) + "." + std::to_string(B[1]) + "." + std::to_string(B[2]) + "." + std::to_string(B[3]);
}

}  // namespace

Result<LanIface> parseLanInfo(std::string_view Output) {
  std::string_view Line = trimSpace(Output);
  auto F = splitAll(Line, '|');
  if (F.size() < 5) return fail("unexpected LAN info: " + std::string(Line));

  LanIface I;
  I.Name = std::string(F[0]);
  std::string Lower = toLowerAscii(F[0]);
  for (std::string_view Word : {"vpn", "wireguard", "tun", "tap", "openvpn", "wintun"})
    if (Lower.find(Word) != std::string::npos)
      return fail("active route looks like VPN (" + I.Name +
                  ") \u2014 connect on Wi\u2011Fi/Ethernet first");

  // Only text that is no address at all is an error here. An IPv6 address passes and leaves IP
  // unset, which suggestStaticIP then reports as "not IPv4".
  auto Addr = parseIPAddress(F[1]);
  if (!Addr) return fail("bad IP " + std::string(F[1]));
  I.IP = v4Only(F[1]);

  long long Prefix = parseInt(F[2]).value_or(0);
  // A prefix that is no number became 0 above and takes the same fallback: 0, 7, 31 and 32 all
  // give 24. This also keeps the shift in prefixMask within its range.
  if (Prefix < 8 || Prefix > 30) Prefix = 24;
  I.Mask = prefixMask(static_cast<int>(Prefix));

  // 0.0.0.0 is how an on-link default route names its next hop: no gateway.
  I.Gateway = v4Only(F[3]);
  if (I.Gateway && ipv4Bytes(*I.Gateway) == std::array<std::uint8_t, 4>{}) I.Gateway.reset();

  I.DHCP = F[4] == "1";
  return I;
}

Result<IpDefaultRoute> pickIpDefaultRoute(std::string_view RouteJson) {
  auto J = nlohmann::json::parse(RouteJson, nullptr, false);
  if (J.is_discarded() || !J.is_array()) return fail("unexpected route list");
  std::optional<IpDefaultRoute> Best;
  std::int64_t BestMetric = 0;
  for (const auto& R : J) {
    // The contains test must come before the lookup: operator[] on a const object is undefined for
    // a missing key.
    if (!R.is_object() || !R.contains("dev") || !R["dev"].is_string()) continue;  // blackhole, unreachable
    std::int64_t Metric = 0;
    if (auto M = R.find("metric"); M != R.end() && M->is_number_integer()) Metric = M->get<std::int64_t>();
    // A route without a metric counts as 0 and so beats any positive one. On a tie the earlier
    // route stays: with metrics 600, 100, 100 the second wins.
    if (Best && Metric >= BestMetric) continue;
    IpDefaultRoute Route{R["dev"].get<std::string>(), ""};
    if (auto G = R.find("gateway"); G != R.end() && G->is_string()) Route.Gateway = G->get<std::string>();
    Best = std::move(Route);
    BestMetric = Metric;
  }
  if (!Best) return fail("no IPv4 default route");
  return *Best;
}

std::string lanInfoLineFromIp(const IpDefaultRoute& Route, std::string_view AddrJson) {
  std::string Address, Prefix;
  bool Dynamic = false;
  auto J = nlohmann::json::parse(AddrJson, nullptr, false);
  if (!J.is_discarded() && J.is_array()) {
    for (const auto& Link : J) {
      if (!Link.is_object() || !Link.contains("addr_info") || !Link["addr_info"].is_array()) continue;
      for (const auto& A : Link["addr_info"]) {
        // Only fields of the expected type are read: value() would throw on others.
        auto Family = A.is_object() ? A.find("family") : A.end();
        auto Local = A.is_object() ? A.find("local") : A.end();
        if (Family == A.end() || !Family->is_string() || *Family != "inet" || Local == A.end() ||
            !Local->is_string())
          continue;
        Address = Local->get<std::string>();
        if (auto P = A.find("prefixlen"); P != A.end() && P->is_number_integer())
          Prefix = std::to_string(P->get<std::int64_t>());
        auto D = A.find("dynamic");
        Dynamic = D != A.end() && D->is_boolean() && D->get<bool>();
        break;
      }
      if (!Address.empty()) break;
    }
  }
  return Route.Device + "|" + Address + "|" + Prefix + "|" + Route.Gateway + "|" + (Dynamic ? "1" : "0");
}

// Stops at the first port that accepts. With the default settings an address that accepts nothing
// costs up to two waits of 80 ms, and suggestStaticIP may ask about nine addresses.
bool hostResponds(const std::string& Address, const LanSettings& S) {
  for (std::uint16_t Port : S.ProbePorts)
    if (platform::tcpConnects(Address, Port, S.ProbeTimeout)) return true;
  return false;
}

Result<IPAddress> suggestStaticIP(const LanIface& I, const HostProber& Responds) {
  if (!I.IP || !I.IP->isV4OrMapped()) return fail("not IPv4");
  if (!contiguous(I.Mask)) return fail("unsupported mask");
  auto Own = ipv4Bytes(*I.IP);
  std::array<std::uint8_t, 4> Network{}, Broadcast{};
  for (int B = 0; B < 4; ++B) {
    Network[B] = Own[B] & I.Mask[B];
    Broadcast[B] = Network[B] | static_cast<std::uint8_t>(~I.Mask[B]);
  }
  std::optional<std::array<std::uint8_t, 4>> Gateway;
  if (I.Gateway && I.Gateway->isV4OrMapped()) Gateway = ipv4Bytes(*I.Gateway);
  IPAddress NetworkAddr = ipv4Address(Network);

  for (std::uint8_t Host : {200, 210, 220, 230, 240, 250, 199, 198, 197}) {
    auto Candidate = Own;
    Candidate[3] = Host;
    if (Candidate == Own || Candidate == Network || Candidate == Broadcast || (Gateway && Candidate == *Gateway))
      continue;
    IPAddress C = ipv4Address(Candidate);
    if (!ipInSubnet(C, NetworkAddr, I.Mask)) continue;
    // Comes last because it is the only test that may go out to the network and wait.
    if (Responds(dotted(Candidate))) continue;
    return C;
  }
  return fail("no free address found in suggestion range");
}

Result<IPAddress> suggestStaticIP(const LanIface& I) {
  return suggestStaticIP(I, [](const std::string& A) { return hostResponds(A); });
}

bool ipInSubnet(const IPAddress& A, const IPAddress& Network, std::span<const std::uint8_t> Mask) {
  if (!A.isV4OrMapped() || !Network.isV4OrMapped() || Mask.size() < 4) return false;
  // An IPv4 address sits in the last four of the 16 bytes, hence the offset 12.
  for (int B = 0; B < 4; ++B)
    if ((A.Bytes[12 + B] & Mask[B]) != (Network.Bytes[12 + B] & Mask[B])) return false;
  return true;
}

std::string maskToDotted(std::span<const std::uint8_t> Mask) {
  if (Mask.size() != 4) return "255.255.255.0";
  return dotted({Mask[0], Mask[1], Mask[2], Mask[3]});
}

namespace {

// Characters that mean nothing to PowerShell, to the command-line parser the
// elevated PowerShell's arguments pass through, or to netsh.
bool plainAlias(std::string_view Alias) {
  if (Alias.empty()) return false;
  for (char C : Alias) {
    bool Ok = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '_' ||
              C == '.';
    if (!Ok) return false;
  }
  return true;
}

// One netsh command run with exactly these arguments: the line is quoted for
// netsh's parser and reaches PowerShell only as base64, which no layer on the
// way reinterprets. Records its exit status in $rc unless an earlier call failed.
std::string netshExact(const std::vector<std::string>& Args) {
  std::string Line;
  for (const auto& A : Args) {
    if (!Line.empty()) Line += ' ';
    Line += quoteWindowsArg(A);
  }
  // The base64 alphabet holds no single quote, so the text cannot end the literal around it.
  // -PassThru is what fills $p, and -Wait makes sure the process has ended before its ExitCode is
  // read.
  return "$p=Start-Process -FilePath netsh -NoNewWindow -Wait -PassThru -ArgumentList "
         "([Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" +
         base64Encode(Line) + "'))); if ($rc -eq 0) { $rc=$p.ExitCode }";
}

// One netsh command line written as it is, recording its exit status as above.
std::string netshPlain(const std::string& Line) {
  // $LASTEXITCODE must be read straight after the call, as the next program run overwrites it.
  return "netsh " + Line + "; if ($rc -eq 0) { $rc=$LASTEXITCODE }";
}

// netsh reports a failure only through its exit status, which PowerShell does
// not turn into an error: the script exits with the first failing one.
std::string netshScript(const std::vector<std::string>& Calls) {
  // $rc has to exist before the first call and is written only while it is still 0: exit statuses
  // 0, 1, 2 in that order end in exit 1.
  std::string S = "$ErrorActionPreference='Stop'; $rc=0; ";
  for (const auto& C : Calls) S += C + "; ";
  return S + "exit $rc";
}

}  // namespace

std::string staticIPScript(std::string_view Alias, const IPAddress& Address, const std::optional<IPAddress>& Gateway,
                           std::span<const std::uint8_t> Mask) {
  std::string Gw = Gateway ? Gateway->toString() : "";
  std::string Dns = Gw.empty() ? "1.1.1.1" : Gw;
  std::string Ip = Address.toString();
  std::string MaskText = maskToDotted(Mask);
  std::string A(Alias);
  if (plainAlias(Alias))
    return netshScript(
        {netshPlain("interface ip set address name=\"" + A + "\" static " + Ip + " " + MaskText + " " + Gw),
         netshPlain("interface ip set dns name=\"" + A + "\" static " + Dns + " primary"),
         netshPlain("interface ip add dns name=\"" + A + "\" 1.1.1.1 index=2")});
  std::vector<std::string> SetAddress{"interface", "ip", "set", "address", "name=" + A, "static", Ip, MaskText};
  if (!Gw.empty()) SetAddress.push_back(Gw);
  return netshScript({netshExact(SetAddress),
                      netshExact({"interface", "ip", "set", "dns", "name=" + A, "static", Dns, "primary"}),
                      netshExact({"interface", "ip", "add", "dns", "name=" + A, "1.1.1.1", "index=2"})});
}

// Address and DNS are separate settings in netsh: switching only the address to DHCP would leave
// the static DNS servers of staticIPScript in place.
std::string dhcpScript(std::string_view Alias) {
  std::string A(Alias);
  if (plainAlias(Alias))
    return netshScript({netshPlain("interface ip set address name=\"" + A + "\" dhcp"),
                        netshPlain("interface ip set dns name=\"" + A + "\" dhcp")});
  return netshScript({netshExact({"interface", "ip", "set", "address", "name=" + A, "dhcp"}),
                      netshExact({"interface", "ip", "set", "dns", "name=" + A, "dhcp"})});
}

}  // namespace vantiro
