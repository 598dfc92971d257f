// A stand-in for the sensor helper on a free loopback port: answers each
// request with what the test's function returns for its path, or drops the
// connection when that is empty. Counts requests per path.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/loopback_tcp.hpp"

namespace vantiro::testutil {

// A single thread serves one connection at a time, one request each. Mu_ guards Answer_ and
// Counts_, which the test's thread and the serving thread share.
class FakeSensorHelper {
 public:
  using Answer = std::function<std::string(const std::string& Path)>;

  explicit FakeSensorHelper(Answer A) : Answer_(std::move(A)) {
    // Port 0 lets the system pick a free port, which port() then reports. If listening fails, no
    // thread is started and the destructor has nothing to stop.
    auto L = platform::TcpListener::listen("127.0.0.1", 0);
    if (!L) return;
    Listener_ = std::move(*L);
    auto [Stop, Cancel] = Context::withCancel(Context());
    Stop_ = Stop;
    Cancel_ = Cancel;
    // Started last, because serve() reads Listener_ and Stop_ without the lock.
    Thread_ = std::thread([this] { serve(); });
  }
  ~FakeSensorHelper() {
    // Cancelling first makes the waiting accept return; joining before that would block for good.
    if (Cancel_) Cancel_();
    if (Thread_.joinable()) Thread_.join();
  }

  std::uint16_t port() const { return Listener_.port(); }
  int count(const std::string& Path) const {
    std::lock_guard L(Mu_);
    auto It = Counts_.find(Path);
    return It == Counts_.end() ? 0 : It->second;
  }
  void setAnswer(Answer A) {
    std::lock_guard L(Mu_);
    Answer_ = std::move(A);
  }

  // A 200 answer with a JSON body.
  static std::string json(const std::string& Body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" + Body;
  }

 private:
  void serve() {
    for (;;) {
      auto C = Listener_.accept(Stop_);
      if (!C) return;
      // One deadline covers both reading the request and sending the reply, so a silent client
      // cannot hold the thread much beyond 5 s.
      auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      std::string Head;
      char Buf[1024];
      while (Head.find("\r\n\r\n") == std::string::npos) {
        auto N = C->receiveSome(Buf, sizeof Buf, Deadline);
        if (!N || *N == 0) break;
        Head.append(Buf, *N);
      }
      auto Sp1 = Head.find(' ');
      auto Sp2 = Head.find(' ', Sp1 + 1);
      // "GET /data.json HTTP/1.1" gives "/data.json". A head without two spaces counts under the
      // empty path.
      std::string Path =
          Sp1 == std::string::npos || Sp2 == std::string::npos ? "" : Head.substr(Sp1 + 1, Sp2 - Sp1 - 1);
      std::string Out;
      {
        std::lock_guard L(Mu_);
        ++Counts_[Path];
        // The answer function runs with Mu_ held, so it must not call count() or setAnswer() on
        // this object: the mutex is not recursive.
        Out = Answer_(Path);
      }
      if (Out.empty()) {
        C->abort();
        continue;
      }
      dropResult(C->sendAll(Out, Deadline), "the client may have gone");
    }
  }

  mutable std::mutex Mu_;
  Answer Answer_;
  std::map<std::string, int> Counts_;
  platform::TcpListener Listener_;
  Context Stop_;
  std::function<void()> Cancel_;
  std::thread Thread_;
};

}  // namespace vantiro::testutil
