// One bounded TCP connection attempt: Linux (non-blocking connect and poll).
#include "platform/tcp_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.hpp"

namespace vantiro::platform {

bool tcpConnects(const std::string& Address, std::uint16_t Port, std::chrono::milliseconds Timeout) {
  sockaddr_storage Addr{};
  socklen_t Len = 0;
  // Both pointers view the same zeroed storage, which is large enough for either family. The
  // branch that parses the text sets the family, and the socket is created from it.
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
  posix::UniqueFd S(::socket(Addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!S) return false;
  if (::connect(S.get(), reinterpret_cast<sockaddr*>(&Addr), Len) == 0) return true;
  // EINPROGRESS means the handshake goes on in the background; another error is final.
  if (errno != EINPROGRESS) return false;

  // A fixed end keeps interrupted waits from extending the limit: with 1000 ms and a signal after
  // 400, the next poll gets about 600.
  auto End = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
    // Also keeps a negative value from poll, which would wait without limit.
    if (Left.count() <= 0) return false;
    pollfd P{S.get(), POLLOUT, 0};
    int N = ::poll(&P, 1, static_cast<int>(Left.count()));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    // A refused connection makes the socket ready too, so SO_ERROR has to tell success from
    // failure.
    int Err = 0;
    socklen_t ErrLen = sizeof Err;
    if (::getsockopt(S.get(), SOL_SOCKET, SO_ERROR, &Err, &ErrLen) != 0) return false;
    return Err == 0;
  }
}

}  // namespace vantiro::platform
