#include "api/http_checks.hpp"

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

bool isWebSocketKey(std::string_view Key) {
  if (Key.size() != 24 || Key.substr(22) != "==") return false;
  for (char C : Key.substr(0, 22)) {
    bool Alpha = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '+' || C == '/';
    if (!Alpha) return false;
  }
  return true;
}

}  // namespace vantiro
