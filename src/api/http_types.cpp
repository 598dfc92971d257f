/*
 * Finds request headers by a linear scan and builds route decisions, each factory setting its own
 * choice on a default Dispatch, so Refused and Unchecked stay false unless the caller sets them.
 */
#include "api/http_types.hpp"

#include "base/strings.hpp"

namespace vantiro {

std::string HttpRequest::header(std::string_view Name) const {
  for (const auto& [K, V] : Headers)
    if (equalsIgnoringCase(K, Name)) return V;
  // A header present with an empty value gives the same result.
  return {};
}

Dispatch Dispatch::answer(HttpAnswer A) {
  Dispatch D;
  D.Immediate = std::move(A);
  return D;
}

Dispatch Dispatch::work(BlockingHandler Fn, std::size_t BodyLimit) {
  Dispatch D;
  D.Work = std::move(Fn);
  D.BodyLimit = BodyLimit;
  return D;
}

Dispatch Dispatch::webSocket(StreamRoute R) {
  Dispatch D;
  D.Upgrade = std::move(R);
  return D;
}

Dispatch Dispatch::streamBody(std::shared_ptr<BodySink> Sink, std::size_t BodyLimit) {
  Dispatch D;
  D.Sink = std::move(Sink);
  // A Content-Length above this is answered 413 before the sink is opened.
  D.BodyLimit = BodyLimit;
  return D;
}

}  // namespace vantiro
