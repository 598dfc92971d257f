/*
 * Builds the JSON and plain-text answers and fills in the headers they lack. errorAnswer sets
 * nosniff itself, so addAnswerHeaders then adds only Cache-Control.
 */
#include "api/answers.hpp"

#include "base/strings.hpp"

namespace vantiro {

HttpAnswer jsonTextAnswer(std::string Json) {
  HttpAnswer A;
  A.Status = 200;
  A.Headers.reserve(3);  // with the two that every answer gets
  A.Headers.emplace_back("Content-Type", "application/json");
  A.Body = std::move(Json);
  A.Body += '\n';
  return A;
}

void addAnswerHeaders(HttpAnswer& A) {
  // Both names are looked for before either is added: an answer's own value stays, a second call
  // adds nothing, and Headers does not grow while it is being walked.
  bool Sniff = false, Cache = false;
  for (const auto& [K, V] : A.Headers) {
    Sniff = Sniff || equalsIgnoringCase(K, "x-content-type-options");
    Cache = Cache || equalsIgnoringCase(K, "cache-control");
  }
  if (!Sniff) A.Headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (!Cache) A.Headers.emplace_back("Cache-Control", "no-store");
}

HttpAnswer errorAnswer(int Status, std::string_view Message) {
  HttpAnswer A;
  A.Status = Status;
  A.Headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  A.Headers.emplace_back("X-Content-Type-Options", "nosniff");
  A.Body = std::string(Message) + "\n";
  return A;
}

}  // namespace vantiro
