#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/tlsgen.hpp"
#include "core/tlsgen_fixture.hpp"

namespace vantiro {
namespace {

using namespace tlsgen_fixture;

unsigned modeOf(const std::string& Path) {
  struct stat St {};
  EXPECT_EQ(::stat(Path.c_str(), &St), 0) << Path;
  return St.st_mode & 07777;
}

// The modes asked for are filtered by the umask; pin the common one.
class ScopedUmask {
public:
  explicit ScopedUmask(mode_t M) : Old(::umask(M)) {}
  ~ScopedUmask() { ::umask(Old); }

private:
  mode_t Old;
};

TEST_F(TLSGenTest, FileModesAre0644And0600) {
  ScopedUmask U(022);
  ASSERT_TRUE(ensureTLSFiles(CertPath, KeyPath).has_value());
  EXPECT_EQ(modeOf(CertPath), 0644u);
  EXPECT_EQ(modeOf(KeyPath), 0600u);
}

TEST_F(TLSGenTest, LooseOldKeyFileEndsUp0600) {
  ScopedUmask U(022);
  ASSERT_TRUE(platform::writeFile(KeyPath, "old", 0644).has_value());
  ASSERT_TRUE(ensureTLSFiles(CertPath, KeyPath).has_value());
  EXPECT_EQ(modeOf(KeyPath), 0600u);
  EXPECT_NE(readAll(KeyPath), "old");
}

TEST_F(TLSGenTest, ModesHoldWhateverTheUmaskAndTheOldFiles) {
  ScopedUmask U(077);
  ASSERT_TRUE(platform::writeFile(CertPath, "old", 0666).has_value());
  ASSERT_EQ(::chmod(CertPath.c_str(), 0666), 0);
  ASSERT_TRUE(generateSelfSigned(CertPath, KeyPath).has_value());
  EXPECT_EQ(modeOf(CertPath), 0644u);
  EXPECT_EQ(modeOf(KeyPath), 0600u);
  EXPECT_NE(readAll(CertPath), "old");
}

}  // namespace
}  // namespace vantiro
