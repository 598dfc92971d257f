#include "core/tlsgen.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/tlsgen_fixture.hpp"
#include "log_capture.hpp"
#include "platform/files.hpp"

namespace vantiro {
namespace {

using namespace tlsgen_fixture;

struct PemBlock {
  std::string Type;
  std::string Der;
};

// The text's single PEM block; fails the test when there is not exactly one.
PemBlock onlyPemBlock(const std::string& Text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> Bio(BIO_new_mem_buf(Text.data(), static_cast<int>(Text.size())),
                                                 &BIO_free);
  char* Name = nullptr;
  char* Header = nullptr;
  unsigned char* Data = nullptr;
  long Len = 0;
  PemBlock B;
  if (PEM_read_bio(Bio.get(), &Name, &Header, &Data, &Len) == 1) {
    B = {Name, std::string(reinterpret_cast<char*>(Data), static_cast<std::size_t>(Len))};
    OPENSSL_free(Name);
    OPENSSL_free(Header);
    OPENSSL_free(Data);
  }
  EXPECT_EQ(Text.find("-----BEGIN"), Text.rfind("-----BEGIN")) << "more than one PEM block";
  return B;
}

X509Ptr parseCert(const std::string& Der) {
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Der.data());
  return X509Ptr(d2i_X509(nullptr, &P, static_cast<long>(Der.size())));
}

// SEC 1 ("type-specific") DER only; PKCS #8 would not parse here.
PKeyPtr parseSec1Key(const std::string& Der) {
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Der.data());
  return PKeyPtr(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &P, static_cast<long>(Der.size())));
}

std::string asText(const ASN1_STRING* S) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(S)),
                     static_cast<std::size_t>(ASN1_STRING_length(S)));
}

// Seconds from A to B.
long long secondsBetween(const ASN1_TIME* A, const ASN1_TIME* B) {
  int Days = 0, Secs = 0;
  EXPECT_EQ(ASN1_TIME_diff(&Days, &Secs, A, B), 1);
  return Days * 86400LL + Secs;
}

bool isCritical(X509* Cert, int Nid) {
  int I = X509_get_ext_by_NID(Cert, Nid, -1);
  EXPECT_GE(I, 0) << OBJ_nid2sn(Nid) << " missing";
  return I >= 0 && X509_EXTENSION_get_critical(X509_get_ext(Cert, I)) == 1;
}

std::uint64_t serialOf(X509* Cert) {
  std::uint64_t V = 0;
  EXPECT_EQ(ASN1_INTEGER_get_uint64(&V, X509_get0_serialNumber(Cert)), 1);
  return V;
}

TEST_F(TLSGenTest, SerialsSpanTheirWholeRangeAndNoMore) {
  // One draw says little: a range four times too wide passes a quarter of
  // the time. Over 32 draws a wrong upper bound fails either way: too wide,
  // some draw lands above 2^62; too narrow, none reaches 2^61.
  std::uint64_t Highest = 0;
  for (int I = 0; I < 32; ++I) {
    ASSERT_TRUE(generateSelfSigned(CertPath, KeyPath).has_value());
    X509Ptr Cert = parseCert(onlyPemBlock(readAll(CertPath)).Der);
    ASSERT_TRUE(Cert);
    std::uint64_t Serial = serialOf(Cert.get());
    EXPECT_LT(Serial, std::uint64_t{1} << 62);
    Highest = std::max(Highest, Serial);
  }
  EXPECT_GE(Highest, std::uint64_t{1} << 61);
}

// A certificate made once with openssl; its fingerprint as
// "openssl x509 -noout -fingerprint -sha256" prints it.
constexpr const char* KnownCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBnDCCAUOgAwIBAgIUOazAgpAnZoPqew2mZDlBacjz6BgwCgYIKoZIzj0EAwIw
JDEQMA4GA1UECgwHVmFudGlybzEQMA4GA1UEAwwHbHVkcmFuZTAeFw0yNjEyMjIw
MDExMzBaFw0zNjEyMTkwMDExMzBaMCQxEDAOBgNVBAoMB1ZhbnRpcm8xEDAOBgNV
BAMMB2x1ZHJhbmUwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAARrixk4OJVEhMXr
HQN0lRsBFpUhsapYSu2I376jrGF4eOMLd8V3Gy1NRiExk3iYHFz8QFE+kp46aQwd
Di8uV1f2o1MwUTAdBgNVHQ4EFgQUvIzFW6lfbpXalyFXuVY1K4U6yoYwHwYDVR0j
BBgwFoAUvIzFW6lfbpXalyFXuVY1K4U6yoYwDwYDVR0TAQH/BAUwAwEB/zAKBggq
hkjOPQQDAgNHADBEAiA095NUVd36uEggxBl7i3yi8dtvFh52H8k9nggzyvnSvgIg
OZi/+MT+C+7LumoJc/siiDUWIBgFlcYf2lm72tZO23U=
-----END CERTIFICATE-----
)";
constexpr const char* KnownFingerprint =
    "9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB:29:4D:2F:12:F6:D3:19:15:D9:2B:5F:F6:A4:38:CB:E2";

TEST(CertificateFingerprint, IsTheSha256OfTheDerAsBrowsersWriteIt) {
  const std::string Pem = KnownCertificate;
  struct Case {
    const char* Name;
    std::string Text;
    const char* Want;  // nullptr: an error
  } Cases[] = {
      {"one certificate", Pem, KnownFingerprint},
      {"CRLF line ends", [&] {
         std::string T;
         for (char C : Pem) T += C == '\n' ? std::string("\r\n") : std::string(1, C);
         return T;
       }(), KnownFingerprint},
      {"a second certificate after it", Pem + Pem.substr(0, Pem.size() / 2), KnownFingerprint},
      {"empty", "", nullptr},
      {"not PEM", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n", nullptr},
      {"a key, no certificate", "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n", nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Result<std::string> R = certificateFingerprint(C.Text);
    if (!C.Want) {
      ASSERT_FALSE(R.has_value()) << *R;
      EXPECT_EQ(R.error().Message.rfind("certificate fingerprint: ", 0), 0u) << R.error().Message;
      continue;
    }
    ASSERT_TRUE(R.has_value()) << R.error().Message;
    EXPECT_EQ(*R, C.Want);
    EXPECT_EQ(R->size(), 95u);
  }
}

TEST_F(TLSGenTest, FirstStartWritesACompleteSelfSignedPair) {
  std::time_t Now = std::time(nullptr);
  Result<TLSFiles> First = ensureTLSFiles(CertPath, KeyPath);
  ASSERT_TRUE(First.has_value()) << First.error().Message;
  EXPECT_TRUE(First->Written);
  EXPECT_EQ(First->Fingerprint, certificateFingerprint(readAll(CertPath)).value());

  std::string CertText = readAll(CertPath), KeyText = readAll(KeyPath);
  EXPECT_TRUE(CertText.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(CertText.ends_with("-----END CERTIFICATE-----\n"));
  EXPECT_TRUE(KeyText.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_TRUE(KeyText.ends_with("-----END EC PRIVATE KEY-----\n"));
  PemBlock CertPem = onlyPemBlock(CertText), KeyPem = onlyPemBlock(KeyText);
  EXPECT_EQ(CertPem.Type, "CERTIFICATE");
  EXPECT_EQ(KeyPem.Type, "EC PRIVATE KEY");

  X509Ptr Cert = parseCert(CertPem.Der);
  ASSERT_TRUE(Cert);
  PKeyPtr Key = parseSec1Key(KeyPem.Der);
  ASSERT_TRUE(Key);

  // Key: P-256, and the one the certificate names and is signed with.
  char Group[64] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(Key.get(), Group, sizeof Group, nullptr), 1);
  EXPECT_STREQ(Group, "prime256v1");
  EXPECT_EQ(EVP_PKEY_eq(Key.get(), X509_get0_pubkey(Cert.get())), 1);
  EXPECT_EQ(X509_verify(Cert.get(), Key.get()), 1);
  EXPECT_EQ(X509_get_signature_nid(Cert.get()), NID_ecdsa_with_SHA256);

  EXPECT_EQ(X509_get_version(Cert.get()), X509_VERSION_3);
  EXPECT_LT(serialOf(Cert.get()), std::uint64_t{1} << 62);

  for (const X509_NAME* Name : {X509_get_subject_name(Cert.get()), X509_get_issuer_name(Cert.get())}) {
    ASSERT_EQ(X509_NAME_entry_count(Name), 2);
    const X509_NAME_ENTRY* O = X509_NAME_get_entry(Name, 0);
    const X509_NAME_ENTRY* CN = X509_NAME_get_entry(Name, 1);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(O)), NID_organizationName);
    EXPECT_EQ(asText(X509_NAME_ENTRY_get_data(O)), "Vantiro");
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(CN)), NID_commonName);
    EXPECT_EQ(asText(X509_NAME_ENTRY_get_data(CN)), "ludrane");
  }

  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> NowTime(ASN1_TIME_set(nullptr, Now), &ASN1_TIME_free);
  EXPECT_NEAR(secondsBetween(NowTime.get(), X509_get0_notBefore(Cert.get())), -3600, 60);
  EXPECT_EQ(secondsBetween(X509_get0_notBefore(Cert.get()), X509_get0_notAfter(Cert.get())), 87601LL * 3600);

  EXPECT_EQ(X509_get_key_usage(Cert.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_TRUE(isCritical(Cert.get(), NID_key_usage));

  std::unique_ptr<EXTENDED_KEY_USAGE, decltype(&EXTENDED_KEY_USAGE_free)> Eku(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(Cert.get(), NID_ext_key_usage, nullptr, nullptr)),
      &EXTENDED_KEY_USAGE_free);
  ASSERT_TRUE(Eku);
  ASSERT_EQ(sk_ASN1_OBJECT_num(Eku.get()), 1);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(Eku.get(), 0)), NID_server_auth);

  std::unique_ptr<BASIC_CONSTRAINTS, decltype(&BASIC_CONSTRAINTS_free)> Bc(
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(Cert.get(), NID_basic_constraints, nullptr, nullptr)),
      &BASIC_CONSTRAINTS_free);
  ASSERT_TRUE(Bc);
  EXPECT_EQ(Bc->ca, 0);
  EXPECT_EQ(Bc->pathlen, nullptr);
  EXPECT_TRUE(isCritical(Cert.get(), NID_basic_constraints));

  std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> Sans(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(Cert.get(), NID_subject_alt_name, nullptr, nullptr)),
      &GENERAL_NAMES_free);
  ASSERT_TRUE(Sans);
  struct Want {
    int Type;
    std::string Value;
  };
  const std::vector<Want> Wants = {{GEN_IPADD, std::string("\x7f\x00\x00\x01", 4)},
                                   {GEN_IPADD, std::string("\xc0\xa8\x01\x64", 4)},
                                   {GEN_DNS, "localhost"},
                                   {GEN_DNS, "ludrane"}};
  ASSERT_EQ(sk_GENERAL_NAME_num(Sans.get()), static_cast<int>(Wants.size()));
  for (std::size_t I = 0; I < Wants.size(); ++I) {
    SCOPED_TRACE(I);
    const GENERAL_NAME* G = sk_GENERAL_NAME_value(Sans.get(), static_cast<int>(I));
    int Type = 0;
    const ASN1_STRING* V = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(G, &Type));
    EXPECT_EQ(Type, Wants[I].Type);
    EXPECT_EQ(asText(V), Wants[I].Value);
  }
}

TEST_F(TLSGenTest, EitherFileMissingReplacesBoth) {
  for (bool RemoveKey : {true, false}) {
    SCOPED_TRACE(RemoveKey ? "key removed" : "certificate removed");
    ASSERT_TRUE(generateSelfSigned(CertPath, KeyPath).has_value());
    PemBlock OldCert = onlyPemBlock(readAll(CertPath));
    PemBlock OldKey = onlyPemBlock(readAll(KeyPath));
    X509Ptr Old = parseCert(OldCert.Der);
    ASSERT_TRUE(Old);

    const std::string OldFingerprint = certificateFingerprint(readAll(CertPath)).value();
    std::filesystem::remove(RemoveKey ? KeyPath : CertPath);
    Result<TLSFiles> R = TLSFiles{};
    std::vector<std::string> Logged;
    {
      testutil::LogCapture Log;
      R = ensureTLSFiles(CertPath, KeyPath);
      Logged = Log.lines();
    }
    ASSERT_TRUE(R.has_value()) << R.error().Message;
    EXPECT_TRUE(R->Written);
    EXPECT_EQ(R->Fingerprint, certificateFingerprint(readAll(CertPath)).value());
    EXPECT_NE(R->Fingerprint, OldFingerprint);
    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_NE(Logged[0].find(std::string("qano: tls: ") + (RemoveKey ? "key " : "certificate ")), std::string::npos)
        << Logged[0];
    EXPECT_NE(Logged[0].find(" is missing; writing a new certificate and key"), std::string::npos) << Logged[0];

    X509Ptr New = parseCert(onlyPemBlock(readAll(CertPath)).Der);
    PKeyPtr NewKey = parseSec1Key(onlyPemBlock(readAll(KeyPath)).Der);
    ASSERT_TRUE(New);
    ASSERT_TRUE(NewKey);
    EXPECT_NE(serialOf(New.get()), serialOf(Old.get()));
    EXPECT_NE(EVP_PKEY_eq(NewKey.get(), X509_get0_pubkey(Old.get())), 1);
    EXPECT_EQ(EVP_PKEY_eq(NewKey.get(), X509_get0_pubkey(New.get())), 1);
  }
}

TEST_F(TLSGenTest, APairThatCannotServeIsReplacedAndOneThatCanIsKept) {
  // A second pair, whose halves mismatch the first one's.
  std::string OtherCert = (Dir / "other-cert.pem").string(), OtherKey = (Dir / "other-key.pem").string();
  ASSERT_TRUE(generateSelfSigned(OtherCert, OtherKey).has_value());
  struct Case {
    const char* Name;
    std::string Cert, Key;  // empty: the first pair's own file
    const char* Logged;      // nullptr: the pair is kept byte for byte
  } Cases[] = {
      {"matching pair", "", "", nullptr},
      {"new certificate, old key (killed between the renames)", readAll(OtherCert), "", "does not match certificate"},
      {"old certificate, new key", "", readAll(OtherKey), "does not match certificate"},
      {"certificate not PEM", "not a certificate", "", "does not parse"},
      {"key empty", "", " ", "does not parse"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(generateSelfSigned(CertPath, KeyPath).has_value());
    if (!C.Cert.empty()) {
      ASSERT_TRUE(platform::writeFile(CertPath, C.Cert, 0644).has_value());
    }
    if (!C.Key.empty()) {
      ASSERT_TRUE(platform::writeFile(KeyPath, C.Key, 0600).has_value());
    }
    std::string CertBefore = readAll(CertPath), KeyBefore = readAll(KeyPath);
    std::vector<std::string> Logged;
    Result<TLSFiles> S = TLSFiles{};
    {
      testutil::LogCapture Log;
      S = ensureTLSFiles(CertPath, KeyPath);
      Logged = Log.lines();
    }
    ASSERT_TRUE(S.has_value()) << S.error().Message;
    // The fingerprint is always the one of the certificate now on disk.
    EXPECT_EQ(S->Fingerprint, certificateFingerprint(readAll(CertPath)).value());
    EXPECT_EQ(S->Written, C.Logged != nullptr);
    if (!C.Logged) {
      EXPECT_EQ(readAll(CertPath), CertBefore);
      EXPECT_EQ(readAll(KeyPath), KeyBefore);
      EXPECT_TRUE(Logged.empty());
      continue;
    }
    if (Result<std::string> Old = certificateFingerprint(CertBefore)) {
      EXPECT_NE(S->Fingerprint, *Old);
    }
    ASSERT_EQ(Logged.size(), 1u);
    EXPECT_NE(Logged[0].find("qano: tls: "), std::string::npos) << Logged[0];
    EXPECT_NE(Logged[0].find(C.Logged), std::string::npos) << Logged[0];
    EXPECT_NE(Logged[0].find("; writing a new certificate and key"), std::string::npos) << Logged[0];
    X509Ptr New = parseCert(onlyPemBlock(readAll(CertPath)).Der);
    PKeyPtr NewKey = parseSec1Key(onlyPemBlock(readAll(KeyPath)).Der);
    ASSERT_TRUE(New);
    ASSERT_TRUE(NewKey);
    EXPECT_EQ(EVP_PKEY_eq(NewKey.get(), X509_get0_pubkey(New.get())), 1);
    EXPECT_NE(readAll(CertPath), CertBefore);
    EXPECT_NE(readAll(KeyPath), KeyBefore);
  }
}

TEST_F(TLSGenTest, StaleTemporariesOfThePairAreRemoved) {
  ASSERT_TRUE(generateSelfSigned(CertPath, KeyPath).has_value());
  auto Old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const std::string& P : {KeyPath + ".tmp-0a1b2c", CertPath + ".tmp-ffffff"}) {
    ASSERT_TRUE(platform::writeFile(P, "half a key", 0600).has_value());
    std::filesystem::last_write_time(P, Old);
  }
  ASSERT_TRUE(ensureTLSFiles(CertPath, KeyPath).has_value());
  EXPECT_FALSE(std::filesystem::exists(KeyPath + ".tmp-0a1b2c"));
  EXPECT_FALSE(std::filesystem::exists(CertPath + ".tmp-ffffff"));
}

TEST_F(TLSGenTest, UnwritableDestinationIsAnError) {
  std::string Missing = (Dir / "missing").string();
  struct Case {
    const char* Name;
    std::string Cert, Key;
  } Cases[] = {{"certificate folder missing", Missing + "/cert.pem", KeyPath},
               {"key folder missing", CertPath, Missing + "/key.pem"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Result<TLSFiles> S = ensureTLSFiles(C.Cert, C.Key);
    ASSERT_FALSE(S.has_value());
    EXPECT_NE(S.error().Message.find("missing"), std::string::npos) << S.error().Message;
  }
  EXPECT_FALSE(std::filesystem::exists(Missing));
  // Neither half was put in place, and no temporary stays behind.
  EXPECT_TRUE(std::filesystem::is_empty(Dir));
}

}  // namespace
}  // namespace vantiro
