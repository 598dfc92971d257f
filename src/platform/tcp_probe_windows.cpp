// One bounded TCP connection attempt: Windows (non-blocking connect and select).
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/tcp_probe.hpp"


namespace vantiro::platform {

namespace {

// Winsock stays initialised for the life of the process once a probe ran.
bool winsockReady() {
  // The static is initialised once even when several threads probe together. A failed start is
  // remembered as well, and later probes then return false.
  static const bool Ready = [] {
    WSADATA D;
    return ::WSAStartup(MAKEWORD(2, 2), &D) == 0;
  }();
  return Ready;
}

// Closes the socket on each return path of the probe. Copying is disabled because two owners would
// close the same socket twice.
class Socket {
 public:
  explicit Socket(SOCKET S) : S_(S) {}
  ~Socket() {
    if (S_ != INVALID_SOCKET) ::closesocket(S_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return S_; }

 private:
  SOCKET S_;
};

}  // namespace

bool tcpConnects(const std::string& Address, std::uint16_t Port, std::chrono::milliseconds Timeout) {
  // Winsock has to be started before the socket calls below.
  if (!winsockReady()) return false;
  sockaddr_storage Addr{};
  int Len = 0;
  auto* V4 = reinterpret_cast<sockaddr_in*>(&Addr);
  auto* V6 = reinterpret_cast<sockaddr_in6*>(&Addr);
  if (::inet_pton(AF_INET, Address.c_str(), &V4->sin_addr) == 1) {
    V4->sin_family = AF_INET;
    V4->sin_port = htons(Port);
    Len = sizeof *V4;
  } else if (::inet_pton(AF_INET6, Address.c_str(), &V6->sin6_addr) == 1) {
    V6->sin6_family = AF_INET6;
    V6->sin6_port = htons(Port);
    Len = sizeof *V6;
  } else {
    return false;
  }
  // Keeps child processes from inheriting the socket and holding it open.
  Socket S(::WSASocketW(Addr.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (S.get() == INVALID_SOCKET) return false;
  u_long NonBlocking = 1;
  // Without this, connect would block for the system's own time-out and ignore Timeout.
  if (::ioctlsocket(S.get(), FIONBIO, &NonBlocking) != 0) return false;
  if (::connect(S.get(), reinterpret_cast<sockaddr*>(&Addr), Len) == 0) return true;
  // This is how Winsock reports a connect still in progress.
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;

  // select, not WSAPoll: WSAPoll misses failed connects on older Windows.
  fd_set Writable, Failed;
  FD_ZERO(&Writable);
  FD_ZERO(&Failed);
  FD_SET(S.get(), &Writable);
  // Winsock reports a failed connect in the exception set and a successful one in the write set,
  // so both are watched.
  FD_SET(S.get(), &Failed);
  long long Ms = Timeout.count() < 0 ? 0 : Timeout.count();
  // Splits the time into seconds and microseconds: 1500 ms becomes 1 and 500000. A negative
  // Timeout was raised to 0, which makes select check once without waiting.
  timeval Tv{static_cast<long>(Ms / 1000), static_cast<long>((Ms % 1000) * 1000)};
  // Winsock ignores the first argument. Zero means the time ran out, a negative result an error.
  if (::select(0, nullptr, &Writable, &Failed, &Tv) <= 0) return false;
  if (FD_ISSET(S.get(), &Failed)) return false;
  int Err = 0;
  int ErrLen = sizeof Err;
  if (::getsockopt(S.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&Err), &ErrLen) != 0) return false;
  return Err == 0 && FD_ISSET(S.get(), &Writable);
}

}  // namespace vantiro::platform
