// An answer with its body in hand, as the bytes that go on the wire
// (internal to the transport).
#pragma once

#include <string>

#include "api/http_types.hpp"

namespace vantiro {

struct WireForm {
  unsigned Version = 11;  // 10 or 11
  bool KeepAlive = true;
  bool Head = false;  // a HEAD request: the body's Content-Length, no body
};

// Appends the status line, the headers in their order, the connection
// header the form needs, Content-Length, the blank line and the body to Out:
// exactly what Beast's serializer writes for the same answer. A plain
// answer (each header once, none of Connection, Content-Length and
// Transfer-Encoding, a status with a body) is written directly; any other
// through Beast.
void answerWire(const HttpAnswer& A, const WireForm& F, std::string& Out);

// The same through Beast's message and serializer, always.
void beastAnswerWire(const HttpAnswer& A, const WireForm& F, std::string& Out);

}  // namespace vantiro
