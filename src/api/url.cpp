/*
 * Splits a request target into a decoded path and a raw query, and looks up single values in such
 * a query. parseTarget cuts at '?', and queryValue at '&' and '=', before they decode, so an
 * escaped separator stays part of the text around it. Both rely on percentDecode, which gives no
 * partial text when an escape is bad.
 */
#include "api/url.hpp"

#include "base/strings.hpp"

namespace vantiro {
std::optional<std::string> percentDecode(std::string_view S, bool PlusIsSpace) {
  std::string Out;
  Out.reserve(S.size());
  for (std::size_t I = 0; I < S.size(); ++I) {
    char C = S[I];
    if (C == '%') {
      // Two digits must follow: for "%4" the test is 0 + 2 >= 2, so it fails before reading past
      // the end.
      if (I + 2 >= S.size()) return std::nullopt;
      int Hi = hexDigitValue(S[I + 1]), Lo = hexDigitValue(S[I + 2]);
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
    // Query moves past the pair first, so that every continue below makes progress.
    Query = Amp == std::string_view::npos ? std::string_view() : Query.substr(Amp + 1);
    if (Pair.empty() || Pair.find(';') != std::string_view::npos) continue;
    auto Eq = Pair.find('=');
    auto Key = percentDecode(Pair.substr(0, Eq), true);
    if (!Key || *Key != Name) continue;
    // A name without '=' has an empty value, which differs from the nullopt of a missing name.
    auto Value = percentDecode(Eq == std::string_view::npos ? std::string_view() : Pair.substr(Eq + 1), true);
    if (!Value) continue;
    return Value;
  }
  return std::nullopt;
}

}  // namespace vantiro
