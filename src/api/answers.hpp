// The answer forms every endpoint shares: JSON with a line feed, plain-text errors.
#pragma once

#include <string>
#include <string_view>

#include <utility>

#include "api/http_types.hpp"
#include "base/json_writer.hpp"

namespace vantiro {

// 200, "application/json", the compact JSON text and a line feed.
HttpAnswer jsonTextAnswer(std::string Json);
// The same for the value Write(JsonWriter&) writes; invalid UTF-8 in its
// strings is replaced rather than failing.
template <class Write>
HttpAnswer jsonAnswer(Write&& W) {
  std::string Json;
  JsonWriter Writer(Json);
  std::forward<Write>(W)(Writer);
  return jsonTextAnswer(std::move(Json));
}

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
