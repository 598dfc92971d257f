// Fan-out load for the benchmark: many receive-only TLS WebSocket clients on one thread.
//
// With Node clients the load took longer per broadcast than the server under test (about 35 us a
// message on one CPU), so the first-to-last spread measured the clients. Here a message costs a
// few microseconds: one SSL_read and a frame split.
//
// Usage: ws-recv HOST PORT PATH CLIENTS [plain]
// ("plain": WebSocket over TCP without TLS, for the fan-out floor's write() run)
// Opens CLIENTS connections from loopback addresses 127.0.2.10 ... 127.0.2.25, at most 3 still
// opening per address, answers nothing (no pong, no close reply). Talks to its parent over
// stdio, one line each:
//   out: "ready N"                once every client is open;  "fail TEXT" when it cannot go on
//   in:  "record"                 start keeping receipts
//   out: "tick MS"                after "record", when a message with a new text first arrives
//   in:  "dump"                   print what was kept and exit:
//   out: "text ID TEXT" ...       each distinct text once, then
//   out: "got MS ID" ...          each receipt, then "closed N" (connections that ended) and "end"
// MS is CLOCK_MONOTONIC in milliseconds, the clock Node's process.hrtime reads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int Addresses = 16;
constexpr int PerAddress = 3;

double nowMs() {
  timespec T;
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<double>(T.tv_sec) * 1e3 + static_cast<double>(T.tv_nsec) / 1e6;
}

enum class State { Connecting, Handshake, Upgrade, Open, Done };

struct Conn {
  int Fd = -1;
  int Address = 0;
  SSL* Ssl = nullptr;
  State St = State::Connecting;
  std::string Out;  // the upgrade request not yet written
  std::string In;   // bytes not yet parsed
};

struct Receipt {
  double Ms;
  std::uint32_t Id;
};

std::string base64(const unsigned char* P, std::size_t N) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string S;
  for (std::size_t I = 0; I < N; I += 3) {
    std::uint32_t V = P[I] << 16 | (I + 1 < N ? P[I + 1] << 8 : 0) | (I + 2 < N ? P[I + 2] : 0);
    S += A[V >> 18 & 63];
    S += A[V >> 12 & 63];
    S += I + 1 < N ? A[V >> 6 & 63] : '=';
    S += I + 2 < N ? A[V & 63] : '=';
  }
  return S;
}

void say(const std::string& Line) {
  std::fwrite(Line.data(), 1, Line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& What) {
  say("fail " + What);
  std::exit(1);
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 5 && !(Argc == 6 && std::strcmp(Argv[5], "plain") == 0)) fail("usage: ws-recv HOST PORT PATH CLIENTS [plain]");
  const bool Plain = Argc == 6;
  const std::string Host = Argv[1];
  const int Port = std::atoi(Argv[2]);
  const std::string Path = Argv[3];
  const int Clients = std::atoi(Argv[4]);

  SSL_CTX* Ctx = SSL_CTX_new(TLS_client_method());
  if (!Ctx) fail("SSL_CTX_new");
  SSL_CTX_set_verify(Ctx, SSL_VERIFY_NONE, nullptr);

  int Ep = epoll_create1(0);
  if (Ep < 0) fail("epoll_create1");
  fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  epoll_event Ev{};
  Ev.events = EPOLLIN;
  Ev.data.ptr = nullptr;  // stdin
  epoll_ctl(Ep, EPOLL_CTL_ADD, 0, &Ev);

  std::vector<std::unique_ptr<Conn>> Conns;
  int Pending[Addresses] = {};
  int Started = 0, Opened = 0, Closed = 0;
  bool ReadySaid = false, Recording = false;
  std::unordered_map<std::string, std::uint32_t> Ids;
  std::vector<std::string> Texts;
  std::vector<Receipt> Got;
  Got.reserve(64 * 1024);
  std::string Stdin;

  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_port = htons(static_cast<std::uint16_t>(Port));
  if (inet_pton(AF_INET, Host.c_str(), &To.sin_addr) != 1) fail("bad host " + Host);

  auto finish = [&](Conn* C) {
    if (C->St == State::Done) return;
    if (C->St != State::Open) {
      --Pending[C->Address];
      fail("a connection did not open (address 127.0.2." + std::to_string(10 + C->Address) + ")");
    }
    C->St = State::Done;
    ++Closed;
    epoll_ctl(Ep, EPOLL_CTL_DEL, C->Fd, nullptr);
  };

  auto startMore = [&] {
    for (int A = 0; A < Addresses && Started < Clients; ++A) {
      while (Pending[A] < PerAddress && Started < Clients) {
        auto C = std::make_unique<Conn>();
        C->Address = A;
        C->Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (C->Fd < 0) fail(std::string("socket: ") + std::strerror(errno));
        int One = 1;
        setsockopt(C->Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
        sockaddr_in From{};
        From.sin_family = AF_INET;
        From.sin_addr.s_addr = htonl(0x7f00020aU + static_cast<unsigned>(A));
        if (bind(C->Fd, reinterpret_cast<sockaddr*>(&From), sizeof From) != 0)
          fail(std::string("bind: ") + std::strerror(errno));
        if (connect(C->Fd, reinterpret_cast<sockaddr*>(&To), sizeof To) != 0 && errno != EINPROGRESS)
          fail(std::string("connect: ") + std::strerror(errno));
        if (!Plain) {
          C->Ssl = SSL_new(Ctx);
          SSL_set_fd(C->Ssl, C->Fd);
          SSL_set_connect_state(C->Ssl);
        }
        unsigned char Key[16];
        RAND_bytes(Key, sizeof Key);
        C->Out = "GET " + Path + " HTTP/1.1\r\nHost: " + Host + ":" + std::to_string(Port) +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + base64(Key, sizeof Key) +
                 "\r\nSec-WebSocket-Version: 13\r\n\r\n";
        epoll_event E{};
        E.events = EPOLLIN | EPOLLOUT;
        E.data.ptr = C.get();
        epoll_ctl(Ep, EPOLL_CTL_ADD, C->Fd, &E);
        ++Pending[A];
        ++Started;
        Conns.push_back(std::move(C));
      }
    }
  };

  auto opened = [&](Conn* C) {
    C->St = State::Open;
    --Pending[C->Address];
    ++Opened;
    epoll_event E{};
    E.events = EPOLLIN;
    E.data.ptr = C;
    epoll_ctl(Ep, EPOLL_CTL_MOD, C->Fd, &E);
    startMore();
    if (Opened == Clients && !ReadySaid) {
      ReadySaid = true;
      say("ready " + std::to_string(Opened));
    }
  };

  // Splits whole frames off C->In; text frames are receipts.
  auto parse = [&](Conn* C, double Ms) {
    std::size_t At = 0;
    const std::string& B = C->In;
    for (;;) {
      if (B.size() - At < 2) break;
      unsigned Op = static_cast<unsigned char>(B[At]) & 0x0f;
      std::uint64_t Len = static_cast<unsigned char>(B[At + 1]) & 0x7f;
      std::size_t Head = 2;
      if (Len == 126) {
        if (B.size() - At < 4) break;
        Len = static_cast<unsigned char>(B[At + 2]) << 8 | static_cast<unsigned char>(B[At + 3]);
        Head = 4;
      } else if (Len == 127) {
        if (B.size() - At < 10) break;
        Len = 0;
        for (int I = 0; I < 8; ++I) Len = Len << 8 | static_cast<unsigned char>(B[At + 2 + I]);
        Head = 10;
      }
      if (B.size() - At < Head + Len) break;
      if (Op == 1 && Recording) {
        std::string Text = B.substr(At + Head, Len);
        auto [It, New] = Ids.try_emplace(std::move(Text), static_cast<std::uint32_t>(Texts.size()));
        if (New) Texts.push_back(It->first);
        Got.push_back({Ms, It->second});
        if (New) say("tick " + std::to_string(Ms));
      }
      At += Head + Len;
    }
    C->In.erase(0, At);
  };

  // Until it is open a connection waits for what TLS asks for; open ones only read.
  auto want = [&](Conn* C, int Err) {
    epoll_event E{};
    E.events = Err == SSL_ERROR_WANT_WRITE ? EPOLLIN | EPOLLOUT : EPOLLIN;
    E.data.ptr = C;
    epoll_ctl(Ep, EPOLL_CTL_MOD, C->Fd, &E);
  };

  auto drive = [&](Conn* C) {
    char Buf[16384];
    for (;;) {
      if (C->St == State::Connecting) {
        int Err = 0;
        socklen_t L = sizeof Err;
        getsockopt(C->Fd, SOL_SOCKET, SO_ERROR, &Err, &L);
        if (Err != 0) fail(std::string("connect: ") + std::strerror(Err));
        C->St = State::Handshake;
      }
      if (C->St == State::Handshake && Plain) C->St = State::Upgrade;
      if (C->St == State::Handshake) {
        int R = SSL_do_handshake(C->Ssl);
        if (R != 1) {
          int E = SSL_get_error(C->Ssl, R);
          if (E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE) return want(C, E);
          finish(C);
          return;
        }
        C->St = State::Upgrade;
      }
      if (C->St == State::Upgrade && !C->Out.empty() && Plain) {
        ssize_t W = write(C->Fd, C->Out.data(), C->Out.size());
        if (W < 0) {
          if (errno == EAGAIN) return want(C, SSL_ERROR_WANT_WRITE);
          finish(C);
          return;
        }
        C->Out.erase(0, static_cast<std::size_t>(W));
        continue;
      }
      if (C->St == State::Upgrade && !C->Out.empty()) {
        std::size_t N = 0;
        if (SSL_write_ex(C->Ssl, C->Out.data(), C->Out.size(), &N) != 1) {
          int E = SSL_get_error(C->Ssl, 0);
          if (E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE) return want(C, E);
          finish(C);
          return;
        }
        C->Out.erase(0, N);
        continue;
      }
      std::size_t N = 0;
      if (Plain) {
        ssize_t R = read(C->Fd, Buf, sizeof Buf);
        if (R < 0 && errno == EAGAIN) {
          if (C->St != State::Open) want(C, SSL_ERROR_WANT_READ);
          return;
        }
        if (R <= 0) {
          finish(C);
          return;
        }
        N = static_cast<std::size_t>(R);
      } else if (SSL_read_ex(C->Ssl, Buf, sizeof Buf, &N) != 1) {
        int E = SSL_get_error(C->Ssl, 0);
        if (E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE) {
          if (C->St != State::Open) want(C, E);
          return;
        }
        finish(C);
        return;
      }
      C->In.append(Buf, N);
      if (C->St == State::Upgrade) {
        auto End = C->In.find("\r\n\r\n");
        if (End == std::string::npos) continue;
        if (C->In.compare(0, 13, "HTTP/1.1 101 ") != 0) fail("upgrade refused: " + C->In.substr(0, C->In.find('\r')));
        C->In.erase(0, End + 4);
        opened(C);
      }
      if (C->St == State::Open) parse(C, nowMs());
    }
  };

  auto onStdin = [&]() -> bool {  // false: dump and leave
    char Buf[256];
    for (;;) {
      ssize_t N = read(0, Buf, sizeof Buf);
      if (N == 0) return false;
      if (N < 0) return true;
      Stdin.append(Buf, static_cast<std::size_t>(N));
      std::size_t Nl;
      while ((Nl = Stdin.find('\n')) != std::string::npos) {
        std::string Line = Stdin.substr(0, Nl);
        Stdin.erase(0, Nl + 1);
        if (Line == "record") Recording = true;
        if (Line == "dump") return false;
      }
    }
  };

  startMore();
  std::vector<epoll_event> Events(256);
  for (bool Run = true; Run;) {
    int N = epoll_wait(Ep, Events.data(), static_cast<int>(Events.size()), -1);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) fail("epoll_wait");
    for (int I = 0; I < N; ++I) {
      auto* C = static_cast<Conn*>(Events[I].data.ptr);
      if (!C) {
        if (!onStdin()) Run = false;
        continue;
      }
      if (C->St != State::Done) drive(C);
    }
  }

  std::string Out;
  for (std::size_t I = 0; I < Texts.size(); ++I) Out += "text " + std::to_string(I) + " " + Texts[I] + "\n";
  char Line[64];
  for (const Receipt& R : Got) {
    std::snprintf(Line, sizeof Line, "got %.4f %u\n", R.Ms, R.Id);
    Out += Line;
  }
  Out += "closed " + std::to_string(Closed) + "\nend\n";
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  std::fflush(stdout);
  return 0;
}
