// Desktop uploads when the disk refuses a write (Linux: a file-size limit).
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <optional>

#include <filesystem>

#include "api/api_fixture.hpp"
#include "api/files_api.hpp"
#include "api/in_process.hpp"
#include "core/log.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace vantiro::apitest {
namespace {

namespace fs = std::filesystem;

// Writes past Bytes fail with EFBIG (and no signal) while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t Bytes) {
    Ok_ = ::getrlimit(RLIMIT_FSIZE, &Saved_) == 0;
    OldSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit L = Saved_;
    L.rlim_cur = Bytes;
    Ok_ = Ok_ && ::setrlimit(RLIMIT_FSIZE, &L) == 0;
  }
  ~FileSizeLimit() { restore(); }
  void restore() {
    if (Restored_) return;
    Restored_ = true;
    ::setrlimit(RLIMIT_FSIZE, &Saved_);
    ::signal(SIGXFSZ, OldSignal_);
  }
  bool ok() const { return Ok_; }

 private:
  rlimit Saved_{};
  void (*OldSignal_)(int) = nullptr;
  bool Ok_ = false;
  bool Restored_ = false;
};

TEST(FilesApiLinux, AFailedWriteIsAnErrorAndLeavesNoFile) {
  testutil::TempDir Tmp{"vt-files-full"};
  fs::create_directories(Tmp.path() / "Desktop");
  std::string Desk = (Tmp.path() / "Desktop").string();
  std::optional<testutil::LogCapture> Quiet(std::in_place, testutil::LogCapture::Discard);
  FakeStats Stats;
  ServerDeps D;
  D.Metrics = fakeSources(&Stats, std::make_shared<SourceControl>());
  D.Files.DesktopDir = [Desk] { return Desk; };
  auto Srv = inProcessServer(std::move(D));

  HttpAnswer A;
  {
    FileSizeLimit Limit(4096);
    ASSERT_TRUE(Limit.ok());
    A = callInProcess(Srv->Handler(), pairedRequest("POST", "/v1/files/upload?name=big.bin", std::string(10000, 'b')),
                      1024);
  }
  Quiet.reset();
  EXPECT_EQ(A.Status, 500);
  EXPECT_EQ(A.Body, "write failed\n");
  EXPECT_TRUE(fs::is_empty(Desk)) << "neither the file nor its partial stays";
}

}  // namespace
}  // namespace vantiro::apitest
