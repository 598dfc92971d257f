// A Desktop upload whose writes start failing part-way (a disk that fills,
// through the write seam; Linux also fills a real small file system in
// files_faults_linux_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/api_fixture.hpp"
#include "api/files_api.hpp"
#include "api/in_process.hpp"
#include "host/desk_files.hpp"
#include "log_capture.hpp"
#include "platform/files.hpp"
#include "temp_dir.hpp"

namespace vantiro::apitest {
namespace {

namespace fs = std::filesystem;

// What P holds; "" when it cannot be read.
std::string storedText(const fs::path& P) {
  auto Text = platform::readFileIfExists(P.string());
  return Text && *Text ? **Text : std::string();
}

TEST(FilesFaults, AWriteThatFailsPartWayKeepsTheOldFileAndLeavesNoPartial) {
  testutil::TempDir Tmp{"vt-files-fill"};
  const fs::path Desk = Tmp.path() / "Desktop";
  fs::create_directories(Desk);
  testutil::LogCapture Quiet{testutil::LogCapture::Discard};
  // Room for this many more bytes; writes past it fail as on a full disk.
  std::int64_t Room = -1;  // unlimited
  FakeStats Stats;
  ServerDeps D;
  D.Metrics = fakeSources(&Stats, std::make_shared<SourceControl>());
  D.Files.DesktopDir = [S = Desk.u8string()] { return std::string(S.begin(), S.end()); };
  D.Files.WritePiece = [&Room](host::OutFile& F, std::span<const char> B) -> Status {
    if (Room >= 0 && static_cast<std::int64_t>(B.size()) > Room) {
      VT_TRY_STATUS(F.write(B.first(static_cast<std::size_t>(Room))));
      Room = 0;
      return fail("write: there is not enough space on the disk");
    }
    if (Room >= 0) Room -= static_cast<std::int64_t>(B.size());
    return F.write(B);
  };
  auto Srv = inProcessServer(std::move(D));
  auto upload = [&](const std::string& Name, const std::string& Body) {
    return callInProcess(Srv->Handler(), pairedRequest("POST", "/v1/files/upload?name=" + Name, Body), 4096);
  };

  ASSERT_EQ(upload("report.txt", "the old report").Status, 200);
  const std::string Big(50 * 1024, 'n');
  for (std::int64_t Left : {0, 10000}) {
    for (const char* Name : {"report.txt", "fresh.bin"}) {
      SCOPED_TRACE(std::string(Name) + " with room for " + std::to_string(Left));
      Room = Left;
      HttpAnswer A = upload(Name, Big);
      EXPECT_EQ(A.Status, 500);
      EXPECT_EQ(A.Body, "write failed\n");
    }
  }
  EXPECT_EQ(storedText(Desk / "report.txt"), "the old report");
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(Desk)) Names.push_back(E.path().filename().string());
  EXPECT_EQ(Names, std::vector<std::string>{"report.txt"}) << "no partial file and no new file stays";

  Room = -1;  // space is back
  ASSERT_EQ(upload("report.txt", Big).Status, 200);
  EXPECT_EQ(storedText(Desk / "report.txt"), Big);
  EXPECT_FALSE(fs::exists(Desk / "report.txt.partial"));
}

}  // namespace
}  // namespace vantiro::apitest
