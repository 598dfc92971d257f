// Request targets, percent decoding, query values and host:port splitting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/url.hpp"
#include "base/host_port.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  // Both modes see the same bytes, since a plus sign may turn into something else only when Plus
  // is set.
  for (bool Plus : {false, true}) {
    std::optional<std::string> D = vantiro::percentDecode(Text, Plus);
    // Decoding can only shrink text: "%41" is three characters in and one out.
    if (D && D->size() > Text.size()) std::abort();
    // Text without '%' decodes to itself, give or take the plus signs.
    if (!Plus && Text.find('%') == std::string_view::npos && (!D || *D != Text)) std::abort();
  }
  if (std::optional<vantiro::TargetParts> T = vantiro::parseTarget(Text)) {
    if (T->Path.empty()) std::abort();
    // The path takes at least one character, so the query must be strictly shorter than the input;
    // this also means empty input may not parse.
    if (T->Query.size() >= Text.size()) std::abort();
    (void)vantiro::queryValue(T->Query, "token");
  }
  (void)vantiro::queryValue(Text, "token");
  if (auto HP = vantiro::splitHostPort(Text)) {
    // Brackets keep a host's own colons apart from the port's: "::1" and "80" join as "[::1]:80".
    std::string Joined = HP->first.find(':') != std::string::npos || (!Text.empty() && Text[0] == '[')
                             ? "[" + HP->first + "]:" + HP->second
                             : HP->first + ":" + HP->second;
    auto Again = vantiro::splitHostPort(Joined);
    if (!Again || *Again != *HP) std::abort();
  }
  return 0;
}
