/*
 * Runs the sensor helper on one thread: open the monitor, bind the listener, take the warm-up
 * reads, then accept and answer one connection at a time until accept fails. A connection goes
 * from readHead through parseRequestLine and routeFor to a single response. The PackageReader
 * outlives the connections and carries the last reading from one request to the next.
 */
#include "sensors/helper_program.hpp"

#include <thread>

#include "base/strings.hpp"
#include "platform/loopback_tcp.hpp"
#include "sensors/helper_protocol.hpp"

namespace vantiro::sensors {
namespace {

using Clock = std::chrono::steady_clock;

// The request head, up to its blank line; fails on time-out, overflow or an
// early close.
Result<std::string> readHead(platform::TcpConnection& Conn, const HelperOptions& Opt) {
  // One deadline covers the whole head, so a client that sends a byte at a time gains no extra
  // time.
  auto Deadline = Clock::now() + Opt.RequestTimeout;
  std::string Head;
  char Buf[1024];
  while (Head.find("\r\n\r\n") == std::string::npos) {
    // Tested before each receive, so a head of exactly 8192 bytes may still grow by one buffer, to
    // 9216.
    if (Head.size() > Opt.MaxHeadBytes) return fail("request head too large");
    auto N = Conn.receiveSome(Buf, sizeof Buf, Deadline);
    if (!N) return fail(N.error());
    if (*N == 0) return fail("connection closed");
    Head.append(Buf, *N);
  }
  return Head;
}

Status Handle(platform::TcpConnection& Conn, PackageReader& Reader, bool HasBackend,
              const HelperOptions& Opt) {
  auto Head = readHead(Conn, Opt);
  if (!Head) return fail(Head.error());
  auto Line = parseRequestLine(*Head);
  std::string Answer;
  if (!Line) {
    Answer = httpResponse(400, "", "");
  } else {
    switch (routeFor(Line->Target)) {
      case HelperRoute::Cpu:
        Reader.ReadPackage();
        // Both routes answer from last(); only /cpu reads the hardware first.
        [[fallthrough]];
      case HelperRoute::Health:
        Answer = httpResponse(200, "application/json; charset=utf-8", answerBody(Reader.last(), HasBackend));
        break;
      case HelperRoute::NotFound:
        Answer = httpResponse(404, "", "");
        break;
    }
  }
  return Conn.sendAll(Answer, Clock::now() + Opt.RequestTimeout);
}

}  // namespace

int runSensorHelper(Computer& C, const HelperOptions& Opt) {
  if (!C.open()) return HelperExitMonitorFailed;
  auto Listener = platform::TcpListener::listen(Opt.Host, Opt.Port);
  if (!Listener) {
    C.close();
    return HelperExitListenFailed;
  }
  if (Opt.OnListening) Opt.OnListening(Listener->address(), Listener->port());

  PackageReader Reader(C);
  // Requests arriving now queue on the listener until the warm-up is over.
  for (int I = 0; I < Opt.WarmupReads; ++I) {
    Reader.ReadPackage();
    std::this_thread::sleep_for(Opt.WarmupPause);
  }
  const bool HasBackend = C.hasHardwareBackend();
  for (;;) {
    auto Conn = Listener->accept(Opt.Stop);
    if (!Conn) break;
    // A failed request costs only its own connection; the loop goes on to the next one.
    if (!Handle(*Conn, Reader, HasBackend, Opt)) {
      Conn->abort();
      continue;
    }
    Conn->close();
  }
  C.close();
  return HelperExitServed;
}

HelperCommandLine parseHelperCommandLine(const std::vector<std::string>& Args) {
  HelperCommandLine Out;
  for (std::size_t I = 0; I + 1 < Args.size(); ++I) {
    const std::string& Value = Args[I + 1];
    if (Args[I] == "--port") {
      auto N = parseInt(Value);
      if (N && *N >= 1 && *N <= 65535) Out.Port = static_cast<std::uint16_t>(*N);
    } else if (Args[I] == "--sysfs" && !Value.empty()) {
      Out.SysfsRoot = Value;
    } else {
      continue;
    }
    // Skips the value even when it was rejected: --port 0 --sysfs /x leaves Port unset and still
    // sets SysfsRoot.
    ++I;
  }
  return Out;
}

}  // namespace vantiro::sensors
