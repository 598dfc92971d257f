// The agent's temperature sources against the real helper program: extracted
// from this executable's payload, started by the agent on a free loopback
// port, reading a fake sysfs tree (Windows: the real thermal zones, none under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/strings.hpp"
#include "log_capture.hpp"
#include "metrics/cputemp.hpp"
#include "metrics/embed_extract.hpp"
#include "platform/files.hpp"
#include "platform/loopback_tcp.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class HelperProcess : public ::testing::Test {
 protected:
  ~HelperProcess() override {
    if (!Image_.empty()) killProcessImage(Image_);
  }
  void putSysfs(const std::string& Rel, const std::string& Text) {
    fs::path P = Base_ / "sys" / "class" / "hwmon" / Rel;
    fs::create_directories(P.parent_path());
    std::ofstream(P, std::ios::binary) << Text;
  }
  std::string logs() { return Log_.text(); }

  testutil::TempDir Temp_{"vt-helper-proc"};
  fs::path Base_ = Temp_.path();
  std::string Image_;  // the helper's own name, ended at the end

 private:
  testutil::LogCapture Log_;
};

TEST_F(HelperProcess, TheExtractedHelperRunsAndAnswersTheAgent) {
  auto Payload = embeddedPayload();
  ASSERT_EQ(Payload.size(), 1u);
  const std::string Name(Payload[0].Name);
  const bool Windows = endsWith(Name, ".exe");
  const std::string Lhm = (Base_ / "lhm").string();
  extractPayload(Lhm, Payload);

  // The extracted file under a name of its own (a hard link: the same file,
  // mode included), so image-name kills of helpers elsewhere on the machine
  // never meet it and its own end meets nothing else.
  std::string Own =
      "vt-sensorsw-" + std::to_string(std::random_device{}() % 1000000) + (Windows ? ".exe" : "");
  std::error_code Ec;
  fs::create_hard_link(fs::u8path(platform::absJoin(Lhm, Name)), fs::u8path(platform::absJoin(Lhm, Own)), Ec);
  ASSERT_FALSE(Ec) << Ec.message();
  Image_ = Own;

  putSysfs("hwmon0/name", "acpitz\n");
  putSysfs("hwmon0/temp1_input", "27800\n");
  putSysfs("hwmon1/name", "coretemp\n");
  putSysfs("hwmon1/temp1_label", "Package id 0\n");
  putSysfs("hwmon1/temp1_input", "61250\n");
  putSysfs("hwmon1/temp2_label", "Core 0\n");
  putSysfs("hwmon1/temp2_input", "66000\n");

  std::uint16_t Port = 0;
  {
    auto Free = platform::TcpListener::listen("127.0.0.1", 0);
    ASSERT_TRUE(Free);
    Port = Free->port();
  }
  CPUSensorConfig Cfg;
  Cfg.HelperPort = Port;
  Cfg.HelperExeNames = {Own};
  Cfg.HelperArgs = {"--port", std::to_string(Port), "--sysfs", (Base_ / "sys").string()};
  // Room for a loaded machine: the helper's warm-up holds requests for about
  // 1.3 s, and it is started once only.
  Cfg.HealthTimeout = 3s;
  Cfg.CPUTimeout = 5s;
  Cfg.StartInterval = 1h;
  CPUSensorSeams Seams;
  Seams.PayloadFolder = [Lhm] { return Lhm; };
  Seams.QueryLHM = []() -> Result<std::vector<lhmSensor>> { return fail("wmi: not asked in this test"); };
  CPUTempSources Src(Cfg, Seams);

  CPUTempReading R;
  auto Until = std::chrono::steady_clock::now() + 60s;
  do {
    R = Src.readCPUTemp();
  } while (R.Source != "package" && !Src.sensorsAlive() && std::chrono::steady_clock::now() < Until);
  EXPECT_NE(logs().find("cpu sensors: started " + platform::absJoin(Lhm, Own)), std::string::npos) << logs();
  HelperHealth H = Src.sensorsHealth();
  ASSERT_TRUE(H.Alive) << logs();
  if (Windows) {
    // Wine publishes no thermal zones: the helper reads the real counters and
    // WMI, finds nothing, and says no rights would change that.
    EXPECT_TRUE(H.NoBackend);
    R = Src.readCPUTemp();
    EXPECT_EQ(R.Source, "none");
    EXPECT_FALSE(R.NeedsElevation);
  } else {
    if (R.Source != "package") R = Src.readCPUTemp();
    EXPECT_FALSE(H.NoBackend);
    EXPECT_EQ(R.Source, "package");
    EXPECT_FALSE(R.NeedsElevation);
    EXPECT_DOUBLE_EQ(R.Temp, 61.3);  // the package sensor, one decimal
    // The cache refreshes in the background: the first read only asks.
    Src.cpuTempSnapshotFull();
    ASSERT_TRUE(Src.waitRefreshed(30s));
    EXPECT_DOUBLE_EQ(Src.cpuTempSnapshotFull().Temp, 61.3);
  }
}

}  // namespace
}  // namespace vantiro
