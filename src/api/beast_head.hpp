// A request head as Beast parsed it, turned into the record handlers get
// (internal to the transport; the request fuzzer reads heads the same way).
#pragma once

#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <boost/beast/http/message.hpp>

#include "api/http_checks.hpp"
#include "api/http_types.hpp"
#include "base/strings.hpp"

namespace vantiro {

// Nullopt for a head to be answered 400 "bad request" (see completeHead).
inline std::optional<HttpRequest> requestFromHead(const boost::beast::http::request_header<>& H, std::string Remote) {
  HttpRequest R;
  R.Method = std::string(H.method_string());
  R.Target = std::string(H.target());
  R.Headers.reserve(static_cast<std::size_t>(std::distance(H.begin(), H.end())));
  for (const auto& F : H) R.Headers.emplace_back(std::string(F.name_string()), std::string(trimBlanks(F.value())));
  R.RemoteAddress = std::move(Remote);
  if (!completeHead(R, H.version())) return std::nullopt;
  return R;
}

}  // namespace vantiro
