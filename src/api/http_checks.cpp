#include "api/http_checks.hpp"

#include "api/url.hpp"
#include "base/strings.hpp"

namespace vantiro {

bool acceptableHead(const HttpRequest& Head, unsigned Version) {
  int Hosts = 0, Authorizations = 0;
  int Encodings = 0;
  bool Chunked = false;
  for (const auto& [Name, Value] : Head.Headers) {
    if (equalsIgnoringCase(Name, "host")) ++Hosts;
    if (equalsIgnoringCase(Name, "authorization")) ++Authorizations;
    if (equalsIgnoringCase(Name, "transfer-encoding")) {
      ++Encodings;
      Chunked = equalsIgnoringCase(Value, "chunked");
    }
  }
  // Two of either leave open which one counts: the guard, a proxy and the
  // dashboard's origin could each read another.
  if (Hosts > 1 || Authorizations > 1) return false;
  if (Version >= 11 && Hosts == 0) return false;
  return Encodings == 0 || (Encodings == 1 && Chunked);
}

namespace {

// "host:port" as an origin compares it: lower case, the https default port
// left out.
std::string originHostPort(std::string_view HostPort) {
  std::string S = toLowerAscii(HostPort);
  if (endsWith(S, ":443")) S.resize(S.size() - 4);
  return S;
}

}  // namespace

bool foreignOrigin(const HttpRequest& R) {
  bool Has = false;
  for (const auto& [Name, Value] : R.Headers) Has = Has || equalsIgnoringCase(Name, "origin");
  if (!Has) return false;
  bool Upgrade = toLowerAscii(R.header("Upgrade")).find("websocket") != std::string::npos;
  bool Safe = R.Method == "GET" || R.Method == "HEAD" || R.Method == "OPTIONS";
  if (Safe && !Upgrade) return false;
  std::string Origin = toLowerAscii(R.header("Origin"));
  // A sandboxed frame or a file sends "null"; every other page its scheme,
  // host and port.
  if (Origin == "null") return true;
  if (!startsWith(Origin, "http:") && !startsWith(Origin, "https:")) return false;
  constexpr std::string_view Own = "https://";
  if (!startsWith(Origin, Own)) return true;
  return originHostPort(std::string_view(Origin).substr(Own.size())) != originHostPort(R.header("Host"));
}

bool completeHead(HttpRequest& Head, unsigned Version) {
  auto Parts = parseTarget(Head.Target);
  if (!Parts || !acceptableHead(Head, Version)) return false;
  Head.Path = std::move(Parts->Path);
  Head.Query = std::move(Parts->Query);
  return true;
}

}  // namespace vantiro
