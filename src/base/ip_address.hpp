// IPv4/IPv6 addresses and networks, parsed without the OS.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantiro {

struct IPAddress {
  // IPv4 addresses are held in IPv4-mapped form (::ffff:a.b.c.d) with IsV4 set.
  std::array<std::uint8_t, 16> Bytes{};
  bool IsV4 = false;

  // An IPv6 address of the form ::ffff:a.b.c.d also counts as IPv4.
  bool isV4OrMapped() const;
  // The same address, an IPv4-mapped one as the IPv4 address it stands for.
  IPAddress unmapped() const {
    IPAddress A = *this;
    if (A.isV4OrMapped()) A.IsV4 = true;
    return A;
  }
  std::string toString() const;
  friend bool operator==(const IPAddress&, const IPAddress&) = default;
};

struct IPNetwork {
  IPAddress Base;     // masked to the prefix
  int PrefixLen = 0;  // counted in the address family's own bits (32 or 128)

  // An IPv4 network also contains IPv4 addresses in IPv4-mapped IPv6 form.
  bool contains(const IPAddress& A) const;
  // CIDR text that parseCIDR reads back as the same network: "10.0.0.0/8",
  // "fd00::/8", and a network given in mapped form as "::ffff:0.0.0.0/96".
  std::string toString() const;
};

// The IPv4 address of four bytes in network order, and back (the last four
// bytes of an IPv4 or IPv4-mapped address).
IPAddress ipv4Address(const std::array<std::uint8_t, 4>& B);
std::array<std::uint8_t, 4> ipv4Bytes(const IPAddress& A);

// Dotted-quad IPv4 ("10.1.2.3") or RFC 4291 IPv6 text ("::1", "::ffff:1.2.3.4").
// Zone suffixes ("fe80::1%eth0") and surrounding brackets are refused.
std::optional<IPAddress> parseIPAddress(std::string_view S);

// CIDR notation: "10.0.0.0/8", "fd00::/8". The address is masked to the prefix.
std::optional<IPNetwork> parseCIDR(std::string_view S);

}  // namespace vantiro
