// Fan-out floor for the benchmark: the least a server can do to send one WebSocket text message
// to every client, so the stream's cost can be read against what any server must pay.
//
// Usage: fanout-floor --listen 127.0.0.1:PORT --size BYTES --period-ms MS [--cert C --key K | --plain]
// One thread, epoll. Accepts WebSocket upgrades on any path (and answers "GET /health" with 200),
// then once a period frames one message of exactly BYTES (the `ws` reference's text, with a
// sequence number) and writes that same frame to every open client: one SSL_write each over TLS,
// or one write() each with --plain. What clients send is read and dropped. Ends on SIGINT/SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

[[noreturn]] void fail(const std::string& What) {
  std::fprintf(stderr, "fanout-floor: %s\n", What.c_str());
  std::exit(1);
}

enum class State { Handshake, Request, Open };

struct Conn {
  int Fd = -1;
  SSL* Ssl = nullptr;
  State St = State::Handshake;
  std::string In;
  ~Conn() {
    if (Ssl) SSL_free(Ssl);
    if (Fd >= 0) close(Fd);
  }
};

std::string acceptKey(const std::string& Key) {
  std::string S = Key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char Md[EVP_MAX_MD_SIZE];
  unsigned int N = 0;
  EVP_Digest(S.data(), S.size(), Md, &N, EVP_sha1(), nullptr);
  unsigned char Out[64];
  int L = EVP_EncodeBlock(Out, Md, static_cast<int>(N));
  return std::string(reinterpret_cast<char*>(Out), static_cast<std::size_t>(L));
}

std::string header(const std::string& Req, const char* Name) {
  std::string Lower;
  for (char C : Req) Lower += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  std::string Needle = std::string("\r\n") + Name + ":";
  auto At = Lower.find(Needle);
  if (At == std::string::npos) return {};
  At += Needle.size();
  auto End = Req.find("\r\n", At);
  std::string V = Req.substr(At, End - At);
  while (!V.empty() && V.front() == ' ') V.erase(0, 1);
  while (!V.empty() && V.back() == ' ') V.pop_back();
  return V;
}

std::string message(unsigned long long Seq, std::size_t Size) {
  std::string Head = "{\"seq\":" + std::to_string(Seq) + ",\"pad\":\"";
  std::string Tail = "\"}";
  std::size_t Pad = Size > Head.size() + Tail.size() ? Size - Head.size() - Tail.size() : 0;
  return Head + std::string(Pad, 'x') + Tail;
}

std::string frame(const std::string& Text) {
  std::string F;
  F += static_cast<char>(0x81);
  if (Text.size() < 126) {
    F += static_cast<char>(Text.size());
  } else if (Text.size() < 65536) {
    F += static_cast<char>(126);
    F += static_cast<char>(Text.size() >> 8);
    F += static_cast<char>(Text.size() & 0xff);
  } else {
    F += static_cast<char>(127);
    for (int I = 7; I >= 0; --I) F += static_cast<char>((static_cast<std::uint64_t>(Text.size()) >> (8 * I)) & 0xff);
  }
  return F + Text;
}

volatile std::sig_atomic_t Stop = 0;

}  // namespace

int main(int Argc, char** Argv) {
  std::string Listen = "127.0.0.1:18900", Cert, Key;
  std::size_t Size = 120;
  long PeriodMs = 1000;
  bool Plain = false;
  for (int I = 1; I < Argc; ++I) {
    std::string A = Argv[I];
    auto next = [&]() -> std::string {
      if (I + 1 >= Argc) fail("missing value for " + A);
      return Argv[++I];
    };
    if (A == "--listen") Listen = next();
    else if (A == "--cert") Cert = next();
    else if (A == "--key") Key = next();
    else if (A == "--size") Size = std::strtoul(next().c_str(), nullptr, 10);
    else if (A == "--period-ms") PeriodMs = std::strtol(next().c_str(), nullptr, 10);
    else if (A == "--plain") Plain = true;
    else fail("unknown argument " + A);
  }
  if (!Plain && (Cert.empty() || Key.empty())) fail("--cert and --key, or --plain");

  SSL_CTX* Ctx = nullptr;
  if (!Plain) {
    Ctx = SSL_CTX_new(TLS_server_method());
    if (!Ctx || SSL_CTX_use_certificate_chain_file(Ctx, Cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(Ctx, Key.c_str(), SSL_FILETYPE_PEM) != 1)
      fail("cannot load the certificate and key");
    SSL_CTX_set_min_proto_version(Ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(Ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
  }

  std::signal(SIGINT, [](int) { Stop = 1; });
  std::signal(SIGTERM, [](int) { Stop = 1; });
  std::signal(SIGPIPE, SIG_IGN);

  auto Colon = Listen.rfind(':');
  sockaddr_in At{};
  At.sin_family = AF_INET;
  At.sin_port = htons(static_cast<std::uint16_t>(std::atoi(Listen.c_str() + Colon + 1)));
  if (inet_pton(AF_INET, Listen.substr(0, Colon).c_str(), &At.sin_addr) != 1) fail("bad --listen " + Listen);
  int Lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int One = 1;
  setsockopt(Lfd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  if (bind(Lfd, reinterpret_cast<sockaddr*>(&At), sizeof At) != 0 || listen(Lfd, 1024) != 0)
    fail(std::string("listen: ") + std::strerror(errno));

  int Ep = epoll_create1(0);
  int Tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
  itimerspec Period{};
  Period.it_interval.tv_sec = PeriodMs / 1000;
  Period.it_interval.tv_nsec = (PeriodMs % 1000) * 1000000;
  Period.it_value = Period.it_interval;
  timerfd_settime(Tfd, 0, &Period, nullptr);
  epoll_event E{};
  E.events = EPOLLIN;
  E.data.fd = Lfd;
  epoll_ctl(Ep, EPOLL_CTL_ADD, Lfd, &E);
  E.data.fd = Tfd;
  epoll_ctl(Ep, EPOLL_CTL_ADD, Tfd, &E);

  std::unordered_map<int, std::unique_ptr<Conn>> Conns;
  auto drop = [&](int Fd) {
    epoll_ctl(Ep, EPOLL_CTL_DEL, Fd, nullptr);
    Conns.erase(Fd);
  };
  auto send = [&](Conn& C, const std::string& B) -> bool {
    if (Plain) return write(C.Fd, B.data(), B.size()) == static_cast<ssize_t>(B.size());
    std::size_t N = 0;
    return SSL_write_ex(C.Ssl, B.data(), B.size(), &N) == 1 && N == B.size();
  };
  auto readSome = [&](Conn& C, char* Buf, std::size_t Cap) -> long {  // >0 bytes, 0 wait, -1 gone
    if (Plain) {
      ssize_t N = read(C.Fd, Buf, Cap);
      if (N > 0) return N;
      return N < 0 && errno == EAGAIN ? 0 : -1;
    }
    std::size_t N = 0;
    if (SSL_read_ex(C.Ssl, Buf, Cap, &N) == 1) return static_cast<long>(N);
    int Err = SSL_get_error(C.Ssl, 0);
    return Err == SSL_ERROR_WANT_READ || Err == SSL_ERROR_WANT_WRITE ? 0 : -1;
  };
  auto onConn = [&](Conn& C) -> bool {  // false: drop it
    if (C.St == State::Handshake) {
      if (!Plain) {
        int R = SSL_accept(C.Ssl);
        if (R != 1) {
          int Err = SSL_get_error(C.Ssl, R);
          return Err == SSL_ERROR_WANT_READ || Err == SSL_ERROR_WANT_WRITE;
        }
      }
      C.St = State::Request;
    }
    char Buf[16384];
    for (;;) {
      long N = readSome(C, Buf, sizeof Buf);
      if (N < 0) return false;
      if (N == 0) return true;
      if (C.St == State::Open) continue;  // client data: dropped
      C.In.append(Buf, static_cast<std::size_t>(N));
      auto End = C.In.find("\r\n\r\n");
      if (End == std::string::npos) {
        if (C.In.size() > 16384) return false;
        continue;
      }
      std::string Req = C.In.substr(0, End + 2);
      C.In.clear();
      if (Req.compare(0, 12, "GET /health ") == 0)
        return send(C, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n") && false;
      std::string K = header(Req, "sec-websocket-key");
      if (K.empty()) return send(C, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") && false;
      if (!send(C, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: " + acceptKey(K) + "\r\n\r\n"))
        return false;
      C.St = State::Open;
    }
  };

  unsigned long long Seq = 0;
  epoll_event Events[256];
  while (!Stop) {
    int N = epoll_wait(Ep, Events, 256, 200);
    for (int I = 0; I < N; ++I) {
      int Fd = Events[I].data.fd;
      if (Fd == Lfd) {
        for (;;) {
          int Cfd = accept4(Lfd, nullptr, nullptr, SOCK_NONBLOCK);
          if (Cfd < 0) break;
          setsockopt(Cfd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
          auto C = std::make_unique<Conn>();
          C->Fd = Cfd;
          if (!Plain) {
            C->Ssl = SSL_new(Ctx);
            SSL_set_fd(C->Ssl, Cfd);
          }
          epoll_event Ce{};
          Ce.events = EPOLLIN;
          Ce.data.fd = Cfd;
          epoll_ctl(Ep, EPOLL_CTL_ADD, Cfd, &Ce);
          Conn& Ref = *C;
          Conns.emplace(Cfd, std::move(C));
          if (!onConn(Ref)) drop(Cfd);
        }
      } else if (Fd == Tfd) {
        std::uint64_t Ticks;
        if (read(Tfd, &Ticks, sizeof Ticks) < 0) continue;
        const std::string F = frame(message(++Seq, Size));
        for (auto It = Conns.begin(); It != Conns.end();) {
          Conn& C = *It->second;
          ++It;
          if (C.St == State::Open && !send(C, F)) drop(C.Fd);
        }
      } else {
        auto It = Conns.find(Fd);
        if (It != Conns.end() && !onConn(*It->second)) drop(Fd);
      }
    }
  }
  Conns.clear();
  if (Ctx) SSL_CTX_free(Ctx);
  return 0;
}
