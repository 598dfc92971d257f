#include "api/url.hpp"

namespace vantiro {
namespace {

int hexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view S, bool PlusIsSpace) {
  std::string Out;
  Out.reserve(S.size());
  for (std::size_t I = 0; I < S.size(); ++I) {
    char C = S[I];
    if (C == '%') {
      if (I + 2 >= S.size()) return std::nullopt;
      int Hi = hexValue(S[I + 1]), Lo = hexValue(S[I + 2]);
      if (Hi < 0 || Lo < 0) return std::nullopt;
      Out += static_cast<char>(Hi * 16 + Lo);
      I += 2;
    } else if (C == '+' && PlusIsSpace) {
      Out += ' ';
    } else {
      Out += C;
    }
  }
  return Out;
}

std::optional<TargetParts> parseTarget(std::string_view Target) {
  std::string_view Rest = Target;
  if (Rest.empty()) return std::nullopt;
  if (Rest.front() != '/') {
    auto Scheme = Rest.find("://");
    if (Scheme == std::string_view::npos || Scheme == 0) return std::nullopt;
    Rest.remove_prefix(Scheme + 3);
    auto Slash = Rest.find_first_of("/?");
    Rest = Slash == std::string_view::npos ? std::string_view() : Rest.substr(Slash);
  }
  TargetParts P;
  std::string_view RawPath = Rest;
  if (auto Q = Rest.find('?'); Q != std::string_view::npos) {
    RawPath = Rest.substr(0, Q);
    P.Query = std::string(Rest.substr(Q + 1));
  }
  auto Path = percentDecode(RawPath, false);
  if (!Path) return std::nullopt;
  P.Path = Path->empty() ? "/" : *Path;
  return P;
}

std::optional<std::string> queryValue(std::string_view Query, std::string_view Name) {
  while (!Query.empty()) {
    auto Amp = Query.find('&');
    std::string_view Pair = Query.substr(0, Amp);
    Query = Amp == std::string_view::npos ? std::string_view() : Query.substr(Amp + 1);
    if (Pair.empty() || Pair.find(';') != std::string_view::npos) continue;
    auto Eq = Pair.find('=');
    auto Key = percentDecode(Pair.substr(0, Eq), true);
    if (!Key || *Key != Name) continue;
    auto Value = percentDecode(Eq == std::string_view::npos ? std::string_view() : Pair.substr(Eq + 1), true);
    if (!Value) continue;
    return Value;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view HostPort) {
  std::string_view Host, Port;
  if (!HostPort.empty() && HostPort.front() == '[') {
    auto Close = HostPort.find(']');
    if (Close == std::string_view::npos || Close + 1 >= HostPort.size() || HostPort[Close + 1] != ':')
      return std::nullopt;
    Host = HostPort.substr(1, Close - 1);
    Port = HostPort.substr(Close + 2);
  } else {
    auto Colon = HostPort.rfind(':');
    if (Colon == std::string_view::npos) return std::nullopt;
    Host = HostPort.substr(0, Colon);
    if (Host.find(':') != std::string_view::npos) return std::nullopt;
    Port = HostPort.substr(Colon + 1);
  }
  if (Host.find_first_of("[]") != std::string_view::npos || Port.find_first_of("[]") != std::string_view::npos)
    return std::nullopt;
  return std::make_pair(std::string(Host), std::string(Port));
}

}  // namespace vantiro
