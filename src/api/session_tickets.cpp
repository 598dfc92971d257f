#include "api/session_tickets.hpp"

#include <cstring>
#include <memory>
#include <string>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "platform/system.hpp"

namespace vantiro {

TicketKeys::TicketKeys(TicketKeyOptions Opt) : Opt_(std::move(Opt)) {
  if (!Opt_.Random) Opt_.Random = platform::secureRandom();
  if (Opt_.Rotate.count() < 1) Opt_.Rotate = std::chrono::seconds(1);
}

void TicketKeys::rotate(std::chrono::steady_clock::time_point Now) {
  if (Previous_ && Now - Made_ >= Opt_.Rotate) Previous_.reset();  // older than twice Rotate
  if (Current_ && Now - Made_ < Opt_.Rotate) return;
  if (Current_) Previous_ = Current_;
  Current_.reset();
  Key K;
  if (!Opt_.Random(K.Name) || !Opt_.Random(K.Cipher) || !Opt_.Random(K.Mac)) {
    OPENSSL_cleanse(&K, sizeof K);
    return;
  }
  Current_ = K;
  Made_ = Now;
  OPENSSL_cleanse(&K, sizeof K);
}

std::optional<TicketKeys::Key> TicketKeys::sealing() {
  std::lock_guard<std::mutex> L(Mu_);
  rotate(Opt_.Now());
  return Current_;
}

std::optional<TicketKeys::Key> TicketKeys::opening(std::span<const std::uint8_t, 16> Name, bool& Current) {
  std::lock_guard<std::mutex> L(Mu_);
  rotate(Opt_.Now());
  auto Named = [&](const std::optional<Key>& K) {
    return K && std::memcmp(K->Name.data(), Name.data(), Name.size()) == 0;
  };
  Current = Named(Current_);
  if (Current) return Current_;
  if (Named(Previous_)) return Previous_;
  return std::nullopt;
}

namespace {

struct TicketPolicy {
  TicketKeys* Keys;
  PairingCheck Paired;
};

// The mark to put into the ticket queued for a connection, and the one of
// the ticket it resumed; made on first use, freed with the connection.
struct TicketState {
  std::string Issue, Resumed;
};

void freePolicy(void*, void* Ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<TicketPolicy*>(Ptr); }
void freeState(void*, void* Ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<TicketState*>(Ptr); }

int policyIndex() {
  static const int I = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freePolicy);
  return I;
}

int stateIndex() {
  static const int I = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeState);
  return I;
}

TicketState* stateOf(SSL* S, bool Make) {
  auto* St = static_cast<TicketState*>(SSL_get_ex_data(S, stateIndex()));
  if (St || !Make) return St;
  auto Made = std::make_unique<TicketState>();
  if (SSL_set_ex_data(S, stateIndex(), Made.get()) != 1) return nullptr;
  return Made.release();
}

// Seals (Enc) or opens a ticket: AES-256-CBC with HMAC-SHA256, as OpenSSL's
// own keys would, but with keys that rotate.
int ticketKey(SSL* S, unsigned char* Name, unsigned char* Iv, EVP_CIPHER_CTX* Cipher, EVP_MAC_CTX* Mac, int Enc) {
  auto* P = static_cast<TicketPolicy*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(S), policyIndex()));
  if (!P) return -1;
  bool Current = true;
  std::optional<TicketKeys::Key> K = Enc ? P->Keys->sealing()
                                         : P->Keys->opening(std::span<const std::uint8_t, 16>(Name, 16), Current);
  if (!K) return 0;  // no ticket sent; or a full handshake instead of a resumption
  int R = -1;
  if (Enc) {
    std::memcpy(Name, K->Name.data(), K->Name.size());
    if (RAND_bytes(Iv, 16) != 1) K.reset();
  }
  if (K) {
    char Digest[] = "SHA256";
    OSSL_PARAM Params[] = {OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, K->Mac.data(), K->Mac.size()),
                           OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, Digest, 0),
                           OSSL_PARAM_construct_end()};
    int Ok = EVP_MAC_CTX_set_params(Mac, Params) == 1 &&
             (Enc ? EVP_EncryptInit_ex(Cipher, EVP_aes_256_cbc(), nullptr, K->Cipher.data(), Iv)
                  : EVP_DecryptInit_ex(Cipher, EVP_aes_256_cbc(), nullptr, K->Cipher.data(), Iv)) == 1;
    if (Ok) R = Enc || Current ? 1 : 2;  // 2: opened with the previous key
    OPENSSL_cleanse(&*K, sizeof *K);
  }
  return R;
}

int generateTicket(SSL* S, void*) {
  SSL_SESSION* Sess = SSL_get0_session(S);
  if (!Sess) return 0;
  TicketState* St = stateOf(S, false);
  // Only a ticket the guard asked for carries a mark; any other resumes nothing.
  if (!St || St->Issue.empty()) return SSL_SESSION_set1_ticket_appdata(Sess, nullptr, 0);
  return SSL_SESSION_set1_ticket_appdata(Sess, St->Issue.data(), St->Issue.size());
}

SSL_TICKET_RETURN openTicket(SSL* S, SSL_SESSION* Sess, const unsigned char*, size_t, SSL_TICKET_STATUS Status,
                             void* Arg) {
  if (Status == SSL_TICKET_FATAL_ERR_MALLOC || Status == SSL_TICKET_FATAL_ERR_OTHER) return SSL_TICKET_RETURN_ABORT;
  if (Status != SSL_TICKET_SUCCESS && Status != SSL_TICKET_SUCCESS_RENEW) return SSL_TICKET_RETURN_IGNORE;
  auto* P = static_cast<TicketPolicy*>(Arg);
  void* Data = nullptr;
  size_t Len = 0;
  if (!P || !P->Paired || SSL_SESSION_get0_ticket_appdata(Sess, &Data, &Len) != 1 || Len == 0)
    return SSL_TICKET_RETURN_IGNORE;
  std::string_view Mark(static_cast<const char*>(Data), Len);
  if (!P->Paired(Mark)) return SSL_TICKET_RETURN_IGNORE;  // the pairing it proved is gone
  TicketState* St = stateOf(S, true);
  if (!St) return SSL_TICKET_RETURN_IGNORE;
  St->Resumed.assign(Mark);
  return SSL_TICKET_RETURN_USE;
}

}  // namespace

bool usePairedTickets(SSL_CTX* Ctx, TicketKeys& Keys, PairingCheck Paired) {
  SSL_CTX_set_num_tickets(Ctx, 0);
  // No resumption by session id either: only a paired ticket resumes.
  SSL_CTX_set_session_cache_mode(Ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_timeout(Ctx, static_cast<long>(Keys.lifetime().count()));
  auto P = std::make_unique<TicketPolicy>(TicketPolicy{&Keys, std::move(Paired)});
  if (SSL_CTX_set_ex_data(Ctx, policyIndex(), P.get()) != 1) return false;
  TicketPolicy* Held = P.release();  // freed with Ctx
  return SSL_CTX_set_tlsext_ticket_key_evp_cb(Ctx, ticketKey) == 1 &&
         SSL_CTX_set_session_ticket_cb(Ctx, generateTicket, openTicket, Held) == 1;
}

bool queuePairedTicket(SSL* Ssl, std::string_view Mark) {
  if (!Ssl || Mark.empty() || SSL_version(Ssl) != TLS1_3_VERSION) return false;
  TicketState* St = stateOf(Ssl, true);
  if (!St) return false;
  St->Issue.assign(Mark);
  return SSL_new_session_ticket(Ssl) == 1;
}

std::string_view resumedPairingMark(SSL* Ssl) {
  if (!Ssl || SSL_session_reused(Ssl) != 1) return {};
  TicketState* St = stateOf(Ssl, false);
  return St ? std::string_view(St->Resumed) : std::string_view();
}

}  // namespace vantiro
