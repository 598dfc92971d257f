// The byte stream under a WebSocket session (internal to the transport):
// hands on bytes that arrived with the upgrade request first, and makes
// close frames with codes no endpoint may send fail the connection.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace vantiro {

// Follows a client's frames byte by byte. The WebSocket layer accepts any
// close code from 3000 up; codes of 5000 and more are undefined, so they are
// rewritten to 1004, which it refuses with close code 1002.
class CloseCodeFilter {
 public:
  // Scans the next N bytes of the stream in place; returns how many may be
  // handed on. The rest (at most one byte: the first half of a close code
  // whose second half hasn't arrived) must be given again, ahead of later bytes.
  std::size_t feed(unsigned char* Data, std::size_t N);

 private:
  enum class State { Head0, Head1, Length, Mask, Payload };
  State State_ = State::Head0;
  unsigned Opcode_ = 0;
  bool Masked_ = false;
  unsigned Need_ = 0;  // length or mask bytes still to come
  std::uint64_t Length_ = 0, Pos_ = 0;
  unsigned char Key_[4] = {0, 0, 0, 0};
};

template <class Next>
class WsWire {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  WsWire(Next&& N, std::string Early) : Next_(std::move(N)), Held_(std::move(Early)) {}

  executor_type get_executor() noexcept { return Next_.get_executor(); }
  Next& next_layer() noexcept { return Next_; }
  const Next& next_layer() const noexcept { return Next_; }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& B, Token&& T) {
    return Next_.async_write_some(B, std::forward<Token>(T));
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& B, Token&& T) {
    boost::asio::mutable_buffer First;
    for (auto It = boost::asio::buffer_sequence_begin(B); It != boost::asio::buffer_sequence_end(B); ++It) {
      First = *It;
      if (First.size() > 0) break;
    }
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(ReadOp{*this, First}, T,
                                                                                           Next_);
  }

 private:
  struct ReadOp {
    WsWire& W;
    boost::asio::mutable_buffer Into;
    enum { Start, Reading, Ready } Step = Start;
    std::size_t Have = 0;

    template <class Self>
    void operator()(Self& S, boost::system::error_code Ec = {}, std::size_t N = 0) {
      auto* P = static_cast<unsigned char*>(Into.data());
      if (Step == Ready) {
        S.complete({}, Have);
        return;
      }
      if (Step == Start) {
        if (Into.size() == 0) return finishSoon(S, 0);
        for (;;) {
          Have = std::min(W.Held_.size(), Into.size());
          std::copy_n(W.Held_.data(), Have, P);
          W.Held_.erase(0, Have);
          if (Have == 0 || (W.NeedMore_ && W.Held_.empty() && Have < Into.size())) return readMore(S, P);
          std::size_t Out = W.pass(P, Have);
          if (Out > 0) return finishSoon(S, Out);
          if (Have == Into.size()) return S.complete(boost::asio::error::no_buffer_space, 0);
          // One byte was held back; more may be queued behind it.
        }
      }
      std::size_t Total = Have + N;
      std::size_t Out = Total ? W.pass(P, Total) : 0;
      if (Out > 0) return S.complete({}, Out);
      if (Ec) return S.complete(Ec, 0);
      if (Total == Into.size()) return S.complete(boost::asio::error::no_buffer_space, 0);
      Have = Total;  // the held-back bytes stay where they are
      W.Held_.clear();
      readMore(S, P);
    }

    template <class Self>
    void readMore(Self& S, unsigned char* P) {
      Step = Reading;
      W.Next_.async_read_some(boost::asio::buffer(P + Have, Into.size() - Have), std::move(S));
    }

    // Completes later, never inside the initiating call.
    template <class Self>
    void finishSoon(Self& S, std::size_t N) {
      Have = N;
      Step = Ready;
      boost::asio::post(W.get_executor(), std::move(S));
    }
  };

  // Filters Total bytes at P; keeps any held-back tail for the next read.
  std::size_t pass(unsigned char* P, std::size_t Total) {
    std::size_t Out = Filter_.feed(P, Total);
    NeedMore_ = Out < Total;
    if (NeedMore_) Held_.insert(0, reinterpret_cast<const char*>(P + Out), Total - Out);
    return Out;
  }

  Next Next_;
  std::string Held_;
  bool NeedMore_ = false;  // Held_ starts with bytes the filter could not yet decide on
  CloseCodeFilter Filter_;
};

template <class Next>
void teardown(boost::beast::role_type Role, WsWire<Next>& S, boost::system::error_code& Ec) {
  using boost::beast::websocket::teardown;
  teardown(Role, S.next_layer(), Ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type Role, WsWire<Next>& S, Handler&& H) {
  using boost::beast::websocket::async_teardown;
  async_teardown(Role, S.next_layer(), std::forward<Handler>(H));
}

}  // namespace vantiro
