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

bool completeHead(HttpRequest& Head, unsigned Version) {
  auto Parts = parseTarget(Head.Target);
  if (!Parts || !acceptableHead(Head, Version)) return false;
  Head.Path = std::move(Parts->Path);
  Head.Query = std::move(Parts->Query);
  return true;
}

}  // namespace vantiro
