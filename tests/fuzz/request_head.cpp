// Request heads read from an in-memory stream as the transport reads them
// and turned into requests by the transport's own step, then the guard and
// the route table. Work is never run: the target only
// checks what the head decides.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "api/answers.hpp"
#include "api/beast_head.hpp"
#include "api/routes.hpp"
#include "api/server.hpp"
#include "api/ui_api.hpp"
#include "core/log.hpp"

namespace http = boost::beast::http;
using boost::system::error_code;
using namespace vantiro;

namespace {

// A SyncReadStream over bytes, handing them out in small pieces.
class MemoryStream {
 public:
  explicit MemoryStream(std::string_view Data) : Data_(Data) {}
  template <class Buffers>
  std::size_t read_some(const Buffers& B, error_code& Ec) {
    if (Data_.empty()) {
      Ec = http::error::end_of_stream;
      return 0;
    }
    std::size_t N = boost::asio::buffer_copy(B, boost::asio::buffer(Data_.data(), std::min<std::size_t>(Data_.size(), 97)));
    Data_.remove_prefix(N);
    Ec = {};
    return N;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& B) {
    error_code Ec;
    return read_some(B, Ec);
  }

 private:
  std::string_view Data_;
};

struct World {
  std::shared_ptr<Server> Srv;
  HttpHandler Guarded;
  RouteTable Table;
  World() {
    setLogSinkForTesting(nullptr);
    Config C = defaultConfig();
    C.Token = "";  // no code passes: the guarded routes' handlers are never reached
    dropResult(C.parseAllowlist(), "only a crash counts here");
    Srv = NewServer(C, ServerDeps{});
    Guarded = Srv->Handler();
    auto Dummy = [](HttpRequest&) { return HttpAnswer{}; };
    for (const char* P : {"/health", "/v1/metrics", "/v1/processes", "/v1/files/list"}) Table.add("GET", P, Dummy);
    Table.add("", "/any", Dummy);
    Table.add("POST", "/v1/processes/kill", Dummy, 16);
    Table.addHead("GET", "/ws", [](const HttpRequest&) { return Dispatch::webSocket(StreamRoute{}); });
  }
};

// Public: a dashboard file, which the guard passes on the address alone.
void check(const Dispatch& D, bool Guard, bool Public = false) {
  int Kinds = (D.Immediate ? 1 : 0) + (D.Work ? 1 : 0) + (D.Upgrade ? 1 : 0);
  if (Kinds != 1) std::abort();
  if (Guard && !D.Work && !D.Immediate) std::abort();  // nothing past the guard but /health and the dashboard
  if (D.Immediate) {
    int S = D.Immediate->Status;
    if (S != 401 && S != 403 && S != 404 && S != 405 && S != 429) std::abort();
    if (Guard && !D.Refused && !(Public && S == 405)) std::abort();
    if (D.Immediate->Body.empty() || D.Immediate->Body.back() != '\n') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static World W;
  if (Size == 0) return 0;
  static const char* Remotes[] = {"127.0.0.1:5000", "10.0.0.7:1", "[fd00::1]:2", "[fe80::1%eth0]:3", "[::ffff:192.168.1.2]:4", "junk"};
  std::string Remote = Remotes[Data[0] % 6];
  MemoryStream S(std::string_view(reinterpret_cast<const char*>(Data) + 1, Size - 1));
  boost::beast::flat_buffer Buf;
  for (int N = 0; N < 8; ++N) {
    http::request_parser<http::empty_body> Head;
    Head.header_limit(16 * 1024);
    Head.body_limit(boost::none);
    error_code Ec;
    http::read_header(S, Buf, Head, Ec);
    if (Ec) return 0;
    auto Read = requestFromHead(Head.get(), Remote);
    if (!Read) return 0;
    HttpRequest& R = *Read;
    (void)R.header("Authorization");
    check(W.Guarded(R), true, isUiAssetPath(R.Path));
    check(W.Table.dispatch(R), false);
    if (Head.chunked() || (Head.content_length() && *Head.content_length() > 0)) return 0;
  }
  return 0;
}
