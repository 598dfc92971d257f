/*
 * Appends an HTTP answer to Out as wire bytes, by one of two paths. plainAnswer lets simple
 * answers be built directly as strings; beastAnswerWire runs the rest through a Beast message and
 * its serializer. Both paths must give the same bytes for the same answer, so a change to one
 * needs its match in the other. Neither clears Out, so earlier content stays in front.
 */
#include "api/answer_wire.hpp"

#include <string_view>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/strings.hpp"

namespace vantiro {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// Beast refuses longer names and values (its offsets are 16 bits).
constexpr std::size_t FieldLimit = 65533;

// Beast writes these the same way whatever it is given; anything else it
// reorders, merges, replaces or refuses.
bool plainAnswer(const HttpAnswer& A) {
  // The direct path prints exactly three status digits, hence the upper bound; 1xx, 204 and 304
  // carry no body.
  if (A.Status < 200 || A.Status > 999 || A.Status == 204 || A.Status == 304) return false;
  for (std::size_t I = 0; I < A.Headers.size(); ++I) {
    const auto& [K, V] = A.Headers[I];
    if (K.size() > FieldLimit || V.size() > FieldLimit) return false;
    if (beast::iequals(K, "Connection") || beast::iequals(K, "Content-Length") ||
        beast::iequals(K, "Transfer-Encoding"))
      return false;
    // Compares with every earlier name, ignoring case, so "Vary" and "vary" count as a repeat.
    for (std::size_t J = 0; J < I; ++J)
      if (beast::iequals(A.Headers[J].first, K)) return false;
  }
  return true;
}

}  // namespace

void answerWire(const HttpAnswer& A, const WireForm& F, std::string& Out) {
  if (!plainAnswer(A)) {
    beastAnswerWire(A, F, Out);
    return;
  }
  Out += F.Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  // 404 gives 404 / 100 = 4, 404 / 10 % 10 = 0 and 404 % 10 = 4; plainAnswer has already held the
  // status to three digits.
  Out += static_cast<char>('0' + A.Status / 100);
  Out += static_cast<char>('0' + A.Status / 10 % 10);
  Out += static_cast<char>('0' + A.Status % 10);
  Out += ' ';
  beast::string_view Reason = http::obsolete_reason(static_cast<http::status>(A.Status));
  Out.append(Reason.data(), Reason.size());
  Out += "\r\n";
  for (const auto& [K, V] : A.Headers) {
    Out += K;
    Out += ": ";
    Out += trimBlanks(V);  // as Beast stores a value
    Out += "\r\n";
  }
  // What Beast's keep_alive adds to a message without a Connection header.
  if (F.Version == 10 && F.KeepAlive) Out += "Connection: keep-alive\r\n";
  if (F.Version != 10 && !F.KeepAlive) Out += "Connection: close\r\n";
  Out += "Content-Length: ";
  Out += std::to_string(A.Body.size());
  Out += "\r\n\r\n";
  if (!F.Head) Out += A.Body;
}

void beastAnswerWire(const HttpAnswer& A, const WireForm& F, std::string& Out) {
  http::response<http::string_body> Res;
  Res.version(F.Version == 10 ? 10 : 11);
  Res.result(static_cast<unsigned>(A.Status));
  // insert, unlike set, keeps an earlier field of the same name, so repeated headers survive.
  for (const auto& [K, V] : A.Headers) Res.insert(K, V);
  Res.body() = A.Body;
  Res.keep_alive(F.KeepAlive);
  // Takes Content-Length from the body, so it must run after the body is set and before HEAD
  // clears it.
  Res.prepare_payload();
  if (F.Head) Res.body().clear();  // Content-Length stays that of the body
  http::response_serializer<http::string_body> Sr(Res);
  boost::system::error_code Ec;
  while (!Sr.is_done() && !Ec) {
    Sr.next(Ec, [&](boost::system::error_code&, const auto& Bufs) {
      std::size_t N = 0;
      for (auto B : beast::buffers_range_ref(Bufs)) {
        Out.append(static_cast<const char*>(B.data()), B.size());
        N += B.size();
      }
      // Tells the serializer what was copied; without it the same bytes would be offered again and
      // the loop would not end.
      Sr.consume(N);
    });
  }
}

}  // namespace vantiro
