/*
 * Runs blocking TCP with deadlines on Linux by pairing each socket call with a poll. waitFor turns
 * a deadline into poll waits, and sending, receiving, accepting and connecting all go through it
 * before they touch the socket or judge the result. Accepted sockets stay in blocking mode, so
 * transfers pass MSG_DONTWAIT to keep a false wake-up from outlasting the deadline. New sockets
 * are given to their owner object before the next step that can fail, so an early return closes
 * them.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/loopback_tcp_detail.hpp"
#include "platform/posix/errno_text.hpp"

namespace vantiro::platform {
namespace {

using Clock = std::chrono::steady_clock;

using posix::errnoText;

// Waits for Events on Fd until Deadline; false on time-out.
Result<bool> waitFor(int Fd, short Events, SteadyTime Deadline) {
  for (;;) {
    pollfd P{Fd, Events, 0};
    // Recomputed on each turn, so signals and the 60 s cap never stretch the total wait.
    int Ms = msUntil(Deadline);
    int N = ::poll(&P, 1, Ms);
    // Also true for an error or hang-up on the socket; the caller's next socket call then brings
    // out the reason.
    if (N > 0) return true;
    if (N == 0) {
      if (Clock::now() >= Deadline) return false;
      continue;
    }
    if (errno != EINTR) return fail("poll: " + errnoText(errno));
  }
}

// Storage large enough for either family; Len is the size of the structure actually filled in,
// which bind and connect need.
struct SocketAddress {
  sockaddr_storage Addr{};
  socklen_t Len = 0;
};

Result<SocketAddress> socketAddress(const std::string& Host, std::uint16_t Port, bool V4Only) {
  auto Ip = socketHost(Host, V4Only);
  if (!Ip) return fail(Ip.error());
  SocketAddress A;
  if (Ip->IsV4) {
    auto* V4 = reinterpret_cast<sockaddr_in*>(&A.Addr);
    V4->sin_family = AF_INET;
    V4->sin_port = htons(Port);
    // The address bytes are already in network order and are copied as they are; only the port
    // needs htons.
    std::memcpy(&V4->sin_addr, ipv4Bytes(*Ip).data(), 4);
    A.Len = sizeof *V4;
  } else {
    auto* V6 = reinterpret_cast<sockaddr_in6*>(&A.Addr);
    V6->sin6_family = AF_INET6;
    V6->sin6_port = htons(Port);
    std::memcpy(&V6->sin6_addr, Ip->Bytes.data(), 16);
    A.Len = sizeof *V6;
  }
  return A;
}

}  // namespace

void closeSocket(std::intptr_t& Sock) {
  if (Sock != NoSocket) ::close(static_cast<int>(Sock));
  Sock = NoSocket;
}

void TcpConnection::abort() {
  if (Sock_ == NoSocket) return;
  // Linger on with a zero time makes close discard unsent data and send a reset.
  linger L{1, 0};
  ::setsockopt(static_cast<int>(Sock_), SOL_SOCKET, SO_LINGER, &L, sizeof L);
  close();
}

Status TcpConnection::sendAll(std::string_view Data, SteadyTime Deadline) {
  int Fd = static_cast<int>(Sock_);
  while (!Data.empty()) {
    auto Ready = waitFor(Fd, POLLOUT, Deadline);
    if (!Ready) return fail(Ready.error());
    if (!*Ready) return fail("i/o timeout");
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    ssize_t N = ::send(Fd, Data.data(), Data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (N < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail("write: " + errnoText(errno));
    }
    // A short send is normal: if 65536 of 100000 bytes are taken, the remaining 34464 wait for the
    // next turn. Deadline covers the whole of Data, not each piece.
    Data.remove_prefix(static_cast<std::size_t>(N));
  }
  return ok();
}

Result<std::size_t> TcpConnection::receiveSome(char* Buf, std::size_t N, SteadyTime Deadline) {
  int Fd = static_cast<int>(Sock_);
  for (;;) {
    auto Ready = waitFor(Fd, POLLIN, Deadline);
    if (!Ready) return fail(Ready.error());
    if (!*Ready) return fail("i/o timeout");
    ssize_t Got = ::recv(Fd, Buf, N, MSG_DONTWAIT);
    // Zero is passed on as a result, not an error: it marks the peer's orderly close.
    if (Got >= 0) return static_cast<std::size_t>(Got);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return fail("read: " + errnoText(errno));
  }
}

Result<TcpListener> TcpListener::listen(const std::string& Host, std::uint16_t Port) {
  std::string What = "listen tcp " + Host + ":" + std::to_string(Port) + ": ";
  auto Addr = socketAddress(Host, Port, true);
  if (!Addr) return fail(Addr.error().wrap(What.substr(0, What.size() - 2)));
  TcpListener L;
  // Stored in L at once, so each failure below closes the socket through L's destructor. A failed
  // call stores -1, which is NoSocket.
  L.Sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (L.Sock_ < 0) return fail(What + errnoText(errno));
  int Fd = static_cast<int>(L.Sock_);
  int One = 1;
  // Lets a restarted helper take its port back while old connections linger.
  ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  if (::bind(Fd, reinterpret_cast<const sockaddr*>(&Addr->Addr), Addr->Len) != 0)
    return fail(What + errnoText(errno));
  if (::listen(Fd, 16) != 0) return fail(What + errnoText(errno));
  sockaddr_in Bound{};
  socklen_t Len = sizeof Bound;
  // Asks the kernel what was really bound: with Port 0 the chosen port is known only from here.
  if (::getsockname(Fd, reinterpret_cast<sockaddr*>(&Bound), &Len) != 0) return fail(What + errnoText(errno));
  L.Port_ = ntohs(Bound.sin_port);
  std::array<std::uint8_t, 4> BoundBytes;
  std::memcpy(BoundBytes.data(), &Bound.sin_addr, 4);
  L.Address_ = ipv4Address(BoundBytes).toString();
  return L;
}

Result<TcpConnection> TcpListener::accept(const Context& Stop) {
  int Fd = static_cast<int>(Sock_);
  for (;;) {
    if (Stop.done()) return fail("listener stopped");
    // Short waits bound how long a stop goes unnoticed while no client connects.
    auto Ready = waitFor(Fd, POLLIN, Clock::now() + std::chrono::milliseconds(200));
    if (!Ready) return fail(Ready.error());
    if (!*Ready) continue;
    int C = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (C >= 0) return TcpConnection(C);
    // ECONNABORTED means a client left before it was accepted; that must not end the listener.
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
    return fail("accept: " + errnoText(errno));
  }
}

Result<TcpConnection> connectTcp(const std::string& Host, std::uint16_t Port, SteadyTime Deadline) {
  auto Addr = socketAddress(Host, Port, false);
  if (!Addr) return fail(Addr.error());
  // Non-blocking, since a blocking connect would wait by the kernel's own time-out and not by
  // Deadline.
  int Fd = ::socket(Addr->Addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Fd < 0) return fail("socket: " + errnoText(errno));
  TcpConnection C(Fd);
  std::string What = "dial tcp " + Host + ":" + std::to_string(Port) + ": ";
  if (::connect(Fd, reinterpret_cast<const sockaddr*>(&Addr->Addr), Addr->Len) == 0) return C;
  if (errno != EINPROGRESS) return fail(What + errnoText(errno));
  auto Ready = waitFor(Fd, POLLOUT, Deadline);
  if (!Ready) return fail(Ready.error());
  if (!*Ready) return fail(What + "i/o timeout");
  // The socket turns writable when the attempt ends, whether it worked or not; SO_ERROR tells
  // which.
  int Err = 0;
  socklen_t Len = sizeof Err;
  ::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Err, &Len);
  if (Err != 0) return fail(What + errnoText(Err));
  return C;
}

}  // namespace vantiro::platform
