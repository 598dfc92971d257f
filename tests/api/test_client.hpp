// Loopback TLS clients for the API tests: HTTP, raw TCP and WebSocket, each
// with its own I/O context; certificates are not verified.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

typedef struct ssl_session_st SSL_SESSION;

namespace vantiro::testclient {

using std::chrono::milliseconds;
inline constexpr milliseconds DefaultTimeout{5000};

struct Answer {
  int Status = 0;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  std::string header(const std::string& Name) const;  // first value, case-insensitive
};

struct Request {
  std::string Method = "GET";
  std::string Target = "/";
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
};

class TLSClient {
 public:
  TLSClient();
  ~TLSClient();
  // TCP connect and TLS handshake.
  Status connect(const std::string& HostPort, milliseconds Timeout = DefaultTimeout);
  // Offers only TLS versions up to MaxVersion (an OpenSSL constant such as TLS1_1_VERSION).
  Status connectWithMaxVersion(const std::string& HostPort, int MaxVersion, milliseconds Timeout = DefaultTimeout);
  // From a local address of its own ("127.0.0.2"): another client as the server sees it.
  Status connectFrom(const std::string& HostPort, const std::string& LocalHost, milliseconds Timeout = DefaultTimeout);
  Result<Answer> request(const Request& R, milliseconds Timeout = DefaultTimeout);
  Status writeRaw(const std::string& Bytes, milliseconds Timeout = DefaultTimeout);
  Result<Answer> readAnswer(milliseconds Timeout = DefaultTimeout);
  // Exactly N bytes of whatever follows (an answer already read may have left some).
  Result<std::string> readBytes(std::size_t N, milliseconds Timeout = DefaultTimeout);
  // Reads until at least AtLeast bytes have come (fewer when the server ends
  // the connection first; an error only when nothing came).
  Result<std::string> readRaw(std::size_t AtLeast, milliseconds Timeout = DefaultTimeout);
  // True once the server ends the connection within Timeout (data is discarded).
  bool waitClosed(milliseconds Timeout);
  std::string cipherName() const;
  // The client side's port, to find the server's end of the connection.
  unsigned short localPort() const;

  // As a phone's TLS stack does: the session of this connection, to resume
  // on a later one; null while the server has sent no ticket (it comes with
  // an answer, so read one first).
  std::shared_ptr<SSL_SESSION> session() const;
  // The next connect offers Session for resumption.
  void offerSession(std::shared_ptr<SSL_SESSION> Session);
  // The last connect resumed the session offered.
  bool resumed() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> I_;
};

// One request on a fresh connection.
Result<Answer> fetch(const std::string& HostPort, const Request& R, milliseconds Timeout = DefaultTimeout);

class RawTcpClient {
 public:
  RawTcpClient();
  ~RawTcpClient();
  Status connect(const std::string& HostPort, milliseconds Timeout = DefaultTimeout);
  Status connectFrom(const std::string& HostPort, const std::string& LocalHost, milliseconds Timeout = DefaultTimeout);
  Status writeRaw(const std::string& Bytes, milliseconds Timeout = DefaultTimeout);
  bool waitClosed(milliseconds Timeout);

  struct Impl;

 private:
  std::unique_ptr<Impl> I_;
};

class WSClient {
 public:
  WSClient();
  ~WSClient();
  // Upgrade on Target; a refused upgrade fails and leaves its status in refusedStatus().
  // ReceiveBuffer, when set, shrinks the socket's receive buffer before connecting.
  Status connect(const std::string& HostPort, const std::string& Target,
                 std::vector<std::pair<std::string, std::string>> Headers = {},
                 std::optional<int> ReceiveBuffer = std::nullopt, milliseconds Timeout = DefaultTimeout);
  int refusedStatus() const;
  Result<std::string> readText(milliseconds Timeout = DefaultTimeout);
  Status sendText(const std::string& Text, milliseconds Timeout = DefaultTimeout);
  Status sendClose(milliseconds Timeout = DefaultTimeout);
  bool waitClosed(milliseconds Timeout);

  struct Impl;

 private:
  std::unique_ptr<Impl> I_;
};

}  // namespace vantiro::testclient
