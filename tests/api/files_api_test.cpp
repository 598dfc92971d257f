// The Desktop transfer endpoints, in process against a Desktop of the test's own.
#include "api/files_api.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/in_process.hpp"
#include "api/server.hpp"
#include "api/test_client.hpp"
#include "eventually.hpp"
#include "host/desk_files.hpp"
#include "platform/files.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace vantiro::apitest {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

HttpRequest request(std::string Method, std::string Target, std::string Body = {},
                    std::vector<std::pair<std::string, std::string>> Headers = {}) {
  HttpRequest R = pairedRequest(std::move(Method), std::move(Target), std::move(Body));
  for (auto& H : Headers) R.Headers.push_back(std::move(H));
  return R;
}

class FilesApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Dir / "Desktop");
    Desk = (Dir / "Desktop").string();
    Deps.DesktopDir = [this] {
      ++DesktopCalls;
      return Desk;
    };
    Deps.Transfers = std::make_shared<TransferState>([this] { return Now; });
    Deps.JournalPath = (Dir / "partial-uploads.json").string();
  }

  testutil::LogCapture Quiet_{testutil::LogCapture::Discard};

  // Built on first use so a test can change Deps first.
  HttpHandler& handler() {
    if (!H) {
      ServerDeps D;
      D.Metrics = fakeSources(&Stats, Ctl);
      D.Files = Deps;
      Srv = inProcessServer(std::move(D));
      H = Srv->Handler();
    }
    return H;
  }
  HttpAnswer call(HttpRequest R) { return callInProcess(handler(), std::move(R)); }

  std::string at(const std::string& Name) { return platform::absJoin(Desk, Name); }
  bool exists(const std::string& Name) { return fs::exists(fs::u8path(at(Name))); }
  void put(const std::string& Name, const std::string& Text) {
    std::ofstream(fs::u8path(at(Name)), std::ios::binary) << Text;
  }
  std::string content(const std::string& Name) {
    std::ifstream In(fs::u8path(at(Name)), std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
  }
  json progress() { return json::parse(call(request("GET", "/v1/files/progress")).Body); }

  testutil::TempDir Tmp{"vt-files"};
  const fs::path& Dir = Tmp.path();
  std::string Desk;
  FilesDeps Deps;
  int DesktopCalls = 0;
  TransferClock::time_point Now = TransferClock::time_point{} + std::chrono::hours(1);
  FakeStats Stats;
  std::shared_ptr<SourceControl> Ctl = std::make_shared<SourceControl>();
  std::shared_ptr<Server> Srv;
  HttpHandler H;
};

TEST_F(FilesApiTest, EveryRefusalHasItsStatusAndMessage) {
  fs::create_directory(fs::u8path(at("folder")));
  put("big.bin", std::string(2000, 'x'));
  Deps.MaxBytes = 1000;
  struct Case {
    const char* What;
    HttpRequest Req;
    int Status;
    const char* Body;
  } Cases[] = {
      {"list by POST", request("POST", "/v1/files/list"), 405, "method\n"},
      {"upload by GET", request("GET", "/v1/files/upload?name=a"), 405, "method\n"},
      {"upload by PUT", request("PUT", "/v1/files/upload?name=a", "x"), 405, "method\n"},
      {"download by POST", request("POST", "/v1/files/download?name=a"), 405, "method\n"},
      {"download by HEAD", request("HEAD", "/v1/files/download?name=a"), 405, "method\n"},
      {"progress by DELETE", request("DELETE", "/v1/files/progress"), 405, "method\n"},
      {"upload without a name", request("POST", "/v1/files/upload", "x"), 400, "name required\n"},
      {"upload of ..", request("POST", "/v1/files/upload?name=..", "x", {{"X-Filename", "a/."}}), 400, "name required\n"},
      {"upload of a blank name", request("POST", "/v1/files/upload?name=+", "x"), 400, "name required\n"},
      {"download without a name", request("GET", "/v1/files/download"), 400, "name required\n"},
      {"download of a missing file", request("GET", "/v1/files/download?name=nope"), 404, "not found\n"},
      {"download of a folder", request("GET", "/v1/files/download?name=folder"), 404, "not found\n"},
      {"download over the limit", request("GET", "/v1/files/download?name=big.bin"), 413, "file too large\n"},
      {"upload declared over the limit",
       request("POST", "/v1/files/upload?name=a", "", {{"Content-Length", "1001"}}), 413, "file too large\n"},
      {"no pair code", [] { auto R = request("GET", "/v1/files/list"); R.Headers.clear(); return R; }(), 401,
       "unauthorized\n"},
  };
  for (auto& C : Cases) {
    SCOPED_TRACE(C.What);
    HttpAnswer A = call(C.Req);
    EXPECT_EQ(A.Status, C.Status);
    EXPECT_EQ(A.Body, C.Body);
  }
  EXPECT_FALSE(exists("a.partial"));
  EXPECT_FALSE(exists("a"));

  // The Desktop cannot be read or written.
  Desk = (Dir / "gone" / "deeper").string();
  fs::create_directories(Dir / "gone");
  std::ofstream(Dir / "gone" / "deeper") << "a file where the folder should be";
  EXPECT_EQ(call(request("GET", "/v1/files/list")).Body, "desktop unavailable\n");
  HttpAnswer A = call(request("POST", "/v1/files/upload?name=a.txt", "abc"));
  EXPECT_EQ(A.Status, 500);
  EXPECT_EQ(A.Body, "create failed\n");
}

TEST_F(FilesApiTest, DeclaredLengthOverTheLimitIsRefusedBeforeTheDisk) {
  ASSERT_EQ(Deps.MaxBytes, 536870912);
  HttpAnswer A = call(request("POST", "/v1/files/upload?name=huge.bin", "", {{"Content-Length", "536870913"}}));
  EXPECT_EQ(A.Status, 413);
  EXPECT_EQ(A.Body, "file too large\n");
  EXPECT_EQ(DesktopCalls, 0);
  EXPECT_TRUE(fs::is_empty(fs::u8path(Desk)));
}

TEST_F(FilesApiTest, QueryNameBeatsTheHeader) {
  Deps.NameStorable = [](std::string_view N) { return !host::isWindowsDeviceName(N); };
  struct Case {
    const char* Query;
    const char* Header;
    const char* Stored;
  } Cases[] = {
      {"from%20query.txt", "from-header.txt", "from query.txt"},
      {"a+b.txt", "", "a b.txt"},
      {"..", "from-header.txt", "from-header.txt"},
      {"", "C:\\Users\\x\\h.txt", "h.txt"},
      {"CON", "fallback.txt", "fallback.txt"},  // a device name is no name
      {"../up%3F.txt", "", "up_.txt"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Query);
    std::vector<std::pair<std::string, std::string>> Hd;
    if (*C.Header) Hd.emplace_back("X-Filename", C.Header);
    HttpAnswer A = call(request("POST", std::string("/v1/files/upload?name=") + C.Query, "data", Hd));
    ASSERT_EQ(A.Status, 200) << A.Body;
    EXPECT_EQ(content(C.Stored), "data");
    json J = json::parse(A.Body);
    EXPECT_EQ(J["path"], at(C.Stored));
    EXPECT_EQ(J["size"], 4);
    EXPECT_EQ(J["ok"], true);
    EXPECT_EQ(A.Body, json({{"ok", true}, {"path", at(C.Stored)}, {"size", 4}}).dump() + "\n");
  }
  for (const char* Device : {"nul.txt", "COM1", "lpt9.log"}) {
    SCOPED_TRACE(Device);
    EXPECT_EQ(call(request("POST", std::string("/v1/files/upload?name=") + Device, "x")).Body, "name required\n");
    EXPECT_EQ(call(request("GET", std::string("/v1/files/download?name=") + Device)).Body, "name required\n");
  }
}

TEST_F(FilesApiTest, OldFileStaysUntilTheWholeBodyIsIn) {
  put("report.pdf", "old content");
  handler();
  HttpRequest Head = request("POST", "/v1/files/upload?name=report.pdf", "", {{"Content-Length", "10"}});
  Dispatch D = handler()(Head);
  ASSERT_TRUE(D.Sink);
  ASSERT_FALSE(D.Sink->open(Head).has_value());
  ASSERT_FALSE(D.Sink->piece(std::string_view("new ")).has_value());
  EXPECT_EQ(content("report.pdf"), "old content");
  EXPECT_EQ(content("report.pdf.partial"), "new ");
  ASSERT_FALSE(D.Sink->piece(std::string_view("conten")).has_value());
  EXPECT_EQ(content("report.pdf"), "old content");
  EXPECT_EQ(progress()["done"], 10);
  HttpAnswer A = D.Sink->finish(BodyEnd::Complete);
  EXPECT_EQ(A.Status, 200);
  EXPECT_EQ(content("report.pdf"), "new conten");
  EXPECT_FALSE(exists("report.pdf.partial"));

  // A body that stops early leaves the old file and no partial one.
  Dispatch E = handler()(Head);
  ASSERT_FALSE(E.Sink->open(Head).has_value());
  ASSERT_FALSE(E.Sink->piece(std::string_view("xx")).has_value());
  A = E.Sink->finish(BodyEnd::Failed);
  EXPECT_EQ(A.Status, 400);
  EXPECT_EQ(A.Body, "read failed\n");
  EXPECT_EQ(content("report.pdf"), "new conten");
  EXPECT_FALSE(exists("report.pdf.partial"));

  // The connection dropped without a finish: the partial file goes too.
  {
    Dispatch F = handler()(Head);
    ASSERT_FALSE(F.Sink->open(Head).has_value());
    ASSERT_FALSE(F.Sink->piece(std::string_view("yy")).has_value());
    EXPECT_TRUE(exists("report.pdf.partial"));
  }
  EXPECT_FALSE(exists("report.pdf.partial"));
}

TEST_F(FilesApiTest, FailedRenameKeepsWhatHoldsTheName) {
  fs::create_directories(fs::u8path(at("taken/inside")));
  HttpAnswer A = call(request("POST", "/v1/files/upload?name=taken", "data"));
  EXPECT_EQ(A.Status, 500);
  EXPECT_EQ(A.Body, "finalize failed\n");
  EXPECT_TRUE(fs::is_directory(fs::u8path(at("taken/inside"))));
  EXPECT_FALSE(exists("taken.partial"));
}

TEST_F(FilesApiTest, LimitIsInclusive) {
  Deps.MaxBytes = 3 * 1024 + 7;
  std::string Exact(static_cast<std::size_t>(Deps.MaxBytes), 'e');
  // No declared length, as for a chunked body; pieces smaller than the file.
  HttpAnswer A = callInProcess(handler(), request("POST", "/v1/files/upload?name=exact.bin", Exact), 1024);
  ASSERT_EQ(A.Status, 200) << A.Body;
  EXPECT_EQ(fs::file_size(fs::u8path(at("exact.bin"))), Exact.size());

  A = callInProcess(handler(), request("POST", "/v1/files/upload?name=over.bin", Exact + "x"), 1024);
  EXPECT_EQ(A.Status, 413);
  EXPECT_EQ(A.Body, "file too large\n");
  EXPECT_FALSE(exists("over.bin"));
  EXPECT_FALSE(exists("over.bin.partial"));
  A = callInProcess(handler(), request("POST", "/v1/files/upload?name=over.bin", Exact + std::string(5000, 'y')), 1024);
  EXPECT_EQ(A.Status, 413);
  EXPECT_FALSE(exists("over.bin.partial"));
}

// The limit holds for downloads too, at the byte: a file of exactly the limit
// is served whole, one byte more is refused. A control character in the
// asked-for name is stored as an underscore.
TEST_F(FilesApiTest, DownloadLimitIsInclusiveAndStoredNamesCarryNoControls) {
  Deps.MaxBytes = 1000;
  put("exact.bin", std::string(1000, 'e'));
  put("over.bin", std::string(1001, 'o'));
  HttpAnswer A = call(request("GET", "/v1/files/download?name=exact.bin"));
  EXPECT_EQ(A.Status, 200);
  EXPECT_EQ(A.Body, std::string(1000, 'e'));
  A = call(request("GET", "/v1/files/download?name=over.bin"));
  EXPECT_EQ(A.Status, 413);
  EXPECT_EQ(A.Body, "file too large\n");

  ASSERT_EQ(call(request("POST", "/v1/files/upload?name=a%1Fb%7F.txt", "x")).Status, 200);
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(fs::u8path(Desk))) Names.push_back(E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"a_b_.txt", "exact.bin", "over.bin"}));
}

TEST_F(FilesApiTest, ProgressAfterUploadAndAfterDownload) {
  json P = progress();
  EXPECT_EQ(P, json::parse(R"({"active":false,"name":"","direction":"","done":0,"total":0,"speed_bps":0,"eta_sec":0})"));

  HttpAnswer A = call(request("POST", "/v1/files/upload?name=p.bin", std::string(1000, 'p'), {{"Content-Length", "1000"}}));
  ASSERT_EQ(A.Status, 200);
  Now += std::chrono::milliseconds(100);
  P = progress();
  EXPECT_EQ(P["active"], true);
  EXPECT_EQ(P["direction"], "upload");
  EXPECT_EQ(P["name"], "p.bin");
  EXPECT_EQ(P["done"], 1000);
  EXPECT_EQ(P["total"], 1000);
  EXPECT_EQ(P["speed_bps"], 0);  // only 0.1 s in
  EXPECT_EQ(P["eta_sec"], 0);
  Now += std::chrono::milliseconds(900);
  EXPECT_EQ(progress()["speed_bps"], 1000);

  // An undeclared length: the total follows what arrived.
  ASSERT_EQ(call(request("POST", "/v1/files/upload?name=q.bin", "12345")).Status, 200);
  EXPECT_EQ(progress()["total"], 5);

  A = call(request("GET", "/v1/files/download?name=p.bin"));
  ASSERT_EQ(A.Status, 200);
  EXPECT_EQ(A.Body, std::string(1000, 'p'));
  std::string Body = call(request("GET", "/v1/files/progress")).Body;
  EXPECT_EQ(Body, R"({"active":false,"name":"","direction":"","done":0,"total":0,"speed_bps":0,"eta_sec":0})"
                  "\n");
}

TEST_F(FilesApiTest, DownloadCarriesTheNameAndLength) {
  std::string Name = "R\xC3\xA9sum\xC3\xA9 \xC3\xA9t\xC3\xA9.pdf";
  put(Name, "pdf bytes");
  HttpAnswer A = call(request("GET", "/v1/files/download?name=R%C3%A9sum%C3%A9+%C3%A9t%C3%A9.pdf"));
  ASSERT_EQ(A.Status, 200);
  auto Header = [&](const char* K) {
    for (const auto& [N, V] : A.Headers)
      if (N == K) return V;
    return std::string("<none>");
  };
  EXPECT_EQ(Header("Content-Disposition"), "attachment; filename=\"" + Name + "\"");
  EXPECT_EQ(Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(Header("Content-Length"), "9");
  EXPECT_EQ(A.Body, "pdf bytes");
}

TEST_F(FilesApiTest, ListShowsTheFirst200FilesInByteOrder) {
  for (int I = 0; I < 250; ++I) {
    char N[16];
    std::snprintf(N, sizeof N, "f%03d.txt", 249 - I);
    put(N, std::string(static_cast<std::size_t>(I % 7), 'z'));
  }
  put("A-first.txt", "1");
  fs::create_directory(fs::u8path(at("a-folder")));
  put("half.partial", "22");
  HttpAnswer A = call(request("GET", "/v1/files/list"));
  ASSERT_EQ(A.Status, 200);
  EXPECT_EQ(A.Body.rfind("{\"files\":[{\"name\":\"A-first.txt\",\"size\":1},", 0), 0u) << A.Body.substr(0, 80);
  json J = json::parse(A.Body);
  EXPECT_EQ(J["path"], Desk);
  ASSERT_EQ(J["files"].size(), 200u);
  EXPECT_EQ(J["files"][1]["name"], "f000.txt");
  EXPECT_EQ(J["files"][1]["size"], 249 % 7);
  EXPECT_EQ(J["files"][199]["name"], "f198.txt");

  fs::remove_all(fs::u8path(Desk));
  fs::create_directory(fs::u8path(Desk));
  EXPECT_EQ(call(request("GET", "/v1/files/list")).Body, "{\"files\":[],\"path\":" + json(Desk).dump() + "}\n");
}

// A link on the Desktop; false where this system cannot make one (then the
// caller skips). Target is absolute.
bool makeLink(const fs::path& Target, const fs::path& Link) {
  std::error_code Ec;
  if (fs::is_directory(Target, Ec)) fs::create_directory_symlink(Target, Link, Ec);
  else fs::create_symlink(Target, Link, Ec);
  return !Ec && fs::is_symlink(fs::symlink_status(Link, Ec));
}

TEST_F(FilesApiTest, APartialIsNeverWrittenThroughALink) {
  std::ofstream(Dir / "outside.txt", std::ios::binary) << "precious";
  if (!makeLink(Dir / "outside.txt", fs::u8path(at("v.partial")))) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(makeLink(Dir / "nowhere.txt", fs::u8path(at("w.partial"))));  // names nothing yet

  for (const char* Name : {"v", "w"}) {
    SCOPED_TRACE(Name);
    HttpAnswer A = call(request("POST", std::string("/v1/files/upload?name=") + Name, "X"));
    ASSERT_EQ(A.Status, 200) << A.Body;
    EXPECT_EQ(content(Name), "X");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(fs::u8path(at(Name))))) << "the stored file is a file";
    // Someone else's link is left as it is; the upload went through another partial name.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fs::u8path(at(std::string(Name) + ".partial")))));
    EXPECT_FALSE(exists(partialFileName(Name, 1)));
  }
  std::ifstream In(Dir / "outside.txt", std::ios::binary);
  std::string Kept((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Kept, "precious");
  EXPECT_FALSE(fs::exists(Dir / "nowhere.txt"));
}

TEST_F(FilesApiTest, LinksAreListedAsThemselvesAndNeverServed) {
  std::ofstream(Dir / "secret.txt", std::ios::binary) << "secret";
  fs::create_directory(Dir / "elsewhere");
  if (!makeLink(Dir / "secret.txt", fs::u8path(at("s")))) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(makeLink(Dir / "elsewhere", fs::u8path(at("d"))));
  put("plain.txt", "abc");

  json L = json::parse(call(request("GET", "/v1/files/list")).Body);
  std::map<std::string, std::int64_t> Listed;
  for (const auto& F : L["files"]) Listed[F["name"]] = F["size"];
  EXPECT_EQ(Listed.count("s"), 1u);
  EXPECT_EQ(Listed.count("d"), 1u) << "a link to a folder is a link, not a folder";
  EXPECT_NE(Listed["s"], 6) << "the size is the link's own, not its target's";
  EXPECT_EQ(Listed["plain.txt"], 3);

  for (const char* Name : {"s", "d"}) {
    SCOPED_TRACE(Name);
    HttpAnswer A = call(request("GET", std::string("/v1/files/download?name=") + Name));
    EXPECT_EQ(A.Status, 404);
    EXPECT_EQ(A.Body, "not found\n");
  }
  EXPECT_EQ(call(request("GET", "/v1/files/download?name=plain.txt")).Body, "abc");
}

TEST_F(FilesApiTest, ASecondUploadToANameUnderWayIsRefusedAndTheFirstGoesOn) {
  HttpRequest Head = request("POST", "/v1/files/upload?name=same.bin");
  Dispatch First = handler()(Head);
  ASSERT_FALSE(First.Sink->open(Head).has_value());
  ASSERT_FALSE(First.Sink->piece(std::string_view("first ")).has_value());

  // Letter case aside too: on Windows both are one file.
  for (const char* Name : {"same.bin", "SAME.bin"}) {
    SCOPED_TRACE(Name);
    HttpRequest H2 = request("POST", std::string("/v1/files/upload?name=") + Name);
    Dispatch Second = handler()(H2);
    auto Refused = Second.Sink->open(H2);
    ASSERT_TRUE(Refused.has_value());
    EXPECT_EQ(Refused->Status, 409);
    EXPECT_EQ(Refused->Body, "upload in progress\n");
  }
  EXPECT_EQ(content("same.bin.partial"), "first ");

  ASSERT_FALSE(First.Sink->piece(std::string_view("whole")).has_value());
  HttpAnswer A = First.Sink->finish(BodyEnd::Complete);
  ASSERT_EQ(A.Status, 200) << A.Body;
  EXPECT_EQ(content("same.bin"), "first whole");
  // Once it is stored the name is free again.
  EXPECT_EQ(call(request("POST", "/v1/files/upload?name=same.bin", "next")).Status, 200);
  EXPECT_EQ(content("same.bin"), "next");
}

// Partial files are listed; a start removes only those an earlier run of
// the agent wrote and left (a crash mid-upload), never a user's own.
TEST_F(FilesApiTest, PartialsAreListedAndAStartRemovesOnlyTheAgentsOwn) {
  put("notes.partial", "mine");
  put("report.partial.txt", "also mine");
  put("keep.txt", "k");
  std::ofstream(Dir / "target.txt", std::ios::binary) << "t";
  bool Links = makeLink(Dir / "target.txt", fs::u8path(at("l.partial")));
  fs::create_directory(fs::u8path(at("folder.partial")));

  // An upload the agent was writing when it stopped: the disk as a crash
  // leaves it is the journal and the partial file taken mid-upload.
  std::string Journal, Half;
  {
    HttpRequest Head = request("POST", "/v1/files/upload?name=crashed.bin");
    Dispatch Crashed = handler()(Head);
    ASSERT_FALSE(Crashed.Sink->open(Head).has_value());
    ASSERT_FALSE(Crashed.Sink->piece(std::string_view("half")).has_value());
    Journal = platform::readFileIfExists(Deps.JournalPath).value().value_or("");
    Half = content("crashed.bin.partial");
  }
  ASSERT_EQ(Half, "half");
  ASSERT_TRUE(platform::writeFile(Deps.JournalPath, Journal, 0600));
  put("crashed.bin.partial", Half);
  auto restart = [&] {
    Srv.reset();
    H = nullptr;
    handler();
  };

  // The next start.
  restart();
  HttpRequest Head = request("POST", "/v1/files/upload?name=running.bin");
  Dispatch Running = handler()(Head);
  ASSERT_FALSE(Running.Sink->open(Head).has_value());
  ASSERT_FALSE(Running.Sink->piece(std::string_view("half")).has_value());

  std::set<std::string> Listed;
  json L = json::parse(call(request("GET", "/v1/files/list")).Body);
  for (const auto& F : L["files"]) Listed.insert(F["name"]);
  for (const char* N : {"notes.partial", "report.partial.txt", "crashed.bin.partial", "running.bin.partial", "keep.txt"})
    EXPECT_EQ(Listed.count(N), 1u) << N;

  // This start and two more: the first removes the crash's partial file and
  // keeps the upload under way; none removes a user's file, link or folder.
  for (int Start = 1; Start <= 3; ++Start) {
    SCOPED_TRACE(Start);
    testutil::LogCapture Log;
    if (Start > 1) restart();
    Srv->cleanUpEarlierRun();
    if (Start == 1) {
      EXPECT_EQ(content("running.bin.partial"), "half") << "an upload under way keeps its partial file";
      EXPECT_EQ(Running.Sink->finish(BodyEnd::Complete).Status, 200);
      EXPECT_EQ(content("running.bin"), "half");
    }
    EXPECT_FALSE(exists("crashed.bin.partial"));
    EXPECT_EQ(content("notes.partial"), "mine");
    EXPECT_EQ(content("report.partial.txt"), "also mine");
    EXPECT_EQ(content("keep.txt"), "k");
    EXPECT_TRUE(fs::is_directory(fs::u8path(at("folder.partial"))));
    if (Links) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(fs::u8path(at("l.partial")))));
      EXPECT_TRUE(fs::exists(Dir / "target.txt"));
    }
    auto Ms = Log.messages();
    EXPECT_EQ(std::count(Ms.begin(), Ms.end(), "files: removed 1 unfinished upload(s) of an earlier run"),
              Start == 1 ? 1 : 0);
  }

  // An upload of "notes" leaves the user's "notes.partial" alone.
  HttpAnswer A = call(request("POST", "/v1/files/upload?name=notes", "new"));
  ASSERT_EQ(A.Status, 200) << A.Body;
  EXPECT_EQ(content("notes"), "new");
  EXPECT_EQ(content("notes.partial"), "mine");
  EXPECT_FALSE(exists("notes~1.partial"));
}

// An upload named after the partial file of one under way, or whose partial
// name is the final name of one under way, would swap the two files: it is
// refused and the first upload keeps its bytes.
TEST_F(FilesApiTest, AnUploadNamedAfterAPartialUnderWayIsRefused) {
  struct Case {
    const char* First;
    const char* Second;
  } Cases[] = {{"x.bin", "x.bin.partial"}, {"y.bin.partial", "y.bin"}, {"z.bin", "Z.BIN.PARTIAL"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Second);
    HttpRequest Head = request("POST", std::string("/v1/files/upload?name=") + C.First);
    Dispatch First = handler()(Head);
    ASSERT_FALSE(First.Sink->open(Head).has_value());
    ASSERT_FALSE(First.Sink->piece(std::string_view("first")).has_value());
    HttpAnswer A = call(request("POST", std::string("/v1/files/upload?name=") + C.Second, "second"));
    EXPECT_EQ(A.Status, 409);
    EXPECT_EQ(A.Body, "upload in progress\n");
    ASSERT_EQ(First.Sink->finish(BodyEnd::Complete).Status, 200);
    EXPECT_EQ(content(C.First), "first");
  }
}

TEST_F(FilesApiTest, ALongNameUploadsThroughAShortenedPartialBesideIt) {
  std::string E = "\xC3\xA9";
  for (std::string Name : {std::string(247, 'a') + ".txt", std::string(251, 'b') + ".txt",
                           std::string(255, 'c'), std::string(122, 'd') + E + E + E + E + E + ".pdf"}) {
    SCOPED_TRACE(Name.size());
    ASSERT_LE(Name.size(), 255u);
    HttpRequest Head = request("POST", "/v1/files/upload", "", {{"X-Filename", Name}});
    Dispatch D = handler()(Head);
    ASSERT_TRUE(D.Sink);
    ASSERT_FALSE(D.Sink->open(Head).has_value());
    ASSERT_FALSE(D.Sink->piece(std::string_view("long")).has_value());
    std::string Partial = partialFileName(Name);
    EXPECT_LE(Partial.size(), 255u);
    EXPECT_EQ(content(Partial), "long") << "the partial file lies beside the final one";
    HttpAnswer A = D.Sink->finish(BodyEnd::Complete);
    ASSERT_EQ(A.Status, 200) << A.Body;
    EXPECT_EQ(content(Name), "long");
    EXPECT_EQ(json::parse(A.Body)["path"], at(Name));
    EXPECT_FALSE(exists(Partial));
  }
}

// The largest file is stored byte for byte, streamed through one buffer.
TEST_F(FilesApiTest, ExactlyTheLimitIsStored) {
  HttpRequest Head = request("POST", "/v1/files/upload?name=limit.bin", "", {{"Content-Length", "536870912"}});
  Dispatch D = handler()(Head);
  ASSERT_TRUE(D.Sink);
  EXPECT_EQ(D.BodyLimit, 536870913u);
  ASSERT_FALSE(D.Sink->open(Head).has_value());
  std::string Piece(DefaultStreamPieceBytes, '\0');
  for (std::size_t I = 0; I < Piece.size(); ++I) Piece[I] = static_cast<char>(I * 31 + 7);
  std::size_t Pieces = static_cast<std::size_t>(MaxTransferBytes) / DefaultStreamPieceBytes;
  for (std::size_t I = 0; I < Pieces; ++I) {
    Piece[0] = static_cast<char>(I);  // each piece differs
    ASSERT_FALSE(D.Sink->piece(Piece).has_value());
  }
  HttpAnswer A = D.Sink->finish(BodyEnd::Complete);
  ASSERT_EQ(A.Status, 200) << A.Body;
  EXPECT_EQ(json::parse(A.Body)["size"], 536870912);
  EXPECT_EQ(fs::file_size(fs::u8path(at("limit.bin"))), 536870912u);
  std::ifstream In(fs::u8path(at("limit.bin")), std::ios::binary);
  In.seekg(static_cast<std::streamoff>((Pieces - 1) * DefaultStreamPieceBytes));
  std::string Last(DefaultStreamPieceBytes, '\0');
  In.read(Last.data(), static_cast<std::streamsize>(Last.size()));
  EXPECT_TRUE(Last == Piece);
  In.close();
  // One more byte through the same sink kind is refused and leaves nothing.
  Dispatch E = handler()(request("POST", "/v1/files/upload?name=limit.bin"));
  ASSERT_FALSE(E.Sink->open(Head).has_value());
  HttpAnswer B = E.Sink->finish(BodyEnd::TooLarge);
  EXPECT_EQ(B.Status, 413);
  EXPECT_FALSE(exists("limit.bin.partial"));
  EXPECT_EQ(fs::file_size(fs::u8path(at("limit.bin"))), 536870912u);
}

// The same endpoints through the real transport over loopback TLS.
class FilesOverTlsTest : public ApiTest {
 protected:
  void serveFiles(std::int64_t MaxBytes) {
    Desk = (Dir / "Desktop").string();
    std::filesystem::create_directories(Desk);
    ServerDeps D;
    Ctl = std::make_shared<SourceControl>();
    D.Metrics = fakeSources(&Stats, Ctl);
    D.Files.DesktopDir = [this] { return Desk; };
    D.Files.MaxBytes = MaxBytes;
    Srv = NewServer(config(), std::move(D));
    Runtime = std::make_unique<IoRuntime>();
    startListener();
  }
  std::string Desk;
};

TEST_F(FilesOverTlsTest, UploadAndDownloadAreByteIdentical) {
  serveFiles(1 << 20);
  std::string Data(700 * 1024, '\0');
  for (std::size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<char>((I * 131) >> 3);
  testclient::TLSClient C;
  ASSERT_TRUE(C.connect(Addr).has_value());
  std::string Code = std::string("?token=") + PairCode;
  auto A = C.request({"POST", "/v1/files/upload" + Code + "&name=d.bin", {}, Data});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  ASSERT_EQ(A->Status, 200) << A->Body;
  A = C.request({"GET", "/v1/files/download" + Code + "&name=d.bin"});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 200);
  EXPECT_TRUE(A->Body == Data);
  EXPECT_EQ(A->header("Content-Length"), std::to_string(Data.size()));

  // Chunked past the limit: refused, and nothing is left behind.
  testclient::TLSClient D;
  ASSERT_TRUE(D.connect(Addr).has_value());
  std::string Chunk(600 * 1024, 'c');
  dropResult(D.writeRaw("POST /v1/files/upload" + Code +
                        "&name=e.bin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n96000\r\n" +
                        Chunk + "\r\n96000\r\n" + Chunk + "\r\n0\r\n\r\n"),
             "the server may close before it has all of it");
  A = D.readAnswer();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 413);
  EXPECT_EQ(A->Body, "file too large\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(Desk) / "e.bin.partial"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(Desk) / "e.bin"));
}

// A Desktop file whose name holds a format character (U+200E here) is
// listed by its stored name and downloads by exactly that name.
TEST_F(FilesOverTlsTest, AFormatCharacterNameDownloadsAsListed) {
  serveFiles(1 << 20);
  const std::string Name = "left\xE2\x80\x8Eto-right.txt";
  std::ofstream(std::filesystem::u8path(Desk) / std::filesystem::u8path(Name), std::ios::binary) << "marked";
  testclient::TLSClient C;
  ASSERT_TRUE(C.connect(Addr).has_value());
  std::string Code = std::string("?token=") + PairCode;
  auto A = C.request({"GET", "/v1/files/list" + Code});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  json L = json::parse(A->Body);
  ASSERT_EQ(L["files"].size(), 1u);
  ASSERT_EQ(L["files"][0]["name"], Name);
  A = C.request({"GET", "/v1/files/download" + Code + "&name=left%E2%80%8Eto-right.txt"});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 200) << A->Body;
  EXPECT_EQ(A->Body, "marked");
  // The name the phone will write is the safe one.
  EXPECT_EQ(A->header("Content-Disposition"), "attachment; filename=\"left_to-right.txt\"");
}

// A second upload named after the partial file of one under way: 409, and
// the first upload stores its own bytes.
TEST_F(FilesOverTlsTest, AnUploadNamedAfterAPartialUnderWayGets409) {
  serveFiles(1 << 20);
  const std::string Code = std::string("?token=") + PairCode;
  testclient::TLSClient First;
  ASSERT_TRUE(First.connect(Addr).has_value());
  ASSERT_TRUE(First.writeRaw("POST /v1/files/upload" + Code +
                             "&name=x.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nfirst"));
  const auto Partial = std::filesystem::u8path(Desk) / "x.bin.partial";
  ASSERT_TRUE(testutil::eventually([&] { return std::filesystem::exists(Partial); }));
  testclient::TLSClient Second;
  ASSERT_TRUE(Second.connect(Addr).has_value());
  auto A = Second.request({"POST", "/v1/files/upload" + Code + "&name=x.bin.partial", {}, "second"});
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 409);
  EXPECT_EQ(A->Body, "upload in progress\n");

  ASSERT_TRUE(First.writeRaw(" whole"));
  A = First.readAnswer();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  ASSERT_EQ(A->Status, 200) << A->Body;
  std::ifstream In(std::filesystem::u8path(Desk) / "x.bin", std::ios::binary);
  std::string Stored((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Stored, "first whole");
  EXPECT_FALSE(std::filesystem::exists(Partial));
}

// A name longer than a file name may be is refused on the request head: the
// body is never read or stored.
TEST_F(FilesOverTlsTest, AnOverlongNameIsRefusedBeforeTheBody) {
  serveFiles(std::int64_t(64) << 20);
  const std::string Code = std::string("?token=") + PairCode;
  testclient::TLSClient C;
  ASSERT_TRUE(C.connect(Addr).has_value());
  dropResult(C.writeRaw("POST /v1/files/upload" + Code + "&name=" + std::string(300, 'n') +
                        ".bin HTTP/1.1\r\nHost: x\r\nContent-Length: 52428800\r\n\r\n" +
                        std::string(64 * 1024, 'b')),
             "the server answers, and may close, before it has all of it");
  auto A = C.readAnswer();
  ASSERT_TRUE(A.has_value()) << A.error().Message;
  EXPECT_EQ(A->Status, 400);
  EXPECT_EQ(A->Body, "name required\n");
  for (const auto& E : std::filesystem::directory_iterator(std::filesystem::u8path(Desk)))
    ADD_FAILURE() << "stored: " << E.path().filename().string();
}

}  // namespace
}  // namespace vantiro::apitest
