// Desktop transfers against faults a PC really has: a file system that
// fills up during an upload, a Desktop folder deleted or replaced while the
// agent runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "api/api_fixture.hpp"
#include "api/files_api.hpp"
#include "api/in_process.hpp"
#include "host/desktop.hpp"
#include "log_capture.hpp"
#include "platform/files.hpp"
#include "private_mounts_linux.hpp"
#include "temp_dir.hpp"

namespace vantiro::apitest {
namespace {

namespace fs = std::filesystem;

// What P holds; "" when it cannot be read.
std::string content(const fs::path& P) {
  auto Text = platform::readFileIfExists(P.string());
  return Text && *Text ? **Text : std::string();
}

void put(const fs::path& P, const std::string& Text) { std::ofstream(P, std::ios::binary) << Text; }

// Every ".partial" file under Root.
std::vector<std::string> partials(const fs::path& Root) {
  std::vector<std::string> Out;
  std::error_code Ec;
  for (fs::recursive_directory_iterator It(Root, Ec), End; !Ec && It != End; It.increment(Ec))
    if (It->path().extension() == ".partial") Out.push_back(It->path().string());
  return Out;
}

struct Agent {
  FakeStats Stats;
  std::shared_ptr<Server> Srv;
  HttpHandler H;
  explicit Agent(std::function<std::string()> Desktop) {
    ServerDeps D;
    D.Metrics = fakeSources(&Stats, std::make_shared<SourceControl>());
    D.Files.DesktopDir = std::move(Desktop);
    Srv = inProcessServer(std::move(D));
    H = Srv->Handler();
  }
  HttpAnswer call(std::string Method, std::string Target, std::string Body = {}) {
    return callInProcess(H, pairedRequest(std::move(Method), std::move(Target), std::move(Body)), 4096);
  }
};

// A Desktop on a 256 KiB file system, filled while an upload replaces a file.
TEST(FilesFaultsLinux, AFullDiskFailsTheUploadKeepsTheOldFileAndLeavesNoPartial) {
  testutil::TempDir Tmp{"vt-files-enospc"};
  const fs::path Desk = Tmp.path() / "Desktop";
  fs::create_directories(Desk);
  testutil::LogCapture Quiet{testutil::LogCapture::Discard};
  testutil::inPrivateMounts([&](testutil::MountCheck& Check) {
    if (!testutil::mountSmallTmpfs(Desk.string(), 256 * 1024)) {
      Check.skip(std::string("no tmpfs mount: ") + std::strerror(errno));
      return;
    }
    Agent A([D = Desk.string()] { return D; });
    HttpAnswer Old = A.call("POST", "/v1/files/upload?name=report.txt", "the old report");
    Check(Old.Status == 200, "first upload: " + Old.Body);

    // Fill what is left, then an upload larger than any room.
    {
      std::ofstream Fill(Desk / "filler", std::ios::binary);
      std::string Block(4096, 'f');
      for (int I = 0; I < 1024 && Fill.write(Block.data(), Block.size()); ++I) {
      }
    }
    const std::string Big(100 * 1024, 'n');
    for (const char* Name : {"report.txt", "fresh.bin"}) {
      HttpAnswer Full = A.call("POST", std::string("/v1/files/upload?name=") + Name, Big);
      Check(Full.Status == 500 && Full.Body == "write failed\n",
            std::string(Name) + ": " + std::to_string(Full.Status) + " " + Full.Body);
    }
    Check(content(Desk / "report.txt") == "the old report", "the old file changed");
    Check(!fs::exists(Desk / "fresh.bin"), "a file that failed stays");
    Check(partials(Desk).empty(), "a partial file stays");
    HttpAnswer List = A.call("GET", "/v1/files/list");
    Check(List.Status == 200, "list on a full disk: " + List.Body);

    // Space is back: the same upload goes through.
    fs::remove(Desk / "filler");
    HttpAnswer Again = A.call("POST", "/v1/files/upload?name=report.txt", Big);
    Check(Again.Status == 200, "upload after space is back: " + Again.Body);
    Check(content(Desk / "report.txt") == Big, "the new file is not what was sent");
    Check(partials(Desk).empty(), "a partial file stays after the upload");
  });
}

// The Desktop as the agent finds it on Linux (a known path, created when
// missing) in a home folder of the test's own.
class DesktopGone : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Desk); }
  HttpAnswer call(std::string Method, std::string Target, std::string Body = {}) {
    return A.call(std::move(Method), std::move(Target), std::move(Body));
  }
  // Nothing the agent wrote lies outside the Desktop, nor in the working folder.
  void expectNothingElsewhere(const std::string& Name) {
    EXPECT_TRUE(partials(Tmp.path()).empty());
    EXPECT_FALSE(fs::exists(fs::current_path() / Name));
    EXPECT_FALSE(fs::exists(fs::current_path() / (Name + ".partial")));
  }

  testutil::LogCapture Quiet{testutil::LogCapture::Discard};
  testutil::TempDir Tmp{"vt-files-gone"};
  const fs::path Home = Tmp.path() / "home";
  const fs::path Desk = Home / "Desktop";
  Agent A{[Known = Desk.string(), Profile = Home.string()] {
    return host::desktopDirFrom(Result<std::string>(Known), Profile);
  }};
};

TEST_F(DesktopGone, ADeletedDesktopIsMadeAgainAndAnUnmakeableOneAnswersErrors) {
  put(Desk / "a.txt", "kept");
  ASSERT_EQ(call("GET", "/v1/files/download?name=a.txt").Body, "kept");

  // Deleted: the next request makes it again, empty.
  fs::remove_all(Desk);
  HttpAnswer L = call("GET", "/v1/files/list");
  EXPECT_EQ(L.Status, 200);
  EXPECT_NE(L.Body.find("\"files\":[]"), std::string::npos) << L.Body;
  EXPECT_EQ(call("GET", "/v1/files/download?name=a.txt").Status, 404);
  EXPECT_TRUE(fs::is_directory(Desk));

  // Deleted with its parent, a file in the parent's place: it cannot be made.
  fs::remove_all(Home);
  put(Home, "not a folder");
  struct Case {
    const char* Method;
    const char* Target;
    int Status;
    const char* Body;
  };
  const Case Cases[] = {
      {"GET", "/v1/files/list", 500, "desktop unavailable\n"},
      {"POST", "/v1/files/upload?name=up.txt", 500, "create failed\n"},
      {"GET", "/v1/files/download?name=a.txt", 404, "not found\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Target);
    HttpAnswer R = call(C.Method, C.Target, "upload body");
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_EQ(R.Body, C.Body);
  }
  expectNothingElsewhere("up.txt");

  // Back: everything works again.
  fs::remove(Home);
  fs::create_directories(Desk);
  put(Desk / "a.txt", "back");
  EXPECT_EQ(call("GET", "/v1/files/download?name=a.txt").Body, "back");
  EXPECT_EQ(call("POST", "/v1/files/upload?name=up.txt", "new").Status, 200);
  EXPECT_EQ(content(Desk / "up.txt"), "new");
  L = call("GET", "/v1/files/list");
  EXPECT_NE(L.Body.find("\"name\":\"a.txt\""), std::string::npos) << L.Body;
  EXPECT_NE(L.Body.find("\"name\":\"up.txt\""), std::string::npos) << L.Body;
}

// The Desktop goes away in the middle of an upload: deleted, or moved aside
// with a new folder made in its place.
TEST_F(DesktopGone, AnUploadWhoseDesktopGoesAwayFailsAndLeavesNoPartialAnywhere) {
  for (bool Replaced : {false, true}) {
    SCOPED_TRACE(Replaced ? "replaced" : "deleted");
    fs::create_directories(Desk);
    put(Desk / "doc.txt", "old");
    HttpRequest R = pairedRequest("POST", "/v1/files/upload?name=doc.txt");
    R.Headers.push_back({"Content-Length", "6"});
    Dispatch D = A.H(R);
    ASSERT_TRUE(D.Sink);
    ASSERT_FALSE(D.Sink->open(R));
    ASSERT_FALSE(D.Sink->piece(std::span<const char>("new", 3)));
    ASSERT_TRUE(fs::exists(Desk / "doc.txt.partial"));
    const fs::path Aside = Tmp.path() / "Desktop.old";
    if (Replaced) {
      fs::rename(Desk, Aside);
      fs::create_directories(Desk);
    } else {
      fs::remove_all(Desk);
    }
    ASSERT_FALSE(D.Sink->piece(std::span<const char>("doc", 3)));
    HttpAnswer End = D.Sink->finish(BodyEnd::Complete);
    D.Sink.reset();
    EXPECT_EQ(End.Status, 500);
    EXPECT_EQ(End.Body, "finalize failed\n");
    EXPECT_FALSE(fs::exists(Desk / "doc.txt"));
    if (Replaced) EXPECT_EQ(content(Aside / "doc.txt"), "old");
    expectNothingElsewhere("doc.txt");

    // The next upload lands in the Desktop there is now.
    EXPECT_EQ(call("POST", "/v1/files/upload?name=doc.txt", "again").Status, 200);
    EXPECT_EQ(content(Desk / "doc.txt"), "again");
    fs::remove_all(Desk);
    fs::remove_all(Aside);
  }
}

}  // namespace
}  // namespace vantiro::apitest
