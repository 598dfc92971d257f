// Asio and Beast types shared by the transport's translation units (internal).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <mutex>
#include <vector>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <unordered_map>

#include "api/https_server.hpp"
#include "api/session_tickets.hpp"
#include "api/tls_socket.hpp"
#include "core/log.hpp"
#include "core/shield.hpp"

namespace vantiro {

namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;
// A TlsSocket's executor is the runtime's io_context, run by one thread only:
// that thread serialises each connection's handlers, so no strand is needed.

// Counts one open connection while it lives.
class CountedSlot {
 public:
  CountedSlot() = default;
  explicit CountedSlot(std::shared_ptr<std::atomic<std::size_t>> C) : C_(std::move(C)) {
    if (C_) ++*C_;
  }
  CountedSlot(CountedSlot&& O) noexcept : C_(std::move(O.C_)) {}
  CountedSlot& operator=(CountedSlot&& O) noexcept {
    if (this != &O) {
      release();
      C_ = std::move(O.C_);
    }
    return *this;
  }
  CountedSlot(const CountedSlot&) = delete;
  CountedSlot& operator=(const CountedSlot&) = delete;
  ~CountedSlot() { release(); }
  void release() {
    if (C_) --*C_;
    C_.reset();
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> C_;
};

// Messages for stream sessions handed over from other threads. A broadcast
// queues one message per client; the I/O thread takes them in one batch, so a
// fan-out to many clients costs one wake-up rather than one per client.
class WSSession;
class StreamOutbox {
 public:
  explicit StreamOutbox(net::io_context& Ioc) : Ioc_(Ioc) {}
  // Queues Frame for To on the I/O thread, after the frames queued before it.
  void post(std::shared_ptr<WSSession> To, std::shared_ptr<const std::string> Frame);

 private:
  struct Item {
    std::shared_ptr<WSSession> To;
    std::shared_ptr<const std::string> Frame;
  };
  void drain();
  net::io_context& Ioc_;
  std::mutex Mu_;
  std::vector<Item> Items_;
  bool Posted_ = false;
};

// The open stream sessions of a runtime, for the close frames at its end.
class StreamRegistry {
 public:
  void remember(WSSession* S, std::weak_ptr<WSSession> W);
  void forget(WSSession* S);
  std::vector<std::shared_ptr<WSSession>> live();
  // True when no session is left by Until.
  bool waitEmpty(std::chrono::steady_clock::time_point Until);

 private:
  std::mutex Mu_;
  std::condition_variable Cv_;
  std::unordered_map<WSSession*, std::weak_ptr<WSSession>> Live_;
};

struct IoRuntime::Impl {
  // Declared before the context: sessions destroyed with it still forget themselves here.
  StreamRegistry Streams;
  // For every listener of the process, so a listener restart keeps the
  // paired client's tickets.
  TicketKeys Tickets;
  net::io_context Ioc{1};  // run by Thread alone
  StreamOutbox Outbox{Ioc};
  net::executor_work_guard<net::io_context::executor_type> Work{Ioc.get_executor()};
  // Blocking handler work; a few threads so one slow action doesn't hold up the rest.
  static constexpr std::size_t PoolThreads = 4;
  net::thread_pool Pool{PoolThreads};
  std::shared_ptr<std::atomic<std::size_t>> Open = std::make_shared<std::atomic<std::size_t>>(0);
  // On the I/O thread: a second after connections (streams, requests,
  // strangers) stop ending, the heap's free memory goes back to the OS (off
  // the I/O thread).
  void connectionEnded();
  void armTrim();
  void trim();
  net::steady_timer TrimTimer{Ioc};
  std::chrono::steady_clock::time_point TrimAt{};
  bool TrimArmed = false;
  std::thread Thread;
};

// A server context with the protocol and cipher policy, holding the chain and
// key read from the two PEM files; its session tickets are the paired ones
// (session_tickets.hpp), sealed with Keys.
Result<std::shared_ptr<net::ssl::context>> makeServerTLSContext(const std::string& CertPath,
                                                                const std::string& KeyPath, TicketKeys& Keys,
                                                                PairingCheck Paired);

}  // namespace vantiro
