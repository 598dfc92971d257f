/*
 * Serves the embedded dashboard files and picks, for each request, between their gzip and raw
 * bytes. Route registration binds one handler per asset to GET and HEAD; that handler joins the
 * request's Accept-Encoding headers, reduces them to a yes or no, and builds the answer from it.
 * No state is kept between requests.
 */
#include "api/ui_api.hpp"

#include <optional>
#include <string>

#include "base/strings.hpp"

namespace vantiro {

namespace {

// RFC 9110 qvalue: "0", "0.5", "1", "1.000"; at most three decimals, at most 1.
std::optional<double> parseQValue(std::string_view S) {
  if (S.empty() || S.size() > 5 || (S[0] != '0' && S[0] != '1')) return std::nullopt;
  if (S.size() > 1 && S[1] != '.') return std::nullopt;
  // After a leading 1 only zeros may follow: "1.000" passes, "1.5" does not.
  for (std::size_t I = 2; I < S.size(); ++I)
    if (S[I] < '0' || S[I] > '9' || (S[0] == '1' && S[I] != '0')) return std::nullopt;
  return parseDouble(S);
}

}  // namespace

bool acceptsGzip(std::string_view AcceptEncoding) {
  std::optional<double> Gzip, Any;
  for (std::string_view Element : splitAll(AcceptEncoding, ',')) {
    auto Parts = splitAll(Element, ';');
    std::string Coding = toLowerAscii(trimBlanks(Parts[0]));
    if (Coding.empty()) continue;
    std::optional<double> Q = 1.0;
    for (std::size_t I = 1; I < Parts.size(); ++I) {
      std::string_view P = trimBlanks(Parts[I]);
      if (P.size() >= 2 && (P[0] == 'q' || P[0] == 'Q') && P[1] == '=') Q = parseQValue(trimBlanks(P.substr(2)));
    }
    if (!Q) continue;
    // The better of the two names wins: "gzip;q=0, x-gzip;q=0.5" gives 0.5, so gzip is accepted.
    if (Coding == "gzip" || Coding == "x-gzip")
      Gzip = Gzip ? std::max(*Gzip, *Q) : *Q;
    else if (Coding == "*")
      Any = *Q;
  }
  // An explicit gzip entry outranks the wildcard: "gzip;q=0, *" is refused. With no header both
  // stay unset and the raw form is sent.
  if (Gzip) return *Gzip > 0;
  return Any && *Any > 0;
}

bool requestAcceptsGzip(const HttpRequest& R) {
  std::string Accept;
  for (const auto& [Name, Value] : R.Headers)
    if (toLowerAscii(Name) == "accept-encoding") Accept += (Accept.empty() ? "" : ",") + Value;
  return acceptsGzip(Accept);
}

bool isUiAssetPath(std::string_view Path) {
  for (const UiAsset& A : uiAssets())
    if (A.Path == Path) return true;
  return false;
}

HttpAnswer uiAnswer(const UiAsset& A, bool Gzip) {
  HttpAnswer Out;
  Out.Headers = {
      {"Content-Type", std::string(A.ContentType)},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
       "base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      // On both forms: the answer depends on the header either way.
      {"Vary", "Accept-Encoding"},
  };
  if (Gzip) Out.Headers.emplace_back("Content-Encoding", "gzip");
  Out.Body = std::string(Gzip ? A.Gzip : A.Raw);
  return Out;
}

void UiApi::registerRoutes(RouteTable& Routes) {
  for (const UiAsset& A : uiAssets()) {
    // A refers to the embedded asset itself, not to a loop copy, so the captured reference
    // outlives this loop.
    auto Serve = [&A](HttpRequest& R) { return uiAnswer(A, requestAcceptsGzip(R)); };
    Routes.add("GET", std::string(A.Path), Serve, NoBody);
    Routes.add("HEAD", std::string(A.Path), Serve, NoBody);
  }
}

}  // namespace vantiro
