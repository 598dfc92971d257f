// Address and network parsing: whatever parses prints as text that parses
// back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ip_address.hpp"

using vantiro::IPAddress;
using vantiro::IPNetwork;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  if (std::optional<IPAddress> A = vantiro::parseIPAddress(Text)) {
    // The text is printed from the parsed value, not from the input, so different spellings of one
    // address may share a printed form.
    std::optional<IPAddress> Again = vantiro::parseIPAddress(A->toString());
    // Bytes and IPv4 classification are compared separately: a printed form that kept the bytes
    // but changed how the address is classed would still abort.
    if (!Again || Again->Bytes != A->Bytes || Again->isV4OrMapped() != A->isV4OrMapped()) std::abort();
  }
  if (std::optional<IPNetwork> N = vantiro::parseCIDR(Text)) {
    // A network must hold its own base at whatever prefix length was accepted.
    if (!N->contains(N->Base)) std::abort();
    std::optional<IPNetwork> Again = vantiro::parseCIDR(N->toString());
    if (!Again || Again->Base.Bytes != N->Base.Bytes || Again->PrefixLen != N->PrefixLen) std::abort();
  }
  return 0;
}
