// Generation of the self-signed certificate and key the HTTPS server presents.
#include "core/tlsgen.hpp"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "base/strings.hpp"
#include "core/identity.hpp"
#include "core/log.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {

namespace {

// The free function is a template argument, so no function pointer is stored in a handle, and the
// templated call operator lets one definition serve each OpenSSL type below.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* P) const {
    Free(P);
  }
};

using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// Key material is wiped before its memory goes back.
struct ClearFree {
  // unique_ptr hands a deleter nothing but the pointer, so the number of bytes to wipe travels
  // here; it must be the length i2d_PrivateKey returned.
  std::size_t Len;
  void operator()(unsigned char* P) const { OPENSSL_clear_free(P, Len); }
};

constexpr long ValidBeforeSec = 3600;   // 1 h, for clocks running a little behind
constexpr int ValidForDays = 3650;      // 87600 h
// Keeps a serial at or below 2^62 - 1, so the first of its eight bytes is at most 0x3F and the DER
// integer needs no leading zero byte to stay positive.
constexpr std::uint64_t SerialLimitMask = (std::uint64_t{1} << 62) - 1;

// The oldest queued OpenSSL error as "context: text"; the queue is emptied so
// a later failure does not report a stale cause.
Error opensslError(const char* Context) {
  unsigned long Code = ERR_get_error();
  ERR_clear_error();
  // A call can fail without queueing an error, and code 0 has no text to look up.
  if (Code == 0) return Error{std::string(Context) + ": unknown error"};
  char Buf[256];
  ERR_error_string_n(Code, Buf, sizeof Buf);
  return Error{std::string(Context) + ": " + Buf};
}

// Folds eight random bytes into one number, first byte highest, then masks it: eight bytes of 0xFF
// give 2^64 - 1, which becomes 2^62 - 1.
Result<std::uint64_t> drawSerial() {
  std::array<std::uint8_t, 8> R{};
  VT_TRY_STATUS(platform::secureRandomBytes(R));
  std::uint64_t V = 0;
  for (std::uint8_t B : R) V = (V << 8) | B;
  return V & SerialLimitMask;
}

// The two -1 arguments take the length from the terminator and append at the end, and the final 0
// starts a new name component. The order of calls is therefore the order in the name: O, then CN.
Status addName(X509_NAME* Name, const char* Field, const char* Value) {
  // PrintableString, as other generators write plain ASCII names.
  if (X509_NAME_add_entry_by_txt(Name, Field, V_ASN1_PRINTABLESTRING,
                                 reinterpret_cast<const unsigned char*>(Value), -1, -1, 0) != 1)
    return fail(opensslError("certificate name"));
  return ok();
}

Status addExtension(X509* Cert, X509V3_CTX* Ctx, int Nid, const char* Value) {
  // X509_add_ext stores a copy, so Ext keeps ownership of this one and frees it. With no
  // configuration given, Value must be complete in itself and cannot refer to a section.
  ExtPtr Ext(X509V3_EXT_nconf_nid(nullptr, Ctx, Nid, Value));
  if (!Ext || X509_add_ext(Cert, Ext.get(), -1) != 1) return fail(opensslError("certificate extension"));
  return ok();
}

// Fills in every field but the signature. generateSelfSigned signs the result afterwards, because
// a field changed after signing would invalidate the signature.
Result<X509Ptr> buildCertificate(EVP_PKEY* Key, std::uint64_t Serial) {
  X509Ptr Cert(X509_new());
  if (!Cert) return fail(opensslError("create certificate"));
  // Extensions exist only in version 3 certificates, and the ones added below depend on it.
  if (X509_set_version(Cert.get(), X509_VERSION_3) != 1 ||
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(Cert.get()), Serial) != 1)
    return fail(opensslError("create certificate"));

  // Points into Cert and must not be freed. Entries are added in place, and copying the finished
  // name to the issuer makes the certificate self-issued.
  X509_NAME* Name = X509_get_subject_name(Cert.get());
  VT_TRY_STATUS(addName(Name, "O", ProductName));
  VT_TRY_STATUS(addName(Name, "CN", CertificateName));
  if (X509_set_issuer_name(Cert.get(), Name) != 1) return fail(opensslError("certificate name"));

  // Both bounds from one reading of the clock.
  std::time_t Now = std::time(nullptr);
  // The offsets are days, then seconds: the validity runs from Now - 3600 s to Now + 3650 days, a
  // span of 3650 days and one hour.
  if (!X509_time_adj_ex(X509_getm_notBefore(Cert.get()), 0, -ValidBeforeSec, &Now) ||
      !X509_time_adj_ex(X509_getm_notAfter(Cert.get()), ValidForDays, 0, &Now))
    return fail(opensslError("certificate validity"));

  if (X509_set_pubkey(Cert.get(), Key) != 1) return fail(opensslError("certificate public key"));

  X509V3_CTX Ctx;
  // Subject and issuer are the same certificate, as it is self-signed.
  X509V3_set_ctx(&Ctx, Cert.get(), Cert.get(), nullptr, nullptr, 0);
  VT_TRY_STATUS(addExtension(Cert.get(), &Ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment"));
  VT_TRY_STATUS(addExtension(Cert.get(), &Ctx, NID_ext_key_usage, "serverAuth"));
  VT_TRY_STATUS(addExtension(Cert.get(), &Ctx, NID_basic_constraints, "critical,CA:FALSE"));
  // Browsers match the host against this list and not against CN, which is why CertificateName
  // appears again. A server reached under a name or address not listed here gives a name mismatch.
  VT_TRY_STATUS(addExtension(Cert.get(), &Ctx, NID_subject_alt_name,
                             (std::string("IP:127.0.0.1,IP:192.168.1.100,DNS:localhost,DNS:") + CertificateName).c_str()));
  return Cert;
}

// The BIO's bytes; the BIO must be a memory BIO.
std::string bioText(BIO* Bio) {
  BUF_MEM* Mem = nullptr;
  // Mem still belongs to the BIO, so its bytes are copied out before the caller frees the BIO.
  BIO_get_mem_ptr(Bio, &Mem);
  return Mem ? std::string(Mem->data, Mem->length) : std::string();
}

Result<std::string> certificatePem(X509* Cert) {
  BioPtr Bio(BIO_new(BIO_s_mem()));
  if (!Bio || PEM_write_bio_X509(Bio.get(), Cert) != 1) return fail(opensslError("encode certificate"));
  return bioText(Bio.get());
}

// SEC 1 ECPrivateKey DER under the "EC PRIVATE KEY" label.
Result<std::string> privateKeyPem(EVP_PKEY* Key) {
  // A null pointer makes i2d_PrivateKey allocate the buffer itself; it would otherwise write to
  // the given address and advance the pointer.
  unsigned char* Der = nullptr;
  int Len = i2d_PrivateKey(Key, &Der);
  if (Len <= 0) return fail(opensslError("encode key"));
  // Takes ownership before the next step that can fail, so the plain key bytes are wiped on each
  // way out.
  std::unique_ptr<unsigned char, ClearFree> DerOwner(Der, ClearFree{static_cast<std::size_t>(Len)});
  BioPtr Bio(BIO_new(BIO_s_mem()));
  // PEM_write_bio returns a byte count and not 1, hence the test for <= 0.
  if (!Bio || PEM_write_bio(Bio.get(), "EC PRIVATE KEY", "", Der, Len) <= 0) return fail(opensslError("encode key"));
  return bioText(Bio.get());
}

int refusePassword(char*, int, int, void*) { return 0; }  // never prompts at a console

// Why the pair on disk cannot serve, or nullopt when the key is the
// certificate's; an error when a file cannot be read.
Result<std::optional<std::string>> pairFault(const std::string& CertPath, const std::string& KeyPath) {
  auto CertText = platform::readFileIfExists(CertPath);
  if (!CertText) return fail(CertText.error());
  auto KeyText = platform::readFileIfExists(KeyPath);
  if (!KeyText) return fail(KeyText.error());
  // The files existed when ensureTLSFiles looked, so one missing now was removed in between. That
  // is a reason to write a new pair, not an error.
  if (!*CertText || !*KeyText) return std::optional<std::string>("a file vanished");
  // The BIO reads straight from the string without copying, so the text must outlive it.
  BioPtr CertBio(BIO_new_mem_buf((*CertText)->data(), static_cast<int>((*CertText)->size())));
  X509Ptr Cert(CertBio ? PEM_read_bio_X509(CertBio.get(), nullptr, refusePassword, nullptr) : nullptr);
  BioPtr KeyBio(BIO_new_mem_buf((*KeyText)->data(), static_cast<int>((*KeyText)->size())));
  PKeyPtr Key(KeyBio ? PEM_read_bio_PrivateKey(KeyBio.get(), nullptr, refusePassword, nullptr) : nullptr);
  // Only possible once the key is parsed, since KeyBio reads from this very buffer.
  OPENSSL_cleanse((*KeyText)->data(), (*KeyText)->size());
  // Parse failures become plain reasons here, so their queued errors are dropped before a later
  // opensslError could report them.
  ERR_clear_error();
  if (!Cert) return std::optional<std::string>("certificate " + CertPath + " does not parse");
  if (!Key) return std::optional<std::string>("key " + KeyPath + " does not parse");
  bool Match = X509_check_private_key(Cert.get(), Key.get()) == 1;
  ERR_clear_error();
  if (!Match) return std::optional<std::string>("key " + KeyPath + " does not match certificate " + CertPath);
  return std::optional<std::string>();
}

}  // namespace

Result<std::string> certificateFingerprint(std::string_view Pem) {
  // opensslError reports the oldest entry, so one left by earlier work would hide the real cause.
  ERR_clear_error();
  BioPtr Bio(BIO_new_mem_buf(Pem.data(), static_cast<int>(Pem.size())));
  X509Ptr Cert(Bio ? PEM_read_bio_X509(Bio.get(), nullptr, refusePassword, nullptr) : nullptr);
  if (!Cert) return fail(opensslError("certificate fingerprint"));
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  // X509_digest hashes the DER encoding, as a browser's viewer does.
  if (X509_digest(Cert.get(), EVP_sha256(), Digest, &Len) != 1) return fail(opensslError("certificate fingerprint"));
  std::string Out;
  // For 32 bytes this reserves 96 characters; the text needs 95, as the first pair has no colon.
  Out.reserve(Len * 3);
  for (unsigned int I = 0; I < Len; ++I) {
    if (I > 0) Out += ':';
    // High half first: the bytes 0x0A 0xF3 come out as "0A:F3".
    for (unsigned Nibble : {unsigned(Digest[I] >> 4), unsigned(Digest[I] & 0xF)})
      Out += static_cast<char>(std::toupper(static_cast<unsigned char>(hexDigit(Nibble))));
  }
  return Out;
}

// Decides whether the pair on disk can stay, replaces it if not, then takes the fingerprint from
// the file itself, so that it describes what is in place in either case.
Result<TLSFiles> ensureTLSFiles(const std::string& CertPath, const std::string& KeyPath) {
  for (const std::string* P : {&CertPath, &KeyPath})
    platform::removeStaleTemporaries(*P, platform::StaleTemporaryAge);
  TLSFiles Out;
  const bool HaveCert = platform::pathExists(CertPath), HaveKey = platform::pathExists(KeyPath);
  std::optional<std::string> Why;
  if (HaveCert != HaveKey) {
    Why = (HaveCert ? "key " + KeyPath : "certificate " + CertPath) + " is missing";
  } else if (HaveCert) {
    Result<std::optional<std::string>> Fault = pairFault(CertPath, KeyPath);
    // An unreadable file ends the call here instead of being overwritten, since the pair may be
    // good.
    if (!Fault) return fail(Fault.error());
    Why = std::move(*Fault);
  }
  // Neither file: a first start, which needs no reason in the log.
  if (!HaveCert || Why) {
    if (Why) logLine("tls: " + *Why + "; writing a new certificate and key");
    VT_TRY_STATUS(generateSelfSigned(CertPath, KeyPath));
    Out.Written = true;
  }
  auto CertText = platform::readFileIfExists(CertPath);
  if (!CertText) return fail(CertText.error());
  if (!*CertText) return fail(Error{"certificate " + CertPath + " vanished"});
  auto Fingerprint = certificateFingerprint(**CertText);
  if (!Fingerprint) return fail(Fingerprint.error());
  Out.Fingerprint = std::move(*Fingerprint);
  return Out;
}

// Does all that can fail early, from key generation to staging, before the first rename, so a
// failure up to there leaves an existing pair as it was.
Status generateSelfSigned(const std::string& CertPath, const std::string& KeyPath) {
  ERR_clear_error();
  PKeyPtr Key(EVP_EC_gen("P-256"));
  if (!Key) return fail(opensslError("generate key"));

  auto Serial = drawSerial();
  if (!Serial) return fail(Serial.error());

  auto Cert = buildCertificate(Key.get(), *Serial);
  if (!Cert) return fail(Cert.error());
  // X509_sign returns the signature's length, so success is any positive value.
  if (X509_sign(Cert->get(), Key.get(), EVP_sha256()) <= 0) return fail(opensslError("sign certificate"));

  auto CertText = certificatePem(Cert->get());
  if (!CertText) return fail(CertText.error());
  auto KeyText = privateKeyPem(Key.get());
  if (!KeyText) return fail(KeyText.error());

  // Atomic, so the modes are exact whatever the umask or an older file's and
  // a reader never sees half a key; both staged before either is renamed,
  // which narrows a mismatched pair after a crash to the gap between two renames.
  auto CertFile = platform::stageFile(CertPath, *CertText, 0644);
  if (!CertFile) {
    // The key text has to be wiped on this early exit too.
    OPENSSL_cleanse(KeyText->data(), KeyText->size());
    return fail(CertFile.error());
  }
  auto KeyFile = platform::stageFile(KeyPath, *KeyText, 0600);
  OPENSSL_cleanse(KeyText->data(), KeyText->size());
  if (!KeyFile) return fail(KeyFile.error());
  // If this rename fails the key is not renamed either, and the old pair stays together. A stop
  // between the two commits leaves a mismatch, which pairFault finds on the next ensureTLSFiles.
  VT_TRY_STATUS(CertFile->commit());
  return KeyFile->commit();
}

}  // namespace vantiro
