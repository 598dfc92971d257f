// GPU readers: nvidia-smi parsing, NVML through a fake library, the cache.
#include "metrics/gpu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "fakes/fake_tools.hpp"
#include "metrics/nvml_library.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

using namespace std::chrono_literals;

// {ID, Usage, Temp} per GPU, comparable and printable.
using Row = std::tuple<std::int64_t, double, double>;
// Leaves the name out, so tests that care about names compare them separately.
std::vector<Row> rows(const std::vector<GPUMetric>& L) {
  std::vector<Row> Out;
  for (const GPUMetric& G : L) Out.emplace_back(G.ID, G.Usage, G.Temp);
  return Out;
}

// The fake libraries are looked up next to the test program, so the working folder does not
// matter.
std::string besideTests(const std::string& Name) {
  auto Exe = platform::executablePath();
  EXPECT_TRUE(Exe.has_value());
  return platform::absJoin(platform::dirName(Exe.value_or("")), Name);
}

// ---- parseSMIOutput ---------------------------------------------------------

TEST(ParseSMIOutputTest, Table) {
  struct Case {
    const char* Name;
    std::string Out;
    std::vector<Row> Want;
  };
  const Case Cases[] = {
      {"crlf and n/a", "0, 35, 61\r\n1, [N/A], 55\r\n", {{0, 35, 61}, {1, 0, 55}}},
      {"blank line skipped", "0, 35, 61\n\n   \n1, 20, 40\n", {{0, 35, 61}, {1, 20, 40}}},
      {"two fields skipped", "0, 35\n1, 20, 40", {{1, 20, 40}}},
      {"empty", "", {}},
      {"white space only", " \r\n\t\n", {}},
      {"extra fields ignored", "2, 12, 34, 99, x\n", {{2, 12, 34}}},
      {"fractions", "0, 35.5, 61.25\n", {{0, 35.5, 61.25}}},
      {"unparsable id and temp", "gpu0, 7, hot\n", {{0, 7, 0}}},
      {"no spaces, lf only", "3,1,2\n4,5,6", {{3, 1, 2}, {4, 5, 6}}},
      {"empty fields", ",,\n", {{0, 0, 0}}},
  };
  // Lines with fewer than three fields are dropped, while a field that is no number reads as 0. So
  // "0, 35" gives no row, but ",," has three empty fields and gives {0, 0, 0}.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(rows(parseSMIOutput(C.Out)), C.Want);
  }
}

// ---- NVML through the fake library ------------------------------------------

// The fake's controls, reached through the same loader as the reader uses.
class FakeNVML {
 public:
  // If the library does not open, the test is marked as failed and the function pointers stay
  // null, so set() does nothing and calls() gives -1. The reset at the end clears settings and
  // counts left by an earlier test, which is why each test makes its FakeNVML before changing
  // anything.
  explicit FakeNVML(const std::string& Name) : Path(besideTests(Name)) {
    auto L = platform::SharedLibrary::open(Path);
    if (!L) {
      ADD_FAILURE() << L.error().Message;
      return;
    }
    Lib_.emplace(std::move(*L));
    Set_ = reinterpret_cast<void (*)(const char*, int)>(Lib_->symbol("fakeNVMLSet"));
    Calls_ = reinterpret_cast<int (*)(const char*)>(Lib_->symbol("fakeNVMLCalls"));
    auto Reset = reinterpret_cast<void (*)()>(Lib_->symbol("fakeNVMLReset"));
    EXPECT_TRUE(Set_ && Calls_ && Reset);
    if (Reset) Reset();
  }
  void set(const char* Key, int Value) {
    if (Set_) Set_(Key, Value);
  }
  // -1 cannot be mistaken for a true count, so a check for 0 calls fails too when the fake is not
  // loaded.
  int calls(const char* Name) { return Calls_ ? Calls_(Name) : -1; }

  std::string Path;

 private:
  // Held for the object's lifetime because Set_ and Calls_ point into the loaded library.
  std::optional<platform::SharedLibrary> Lib_;
  void (*Set_)(const char*, int) = nullptr;
  int (*Calls_)(const char*) = nullptr;
};

GPUReaderOptions fakeOptions(const std::string& Path) {
  GPUReaderOptions O;
  O.NVMLPath = Path;
  O.SMIProgram = "vantiro-no-such-tool";  // a fallback here must fail
  return O;
}

TEST(GPUNVMLTest, SkipsGPUWithoutHandleAndPrefersV2Names) {
  FakeNVML F(VANTIRO_FAKE_NVML);
  F.set("count", 3);
  // The value is the index of the device that fails. GPU 1 is left out and GPU 2 keeps its own
  // index as ID instead of moving up to 1.
  F.set("fail_handle", 1);
  GPUReader R(fakeOptions(F.Path));
  auto L = R.readGPUsNVML();
  ASSERT_TRUE(L.has_value()) << L.error().Message;
  EXPECT_EQ(rows(*L), (std::vector<Row>{{0, 30, 50}, {2, 50, 52}}));
  EXPECT_EQ(F.calls("nvmlInit_v2"), 1);
  EXPECT_EQ(F.calls("nvmlInit"), 0);
  EXPECT_EQ(F.calls("nvmlDeviceGetCount"), 0);
  EXPECT_EQ(F.calls("nvmlDeviceGetHandleByIndex"), 0);
  // Counted while R is still alive: a read does not shut the library down after itself.
  EXPECT_EQ(F.calls("nvmlShutdown"), 0);
}

TEST(GPUNVMLTest, FailingFieldsReadZero) {
  FakeNVML F(VANTIRO_FAKE_NVML);
  F.set("count", 2);
  // The two failures hit different devices, GPU 0 for temperature and GPU 1 for load. Each loses
  // just that field and keeps the other, so {0, 30, 0} and {1, 0, 51} are both listed.
  F.set("fail_temp", 0);
  F.set("fail_util", 1);
  GPUReader R(fakeOptions(F.Path));
  auto L = R.readGPUsNVML();
  ASSERT_TRUE(L.has_value()) << L.error().Message;
  EXPECT_EQ(rows(*L), (std::vector<Row>{{0, 30, 0}, {1, 0, 51}}));
}

// The name comes through byte for byte; the JSON form has no place for it.
TEST(GPUNVMLTest, NamesAsTheLibraryGivesThem) {
  FakeNVML F(VANTIRO_FAKE_NVML);
  F.set("count", 3);
  GPUReader R(fakeOptions(F.Path));
  auto L = R.readGPUsNVML();
  ASSERT_TRUE(L.has_value()) << L.error().Message;
  ASSERT_EQ(L->size(), 3u);
  EXPECT_EQ((*L)[0].Name, "Fake \"Quoted\" GPU");
  EXPECT_EQ((*L)[1].Name, "Back\\slash\nNew line");
  EXPECT_EQ((*L)[2].Name, "Plain");
  EXPECT_EQ(F.calls("nvmlDeviceGetName"), 3);
}

// The number at the end of the first message is the status NVML returned. A device without a
// handle is skipped, so when it is the sole one the list ends up empty and gives the same error as
// a count of 0. A FailHandle of -1 matches no device.
TEST(GPUNVMLTest, Errors) {
  struct Case {
    const char* Name;
    int Count, CountStatus, FailHandle;
    const char* Want;
  };
  const Case Cases[] = {
      {"count fails", 2, 7, -1, "nvmlDeviceGetCount 7"},
      {"no devices", 0, 0, -1, "nvml no devices"},
      {"only device lacks a handle", 1, 0, 0, "nvml no devices"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    FakeNVML F(VANTIRO_FAKE_NVML);
    F.set("count", C.Count);
    F.set("count_status", C.CountStatus);
    F.set("fail_handle", C.FailHandle);
    GPUReader R(fakeOptions(F.Path));
    auto L = R.readGPUsNVML();
    ASSERT_FALSE(L.has_value());
    EXPECT_EQ(L.error().Message, C.Want);
    EXPECT_TRUE(R.ensureNVML());  // a failing read leaves the library usable
  }
}

TEST(GPUNVMLTest, InitFailureIsFinalAndFallsBackToTheTool) {
  FakeNVML F(VANTIRO_FAKE_NVML);
  F.set("count", 1);
  F.set("init_status", 3);
  {
    // Loads directly, without a reader, to see the exact init error, which the reader itself
    // reports just as "nvml unavailable". This also accounts for the first of the two init calls
    // counted below.
    auto L = loadNVML(F.Path);
    ASSERT_FALSE(L.has_value());
    EXPECT_EQ(L.error().Message, "nvmlInit status 3");
  }
  GPUReader R(fakeOptions(F.Path));
  EXPECT_FALSE(R.ensureNVML());
  // Init would succeed from here on, yet the reader keeps its first verdict. The call count below
  // confirms it: the second ensureNVML() did not try again.
  F.set("init_status", 0);
  EXPECT_FALSE(R.ensureNVML());
  EXPECT_EQ(F.calls("nvmlInit_v2"), 2);  // once by loadNVML, once by the reader

  auto N = R.readGPUsNVML();
  ASSERT_FALSE(N.has_value());
  EXPECT_EQ(N.error().Message, "nvml unavailable");
  auto L = R.readGPUs(Context());
  ASSERT_FALSE(L.has_value());
  EXPECT_NE(L.error().Message, "nvml unavailable");  // the tool's error is returned
  // With init failed, neither the direct read nor the fallback path got as far as asking for
  // devices.
  EXPECT_EQ(F.calls("nvmlDeviceGetCount_v2"), 0);
}

// Both libraries are rejected while loading, the second because a required function is missing
// although the file itself opens. The reader then reports one common error whatever the cause was.
TEST(GPUNVMLTest, UnusableLibraries) {
  struct Case {
    const char* Name;
    std::string Path;
  };
  const Case Cases[] = {
      {"missing file", besideTests("vantiro_no_such_nvml.lib")},
      {"no handle entry point under either name", besideTests(VANTIRO_FAKE_NVML_NOHANDLE)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_FALSE(loadNVML(C.Path).has_value());
    GPUReader R(fakeOptions(C.Path));
    EXPECT_FALSE(R.ensureNVML());
    auto L = R.readGPUsNVML();
    ASSERT_FALSE(L.has_value());
    EXPECT_EQ(L.error().Message, "nvml unavailable");
  }
}

// This library offers just the names without the _v2 ending. The reader tries the _v2 names first,
// as the counts in the test with the full fake show, and takes the older ones when the lookup
// fails.
TEST(GPUNVMLTest, FallbackNamesWhenV2IsAbsent) {
  FakeNVML F(VANTIRO_FAKE_NVML_LEGACY);
  F.set("count", 1);
  GPUReader R(fakeOptions(F.Path));
  auto L = R.readGPUsNVML();
  ASSERT_TRUE(L.has_value()) << L.error().Message;
  EXPECT_EQ(rows(*L), (std::vector<Row>{{0, 30, 50}}));
  EXPECT_EQ(F.calls("nvmlInit"), 1);
  EXPECT_EQ(F.calls("nvmlDeviceGetCount"), 1);
  EXPECT_EQ(F.calls("nvmlDeviceGetHandleByIndex"), 1);
}

// Unlike the handle function, the temperature function is not needed for loading, so the reader
// first counts NVML as usable. The first read finds it missing and returns an error instead of
// zero temperatures, and from then on ensureNVML() is false as well.
TEST(GPUNVMLTest, MissingTemperatureEntryPointMakesNVMLUnusable) {
  FakeNVML F(VANTIRO_FAKE_NVML_NOTEMP);
  F.set("count", 1);
  GPUReader R(fakeOptions(F.Path));
  EXPECT_TRUE(R.ensureNVML());  // looked up only when first called
  auto L = R.readGPUsNVML();
  ASSERT_FALSE(L.has_value());
  EXPECT_EQ(L.error().Message, "nvml unavailable");
  EXPECT_FALSE(R.ensureNVML());
}

// Eight threads race for the first use of one reader. All of them must get a list, and init must
// run once, so the late ones have to wait for the load instead of failing or repeating it. The
// results are checked after the joins, when no thread touches R any more.
TEST(GPUNVMLTest, ConcurrentFirstCallsLoadOnce) {
  FakeNVML F(VANTIRO_FAKE_NVML);
  F.set("count", 2);
  GPUReader R(fakeOptions(F.Path));
  std::atomic<int> Ok{0};
  std::vector<std::thread> Ts;
  for (int I = 0; I < 8; ++I)
    Ts.emplace_back([&] {
      if (R.readGPUsNVML().has_value()) ++Ok;
    });
  for (auto& T : Ts) T.join();
  EXPECT_EQ(Ok.load(), 8);
  EXPECT_EQ(F.calls("nvmlInit_v2"), 1);
}

// ---- The cache ----------------------------------------------------------------

TEST(GPUCacheTest, ServesFreshListsAndQueriesAgainWhenAged) {
  FakeNVML F(VANTIRO_FAKE_NVML);
  F.set("count", 2);
  auto Now = std::chrono::steady_clock::now();
  GPUReaderOptions O = fakeOptions(F.Path);
  // The reader takes its time from the captured variable, so adding to Now moves its clock without
  // any sleeping.
  O.Now = [&] { return Now; };
  GPUReader R(O);

  auto First = R.readGPUs(Context());
  ASSERT_TRUE(First.has_value()) << First.error().Message;
  EXPECT_EQ(First->size(), 2u);

  // Makes the source differ from the cached list: two rows still mean the cache answered, one row
  // means a new read.
  F.set("count", 1);
  Now += 1999ms;
  auto Second = R.readGPUs(Context());
  ASSERT_TRUE(Second.has_value());
  EXPECT_EQ(rows(*Second), rows(*First));
  EXPECT_EQ(F.calls("nvmlDeviceGetCount_v2"), 1);

  Now += 1ms;  // 2 s after the cached read
  auto Third = R.readGPUs(Context());
  ASSERT_TRUE(Third.has_value());
  // The limit is exclusive: at 1999 ms the list is still served, at exactly 2000 ms it counts as
  // aged.
  EXPECT_EQ(rows(*Third), (std::vector<Row>{{0, 30, 50}}));
  EXPECT_EQ(F.calls("nvmlDeviceGetCount_v2"), 2);
}

TEST(GPUCacheTest, FailuresAreNotCached) {
  FakeNVML F(VANTIRO_FAKE_NVML);
  F.set("count", 1);
  auto Now = std::chrono::steady_clock::now();
  GPUReaderOptions O = fakeOptions(F.Path);
  O.Now = [&] { return Now; };
  GPUReader R(O);

  F.set("count_status", 9);
  // The failure leaves nothing to serve later; it just starts a pause, and the read after that
  // pause goes to the source again.
  EXPECT_FALSE(R.readGPUs(Context()).has_value());
  F.set("count_status", 0);
  Now += 800ms;  // the pause after one failure
  auto L = R.readGPUs(Context());
  ASSERT_TRUE(L.has_value()) << L.error().Message;
  EXPECT_EQ(L->size(), 1u);

  // An aged list is not served when the next read fails.
  Now += 2s;
  F.set("count_status", 9);
  EXPECT_FALSE(R.readGPUs(Context()).has_value());
}

// While no source answers, a failure is remembered and repeated until its pause ends. The pause
// starts at 800 ms and doubles up to 25600 ms; the next step would be 51200 ms and is held at
// 30000 ms, hence the two equal entries at the end of the list.
TEST(GPUCacheTest, AbsentSourcesAreAskedAfterADoublingPause) {
  FakeNVML F(VANTIRO_FAKE_NVML);
  F.set("count", 1);
  F.set("count_status", 9);
  auto Now = std::chrono::steady_clock::now();
  GPUReaderOptions O = fakeOptions(F.Path);
  O.Now = [&] { return Now; };
  GPUReader R(O);

  auto First = R.readGPUs(Context());
  ASSERT_FALSE(First.has_value());
  ASSERT_EQ(F.calls("nvmlDeviceGetCount_v2"), 1);
  for (auto Pause : {800ms, 1600ms, 3200ms, 6400ms, 12800ms, 25600ms, 30000ms, 30000ms}) {
    SCOPED_TRACE(Pause.count());
    int Before = F.calls("nvmlDeviceGetCount_v2");
    // One millisecond before the pause ends the count of device queries must not move; at its end
    // it goes up by exactly one. That read fails as well, so it starts the next, longer pause from
    // the current time.
    Now += Pause - 1ms;
    auto L = R.readGPUs(Context());
    ASSERT_FALSE(L.has_value());
    EXPECT_EQ(L.error().Message, First.error().Message);  // the same error, nothing read
    EXPECT_EQ(F.calls("nvmlDeviceGetCount_v2"), Before);
    Now += 1ms;
    EXPECT_FALSE(R.readGPUs(Context()).has_value());
    EXPECT_EQ(F.calls("nvmlDeviceGetCount_v2"), Before + 1);
  }
  // A GPU that answers again is read at once when the pause ends, and a
  // later failure starts the pauses from the first again.
  F.set("count_status", 0);
  // The last failure in the loop left a pause of 30 s, which has to pass before the source is
  // asked again.
  Now += 30s;
  ASSERT_TRUE(R.readGPUs(Context()).has_value());
  F.set("count_status", 9);
  // Lets the list that was just cached age out; before that, the failure set above would stay
  // hidden behind the cache.
  Now += 2s;
  EXPECT_FALSE(R.readGPUs(Context()).has_value());
  F.set("count_status", 0);
  // Enough only because the success in between set the pause back to its first step; otherwise it
  // would still be 30 s.
  Now += 800ms;
  EXPECT_TRUE(R.readGPUs(Context()).has_value());
}

// ---- nvidia-smi through the fake tool ----------------------------------------

// NVML unusable, so every read goes to the (fake) tool.
// A generous time-out: a loaded machine (or Wine) may take seconds to start
// the fake, and only the slow-tool test is about the deadline.
GPUReaderOptions smiOptions() {
  GPUReaderOptions O;
  O.NVMLPath = besideTests("vantiro_no_such_nvml.lib");
  O.SMITimeout = std::chrono::seconds(30);
  return O;
}

TEST(GPUSMITest, ParsesTheToolsOutput) {
  fakes::FakeTools Fakes;
  // Holds CRLF line ends, a load that is not available, a blank line and a line with two fields.
  // The last two give no row, and the missing load reads as 0.
  Fakes.setScenario("nvidia-smi", {.Stdout = "0, 35, 61\r\n1, [N/A], 55\r\n\r\n2, 40\r\n"});
  GPUReader R(smiOptions());
  auto L = R.readGPUs(Context());
  ASSERT_TRUE(L.has_value()) << L.error().Message;
  EXPECT_EQ(rows(*L), (std::vector<Row>{{0, 35, 61}, {1, 0, 55}}));
  auto Calls = Fakes.calls("nvidia-smi");
  ASSERT_EQ(Calls.size(), 1u);
  // The order of the queried fields is the order in which parseSMIOutput reads the columns: index,
  // load, temperature. Change one only together with the other.
  EXPECT_EQ(Calls[0].args(), (std::vector<std::string>{"--query-gpu=index,utilization.gpu,temperature.gpu",
                                                       "--format=csv,noheader,nounits"}));
}

// An empty list is a success, not a failure: it starts no pause and is not kept, so the second
// read runs the tool again. A list with one GPU is served from the cache, which gives one run for
// two reads.
TEST(GPUSMITest, NonEmptyListIsCachedEmptyIsNot) {
  struct Case {
    const char* Name;
    std::string Stdout;
    std::size_t Gpus, Calls;
  };
  const Case Cases[] = {
      {"one gpu", "0, 10, 20\n", 1, 1},
      {"empty output", "", 0, 2},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    fakes::FakeTools Fakes;
    Fakes.setScenario("nvidia-smi", {.Stdout = C.Stdout});
    GPUReader R(smiOptions());
    for (int I = 0; I < 2; ++I) {
      auto L = R.readGPUs(Context());
      ASSERT_TRUE(L.has_value()) << L.error().Message;
      EXPECT_EQ(L->size(), C.Gpus);
    }
    EXPECT_EQ(Fakes.calls("nvidia-smi").size(), C.Calls);
  }
}

TEST(GPUSMITest, ToolFailures) {
  struct Case {
    const char* Name;
    fakes::FakeScenario Scenario;
    std::string Program;
    std::string Want;  // part of the error
  };
  // The first case prints a line that would parse, so the exit status has to win over the output.
  const Case Cases[] = {
      {"non-zero exit", {.Stdout = "0, 1, 2\n", .Exit = 3}, "nvidia-smi", "exit status 3"},
      {"absent", {}, "vantiro-no-such-tool", "not found"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    fakes::FakeTools Fakes;
    Fakes.setScenario("nvidia-smi", C.Scenario);
    GPUReaderOptions O = smiOptions();
    O.SMIProgram = C.Program;
    GPUReader R(O);
    for (int I = 0; I < 2; ++I) {  // within the failure pause: the same error, no second run
      auto L = R.readGPUs(Context());
      ASSERT_FALSE(L.has_value());
      EXPECT_THAT(L.error().Message, ::testing::HasSubstr(C.Want));
    }
    // One run for the failing tool. The absent program has another name, so the fake nvidia-smi is
    // not run at all, hence "at most".
    EXPECT_LE(Fakes.calls("nvidia-smi").size(), 1u);
  }
}

// The same 3 s limit comes once from the options and once from the caller's context, with the
// other set to 60 s. The fake sleeps 20 s, so finishing in under 10 s shows that the read waited
// neither for the tool nor for the longer limit. Both cases give the same message.
TEST(GPUSMITest, SlowToolIsEndedAtTheEarlierDeadline) {
  struct Case {
    const char* Name;
    std::chrono::milliseconds SMITimeout, CallerTimeout;
  };
  // Long enough for the fake to be running when it is ended: Wine can leave a
  // process killed half-way through its start behind.
  const Case Cases[] = {
      {"own time-out", 3s, 60s},
      {"caller's deadline", 60s, 3s},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    fakes::FakeTools Fakes;
    Fakes.setScenario("nvidia-smi", {.Stdout = "0, 1, 2\n", .SleepMs = 20000});
    GPUReaderOptions O = smiOptions();
    O.SMITimeout = C.SMITimeout;
    GPUReader R(O);
    auto Start = std::chrono::steady_clock::now();
    auto L = R.readGPUs(Context().withTimeout(C.CallerTimeout));
    auto Took = std::chrono::steady_clock::now() - Start;
    ASSERT_FALSE(L.has_value());
    EXPECT_EQ(L.error().Message, "context deadline exceeded");
    EXPECT_LT(Took, 10s);
  }
}

}  // namespace
}  // namespace vantiro
