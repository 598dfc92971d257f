// Blocking TCP with deadlines, for small local protocols (the sensor helper's
// listener and the agent's requests to it) and reachability probes.
//
// One thread uses a connection or listener at a time; both are move-only
// owners of their socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"

namespace vantiro::platform {

using SteadyTime = std::chrono::steady_clock::time_point;

class TcpConnection {
 public:
  TcpConnection() = default;
  explicit TcpConnection(std::intptr_t Sock) : Sock_(Sock) {}
  TcpConnection(TcpConnection&& O) noexcept;
  TcpConnection& operator=(TcpConnection&& O) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  bool valid() const;
  // Writes all of Data; fails ("i/o timeout") once Deadline passes.
  Status sendAll(std::string_view Data, SteadyTime Deadline);
  // Up to N bytes into Buf as soon as some arrive; 0 when the peer closed.
  Result<std::size_t> receiveSome(char* Buf, std::size_t N, SteadyTime Deadline);
  // Drops the connection at once, without a graceful close (RST).
  void abort();
  void close();

 private:
  std::intptr_t Sock_ = -1;
};

class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&& O) noexcept;
  TcpListener& operator=(TcpListener&& O) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  // Listens on Host (an IPv4 literal such as "127.0.0.1") and Port; 0 picks a
  // free port. Fails with "listen tcp 127.0.0.1:8788: <reason>".
  static Result<TcpListener> listen(const std::string& Host, std::uint16_t Port);
  std::uint16_t port() const { return Port_; }
  // The address the socket is bound to, as the OS reports it ("127.0.0.1").
  const std::string& address() const { return Address_; }
  // The next connection; fails when Stop is done (checked every 200 ms) or the
  // socket fails.
  Result<TcpConnection> accept(const Context& Stop);

 private:
  std::intptr_t Sock_ = -1;
  std::uint16_t Port_ = 0;
  std::string Address_;
};

// Connects to Host:Port (IPv4 or IPv6 literal, no name look-up) before Deadline.
Result<TcpConnection> connectTcp(const std::string& Host, std::uint16_t Port, SteadyTime Deadline);

}  // namespace vantiro::platform
