// The TLS policy of the HTTPS server and the loading of its certificate and key.
#include <openssl/ssl.h>

#include "api/transport_detail.hpp"
#include "platform/files.hpp"

namespace vantiro {
namespace {

// Applies to TLS 1.2 and below only; OpenSSL keeps the TLS 1.3 suites in a separate list, which
// this code leaves at its default.
constexpr const char* TLS12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The outer result carries a read error, the inner optional a missing file; both become a failure
// here, so callers test only once.
Result<std::string> readPem(const std::string& Path) {
  auto R = platform::readFileIfExists(Path);
  if (!R) return fail(R.error());
  if (!*R) return fail("open " + Path + ": no such file");
  return std::move(**R);
}

std::string sslReason(const boost::system::error_code& Ec) {
  std::string M = Ec.message();
  return M.empty() ? "invalid" : M;
}

}  // namespace

Result<std::shared_ptr<net::ssl::context>> makeServerTLSContext(const std::string& CertPath,
                                                                const std::string& KeyPath, TicketKeys& Keys,
                                                                PairingCheck Paired) {
  auto Ctx = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  SSL_CTX* H = Ctx->native_handle();
  SSL_CTX_set_min_proto_version(H, TLS1_2_VERSION);
  SSL_CTX_set_options(H, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(H, TLS12Ciphers) != 1) return fail("tls: cipher list refused");
  if (SSL_CTX_set1_groups_list(H, "X25519:P-256:P-384") != 1) return fail("tls: groups refused");
  SSL_CTX_set_verify(H, SSL_VERIFY_NONE, nullptr);
  if (!usePairedTickets(H, Keys, std::move(Paired))) return fail("tls: session tickets refused");

  auto Cert = readPem(CertPath);
  if (!Cert) return fail(Cert.error().wrap("load certificate"));
  auto Key = readPem(KeyPath);
  if (!Key) return fail(Key.error().wrap("load key"));

  boost::system::error_code Ec;
  Ctx->use_certificate_chain(net::buffer(*Cert), Ec);
  if (Ec) return fail("load certificate " + CertPath + ": " + sslReason(Ec));
  Ctx->use_private_key(net::buffer(*Key), net::ssl::context::pem, Ec);
  if (Ec) return fail("load key " + KeyPath + ": " + sslReason(Ec));
  if (SSL_CTX_check_private_key(H) != 1) return fail("tls: certificate and key do not match");
  return Ctx;
}

}  // namespace vantiro
