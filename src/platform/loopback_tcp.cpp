// The OS-free part of blocking TCP: owning sockets, waits and address literals.
#include "platform/loopback_tcp_detail.hpp"

#include <utility>

namespace vantiro::platform {

// The source must give up the socket, or both destructors would close it.
TcpConnection::TcpConnection(TcpConnection&& O) noexcept : Sock_(O.Sock_) { O.Sock_ = NoSocket; }
TcpConnection& TcpConnection::operator=(TcpConnection&& O) noexcept {
  if (this != &O) {
    // The socket held so far is closed first, since overwriting Sock_ would leak it.
    close();
    Sock_ = O.Sock_;
    O.Sock_ = NoSocket;
  }
  return *this;
}
TcpConnection::~TcpConnection() { close(); }
bool TcpConnection::valid() const { return Sock_ != NoSocket; }
// closeSocket resets Sock_, so closing twice, or closing and then destroying, does nothing more.
void TcpConnection::close() { closeSocket(Sock_); }

TcpListener::TcpListener(TcpListener&& O) noexcept
    : Sock_(O.Sock_), Port_(O.Port_), Address_(std::move(O.Address_)) {
  O.Sock_ = NoSocket;
}
TcpListener& TcpListener::operator=(TcpListener&& O) noexcept {
  if (this != &O) {
    closeSocket(Sock_);
    Sock_ = O.Sock_;
    Port_ = O.Port_;
    Address_ = std::move(O.Address_);
    O.Sock_ = NoSocket;
  }
  return *this;
}
TcpListener::~TcpListener() { closeSocket(Sock_); }

// With 90 s left this gives 60000, and 30000 on the next turn. Less than 1 ms left rounds down to
// 0, so callers compare the clock with Deadline before they report a time-out.
int msUntil(SteadyTime Deadline) {
  auto Left =
      std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
  if (Left <= 0) return 0;
  return Left > 60000 ? 60000 : static_cast<int>(Left);
}

Result<IPAddress> socketHost(const std::string& Host, bool V4Only) {
  std::optional<IPAddress> A = parseIPAddress(Host);
  // Tested first so that an IPv6 literal and unreadable text get the same IPv4 message.
  if (V4Only && !(A && A->IsV4)) return fail("bad IPv4 address " + Host);
  if (!A) return fail("bad IP address " + Host);
  return *A;
}

}  // namespace vantiro::platform
