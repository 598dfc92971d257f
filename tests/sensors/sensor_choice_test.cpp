/*
 * Checks which temperature PackageReader picks as the CPU package reading. A read refreshes the
 * hardware tree, collects sensors from CPU items and their direct children, filters them and
 * applies name rules. ReadPackage() returns the temperature and last() describes that same read,
 * so it is called afterwards. The reader also keeps the last good temperature for reads that find
 * nothing.
 */
#include "sensors/sensor_choice.hpp"

#include <gtest/gtest.h>

#include "sensors/fake_hardware.hpp"

namespace vantiro::sensors {
namespace {

using testutil::FakeComputer;
using testutil::temp;
using testutil::zone;

// One sensor list and the reading expected from it. Without a usable sensor the expected
// temperature is 0, because a new reader has no earlier value to fall back on.
struct ChoiceCase {
  const char* Title;
  std::vector<Sensor> Sensors;
  bool Ok;
  float Temp;
  const char* Name;
};

TEST(SensorChoice, PicksThePackageSensorByTheNameRules) {
  // Exclusions come first, so Package Socket at 50 loses to Core Max at 44. Values have to lie
  // strictly between 0 and 150: 149.9 passes, 150 does not. Among packages the later replaces the
  // earlier even when cooler, 39 after 40, while among CCDs the highest wins and a tie keeps the
  // first. Zones count only when no chip sensor matches; 27.85 is dropped there and 27.75 kept.
  const ChoiceCase Cases[] = {
      {"package before core max",
       {temp("CPU Package", 55.4f), temp("Core Max", 61.0f)},
       true,
       55.4f,
       "CPU Package"},
      {"tctl/tdie before core max",
       {temp("Core Max", 61.0f), temp("Tctl/Tdie", 63.2f)},
       true,
       63.2f,
       "Tctl/Tdie"},
      {"highest ccd", {temp("CCD1", 58.0f), temp("CCD2", 60.5f)}, true, 60.5f, "CCD2"},
      {"equal ccds: the first",
       {temp("CCD1 (Tccd1)", 58.0f), temp("CCD2", 58.0f)},
       true,
       58.0f,
       "CCD1 (Tccd1)"},
      {"core average alone", {temp("Core Average", 47.0f)}, true, 47.0f, "Core Average"},
      {"core max before core average",
       {temp("Core Average", 47.0f), temp("Core Max", 52.0f)},
       true,
       52.0f,
       "Core Max"},
      {"later package replaces",
       {temp("Package id 0", 40.0f), temp("Package id 1", 39.0f)},
       true,
       39.0f,
       "Package id 1"},
      {"exclusions before rules",
       {temp("Package Socket", 50.0f), temp("Core Max", 44.0f)},
       true,
       44.0f,
       "Core Max"},
      {"distance and motherboard skipped",
       {temp("CPU Package Distance to TjMax", 30.0f), temp("Motherboard CCD", 35.0f)},
       false,
       0.0f,
       "unavailable"},
      {"150 is implausible", {temp("CPU Package", 150.0f)}, false, 0.0f, "unavailable"},
      {"0 is implausible", {temp("CPU Package", 0.0f), temp("Tdie", 149.9f)}, true, 149.9f, "Tdie"},
      {"case ignored", {temp("cpu PACKAGE", 51.0f)}, true, 51.0f, "cpu PACKAGE"},
      {"any chip sensor before a thermal zone",
       {zone("\\_TZ.CPUZ", 70.0f), temp("Core Average", 47.0f)},
       true,
       47.0f,
       "Core Average"},
      {"a thermal zone when the chip gives nothing",
       {zone("\\_TZ.CPUZ", 55.0f), temp("Core 0", 45.0f)},
       true,
       55.0f,
       "\\_TZ.CPUZ"},
      {"a zone's name does not make it a package",
       {zone("Package zone", 60.0f), temp("Core Max", 50.0f)},
       true,
       50.0f,
       "Core Max"},
      {"the firmware's default zone value is dropped",
       {zone("\\_TZ.CPUZ", 27.85f), zone("\\_TZ.TZ01", 27.75f)},
       true,
       27.75f,
       "\\_TZ.TZ01"},
      {"an implausible zone is dropped", {zone("\\_TZ.CPUZ", 150.0f)}, false, 0.0f, "unavailable"},
      {"no value, other types, unnamed",
       {Sensor{SensorType::Temperature, std::string("CPU Package"), std::nullopt},
        Sensor{SensorType::Load, std::string("CPU Package"), 50.0f},
        Sensor{SensorType::Temperature, std::nullopt, 50.0f}, temp("Core 0", 45.0f)},
       false,
       0.0f,
       "unavailable"},
  };
  // Each case gets its own computer and reader, so a good temperature from one case cannot leak
  // into the next.
  for (const ChoiceCase& C : Cases) {
    SCOPED_TRACE(C.Title);
    FakeComputer Pc;
    Pc.add(HardwareType::Cpu, C.Sensors);
    PackageReader R(Pc);
    EXPECT_FLOAT_EQ(R.ReadPackage(), C.Temp);
    HelperReading L = R.last();
    EXPECT_EQ(L.Ok, C.Ok);
    EXPECT_FLOAT_EQ(L.Temp, C.Temp);
    EXPECT_EQ(L.Sensor, C.Name);
  }
}

TEST(SensorChoice, ReadsOnlyCPUItemsAndTheirDirectSubHardware) {
  FakeComputer Pc;
  // This name would win by the rules if motherboard items were read, so 70 would show up as the
  // result.
  Pc.add(HardwareType::Motherboard, {temp("CPU Package", 70.0f)});
  auto& Cpu = Pc.add(HardwareType::Cpu, {temp("Core Max", 50.0f)});
  Cpu.Sub.push_back(
      std::make_unique<testutil::FakeHardware>(HardwareType::Cpu, std::vector<Sensor>{temp("Tdie", 52.0f)}));
  // The item two levels below the CPU carries the strongest name, CPU Package at 99. The expected
  // 52 proves that it is not read, and that Tdie in the direct child beats the CPU's own Core Max.
  auto& Deep = *Cpu.Sub[0];
  Deep.Sub.push_back(std::make_unique<testutil::FakeHardware>(
      HardwareType::Cpu, std::vector<Sensor>{temp("CPU Package", 99.0f)}));
  PackageReader R(Pc);
  EXPECT_FLOAT_EQ(R.ReadPackage(), 52.0f);
  EXPECT_EQ(R.last().Sensor, "Tdie");
  // Every depth is refreshed; the CPU items are updated once more
  // when their sensors are read.
  EXPECT_EQ(Pc.Items[0]->Updates, 1);
  // One update comes from the refresh of the tree and one from reading the sensors. The
  // motherboard and the deepest item get only the first.
  EXPECT_EQ(Cpu.Updates, 2);
  EXPECT_EQ(Deep.Updates, 2);
  EXPECT_EQ(Deep.Sub[0]->Updates, 1);
}

TEST(SensorChoice, KeepsTheLastGoodTemperatureWithOkFalse) {
  FakeComputer Pc;
  auto& Cpu = Pc.add(HardwareType::Cpu, {temp("CPU Package", 56.25f)});
  PackageReader R(Pc);
  EXPECT_FLOAT_EQ(R.ReadPackage(), 56.25f);
  // The sensor stays in the list but has no value, so the read fails and returns the remembered
  // 56.25.
  Cpu.mutableSensors()[0].Value = std::nullopt;
  EXPECT_FLOAT_EQ(R.ReadPackage(), 56.25f);
  HelperReading L = R.last();
  EXPECT_FALSE(L.Ok);
  EXPECT_EQ(L.Sensor, "unavailable");
  Cpu.mutableSensors()[0].Value = 44.0f;
  // The next good value replaces the remembered one at once, even though it is lower.
  EXPECT_FLOAT_EQ(R.ReadPackage(), 44.0f);
  EXPECT_TRUE(R.last().Ok);
}

}  // namespace
}  // namespace vantiro::sensors
