// Answers with a body in hand go out as Beast's serializer would write them.
#include "api/answer_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/answers.hpp"

namespace vantiro {
namespace {

HttpAnswer with(int Status, std::vector<std::pair<std::string, std::string>> Headers, std::string Body) {
  HttpAnswer A;
  A.Status = Status;
  A.Headers = std::move(Headers);
  A.Body = std::move(Body);
  return A;
}

// The comparison is byte for byte, so header order, spacing and the handling of duplicate or
// conflicting headers all count, not just the meaning of the answer.
TEST(AnswerWire, WritesWhatBeastWrites) {
  HttpAnswer Json = jsonTextAnswer("{\"a\":1}");
  addAnswerHeaders(Json);
  HttpAnswer Error = errorAnswer(404, NotFoundText);
  addAnswerHeaders(Error);
  const std::vector<HttpAnswer> Answers = {
      Json,
      Error,
      with(200, {}, ""),
      with(200, {{"X-A", "  padded\t "}, {"x-b", ""}}, "body"),
      with(299, {{"X-A", "1"}}, "unknown status"),
      with(503, {{"Retry-After", "1"}}, "x"),
      // Beast keeps same names together, merges Connection and replaces the length.
      with(200, {{"Set-Cookie", "a"}, {"X-A", "1"}, {"set-cookie", "b"}}, "x"),
      with(429, {{"Connection", "close"}}, "x"),
      with(200, {{"Connection", "keep-alive"}}, "x"),
      with(200, {{"Content-Length", "99"}}, "short"),
      with(200, {{"Transfer-Encoding", "chunked"}}, "x"),
      with(204, {}, ""),
      with(101, {{"Upgrade", "websocket"}}, ""),
  };
  int I = 0;
  for (const HttpAnswer& A : Answers) {
    // Each answer is written in all eight combinations of version, keep-alive and HEAD, because
    // the Connection header and the presence of a body depend on these as well as on the answer.
    for (unsigned Version : {10u, 11u})
      for (bool KeepAlive : {false, true})
        for (bool Head : {false, true}) {
          WireForm F{Version, KeepAlive, Head};
          // Fresh strings for every form, since answerWire appends to what its output already
          // holds.
          std::string Ours, Beasts;
          answerWire(A, F, Ours);
          beastAnswerWire(A, F, Beasts);
          EXPECT_EQ(Ours, Beasts) << "answer " << I << ", HTTP/1." << Version % 10 << (KeepAlive ? " keep-alive" : "")
                                  << (Head ? " HEAD" : "");
        }
    ++I;
  }
}

TEST(AnswerWire, AKeptAliveJsonAnswer) {
  HttpAnswer A = jsonTextAnswer("{}");
  addAnswerHeaders(A);
  // The existing text must survive in front of the answer, which shows that the buffer is appended
  // to and not cleared.
  std::string Out = "left";
  // A default WireForm stands for a kept-alive HTTP/1.1 answer with its body, so no Connection
  // header is written. The length is 3 because jsonTextAnswer ends the two-byte text with a
  // newline.
  answerWire(A, {}, Out);
  EXPECT_EQ(Out,
            "leftHTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Content-Type-Options: nosniff\r\n"
            "Cache-Control: no-store\r\nContent-Length: 3\r\n\r\n{}\n");
}

}  // namespace
}  // namespace vantiro
