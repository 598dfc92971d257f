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
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    Dir = std::filesystem::temp_directory_path() /
          ("vt-tlsgen-" + std::to_string(platform::currentProcessId()) + "-" + Info->name());
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    CertPath = (Dir / "cert.pem").string();
    KeyPath = (Dir / "key.pem").string();
  }
  void TearDown() override {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }

  static std::string readAll(const std::string& Path) {
    auto R = platform::readFileIfExists(Path);
    EXPECT_TRUE(R.has_value() && R->has_value()) << Path;
    return R && *R ? **R : std::string();
  }

  std::filesystem::path Dir;
  std::string CertPath, KeyPath;
};

}  // namespace vantiro::tlsgen_fixture
