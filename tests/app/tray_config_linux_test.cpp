// The tray's changes when config.json or its folder cannot be written, for
// root too: the folder or the file is made immutable (skipped where the file
// system or the test's rights do not allow that).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "api/https_server.hpp"
#include "app/tray_agent.hpp"
#include "core/config.hpp"
#include "core/tlsgen.hpp"
#include "log_capture.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"
#include "tray/autostart.hpp"

namespace vantiro {
namespace {

using namespace std::chrono_literals;

// Sets the immutable attribute of Path while it lives.
class Immutable {
 public:
  explicit Immutable(const std::string& Path) : Path_(Path) { Error_ = set(true); }
  ~Immutable() { lift(); }
  void lift() {
    if (Error_.empty() && !Lifted_) EXPECT_EQ(set(false), "") << "cannot make " << Path_ << " writable again";
    Lifted_ = true;
  }
  // Empty when it is set.
  const std::string& error() const { return Error_; }

 private:
  std::string set(bool On) {
    int Fd = ::open(Path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Fd < 0) return std::strerror(errno);
    int Flags = 0;
    std::string E;
    if (::ioctl(Fd, FS_IOC_GETFLAGS, &Flags) != 0) {
      E = std::strerror(errno);
    } else {
      Flags = On ? (Flags | FS_IMMUTABLE_FL) : (Flags & ~FS_IMMUTABLE_FL);
      if (::ioctl(Fd, FS_IOC_SETFLAGS, &Flags) != 0) E = std::strerror(errno);
    }
    ::close(Fd);
    return E;
  }
  std::string Path_;
  std::string Error_;
  bool Lifted_ = false;
};

// A port free at this moment.
std::int64_t unusedPort() {
  IoRuntime Rt;
  auto L = HttpsListener::listen(Rt, "127.0.0.1:0", [](const HttpRequest&) { return Dispatch{}; });
  if (!L) return 0;
  std::string A = (*L)->localAddress();
  (*L)->shutdown(0ms);
  return listenPort(A);
}

// setPort on a port free a moment ago, tried again while another program
// took it first: the result of the save alone.
Status setSomePort(TrayAgent& A, std::int64_t& Port) {
  Status S = ok();
  for (int I = 0; I < 5; ++I) {
    Port = unusedPort();
    S = A.setPort(Port);
    if (S || S.error().Message.rfind("listen tcp", 0) != 0) return S;
  }
  return S;
}

TEST(TrayConfigLinux, AChangeThatCannotBeWrittenFailsAndChangesNothingInMemory) {
  testutil::TempDir Temp{"vt-tray-config"};
  const std::string Dir = Temp.str(), Path = platform::absJoin(Dir, "config.json");
  std::optional<std::string> OldEnv = platform::getEnv(ConfigEnvVar);
  ASSERT_TRUE(platform::setEnv(ConfigEnvVar, Path));
  testutil::LogCapture Quiet{testutil::LogCapture::Discard};
  LoadResult L = loadOrCreateConfigAt(Path, [](std::string_view) {});
  ASSERT_TRUE(L.Loaded);
  L.Cfg.Listen = "127.0.0.1:" + std::to_string(unusedPort());
  ASSERT_TRUE(saveConfig(Path, L.Cfg));
  const Config Before = *loadConfigFile();
  TLSPaths TLS{platform::absJoin(Dir, "cert.pem"), platform::absJoin(Dir, "key.pem")};
  ASSERT_TRUE(ensureTLSFiles(TLS.Cert, TLS.Key));
  auto Agent = std::make_shared<TrayAgent>(Before, TLS, ServerDeps{});
  const std::int64_t Port = Agent->getPort();
  const std::string Code = Before.Token, Other = Code == "222222" ? "333333" : "222222";

  for (const char* What : {"folder", "file"}) {
    SCOPED_TRACE(What);
    {
      Immutable Lock(std::string(What) == "folder" ? Dir : Path);
      if (!Lock.error().empty()) {
        EXPECT_TRUE(platform::setEnv(ConfigEnvVar, OldEnv.value_or("")));
        GTEST_SKIP() << "cannot make the " << What << " immutable: " << Lock.error();
      }
      EXPECT_FALSE(Agent->setToken(Other));
      EXPECT_EQ(Agent->getToken(), Code);
      std::int64_t Tried = 0;
      EXPECT_FALSE(setSomePort(*Agent, Tried));
      EXPECT_EQ(Agent->getPort(), Port);
      EXPECT_FALSE(Agent->setLang("de"));
      EXPECT_EQ(Agent->getLang(), "en");
      EXPECT_FALSE(markAutostartSeeded());
      Lock.lift();
    }
    EXPECT_EQ(encodeConfig(*loadConfigFile()), encodeConfig(Before)) << "the file changed";
  }

  // Writable again: every change goes through.
  ASSERT_TRUE(Agent->setToken(Other));
  EXPECT_EQ(Agent->getToken(), Other);
  ASSERT_TRUE(Agent->setLang("de"));
  EXPECT_EQ(Agent->getLang(), "de");
  ASSERT_TRUE(markAutostartSeeded());
  std::int64_t Next = 0;
  ASSERT_TRUE(setSomePort(*Agent, Next));
  EXPECT_EQ(Agent->getPort(), Next);
  Config After = *loadConfigFile();
  EXPECT_EQ(After.Token, Other);
  EXPECT_EQ(After.UILang, "de");
  EXPECT_TRUE(After.AutostartSeeded);
  EXPECT_EQ(After.Listen, "127.0.0.1:" + std::to_string(Next));
  Agent->onStop();
  Agent.reset();
  if (OldEnv)
    EXPECT_TRUE(platform::setEnv(ConfigEnvVar, *OldEnv));
  else
    EXPECT_TRUE(platform::unsetEnv(ConfigEnvVar));
}

}  // namespace
}  // namespace vantiro
