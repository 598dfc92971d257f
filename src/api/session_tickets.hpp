// TLS 1.3 session tickets that prove a connection is the paired client's
// (internal to the transport). The agent sends no tickets of its own accord:
// a connection gets one only when the guard admitted one of its requests
// with the right pair code, and that ticket carries the guard's pairing
// mark. A later connection that resumes it, while the mark still holds, is
// the paired client again, known as such when its handshake ends. Tickets
// are sealed with keys held in memory only (a restart voids every ticket)
// and replaced every Rotate; a ticket lives Rotate at most, and the key
// before the current one still opens it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "api/http_types.hpp"
#include "base/random_code.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vantiro {

struct TicketKeyOptions {
  std::chrono::seconds Rotate{24 * 3600};
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
  RandomBytes Random;  // unset: the OS secure random source
};

// Thread-safe.
class TicketKeys {
 public:
  struct Key {
    std::array<std::uint8_t, 16> Name{};
    std::array<std::uint8_t, 32> Cipher{}, Mac{};  // AES-256-CBC and HMAC-SHA256
    bool operator==(const Key&) const = default;
  };

  explicit TicketKeys(TicketKeyOptions Opt = {});

  // The key a new ticket is sealed with, made afresh once the current one is
  // Rotate old; nullopt when the random source fails (no ticket then).
  std::optional<Key> sealing();
  // The key that sealed a ticket named Name: the current one, or the one
  // before it while it is less than twice Rotate old. Current says which.
  std::optional<Key> opening(std::span<const std::uint8_t, 16> Name, bool& Current);
  std::chrono::seconds lifetime() const { return Opt_.Rotate; }

 private:
  void rotate(std::chrono::steady_clock::time_point Now);

  TicketKeyOptions Opt_;
  std::mutex Mu_;
  std::optional<Key> Current_, Previous_;
  std::chrono::steady_clock::time_point Made_{};  // of Current_
};

// Turns off the automatic tickets and the session cache of Ctx and seals
// and opens its tickets with Keys, which must outlive it; Paired decides at
// each resumption whether the ticket's mark still holds (unset: none does).
bool usePairedTickets(SSL_CTX* Ctx, TicketKeys& Keys, PairingCheck Paired);

// Queues one ticket carrying Mark, sent before the next bytes written;
// false on a TLS 1.2 connection, which gets none.
bool queuePairedTicket(SSL* Ssl, std::string_view Mark);

// After the handshake: the mark of the paired ticket the connection
// resumed; empty when it resumed none.
std::string_view resumedPairingMark(SSL* Ssl);

}  // namespace vantiro
