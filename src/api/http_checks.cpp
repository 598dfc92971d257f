#include "api/http_checks.hpp"

#include "api/url.hpp"
#include "base/strings.hpp"

namespace vantiro {

bool acceptableHead(const HttpRequest& Head, unsigned Version) {
  bool Host = false;
  int Encodings = 0;
  bool Chunked = false;
  for (const auto& [Name, Value] : Head.Headers) {
    std::string N = toLowerAscii(Name);
    if (N == "host") Host = true;
    if (N == "transfer-encoding") {
      ++Encodings;
      Chunked = toLowerAscii(Value) == "chunked";
    }
  }
  if (Version >= 11 && !Host) return false;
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
