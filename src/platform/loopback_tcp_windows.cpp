/*
 * Runs blocking TCP with deadlines on Winsock, where sockets are put in non-blocking mode and each
 * operation first waits for readiness. WSAPoll serves transfers and accepting, while connecting
 * waits with select. A "would block" answer after a wait sends the loop back to waiting, so
 * Deadline or the stop check stays in charge. The listen and connect paths start Winsock before
 * their first socket call; the other operations rely on one of them having run. Sockets are handed
 * to an owner object early, so error returns close them.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <cstring>
#include <mutex>

#include "platform/loopback_tcp_detail.hpp"
#include "platform/win/wide.hpp"

namespace vantiro::platform {
namespace {

using Clock = std::chrono::steady_clock;

// SOCKET is unsigned and as wide as intptr_t; INVALID_SOCKET, all bits set, corresponds to
// NoSocket (-1).
SOCKET sock(std::intptr_t S) { return static_cast<SOCKET>(S); }

// call_once lets several threads connect or listen at the same time while WSAStartup runs a single
// time.
void startWinsock() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    WSADATA D;
    ::WSAStartup(MAKEWORD(2, 2), &D);
  });
}

std::string wsaText(int Code) { return win::errorText(static_cast<DWORD>(Code)); }

// False means the deadline passed. A poll that ends early because msUntil capped or rounded the
// wait is repeated. True also covers an error or hang-up, which the following socket call reports.
Result<bool> waitFor(std::intptr_t S, short Events, SteadyTime Deadline) {
  for (;;) {
    WSAPOLLFD P{sock(S), Events, 0};
    int N = ::WSAPoll(&P, 1, msUntil(Deadline));
    if (N > 0) return true;
    if (N == 0) {
      if (Clock::now() >= Deadline) return false;
      continue;
    }
    return fail("poll: " + wsaText(::WSAGetLastError()));
  }
}

// Winsock has no per-call flag like MSG_DONTWAIT, so the mode is set on the socket itself. Without
// it a send or recv could block past its deadline.
Status setNonBlocking(std::intptr_t S) {
  u_long On = 1;
  if (::ioctlsocket(sock(S), FIONBIO, &On) != 0) return fail("ioctlsocket: " + wsaText(::WSAGetLastError()));
  return ok();
}

struct SocketAddress {
  sockaddr_storage Addr{};
  int Len = 0;
};

// The IPv4 or IPv6 structure is written into the shared storage and Len records its size. Address
// bytes are copied in network order; the port is converted by htons.
Result<SocketAddress> socketAddress(const std::string& Host, std::uint16_t Port, bool V4Only) {
  auto Ip = socketHost(Host, V4Only);
  if (!Ip) return fail(Ip.error());
  SocketAddress A;
  if (Ip->IsV4) {
    auto* V4 = reinterpret_cast<sockaddr_in*>(&A.Addr);
    V4->sin_family = AF_INET;
    V4->sin_port = htons(Port);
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
  if (Sock != NoSocket) ::closesocket(sock(Sock));
  Sock = NoSocket;
}

void TcpConnection::abort() {
  if (Sock_ == NoSocket) return;
  // Linger on with a zero time makes closesocket drop unsent data and reset the connection.
  linger L{1, 0};
  ::setsockopt(sock(Sock_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&L), sizeof L);
  close();
}

Status TcpConnection::sendAll(std::string_view Data, SteadyTime Deadline) {
  while (!Data.empty()) {
    auto Ready = waitFor(Sock_, POLLWRNORM, Deadline);
    if (!Ready) return fail(Ready.error());
    if (!*Ready) return fail("i/o timeout");
    // send takes an int length, so the size is capped before the cast: 100000 bytes are offered as
    // 65536 and, once those are taken, 34464.
    int Chunk = Data.size() > 65536 ? 65536 : static_cast<int>(Data.size());
    int N = ::send(sock(Sock_), Data.data(), Chunk, 0);
    if (N == SOCKET_ERROR) {
      int E = ::WSAGetLastError();
      // Readiness was only a hint; nothing was sent, so the same bytes are tried again after
      // another wait.
      if (E == WSAEWOULDBLOCK || E == WSAEINTR) continue;
      return fail("write: " + wsaText(E));
    }
    Data.remove_prefix(static_cast<std::size_t>(N));
  }
  return ok();
}

Result<std::size_t> TcpConnection::receiveSome(char* Buf, std::size_t N, SteadyTime Deadline) {
  for (;;) {
    auto Ready = waitFor(Sock_, POLLRDNORM, Deadline);
    if (!Ready) return fail(Ready.error());
    if (!*Ready) return fail("i/o timeout");
    // Capped to fit recv's int length. A larger N is still honoured, as the caller is promised
    // only "up to N" bytes.
    int Chunk = N > 65536 ? 65536 : static_cast<int>(N);
    int Got = ::recv(sock(Sock_), Buf, Chunk, 0);
    if (Got >= 0) return static_cast<std::size_t>(Got);
    int E = ::WSAGetLastError();
    if (E == WSAEWOULDBLOCK || E == WSAEINTR) continue;
    return fail("read: " + wsaText(E));
  }
}

Result<TcpListener> TcpListener::listen(const std::string& Host, std::uint16_t Port) {
  // Must come before the first socket call, which fails while Winsock is not started.
  startWinsock();
  std::string What = "listen tcp " + Host + ":" + std::to_string(Port) + ": ";
  auto Addr = socketAddress(Host, Port, true);
  if (!Addr) return fail(Addr.error().wrap(What.substr(0, What.size() - 2)));
  TcpListener L;
  // The no-inherit flag keeps child processes from holding the port open after this process closes
  // it.
  SOCKET S = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (S == INVALID_SOCKET) return fail(What + wsaText(::WSAGetLastError()));
  // From here on L owns the socket and closes it on each failure below.
  L.Sock_ = static_cast<std::intptr_t>(S);
  // Windows lets SO_REUSEADDR steal a port in use; exclusive use refuses that.
  BOOL One = TRUE;
  ::setsockopt(S, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&One), sizeof One);
  // listen runs only if bind succeeded, so the error code read next belongs to the call that
  // failed.
  if (::bind(S, reinterpret_cast<const sockaddr*>(&Addr->Addr), Addr->Len) != 0 || ::listen(S, 16) != 0)
    return fail(What + wsaText(::WSAGetLastError()));
  sockaddr_in Bound{};
  int Len = sizeof Bound;
  // With Port 0 the system picks the port, so both port and address are read back from the socket.
  if (::getsockname(S, reinterpret_cast<sockaddr*>(&Bound), &Len) != 0)
    return fail(What + wsaText(::WSAGetLastError()));
  L.Port_ = ntohs(Bound.sin_port);
  std::array<std::uint8_t, 4> BoundBytes;
  std::memcpy(BoundBytes.data(), &Bound.sin_addr, 4);
  L.Address_ = ipv4Address(BoundBytes).toString();
  // A client may vanish between the poll and accept; a non-blocking listener then returns instead
  // of hanging and missing the stop.
  VT_TRY_STATUS(setNonBlocking(L.Sock_));
  return L;
}

Result<TcpConnection> TcpListener::accept(const Context& Stop) {
  for (;;) {
    if (Stop.done()) return fail("listener stopped");
    // An idle wait ends after 200 ms so that Stop is looked at again.
    auto Ready = waitFor(Sock_, POLLRDNORM, Clock::now() + std::chrono::milliseconds(200));
    if (!Ready) return fail(Ready.error());
    if (!*Ready) continue;
    SOCKET C = ::accept(sock(Sock_), nullptr, nullptr);
    if (C != INVALID_SOCKET) {
      // Owned before the next calls, so a failure to set its mode closes it.
      TcpConnection Conn(static_cast<std::intptr_t>(C));
      ::SetHandleInformation(reinterpret_cast<HANDLE>(C), HANDLE_FLAG_INHERIT, 0);
      VT_TRY_STATUS(setNonBlocking(static_cast<std::intptr_t>(C)));
      return Conn;
    }
    int E = ::WSAGetLastError();
    // WSAECONNRESET means the client gave up while still queued; the listener carries on with the
    // next one.
    if (E == WSAEWOULDBLOCK || E == WSAEINTR || E == WSAECONNRESET) continue;
    return fail("accept: " + wsaText(E));
  }
}

Result<TcpConnection> connectTcp(const std::string& Host, std::uint16_t Port, SteadyTime Deadline) {
  startWinsock();
  auto Addr = socketAddress(Host, Port, false);
  if (!Addr) return fail(Addr.error());
  SOCKET S = ::WSASocketW(Addr->Addr.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (S == INVALID_SOCKET) return fail("socket: " + wsaText(::WSAGetLastError()));
  TcpConnection C(static_cast<std::intptr_t>(S));
  // Must precede connect, which would otherwise block regardless of Deadline.
  VT_TRY_STATUS(setNonBlocking(static_cast<std::intptr_t>(S)));
  std::string What = "dial tcp " + Host + ":" + std::to_string(Port) + ": ";
  if (::connect(S, reinterpret_cast<const sockaddr*>(&Addr->Addr), Addr->Len) == 0) return C;
  int E = ::WSAGetLastError();
  // WSAEWOULDBLOCK is the normal answer of a non-blocking connect under way; other codes are
  // final.
  if (E != WSAEWOULDBLOCK) return fail(What + wsaText(E));
  // select, not WSAPoll: WSAPoll never reports a refused connect on older
  // Windows, which would turn every refusal into a full time-out.
  for (;;) {
    // select overwrites its sets, so they are filled afresh on each turn.
    fd_set Writable, Failed;
    FD_ZERO(&Writable);
    FD_ZERO(&Failed);
    FD_SET(S, &Writable);
    FD_SET(S, &Failed);
    int Ms = msUntil(Deadline);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    timeval Tv{Ms / 1000, (Ms % 1000) * 1000};
    int N = ::select(0, nullptr, &Writable, &Failed, &Tv);
    if (N < 0) return fail(What + wsaText(::WSAGetLastError()));
    if (N == 0) {
      if (Clock::now() >= Deadline) return fail(What + "i/o timeout");
      continue;
    }
    // Winsock reports a failed connect in the exception set and a successful one in the write set.
    // If SO_ERROR holds no code, the failure is reported as a refusal.
    if (FD_ISSET(S, &Failed)) {
      int Err = 0;
      int Len = sizeof Err;
      ::getsockopt(S, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&Err), &Len);
      return fail(What + wsaText(Err ? Err : WSAECONNREFUSED));
    }
    return C;
  }
}

}  // namespace vantiro::platform
