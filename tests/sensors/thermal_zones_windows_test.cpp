// The real thermal-zone sources. Wine publishes neither the counter set nor
// the WMI class, so there the monitor must come up empty and quiet; a real PC
// may have zones and is then only checked for sane names.
#include <gtest/gtest.h>

#include "sensors/hardware_monitor.hpp"
#include "sensors/sensor_choice.hpp"
#include "sensors/thermal_zones.hpp"

namespace vantiro::sensors {
namespace {

TEST(ThermalZonesWindows, MissingCountersFailSoftAndReportNoHardware) {
  auto Source = makeSystemThermalZoneSource();
  ZoneSourceRead Counters = Source->readCounters();
  if (Counters.How == ZoneListing::Listed && !Counters.Zones.empty()) {
    for (const RawZone& Z : Counters.Zones) EXPECT_FALSE(Z.Name.empty());
    GTEST_SKIP() << "this machine publishes thermal zones";
  }
  auto Pc = makeComputer({.Cpu = true});
  ASSERT_TRUE(Pc->open());
  EXPECT_TRUE(Pc->hardware().empty());
  PackageReader R(*Pc);
  EXPECT_FLOAT_EQ(R.ReadPackage(), 0.0f);
  EXPECT_EQ(R.last().Sensor, "unavailable");
  // Without zones in the counters and without WMI's refusal, no elevation could help.
  if (Source->readFirmware().How != ZoneListing::Denied) {
    EXPECT_FALSE(Pc->hasHardwareBackend());
  }
  Pc->close();
}

}  // namespace
}  // namespace vantiro::sensors
