/*
 * Runs the thermal-zone computer on tabled zone lists in place of the machine's own counters and
 * WMI, and checks which zone ends up as the processor temperature. Each test hands a TableSource
 * to a ThermalZoneComputer, opens it, and lets a PackageReader pick a reading from its hardware.
 * What comes out is compared as a HelperReading, as the backend flag, or as the JSON text sent to
 * the agent. The name and unit helpers that match zones across the two sources are also checked
 * directly.
 */
#include "sensors/thermal_zones.hpp"

#include <gtest/gtest.h>

#include "sensors/helper_protocol.hpp"
#include "sensors/sensor_choice.hpp"

namespace vantiro::sensors {
namespace {

// A source answering from tables; counts how often it is asked.
class TableSource : public ThermalZoneSource {
 public:
  // Inside the parentheses of the initializers the names mean the parameters, so each member is
  // filled from the argument of the same name.
  TableSource(ZoneSourceRead Counters, ZoneSourceRead Firmware)
      : Counters(std::move(Counters)), Firmware(std::move(Firmware)) {}
  // Returns a copy of the table as it stands now, so a test can change Counters between two
  // updates and the next read sees it.
  ZoneSourceRead readCounters() override {
    ++CounterReads;
    return Counters;
  }
  ZoneSourceRead readFirmware() override {
    ++FirmwareReads;
    return Firmware;
  }
  // Public so that a test can swap the answers after the computer has taken the source over.
  ZoneSourceRead Counters, Firmware;
  int CounterReads = 0, FirmwareReads = 0;
};

// A successful listing, which may be empty. An empty listing is not a failure: it says there are
// no zones, while Failed and Denied say nothing about them.
ZoneSourceRead listed(std::vector<RawZone> Zones) { return {ZoneListing::Listed, std::move(Zones)}; }
const ZoneSourceRead Denied{ZoneListing::Denied, {}};
const ZoneSourceRead Failed{ZoneListing::Failed, {}};

// Raw is ten times the kelvin value: 3282 means 328.2 K, which is 55.05 degrees.
RawZone tenths(const char* Name, double Raw) { return {Name, Raw, ZoneUnit::TenthsKelvin}; }

struct Machine {
  const char* Title;
  ZoneSourceRead Counters, Firmware;
  // Without a usable processor zone, Ok is false, Temp stays 0 because no good reading came
  // before, and Sensor is "unavailable".
  bool Ok;
  float Temp;
  const char* Sensor;
  bool Backend;  // what /health tells the agent: a zone reads, or elevation could add one
};

// Zones as machines publish them: counter instances are ACPI paths, WMI
// instances "ACPI\ThermalZone\<name>_0"; values in tenths of a kelvin (3010 is
// the firmware's 27.85 degrees default) unless given in kelvin.
TEST(ThermalZones, MachinesGiveTheirProcessorZoneOrNothing) {
  // Worked values: 3282 gives 328.2 - 273.15 = 55.05, 330.0 K gives 56.85 and 3232 gives 50.05,
  // while 4500 gives 176.85 and is turned down. Where both sources list CPUZ the counter's value
  // wins: WMI's 3290 would be 55.85, yet 55.05 is expected. A counter zone without a value takes
  // WMI's value but keeps its counter name. Backend is true without a reading just where the
  // counters failed, wholly or for the CPU zone, and WMI was denied rather than failed.
  const Machine Machines[] = {
      {"laptop, normal user: the CPU zone reads, the board zone is not the CPU's",
       listed({tenths("\\_TZ.CPUZ", 3282), tenths("\\_TZ.TZ00", 3010)}), Denied, true, 55.05f, "\\_TZ.CPUZ",
       true},
      {"laptop, elevated: WMI lists the same zones, nothing doubles",
       listed({tenths("\\_TZ.CPUZ", 3282), tenths("\\_TZ.TZ00", 3010)}),
       listed({tenths("ACPI\\ThermalZone\\CPUZ_0", 3290), tenths("ACPI\\ThermalZone\\TZ00_0", 3010)}), true,
       55.05f, "\\_TZ.CPUZ", true},
      {"laptop publishing kelvin only", listed({{"\\_TZ.CPUZ", 330.0, ZoneUnit::Kelvin}}), Denied, true,
       56.85f, "\\_TZ.CPUZ", true},
      {"desktop with one constant board zone", listed({tenths("\\_TZ.TZ00", 3010)}), Denied, false, 0.0f,
       "unavailable", false},
      {"desktop whose CPU zone only ever gives the default",
       listed({{"\\_TZ.CPUZ", 301.0, ZoneUnit::Kelvin}}), Denied, false, 0.0f, "unavailable", false},
      {"no zones at all", listed({}), Failed, false, 0.0f, "unavailable", false},
      {"no zones, elevated", listed({}), listed({}), false, 0.0f, "unavailable", false},
      {"implausible CPU zone", listed({tenths("\\_TZ.CPUZ", 4500)}), Denied, false, 0.0f, "unavailable",
       false},
      {"counters fail, WMI refuses: an elevated read could add the zone", Failed, Denied, false, 0.0f,
       "unavailable", true},
      {"counters fail, elevated: the zone comes from WMI", Failed,
       listed({tenths("ACPI\\ThermalZone\\CPUZ_0", 3232)}), true, 50.05f, "CPUZ", true},
      {"the CPU zone's counter fails, WMI refuses",
       listed({{"\\_TZ.CPUZ", std::nullopt}, tenths("\\_TZ.TZ00", 3100)}), Denied, false, 0.0f, "unavailable",
       true},
      {"the CPU zone's counter fails, elevated: WMI fills it in", listed({{"\\_TZ.CPUZ", std::nullopt}}),
       listed({tenths("ACPI\\ThermalZone\\CPUZ_0", 3232)}), true, 50.05f, "\\_TZ.CPUZ", true},
      {"counters and WMI both fail (no such services)", Failed, Failed, false, 0.0f, "unavailable", false},
  };
  for (const Machine& M : Machines) {
    // Puts the machine's title into each failure message, since all rows share the checks below.
    SCOPED_TRACE(M.Title);
    // A new computer and source per row, so no last good temperature carries over from the row
    // before.
    ThermalZoneComputer Pc({.Cpu = true}, std::make_unique<TableSource>(M.Counters, M.Firmware));
    ASSERT_TRUE(Pc.open());
    PackageReader R(Pc);
    R.ReadPackage();
    HelperReading L = R.last();
    EXPECT_EQ(L.Ok, M.Ok);
    EXPECT_NEAR(L.Temp, M.Temp, 1e-4);
    EXPECT_EQ(L.Sensor, M.Sensor);
    EXPECT_EQ(Pc.hasHardwareBackend(), M.Backend);
    // Just Cpu was asked for, so a board zone such as TZ00 must not bring a motherboard item with
    // it.
    for (Hardware* H : Pc.hardware()) EXPECT_EQ(H->hardwareType(), HardwareType::Cpu);
  }
}

TEST(ThermalZones, ZonesGoToTheProcessorOnlyWhenTheirNameTiesThem) {
  // TCPU sits under the embedded controller rather than under \_TZ, so its name alone must tie it
  // to the processor; THRM is a thermal zone by name but not a processor's.
  ZoneSourceRead Counters = listed({tenths("\\_TZ.CPUZ", 3282), tenths("\\_TZ.TZ00", 3100),
                                    tenths("\\_SB.PCI0.LPCB.EC0.TCPU", 3300), tenths("\\_TZ.THRM", 3150)});
  ThermalZoneComputer Pc({.Cpu = true, .Motherboard = true}, std::make_unique<TableSource>(Counters, Denied));
  ASSERT_TRUE(Pc.open());
  auto Items = Pc.hardware();
  // An assertion that stops the test, because Items is indexed below.
  ASSERT_EQ(Items.size(), 2u);
  // Lists the sensor names in order and checks on the way that each sensor is marked as a thermal
  // zone.
  auto names = [](Hardware* H) {
    std::vector<std::string> Out;
    for (const Sensor& S : H->sensors()) {
      EXPECT_TRUE(S.ThermalZone);
      Out.push_back(S.Name.value_or(""));
    }
    return Out;
  };
  EXPECT_EQ(Items[0]->hardwareType(), HardwareType::Cpu);
  // The zones keep the order in which the counters listed them.
  EXPECT_EQ(names(Items[0]), (std::vector<std::string>{"\\_TZ.CPUZ", "\\_SB.PCI0.LPCB.EC0.TCPU"}));
  EXPECT_EQ(Items[1]->hardwareType(), HardwareType::Motherboard);
  EXPECT_EQ(names(Items[1]), (std::vector<std::string>{"\\_TZ.TZ00", "\\_TZ.THRM"}));
  // Of two processor zones the hotter one stands for the CPU.
  PackageReader R(Pc);
  // TCPU at 3300 is 56.85 degrees and CPUZ at 3282 is 55.05, so TCPU wins although it is listed
  // later.
  R.ReadPackage();
  EXPECT_EQ(R.last().Sensor, "\\_SB.PCI0.LPCB.EC0.TCPU");

  struct Tie {
    const char* Name;
    bool Cpu;
  } Ties[] = {
      {"\\_TZ.CPUZ", true}, {"ACPI\\ThermalZone\\CPUZ_0", true},  {"\\_TZ.TZ00", false}, {"\\_TZ.cpu0", true},
      {"\\_PR.TZ01", true}, {"ACPI\\ThermalZone\\THM0_0", false}, {"\\_TZ.THRM", false}, {"", false}};
  // The tie comes from "CPU" in the name in either case, or from the \_PR scope as with TZ01.
  // THM0, THRM and the empty name give no tie.
  for (const Tie& T : Ties) EXPECT_EQ(zoneTiedToProcessor(T.Name), T.Cpu) << T.Name;
}

TEST(ThermalZones, NamesAndKeysMatchAcrossSources) {
  // A counter name is shown unchanged, while a WMI instance loses its prefix, matched in any case,
  // and its "_0" ending. "THM_" keeps its underscore because no number follows it.
  EXPECT_EQ(zoneSensorName("\\_TZ.CPUZ"), "\\_TZ.CPUZ");
  EXPECT_EQ(zoneSensorName("ACPI\\ThermalZone\\TZ00_0"), "TZ00");
  EXPECT_EQ(zoneSensorName("acpi\\thermalzone\\THM_"), "THM_");
  // The key is what pairs a counter zone with its WMI twin: both spellings of this zone come down
  // to "CPUZ".
  EXPECT_EQ(zoneKey("\\_TZ.CPUZ"), "CPUZ");
  EXPECT_EQ(zoneKey("ACPI\\ThermalZone\\CPUZ_0"), "CPUZ");
  EXPECT_EQ(zoneKey("\\_TZ.TZ_1"), "TZ_1");  // a counter name keeps its own underscore
  EXPECT_FLOAT_EQ(*zoneCelsius(tenths("z", 3282)), 55.05f);
  EXPECT_FLOAT_EQ(*zoneCelsius({"z", 330.0, ZoneUnit::Kelvin}), 56.85f);
  // A zone without a raw value has no temperature, which is different from reading 0.
  EXPECT_FALSE(zoneCelsius({"z", std::nullopt}));
}

TEST(ThermalZones, UpdatesReReadTheCountersAndAskWmiOnlyWhenItAnswered) {
  auto Owned = std::make_unique<TableSource>(listed({tenths("\\_TZ.CPUZ", 3282)}), Denied);
  // Taken before the move below. Moving the unique_ptr hands over ownership but leaves the object
  // where it is, so the reference holds while the computer keeps the source.
  TableSource& Src = *Owned;
  ThermalZoneComputer Pc({.Cpu = true}, std::move(Owned));
  ASSERT_TRUE(Pc.open());
  // Opening already asks WMI once; that refusal is what later updates go by.
  EXPECT_EQ(Src.FirmwareReads, 1);
  Src.Counters = listed({tenths("\\_TZ.CPUZ", 3332)});
  PackageReader R(Pc);
  // 3332 is 333.2 K, which is 60.05 degrees, so the value must come from a fresh read and not from
  // the one made at opening.
  EXPECT_NEAR(R.ReadPackage(), 60.05f, 1e-4);
  // The refused WMI is not asked again; the counters are read on every update.
  EXPECT_EQ(Src.FirmwareReads, 1);
  EXPECT_GE(Src.CounterReads, 2);
  // A zone that vanishes loses its value; the last good temperature stays with ok false.
  Src.Counters = listed({});
  R.ReadPackage();
  EXPECT_FALSE(R.last().Ok);
  EXPECT_NEAR(R.last().Temp, 60.05f, 1e-4);

  auto Elevated = std::make_unique<TableSource>(Failed, listed({tenths("ACPI\\ThermalZone\\CPUZ_0", 3232)}));
  TableSource& E = *Elevated;
  ThermalZoneComputer Admin({.Cpu = true}, std::move(Elevated));
  ASSERT_TRUE(Admin.open());
  PackageReader AR(Admin);
  AR.ReadPackage();
  // Here WMI answered at opening, so the update asks it again; with the counters failing it is the
  // sole source of the value.
  EXPECT_GE(E.FirmwareReads, 2);
}

// What the agent is told: a helper with only the constant zone says it has no
// hardware, one whose elevated read could add a zone does not.
TEST(ThermalZones, TheHelperAnswerTellsWhetherElevationCouldHelp) {
  ThermalZoneComputer Desktop({.Cpu = true},
                              std::make_unique<TableSource>(listed({tenths("\\_TZ.TZ00", 3010)}), Denied));
  ASSERT_TRUE(Desktop.open());
  PackageReader D(Desktop);
  D.ReadPackage();
  // The counters did list the zones, so elevation has nothing to add and "backend":"none" is
  // present. With the counters failed and WMI denied, as in the next block, the field is left out.
  EXPECT_EQ(
      answerBody(D.last(), Desktop.hasHardwareBackend()),
      "{\"ok\":false,\"temp\":0.0,\"sensor\":\"unavailable\",\"source\":\"package\",\"backend\":\"none\"}");

  ThermalZoneComputer Locked({.Cpu = true}, std::make_unique<TableSource>(Failed, Denied));
  ASSERT_TRUE(Locked.open());
  PackageReader L(Locked);
  L.ReadPackage();
  EXPECT_EQ(answerBody(L.last(), Locked.hasHardwareBackend()),
            "{\"ok\":false,\"temp\":0.0,\"sensor\":\"unavailable\",\"source\":\"package\"}");

  ThermalZoneComputer Laptop({.Cpu = true},
                             std::make_unique<TableSource>(listed({tenths("\\_TZ.CPUZ", 3282)}), Denied));
  ASSERT_TRUE(Laptop.open());
  PackageReader P(Laptop);
  P.ReadPackage();
  // The float nearest to 55.05 lies just below it, so one decimal gives 55.0 and not 55.1. The
  // backslash of the zone name is doubled in the JSON, and doubled again in this literal.
  EXPECT_EQ(answerBody(P.last(), Laptop.hasHardwareBackend()),
            "{\"ok\":true,\"temp\":55.0,\"sensor\":\"\\\\_TZ.CPUZ\",\"source\":\"package\",\"zone\":true}");
}

}  // namespace
}  // namespace vantiro::sensors
