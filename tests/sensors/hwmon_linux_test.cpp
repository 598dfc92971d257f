#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sensors/hwmon.hpp"
#include "sensors/sensor_choice.hpp"
#include "temp_dir.hpp"

namespace vantiro::sensors {
namespace {

namespace fs = std::filesystem;

// A sysfs tree of the test's own under the system's temporary folder.
class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Root_ / "class" / "hwmon"); }
  void put(const std::string& Rel, const std::string& Text) {
    fs::path P = Root_ / "class" / "hwmon" / Rel;
    fs::create_directories(P.parent_path());
    std::ofstream(P, std::ios::binary) << Text;
  }
  std::string root() const { return Root_.string(); }

  vantiro::testutil::TempDir Temp_{"vt-hwmon"};
  fs::path Root_ = Temp_.path();
};

TEST_F(FakeSysfs, CPUDriversBecomeCPUHardwareWithLabelledSensors) {
  put("hwmon0/name", "acpitz\n");
  put("hwmon0/temp1_input", "27800\n");
  put("hwmon10/name", "nvme\n");
  put("hwmon10/temp1_label", "Composite\n");
  put("hwmon10/temp1_input", "38850\n");
  put("hwmon2/name", "coretemp\n");
  put("hwmon2/temp1_label", "Package id 0\n");
  put("hwmon2/temp1_input", "61000\n");
  put("hwmon2/temp2_label", "Core 0\n");
  put("hwmon2/temp2_input", "58000\n");
  put("hwmon2/temp10_label", "Core 8\n");
  put("hwmon2/temp10_input", "59000\n");
  put("hwmon2/temp3_label", "Core 1\n");  // no input: not a channel
  put("hwmon3/name", "k10temp\n");
  put("hwmon3/temp1_label", "Tctl\n");
  put("hwmon3/temp1_input", "70125\n");
  put("hwmon3/temp3_label", "Tccd1\n");
  put("hwmon3/temp3_input", "oops\n");
  put("hwmon3/temp4_input", "50000\n");  // no label
  // A read that fails (sysfs answers EIO for a sensor that does not respond;
  // a folder in the file's place fails the same way) is no value.
  fs::create_directories(Root_ / "class" / "hwmon" / "hwmon3" / "temp5_input");

  auto Cpus = scanHwmonCPUs(root());
  ASSERT_EQ(Cpus.size(), 2u);
  EXPECT_EQ(Cpus[0]->driver(), "coretemp");
  const auto& S = Cpus[0]->sensors();
  ASSERT_EQ(S.size(), 3u);
  EXPECT_EQ(*S[0].Name, "Package id 0");
  EXPECT_FLOAT_EQ(*S[0].Value, 61.0f);
  EXPECT_EQ(*S[2].Name, "Core 8");
  EXPECT_EQ(S[0].Type, SensorType::Temperature);
  EXPECT_EQ(Cpus[1]->driver(), "k10temp");
  const auto& K = Cpus[1]->sensors();
  ASSERT_EQ(K.size(), 4u);
  EXPECT_FALSE(K[1].Value);  // "oops"
  EXPECT_FALSE(K[2].Name);
  EXPECT_FLOAT_EQ(*K[2].Value, 50.0f);
  EXPECT_FALSE(K[3].Value);

  HwmonComputer Pc(MonitorGroups{.Cpu = true}, root());
  ASSERT_TRUE(Pc.open());
  EXPECT_TRUE(Pc.hasHardwareBackend());
  PackageReader R(Pc);
  // coretemp's package (rule 1) wins over k10temp's Tctl (rule 2).
  EXPECT_FLOAT_EQ(R.ReadPackage(), 61.0f);
  put("hwmon2/temp1_input", "62500\n");
  EXPECT_FLOAT_EQ(R.ReadPackage(), 62.5f);
  EXPECT_EQ(R.last().Sensor, "Package id 0");
}

TEST_F(FakeSysfs, GroupsAndMissingTrees) {
  put("hwmon0/name", "k10temp\n");
  put("hwmon0/temp1_label", "Tctl\n");
  put("hwmon0/temp1_input", "45000\n");
  HwmonComputer NoCpu(MonitorGroups{}, root());
  ASSERT_TRUE(NoCpu.open());
  EXPECT_TRUE(NoCpu.hardware().empty());

  HwmonComputer Missing(MonitorGroups{.Cpu = true}, (Root_ / "absent").string());
  ASSERT_TRUE(Missing.open());
  EXPECT_TRUE(Missing.hardware().empty());
  EXPECT_FALSE(Missing.hasHardwareBackend());

  // A sysfs root that is no folder cannot be looked at.
  put("../../plain", "not a folder\n");
  HwmonComputer Broken(MonitorGroups{.Cpu = true}, (Root_ / "plain").string());
  Status S = Broken.open();
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message.rfind("hwmon: ", 0), 0u) << S.error().Message;
}

}  // namespace
}  // namespace vantiro::sensors
