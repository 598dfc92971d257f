#include "metrics/cputemp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "log_capture.hpp"
#include "metrics/fake_sensor_helper.hpp"
#include "platform/files.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testutil::FakeSensorHelper;
using Clock = std::chrono::steady_clock;

// The test's clock; the refresh thread advances it in its pauses while the
// test reads it.
class FakeClock {
 public:
  Clock::time_point get() const { return T_.load(); }
  FakeClock& operator+=(Clock::duration D) {
    T_.store(T_.load() + D);  // one writer at a time: the test or a pause
    return *this;
  }

 private:
  std::atomic<Clock::time_point> T_{Clock::time_point() + 1000h};
};

// Sources wired to a fake helper on a free port, a fake clock that sleeps
// advance, a payload folder of the test's own, recorded starts and kills.
class CPUTempFixture : public ::testing::Test {
 protected:
  CPUTempFixture() {
    // Base_ stands for the executable's folder, Folder_ for "lhm" inside it.
    Folder_ = Base_ / "lhm";
    fs::create_directories(Folder_);
  }

  CPUTempSources& sources() {
    if (!Src_) {
      CPUSensorConfig Cfg;
      Cfg.HelperPort = Helper.port();
      Cfg.TaskTool = TaskTool;
      Cfg.FirstReadingWait = FirstWait;
      CPUSensorSeams S;
      S.PayloadFolder = [this] { return Folder_.string(); };
      S.Now = [this] { return Now.get(); };
      S.Sleep = [this](std::chrono::milliseconds D) {
        {
          std::unique_lock Lock(HoldMu_);
          ++Pauses_;
          HoldCv_.notify_all();
          HoldCv_.wait_for(Lock, 10s, [this] { return !Hold_; });
          Sleeps.push_back(D);
        }
        Now += D;
      };
      S.QueryLHM = [this]() -> Result<std::vector<lhmSensor>> {
        ++WmiQueries;
        if (Wmi.empty()) return fail("wmi: namespace missing");
        return Wmi;
      };
      S.StartDetached = [this](ChildCmd C) -> Status {
        Starts.push_back(C);
        if (StartFails) return fail("exec: denied");
        if (OnStart) OnStart();
        return ok();
      };
      S.KillImage = [this](const std::string& N) { Kills.push_back(N); };
      S.HelperRunning = [this](const std::string&) { return HelperRuns.load(); };
      S.EnsurePayload = [this] { ++PayloadWrites; };
      Src_ = std::make_unique<CPUTempSources>(Cfg, S);
    }
    return *Src_;
  }

  std::string putFile(const std::string& Name, const std::string& Text = "x") {
    std::string P = platform::absJoin(Folder_.string(), Name);
    std::ofstream(fs::u8path(P), std::ios::binary) << Text;
    return P;
  }
  // A read that asks for a refresh, the refresh, and the read that serves it.
  CPUTempReading refreshed() {
    sources().cpuTempSnapshotFull();
    EXPECT_TRUE(sources().waitRefreshed(10s));
    return sources().cpuTempSnapshotFull();
  }
  // Pauses of the refresh thread wait until release() (each for 10 s at most).
  void holdPauses() {
    std::lock_guard Lock(HoldMu_);
    Hold_ = true;
  }
  bool waitForPause() {
    std::unique_lock Lock(HoldMu_);
    return HoldCv_.wait_for(Lock, 10s, [this] { return Pauses_ > 0; });
  }
  void release() {
    {
      std::lock_guard Lock(HoldMu_);
      Hold_ = false;
    }
    HoldCv_.notify_all();
  }
  bool logged(const std::string& Line) { return Log_.contains(Line); }

  // Declared first: the folder and the capture outlive everything below.
  testutil::TempDir Temp_{"vt-cputemp"};
  testutil::LogCapture Log_;
  // What the fake helper answers: nothing (dropped), or /health 200 and /cpu with Cpu.
  std::atomic<bool> Up{false};
  std::string Cpu = R"({"ok":true,"temp":56.25,"sensor":"CPU Package","source":"package"})";
  std::string Health = R"({"ok":true,"temp":56.3,"sensor":"CPU Package","source":"package"})";
  std::mutex AnswerMu;
  FakeSensorHelper Helper{[this](const std::string& Path) -> std::string {
    if (!Up) return "";
    if (Path == "/health") return FakeSensorHelper::json(Health);
    if (Path == "/cpu") return FakeSensorHelper::json(Cpu);
    return "";
  }};

  FakeClock Now;
  std::vector<std::chrono::milliseconds> Sleeps;
  std::vector<lhmSensor> Wmi;
  int WmiQueries = 0, PayloadWrites = 0;
  std::vector<ChildCmd> Starts;
  bool StartFails = false;
  std::function<void()> OnStart;
  std::vector<std::string> Kills;
  std::string TaskTool;
  std::atomic<bool> HelperRuns{false};  // a helper process runs, answering or not
  std::chrono::milliseconds FirstWait = CPUSensorConfig().FirstReadingWait;
  fs::path Base_ = Temp_.path(), Folder_;

 private:
  std::mutex HoldMu_;
  std::condition_variable HoldCv_;
  bool Hold_ = false;
  int Pauses_ = 0;
  std::unique_ptr<CPUTempSources> Src_;
};

TEST_F(CPUTempFixture, AGoodReadingIsServedFromTheCacheForFiveSeconds) {
  Up = true;
  CPUTempReading R = refreshed();
  EXPECT_EQ(R.Source, "package");
  EXPECT_FALSE(R.NeedsElevation);
  EXPECT_DOUBLE_EQ(R.Temp, 56.3);
  int Asked = Helper.count("/cpu");
  EXPECT_EQ(Asked, 2);  // the healthy-check probe and the first attempt
  Now += 4900ms;
  EXPECT_DOUBLE_EQ(sources().cachedCPUTemp(), 56.3);
  EXPECT_TRUE(sources().waitRefreshed(10s));
  EXPECT_EQ(Helper.count("/cpu"), Asked);
  Now += 100ms;
  // Stale now: served as it is while the refresh runs.
  EXPECT_DOUBLE_EQ(sources().cpuTempSnapshotFull().Temp, 56.3);
  EXPECT_TRUE(sources().waitRefreshed(10s));
  EXPECT_GT(Helper.count("/cpu"), Asked);
  EXPECT_TRUE(Starts.empty());
}

TEST_F(CPUTempFixture, AHelperWithoutAReadingNeedsElevationAndIsRetriedSoon) {
  Up = true;
  Cpu = R"({"ok":false,"temp":0.0,"sensor":"unavailable","source":"package"})";
  putFile(CPUSensorConfig().HelperExeNames[0]);
  CPUTempReading R = refreshed();
  EXPECT_EQ(R.Source, "none");
  EXPECT_TRUE(R.NeedsElevation);
  EXPECT_DOUBLE_EQ(R.Temp, 0);
  EXPECT_EQ(Helper.count("/cpu"), 5);  // probe and four attempts
  EXPECT_EQ(Sleeps, (std::vector<std::chrono::milliseconds>{300ms, 300ms, 300ms}));
  EXPECT_EQ(WmiQueries, 1);
  EXPECT_TRUE(Starts.empty());  // a helper that answers is never restarted
  Now += 700ms;
  sources().cachedCPUTemp();
  EXPECT_TRUE(sources().waitRefreshed(10s));
  EXPECT_EQ(Helper.count("/cpu"), 5);
  Now += 800ms;
  sources().cachedCPUTemp();
  EXPECT_TRUE(sources().waitRefreshed(10s));
  EXPECT_EQ(Helper.count("/cpu"), 10);
}

TEST_F(CPUTempFixture, NoReadWaitsForARefreshAndOneRunsAtATime) {
  Up = true;
  Cpu = R"({"ok":false,"temp":0.0})";
  holdPauses();
  FirstWait = 50ms;
  // Before the first reading: no temperature once the first read's short
  // wait is over.
  CPUTempReading R = sources().cpuTempSnapshotFull();
  EXPECT_EQ(R.Source, "none");
  EXPECT_DOUBLE_EQ(R.Temp, 0);
  ASSERT_TRUE(waitForPause());  // the refresh is stuck after its first attempt
  auto Start = Clock::now();
  for (int I = 0; I < 100; ++I) {
    Now += 1s;
    EXPECT_EQ(sources().cpuTempSnapshotFull().Source, "none");
  }
  EXPECT_LT(Clock::now() - Start, 5s);
  EXPECT_EQ(Helper.count("/cpu"), 2);  // the probe and one attempt: no second refresh
  release();
  EXPECT_TRUE(sources().waitRefreshed(10s));
  EXPECT_EQ(Helper.count("/cpu"), 5);
  EXPECT_EQ(WmiQueries, 1);
}

// The first sample of a run carries the temperature of a sensor that
// answers, rather than "none" until the next refresh.
TEST_F(CPUTempFixture, TheFirstReadCarriesTheFirstReading) {
  Up = true;
  CPUTempReading R = sources().cpuTempSnapshotFull();
  EXPECT_EQ(R.Source, "package");
  EXPECT_DOUBLE_EQ(R.Temp, 56.3);
  EXPECT_EQ(Helper.count("/cpu"), 2) << "one reading";
}

TEST_F(CPUTempFixture, AMissingSensorIsAskedAfterADoublingPause) {
  EXPECT_EQ(refreshed().Source, "none");
  ASSERT_EQ(WmiQueries, 1);
  for (auto Pause : {800ms, 1600ms, 3200ms, 6400ms, 12800ms, 25600ms, 30000ms, 30000ms}) {
    SCOPED_TRACE(Pause.count());
    int Before = WmiQueries;
    Now += Pause - 1ms;
    EXPECT_EQ(sources().cpuTempSnapshotFull().Source, "none");
    EXPECT_TRUE(sources().waitRefreshed(10s));
    EXPECT_EQ(WmiQueries, Before);
    Now += 1ms;
    sources().cpuTempSnapshotFull();
    EXPECT_TRUE(sources().waitRefreshed(10s));
    EXPECT_EQ(WmiQueries, Before + 1);
  }
}

TEST_F(CPUTempFixture, AReadingThatAppearsIsServedAtOnce) {
  for (int I = 0; I < 5; ++I) {  // the pause has grown to 12.8 s
    Now += 30s;
    refreshed();
  }
  ASSERT_EQ(WmiQueries, 5);
  // The start-up sequence sees the helper read: the next read refreshes.
  Up = true;
  Now += 1s;
  EXPECT_TRUE(sources().sensorsPackageOK());
  CPUTempReading R = refreshed();
  EXPECT_EQ(R.Source, "package");
  EXPECT_DOUBLE_EQ(R.Temp, 56.3);
  // A reading lost again is asked for after 800 ms, as at first.
  Cpu = R"({"ok":false,"temp":0.0})";
  Now += 5s;
  EXPECT_EQ(refreshed().Source, "none");
  int Asked = Helper.count("/cpu");
  Now += 800ms;
  refreshed();
  EXPECT_GT(Helper.count("/cpu"), Asked);
}

TEST_F(CPUTempFixture, AHelperWithoutAnyBackendDoesNotAskForElevation) {
  Up = true;
  Cpu = Health = R"({"ok":false,"temp":0.0,"sensor":"unavailable","source":"package","backend":"none"})";
  CPUTempReading R = sources().readCPUTemp();
  EXPECT_EQ(R.Source, "none");
  EXPECT_FALSE(R.NeedsElevation);
}

TEST_F(CPUTempFixture, ImplausibleTemperaturesFallThroughToWmi) {
  Up = true;
  Wmi = {{"CPU Package", "Temperature", 61.0f}, {"Core Max", "Temperature", 70.0f}};
  for (const char* Body : {R"({"ok":true,"temp":150})", R"({"ok":true,"temp":0})"}) {
    SCOPED_TRACE(Body);
    Cpu = Body;
    CPUTempReading R = sources().readCPUTemp();
    EXPECT_EQ(R.Source, "package");
    EXPECT_DOUBLE_EQ(R.Temp, 61.0);
  }
}

// A laptop's thermal zone stands for the CPU only while no hardware monitor
// publishes the processor's own package sensor.
TEST_F(CPUTempFixture, AThermalZoneGivesWayToTheMonitorsPackageSensor) {
  Up = true;
  Cpu = R"({"ok":true,"temp":55.1,"sensor":"\\_TZ.CPUZ","source":"package","zone":true})";
  CPUTempReading R = sources().readCPUTemp();
  EXPECT_EQ(R.Source, "package");
  EXPECT_FALSE(R.NeedsElevation);
  EXPECT_DOUBLE_EQ(R.Temp, 55.1);
  EXPECT_EQ(WmiQueries, 1);

  Wmi = {{"CPU Package", "Temperature", 61.0f}};
  EXPECT_DOUBLE_EQ(sources().readCPUTemp().Temp, 61.0);
  // A chip sensor of the helper's own needs no second opinion.
  Cpu = R"({"ok":true,"temp":57.0,"sensor":"CPU Package","source":"package"})";
  WmiQueries = 0;
  EXPECT_DOUBLE_EQ(sources().readCPUTemp().Temp, 57.0);
  EXPECT_EQ(WmiQueries, 0);
}

TEST_F(CPUTempFixture, StartsAnInstalledHelperOnceWithinFiveSeconds) {
  CPUSensorConfig Names;
  std::string Exe = putFile(Names.HelperExeNames[0]);
  OnStart = [this] { Up = true; };
  CPUTempReading R = refreshed();
  ASSERT_EQ(Starts.size(), 1u);
  EXPECT_EQ(Starts[0].Program, Exe);
  EXPECT_TRUE(Starts[0].Args.empty());
  EXPECT_EQ(Starts[0].WorkDir, platform::dirName(Exe));
  EXPECT_EQ(Starts[0].CreationFlags, CreateNoWindow);
  EXPECT_TRUE(logged("cpu sensors: started " + Exe));
  ASSERT_FALSE(Sleeps.empty());
  EXPECT_EQ(Sleeps[0], 700ms);
  EXPECT_EQ(R.Source, "package");

  // The helper goes away; within 5 s of the good start it is not started again.
  Up = false;
  Now += 1s;
  sources().ensureSensorsRunning();
  EXPECT_EQ(Starts.size(), 1u);
  Now += 4s;
  sources().ensureSensorsRunning();
  EXPECT_EQ(Starts.size(), 2u);
}

// A helper that runs but does not answer yet (still opening its port, busy)
// is not started a second time, and no start is logged.
TEST_F(CPUTempFixture, AHelperThatRunsWithoutAnsweringIsNotStartedAgain) {
  CPUSensorConfig Names;
  std::string Exe = putFile(Names.HelperExeNames[0]);
  HelperRuns = true;
  for (int I = 0; I < 3; ++I) {
    sources().ensureSensorsRunning();
    Now += 6s;
  }
  EXPECT_TRUE(Starts.empty());
  EXPECT_FALSE(logged("cpu sensors: started " + Exe));
  HelperRuns = false;  // it ended: a new one is started
  sources().ensureSensorsRunning();
  EXPECT_EQ(Starts.size(), 1u);
  EXPECT_TRUE(logged("cpu sensors: started " + Exe));
}

// Each platform's log lines name its own likely causes.
#if defined(_WIN32)
const char* const StartFailCauses = "Secure Boot / AV / elevation?";
const char* const UnavailableCauses = "Secure Boot / unsigned .sys / missing admin";
#else
const char* const StartFailCauses = "helper missing or not executable?";
const char* const UnavailableCauses = "no readable hwmon CPU sensor";
#endif

TEST_F(CPUTempFixture, AFailedStartIsLoggedAndRetriedAtOnce) {
  CPUSensorConfig Names;
  putFile(Names.HelperExeNames[1]);
  StartFails = true;
  CPUTempReading R = sources().readCPUTemp();
  EXPECT_EQ(R.Source, "none");
  EXPECT_TRUE(R.NeedsElevation);  // installed, not answering
  EXPECT_TRUE(logged(std::string("cpu sensors: start failed (") + StartFailCauses + "): exec: denied"));
  sources().ensureSensorsRunning();
  EXPECT_EQ(Starts.size(), 2u);
}

TEST_F(CPUTempFixture, NothingInstalledNothingRunning) {
  fs::create_directories(Folder_ / CPUSensorConfig().HelperExeNames[0]);  // a directory does not count
  CPUTempReading R = sources().readCPUTemp();
  EXPECT_EQ(R.Source, "none");
  EXPECT_FALSE(R.NeedsElevation);
  EXPECT_DOUBLE_EQ(R.Temp, 0);
  EXPECT_TRUE(Starts.empty());
  EXPECT_EQ(sources().sensorsExePath(), "");
}

TEST_F(CPUTempFixture, LooksOnlyInThePayloadFolderInNameOrder) {
  const auto& Names = CPUSensorConfig().HelperExeNames;
  // Beside the executable, as the build tree has it: not a helper to start.
  std::ofstream(fs::u8path(platform::absJoin(Base_.string(), Names[0])), std::ios::binary) << "x";
  EXPECT_EQ(sources().sensorsExePath(), "");
  std::string Second = putFile(Names[1]);
  EXPECT_EQ(sources().sensorsExePath(), Second);
  std::string First = putFile(Names[0]);
  EXPECT_EQ(sources().sensorsExePath(), First);
}

TEST_F(CPUTempFixture, StopsTheHelpersInOrder) {
  sources().stopAllHelpers();
  EXPECT_EQ(Kills, CPUSensorConfig().HelperImages);
  EXPECT_EQ(Kills.back(), "LibreHardwareMonitor.exe");
}

TEST_F(CPUTempFixture, MovesTheMonitorGuiAside) {
  std::string Exe = putFile("LibreHardwareMonitor.exe", "gui");
  putFile("LibreHardwareMonitor.exe.disabled", "stale");
  std::string Config = putFile("LibreHardwareMonitor.exe.config", "cfg");
  // A non-empty directory under the disabled name makes the rename fail.
  fs::create_directories(fs::u8path(Config + ".disabled") / "held");
  sources().suppressLHMGui();
  EXPECT_FALSE(fs::exists(fs::u8path(Exe)));
  auto Moved = platform::readFileIfExists(Exe + ".disabled");
  ASSERT_TRUE(Moved && *Moved);
  EXPECT_EQ(**Moved, "gui");
  EXPECT_TRUE(logged("cpu sensors: disabled LHM GUI (" + Exe + ".disabled)"));
  EXPECT_FALSE(fs::exists(fs::u8path(Config)));
  EXPECT_TRUE(logged("cpu sensors: removed LHM GUI LibreHardwareMonitor.exe.config"));
  EXPECT_EQ(Kills, (std::vector<std::string>{"LibreHardwareMonitor.exe"}));
  ASSERT_FALSE(Sleeps.empty());
  EXPECT_EQ(Sleeps.back(), 200ms);
}

TEST_F(CPUTempFixture, BootstrapGivesUpAfterThreePasses) {
  sources().bootstrapCPUSensors();
  EXPECT_EQ(PayloadWrites, 1);
  EXPECT_EQ(std::count(Sleeps.begin(), Sleeps.end(), 1500ms), 3);
  EXPECT_EQ(WmiQueries, 3);
  EXPECT_EQ(std::count(Kills.begin(), Kills.end(), "LibreHardwareMonitor.exe"), 4);
  EXPECT_TRUE(logged(std::string("cpu sensors: package unavailable \u2014 ") + UnavailableCauses +
                     "; app stays up; tray \u2192 Restart Qano sensors (admin) once"));
}

TEST_F(CPUTempFixture, BootstrapStopsOnceTheHelperReads) {
  std::string Exe = putFile(CPUSensorConfig().HelperExeNames[0]);
  OnStart = [this] { Up = true; };
  sources().bootstrapCPUSensors();
  EXPECT_EQ(Starts.size(), 1u);
  EXPECT_EQ(std::count(Sleeps.begin(), Sleeps.end(), 1500ms), 1);
  EXPECT_FALSE(logged("package unavailable"));
}

}  // namespace
}  // namespace vantiro
