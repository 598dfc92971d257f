// The LAN query line and iproute2's JSON: what parses describes an interface
// the suggestion can work with, prints back to a line that parses the same,
// and no error comes without one of the known messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/strings.hpp"
#include "host/lan.hpp"

using namespace vantiro;

namespace {

bool knownError(const std::string& M) {
  for (std::string_view P : {"unexpected LAN info: ", "active route looks like VPN (", "bad IP "})
    if (startsWith(M, P)) return true;
  return false;
}

int prefixOf(const std::array<std::uint8_t, 4>& M) {
  std::uint32_t V = std::uint32_t{M[0]} << 24 | std::uint32_t{M[1]} << 16 | std::uint32_t{M[2]} << 8 | M[3];
  int Bits = 0;
  while (Bits < 32 && (V & (0x80000000u >> Bits))) ++Bits;
  if (Bits < 32 && (V << Bits) != 0) return -1;  // not contiguous
  return Bits;
}

void checkLine(std::string_view Text) {
  auto I = parseLanInfo(Text);
  if (!I) {
    if (!knownError(I.error().Message)) std::abort();
    return;
  }
  int Prefix = prefixOf(I->Mask);
  if (Prefix < 8 || Prefix > 30) std::abort();
  if (I->IP && !I->IP->IsV4) std::abort();
  if (I->Gateway && (!I->Gateway->IsV4 || I->Gateway->toString() == "0.0.0.0")) std::abort();
  if (I->Name.find('|') != std::string::npos) std::abort();
  if (!I->IP) return;

  std::string Line = I->Name + "|" + I->IP->toString() + "|" + std::to_string(Prefix) + "|" +
                     (I->Gateway ? I->Gateway->toString() : "") + "|" + (I->DHCP ? "1" : "0");
  auto Again = parseLanInfo(Line);
  if (!Again || Again->Name != I->Name || Again->IP != I->IP || Again->Mask != I->Mask ||
      Again->Gateway != I->Gateway || Again->DHCP != I->DHCP)
    std::abort();

  int Probes = 0;
  auto S = suggestStaticIP(*I, [&](const std::string&) { return ++Probes % 2 == 1; });
  if (Probes > 9) std::abort();
  if (S) {
    auto Own = I->IP->Bytes;
    auto C = S->Bytes;
    if (!S->IsV4 || *S == *I->IP || (I->Gateway && *S == *I->Gateway)) std::abort();
    if (!std::equal(Own.begin(), Own.end() - 1, C.begin())) std::abort();  // same /24
    if (!ipInSubnet(*S, *I->IP, I->Mask)) std::abort();
  } else if (S.error().Message != "no free address found in suggestion range") {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  checkLine(Text);
  // The same bytes as iproute2's answers: never a throw, and the line they
  // give goes through the same checks.
  size_t Split = Text.find('\n');
  std::string_view Routes = Text.substr(0, Split);
  std::string_view Addrs = Split == std::string_view::npos ? std::string_view() : Text.substr(Split + 1);
  if (auto R = pickIpDefaultRoute(Routes)) checkLine(lanInfoLineFromIp(*R, Addrs));
  return 0;
}
