// The answer forms every endpoint shares: JSON with a line feed, plain-text errors.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/http_types.hpp"

namespace vantiro {

// The compact text of V (json or ordered_json); invalid UTF-8 in strings is
// replaced rather than failing.
template <class Json>
std::string compactJson(const Json& V) {
  return V.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// 200, "application/json", the compact value and a line feed. Invalid UTF-8
// in strings is replaced rather than failing.
HttpAnswer jsonAnswer(const nlohmann::json& V);
// The same for a value that is already encoded.
HttpAnswer jsonTextAnswer(std::string Json);

// The texts the transport, the route table and the in-process caller share,
// so a client sees the same answer whichever of them refuses.
inline constexpr std::string_view NotFoundText = "404 page not found";
inline constexpr std::string_view MethodText = "method";
inline constexpr std::string_view BodyTooLargeText = "request body too large";
inline constexpr std::string_view InternalErrorText = "internal error";

// Status, "text/plain; charset=utf-8", nosniff, and the message with a line feed.
HttpAnswer errorAnswer(int Status, std::string_view Message);

// What every answer carries, added where the answer has none of its own:
// "X-Content-Type-Options: nosniff" and "Cache-Control: no-store" (pair
// codes, process lists and files must not stay in a browser's cache).
void addAnswerHeaders(HttpAnswer& A);

}  // namespace vantiro
