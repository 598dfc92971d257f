/*
 * Pins the JSON text that snapshotJson makes of a sample, and the rounding done by round1. One
 * test compares whole strings, so key order, spacing and number format are all part of the
 * contract. The others parse the text back with nlohmann::json, to show that extreme numbers
 * survive, that non-finite ones become 0 and that strings are escaped properly. Most samples start
 * from typicalSample and change just the fields under test.
 */
#include "metrics/snapshot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace vantiro {
namespace {

Snapshot typicalSample() {
  Snapshot S;
  S.TS = 1700000000;
  S.CPU = {12.5, 54.3, "package", false};
  S.RAM = {10240, 16384};
  return S;
}

TEST(SnapshotJson, WritesTheExactCompactForm) {
  struct Case {
    const char* Name;
    Snapshot S;
    const char* Want;
  };
  // Setting the last CPU field adds the "needs_elevation" key; when it is false the key is left
  // out, as in the typical case.
  Snapshot NoReading = typicalSample();
  NoReading.CPU = {3.1, 0, "none", true};
  Snapshot WithGpus = typicalSample();
  WithGpus.CPU.Usage = 41;
  WithGpus.GPU = {{0, 97, 86}, {12, 0.5, 40.25}};
  WithGpus.Alerts = {"cpu_temp", "gpu0_temp"};
  // An empty temperature source drops the "temp_source" key, while the temperature itself is still
  // written as 0.
  Snapshot Empty;

  const Case Cases[] = {
      {"typical", typicalSample(),
       R"({"ts":1700000000,"cpu":{"usage":12.5,"temp":54.3,"temp_source":"package"},"gpu":[],)"
       R"("ram":{"used_mb":10240,"total_mb":16384},"alerts":[]})"},
      {"no reading, helper answers", NoReading,
       R"({"ts":1700000000,"cpu":{"usage":3.1,"temp":0,"temp_source":"none","needs_elevation":true},"gpu":[],)"
       R"("ram":{"used_mb":10240,"total_mb":16384},"alerts":[]})"},
      {"GPUs and alerts", WithGpus,
       R"({"ts":1700000000,"cpu":{"usage":41,"temp":54.3,"temp_source":"package"},)"
       R"("gpu":[{"id":0,"usage":97,"temp":86},{"id":12,"usage":0.5,"temp":40.25}],)"
       R"("ram":{"used_mb":10240,"total_mb":16384},"alerts":["cpu_temp","gpu0_temp"]})"},
      {"empty sample leaves out temp_source", Empty,
       R"({"ts":0,"cpu":{"usage":0,"temp":0},"gpu":[],"ram":{"used_mb":0,"total_mb":0},"alerts":[]})"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Got = snapshotJson(C.S);
    EXPECT_EQ(Got, C.Want);
    EXPECT_TRUE(nlohmann::json::accept(Got));
  }
}

TEST(SnapshotJson, ReadsBackToTheSameValues) {
  Snapshot S = typicalSample();
  S.TS = -1;
  // The sum is 0.30000000000000004 as a double; written with fewer digits it would read back as
  // 0.3, a different value.
  S.CPU.Temp = 0.1 + 0.2;  // needs all 17 digits
  // UINT64_MAX and INT64_MIN are the ends of their types. A detour through double would already
  // round the first one, as doubles hold whole numbers exactly only up to 2^53.
  S.RAM = {UINT64_MAX, UINT64_MAX};
  S.GPU = {{INT64_MIN, 1e-7, 1e300}};
  nlohmann::json J = nlohmann::json::parse(snapshotJson(S));
  EXPECT_EQ(J["ts"].get<std::int64_t>(), -1);
  EXPECT_EQ(J["cpu"]["temp"].get<double>(), 0.1 + 0.2);
  EXPECT_EQ(J["ram"]["used_mb"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(J["gpu"][0]["id"].get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(J["gpu"][0]["usage"].get<double>(), 1e-7);
  EXPECT_EQ(J["gpu"][0]["temp"].get<double>(), 1e300);
}

TEST(SnapshotJson, NonFiniteFiguresAreWrittenAsZero) {
  Snapshot S = typicalSample();
  S.CPU.Usage = std::numeric_limits<double>::quiet_NaN();
  S.CPU.Temp = std::numeric_limits<double>::infinity();
  S.GPU = {{0, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}};
  std::string Got = snapshotJson(S);
  // JSON has no NaN or infinity, and parse below throws on invalid text, so the test stops here if
  // one slipped through.
  ASSERT_TRUE(nlohmann::json::accept(Got)) << Got;
  nlohmann::json J = nlohmann::json::parse(Got);
  EXPECT_EQ(J["cpu"]["usage"], 0);
  EXPECT_EQ(J["cpu"]["temp"], 0);
  EXPECT_EQ(J["gpu"][0]["usage"], 0);
  EXPECT_EQ(J["gpu"][0]["temp"], 0);
}

TEST(SnapshotJson, EscapesStrings) {
  Snapshot S;
  S.CPU.TempSource = "a\"b\\c\nd\x01\x1f\xc3\xa9";
  S.Alerts = {"tab\there"};
  std::string Got = snapshotJson(S);
  EXPECT_NE(Got.find(R"("temp_source":"a\"b\\c\nd\u0001\u001f)" "\xc3\xa9\""), std::string::npos) << Got;
  nlohmann::json J = nlohmann::json::parse(Got);
  EXPECT_EQ(J["cpu"]["temp_source"], S.CPU.TempSource);
  EXPECT_EQ(J["alerts"][0], "tab\there");
}

TEST(Round1, RoundsHalvesUpToOneDecimal) {
  struct Case {
    // 12.25 is exact in binary, so 12.3 really tests halves going up; rounding to even would give
    // 12.2. The comparison is exact, so results must be the very double that the decimal literal
    // gives.
    double V, Want;
  } Cases[] = {{12.25, 12.3}, {12.24, 12.2}, {99.96, 100}, {0, 0}, {0.04, 0}, {0.05, 0.1}, {54.349, 54.3}, {100, 100}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.V);
    EXPECT_EQ(round1(C.V), C.Want);
  }
}

}  // namespace
}  // namespace vantiro
