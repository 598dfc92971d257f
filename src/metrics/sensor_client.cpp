/*
 * Fetches a reply over loopback TCP and turns reply bodies into a temperature or a yes/no answer.
 * httpGetLoopback gathers bytes and hands them to parseReplyHead until the head is complete, then
 * reads on until it has enough body. The decoders see only the body, so checking the HTTP status
 * is left to the caller. Transport and head errors come back as a failed Result, whereas an
 * unusable body gives 0 or false.
 */
#include "metrics/sensor_client.hpp"

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "metrics/snapshot.hpp"
#include "platform/loopback_tcp.hpp"
#include "sensors/sensor_choice.hpp"

namespace vantiro {
namespace {

constexpr std::size_t MaxReplyHead = 8192;

}  // namespace

// Keeps no state between calls: the caller passes the whole buffer again after each read, and
// parsing starts over from its first byte.
Result<std::optional<ReplyHead>> parseReplyHead(std::string_view Head) {
  auto End = Head.find("\r\n\r\n");
  if (End == std::string_view::npos) return std::optional<ReplyHead>{};
  ReplyHead R;
  R.BodyStart = End + 4;
  auto Lines = splitAll(Head.substr(0, End), '\n');
  std::string_view Status = trimSpace(Lines[0]);
  // "HTTP/1.1 200 OK"
  if (!startsWith(Status, "HTTP/1.") || Status.size() < 12 || Status[8] != ' ')
    return fail("malformed HTTP response");
  auto Code = parseInt(Status.substr(9, 3));
  // The character after the three digits must be a space, so "HTTP/1.1 2000" is refused instead of
  // being read as 200.
  if (!Code || *Code < 100 || *Code > 999 || (Status.size() > 12 && Status[12] != ' '))
    return fail("malformed HTTP response");
  R.Status = static_cast<int>(*Code);
  for (std::size_t I = 1; I < Lines.size(); ++I) {
    std::string_view L = trimSpace(Lines[I]);
    auto Colon = L.find(':');
    if (Colon == std::string_view::npos) continue;
    if (toLowerAscii(trimSpace(L.substr(0, Colon))) != "content-length") continue;
    auto N = parseInt(trimSpace(L.substr(Colon + 1)));
    if (!N || *N < 0) return fail("malformed HTTP response");
    // If the header is repeated, the last value wins.
    R.ContentLength = static_cast<std::size_t>(*N);
  }
  return std::optional<ReplyHead>(R);
}

Result<HttpReply> httpGetLoopback(const std::string& Host, std::uint16_t Port, const std::string& Path,
                                  std::chrono::milliseconds Timeout, std::size_t BodyLimit) {
  // One absolute deadline is shared by connecting, sending and each receive, so slow steps cannot
  // add up to more than Timeout.
  auto Deadline = std::chrono::steady_clock::now() + Timeout;
  auto Conn = platform::connectTcp(Host, Port, Deadline);
  if (!Conn) return fail(Conn.error());
  std::string Req = "GET " + Path + " HTTP/1.1\r\nHost: " + Host + ":" + std::to_string(Port) +
                    "\r\nUser-Agent: vantiro\r\nConnection: close\r\n\r\n";
  VT_TRY_STATUS(Conn->sendAll(Req, Deadline));

  std::string Got;
  std::optional<ReplyHead> Head;
  char Buf[2048];
  for (;;) {
    if (!Head) {
      auto H = parseReplyHead(Got);
      if (!H) return fail(H.error());
      Head = *H;
      if (!Head && Got.size() > MaxReplyHead) return fail("HTTP response head too large");
    }
    if (Head) {
      // With a limit of 4096 and a declared length of 120, reading stops after 120 body bytes.
      // Without a declared length it goes on to the limit or until the peer closes.
      std::size_t Want = BodyLimit;
      if (Head->ContentLength && *Head->ContentLength < Want) Want = *Head->ContentLength;
      if (Got.size() - Head->BodyStart >= Want) break;
    }
    auto N = Conn->receiveSome(Buf, sizeof Buf, Deadline);
    if (!N) return fail(N.error());
    if (*N == 0) {
      if (!Head) return fail("unexpected EOF");
      // A close before the declared length means a cut body. With no declared length, the close is
      // the normal end.
      if (Head->ContentLength && Got.size() - Head->BodyStart < *Head->ContentLength)
        return fail("unexpected EOF");
      break;
    }
    Got.append(Buf, *N);
  }
  HttpReply R;
  R.Status = Head->Status;
  // The last receive may have brought more than was wanted, so the body is cut to the limit and
  // then to the declared length.
  R.Body = Got.substr(Head->BodyStart, BodyLimit);
  if (Head->ContentLength && R.Body.size() > *Head->ContentLength) R.Body.resize(*Head->ContentLength);
  return R;
}

double decodeSensorsAnswer(std::string_view Body) {
  // The false argument makes a syntax error yield a discarded value instead of an exception.
  auto J = nlohmann::json::parse(Body, nullptr, false);
  if (J.is_discarded() || !J.is_object()) return 0;
  // Only the type of "ok" matters here: {"ok":false,"temp":40} still gives 40.
  if (auto Ok = J.find("ok"); Ok != J.end() && !Ok->is_boolean()) return 0;
  double T = 0;
  if (auto Temp = J.find("temp"); Temp != J.end()) {
    if (!Temp->is_number()) return 0;
    T = Temp->get<double>();
  }
  return sensors::plausibleTemperature(T) ? round1(T) : 0;
}

bool answerFromThermalZone(std::string_view Body) {
  auto J = nlohmann::json::parse(Body, nullptr, false);
  if (J.is_discarded() || !J.is_object()) return false;
  auto Z = J.find("zone");
  // The type test must come before get, which throws on a value of another type.
  return Z != J.end() && Z->is_boolean() && Z->get<bool>();
}

bool answerSaysNoBackend(std::string_view Body) {
  auto J = nlohmann::json::parse(Body, nullptr, false);
  if (J.is_discarded() || !J.is_object()) return false;
  auto B = J.find("backend");
  return B != J.end() && B->is_string() && B->get<std::string>() == "none";
}

double rankLHMSensors(const std::vector<lhmSensor>& Rows) {
  double V = sensors::choosePackageRow(Rows);
  return V > 0 ? round1(V) : 0;
}

}  // namespace vantiro
