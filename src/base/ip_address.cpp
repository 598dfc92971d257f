// Text parsing, formatting and network membership of IP addresses.
#include "base/ip_address.hpp"

#include <algorithm>
#include <cstdio>

#include "base/strings.hpp"

namespace vantiro {

namespace {

// Bytes 0 to 11 of ::ffff:a.b.c.d; the IPv4 part sits at offsets 12 to 15.
constexpr std::array<std::uint8_t, 12> V4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool isDigit(char C) { return C >= '0' && C <= '9'; }

// Four decimal fields 0..255; a field with a leading zero ("010") is refused
// because some readers take it as octal.
bool parseV4(std::string_view S, std::uint8_t* Out) {
  int Field = 0;
  size_t I = 0;
  while (Field < 4) {
    size_t Start = I;
    int V = 0;
    while (I < S.size() && isDigit(S[I]) && I - Start < 3) V = V * 10 + (S[I++] - '0');
    size_t Len = I - Start;
    // At most three digits are read, so V cannot pass 999. A fourth digit fails the dot test below
    // or, in the last field, the final length test: "1.2.3.2555" leaves a "5" over.
    if (Len == 0 || V > 255 || (Len > 1 && S[Start] == '0')) return false;
    Out[Field++] = static_cast<std::uint8_t>(V);
    if (Field < 4) {
      if (I >= S.size() || S[I] != '.') return false;
      ++I;
    }
  }
  return I == S.size();
}

// Fills Ip from the left, two bytes for each group, and notes where "::" stood; the bytes after it
// are moved to the end last. Ip must be zero on entry, since a lone "::" returns without writing.
// On failure Ip may be partly filled.
bool parseV6(std::string_view S, std::array<std::uint8_t, 16>& Ip) {
  int Ellipsis = -1;  // byte offset where "::" stands
  size_t I = 0;       // bytes filled
  // A leading "::" is taken here because the loop expects each group to begin with a hex digit.
  if (S.size() >= 2 && S[0] == ':' && S[1] == ':') {
    Ellipsis = 0;
    S.remove_prefix(2);
    if (S.empty()) return true;
  }
  while (I < 16) {
    size_t Off = 0;
    unsigned Acc = 0;
    while (Off < S.size() && hexDigitValue(S[Off]) >= 0) {
      Acc = Acc * 16 + static_cast<unsigned>(hexDigitValue(S[Off]));
      // Four digits at most, so Acc fits the two bytes it is stored in.
      if (++Off > 4) return false;
    }
    if (Off == 0) return false;
    if (Off < S.size() && S[Off] == '.') {
      // A trailing IPv4 part fills the last four bytes.
      if ((Ellipsis < 0 && I != 12) || I + 4 > 16) return false;
      // S has not been advanced, so parseV4 rereads the digits just taken as hex as its first
      // decimal field. Without "::" this part may only follow six full groups, at byte 12.
      if (!parseV4(S, Ip.data() + I)) return false;
      I += 4;
      S = {};
      break;
    }
    Ip[I] = static_cast<std::uint8_t>(Acc >> 8);
    Ip[I + 1] = static_cast<std::uint8_t>(Acc);
    I += 2;
    S.remove_prefix(Off);
    if (S.empty()) break;
    // A colon must have something after it: "1:" is refused, while "1::" goes on to set Ellipsis.
    if (S[0] != ':' || S.size() == 1) return false;
    S.remove_prefix(1);
    if (S[0] == ':') {
      if (Ellipsis >= 0) return false;
      Ellipsis = static_cast<int>(I);
      S.remove_prefix(1);
      if (S.empty()) break;
    }
  }
  if (!S.empty()) return false;
  if (I < 16) {
    if (Ellipsis < 0) return false;
    size_t N = I - static_cast<size_t>(Ellipsis);
    size_t Gap = 16 - I;
    for (size_t K = N; K-- > 0;) Ip[static_cast<size_t>(Ellipsis) + Gap + K] = Ip[static_cast<size_t>(Ellipsis) + K];
    for (size_t K = 0; K < Gap; ++K) Ip[static_cast<size_t>(Ellipsis) + K] = 0;
  } else if (Ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

// True when the first Bits bits of A and B agree.
bool prefixEqual(const std::uint8_t* A, const std::uint8_t* B, int Bits) {
  int Full = Bits / 8;
  for (int K = 0; K < Full; ++K)
    if (A[K] != B[K]) return false;
  int Rest = Bits % 8;
  // Needed before A[Full] is read: for an IPv4 /32, Full is 4, one past the last byte.
  if (Rest == 0) return true;
  // For 12 bits, Full is 1 and Rest is 4, so the mask is 0xf0.
  auto Mask = static_cast<std::uint8_t>(0xff << (8 - Rest));
  return (A[Full] & Mask) == (B[Full] & Mask);
}

void maskBytes(std::uint8_t* A, int Len, int Bits) {
  for (int K = 0; K < Len; ++K) {
    // Bits of this byte that belong to the prefix. With Bits at 12, byte 0 is kept, byte 1 keeps
    // its upper four bits and the later bytes become zero.
    int Keep = Bits - K * 8;
    if (Keep >= 8) continue;
    A[K] = Keep <= 0 ? 0 : static_cast<std::uint8_t>(A[K] & (0xff << (8 - Keep)));
  }
}

}  // namespace

bool IPAddress::isV4OrMapped() const {
  if (IsV4) return true;
  for (size_t K = 0; K < V4MappedPrefix.size(); ++K)
    if (Bytes[K] != V4MappedPrefix[K]) return false;
  return true;
}

std::string IPAddress::toString() const {
  char Buf[64];
  // A mapped address prints as plain IPv4, so the text no longer shows that it was mapped.
  if (isV4OrMapped()) {
    std::snprintf(Buf, sizeof Buf, "%u.%u.%u.%u", Bytes[12], Bytes[13], Bytes[14], Bytes[15]);
    return Buf;
  }
  // The longest run of two or more zero groups becomes "::" (the first on a tie).
  int BestStart = -1, BestLen = 0;
  for (int G = 0; G < 8;) {
    if (Bytes[2 * G] == 0 && Bytes[2 * G + 1] == 0) {
      int Start = G;
      while (G < 8 && Bytes[2 * G] == 0 && Bytes[2 * G + 1] == 0) ++G;
      // The strict comparison keeps the first of two equal runs.
      if (G - Start >= 2 && G - Start > BestLen) {
        BestStart = Start;
        BestLen = G - Start;
      }
    } else {
      ++G;
    }
  }
  std::string Out;
  for (int G = 0; G < 8; ++G) {
    if (G == BestStart) {
      Out += "::";
      // The loop's own ++G makes the last step: for fe80::1 the run starts at 1 with length 6, so
      // G goes to 6 and then to 7.
      G += BestLen - 1;
      continue;
    }
    if (!Out.empty() && Out.back() != ':') Out += ':';
    Out += hexText(static_cast<unsigned>((Bytes[2 * G] << 8) | Bytes[2 * G + 1]));
  }
  return Out;
}

bool IPNetwork::contains(const IPAddress& A) const {
  // A network written in IPv4-mapped form counts as an IPv4 network, as an
  // IPv4 address in mapped form counts as IPv4: the families never mix.
  bool NetV4 = Base.isV4OrMapped() && (Base.IsV4 || PrefixLen >= 96);
  // So ::/0 contains no IPv4 address, mapped or not.
  if (NetV4 != A.isV4OrMapped()) return false;
  if (NetV4) {
    int Bits = Base.IsV4 ? PrefixLen : PrefixLen - 96;
    return prefixEqual(Base.Bytes.data() + 12, A.Bytes.data() + 12, Bits);
  }
  return prefixEqual(Base.Bytes.data(), A.Bytes.data(), PrefixLen);
}

std::string IPNetwork::toString() const {
  std::string Addr = Base.toString();
  if (!Base.IsV4 && Base.isV4OrMapped()) Addr = "::ffff:" + Addr;
  return Addr + "/" + std::to_string(PrefixLen);
}

IPAddress ipv4Address(const std::array<std::uint8_t, 4>& B) {
  IPAddress A;
  std::copy(V4MappedPrefix.begin(), V4MappedPrefix.end(), A.Bytes.begin());
  std::copy(B.begin(), B.end(), A.Bytes.begin() + 12);
  A.IsV4 = true;
  return A;
}

std::array<std::uint8_t, 4> ipv4Bytes(const IPAddress& A) { return {A.Bytes[12], A.Bytes[13], A.Bytes[14], A.Bytes[15]}; }

std::optional<IPAddress> parseIPAddress(std::string_view S) {
  IPAddress A;
  if (S.find(':') != std::string_view::npos) {
    if (!parseV6(S, A.Bytes)) return std::nullopt;
    return A;
  }
  std::copy(V4MappedPrefix.begin(), V4MappedPrefix.end(), A.Bytes.begin());
  if (!parseV4(S, A.Bytes.data() + 12)) return std::nullopt;
  A.IsV4 = true;
  return A;
}

std::optional<IPNetwork> parseCIDR(std::string_view S) {
  size_t Slash = S.find('/');
  if (Slash == std::string_view::npos) return std::nullopt;
  std::optional<IPAddress> A = parseIPAddress(S.substr(0, Slash));
  if (!A) return std::nullopt;
  std::string_view Len = S.substr(Slash + 1);
  int Max = A->IsV4 ? 32 : 128;
  if (Len.empty()) return std::nullopt;
  int Bits = 0;
  for (char C : Len) {
    if (!isDigit(C)) return std::nullopt;
    Bits = Bits * 10 + (C - '0');
    // Tested after each digit, so a long run of digits cannot overflow Bits.
    if (Bits > Max) return std::nullopt;
  }
  IPNetwork N{*A, Bits};
  if (A->IsV4)
    maskBytes(N.Base.Bytes.data() + 12, 4, Bits);
  else
    maskBytes(N.Base.Bytes.data(), 16, Bits);
  return N;
}

}  // namespace vantiro
