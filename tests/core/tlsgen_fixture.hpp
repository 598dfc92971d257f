// A fresh temporary folder per TLS test, with the certificate and key paths in it.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro::tlsgen_fixture {

struct OpensslFree {
  void operator()(X509* P) const { X509_free(P); }
  void operator()(EVP_PKEY* P) const { EVP_PKEY_free(P); }
};
using X509Ptr = std::unique_ptr<X509, OpensslFree>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, OpensslFree>;

class TLSGenTest : public ::testing::Test {
protected:
  void SetUp() override {
    CertPath = (Dir / "cert.pem").string();
    KeyPath = (Dir / "key.pem").string();
  }

  static std::string readAll(const std::string& Path) {
    auto R = platform::readFileIfExists(Path);
    EXPECT_TRUE(R.has_value() && R->has_value()) << Path;
    return R && *R ? **R : std::string();
  }

  testutil::TempDir Temp{"vt-tlsgen"};
  std::filesystem::path Dir = Temp.path();
  std::string CertPath, KeyPath;
};

}  // namespace vantiro::tlsgen_fixture
