// The exposition text of a sample: families, absent figures, escaping.
#include "metrics/prometheus_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantiro {
namespace {

// Every family's HELP and TYPE lines, in order, with the given series lines
// after each.
struct Expect {
  // Each string holds whole series lines, every line ending in its own line feed. One left empty
  // gives a family that has its HELP and TYPE lines but no series.
  std::string Build, CPULoad, CPUTemp, GPULoad, GPUTemp, MemUsed, MemTotal, Alerts;
  // Joins the families in one fixed order. The tests compare the whole text with it, so a family
  // that moves, a changed HELP wording or a stray blank line fails them.
  std::string text() const {
    return "# HELP vantiro_build_info The agent's version; always 1.\n"
           "# TYPE vantiro_build_info gauge\n" +
           Build +
           "# HELP vantiro_cpu_load_ratio Machine-wide processor busy share since the previous sample, 0 to 1.\n"
           "# TYPE vantiro_cpu_load_ratio gauge\n" +
           CPULoad +
           "# HELP vantiro_cpu_temperature_celsius CPU package temperature in degrees Celsius, by sensor source.\n"
           "# TYPE vantiro_cpu_temperature_celsius gauge\n" +
           CPUTemp +
           "# HELP vantiro_gpu_load_ratio GPU utilisation, 0 to 1.\n"
           "# TYPE vantiro_gpu_load_ratio gauge\n" +
           GPULoad +
           "# HELP vantiro_gpu_temperature_celsius GPU core temperature in degrees Celsius.\n"
           "# TYPE vantiro_gpu_temperature_celsius gauge\n" +
           GPUTemp +
           "# HELP vantiro_memory_used_bytes Physical memory in use, in bytes (whole MiB).\n"
           "# TYPE vantiro_memory_used_bytes gauge\n" +
           MemUsed +
           "# HELP vantiro_memory_total_bytes Total physical memory, in bytes (whole MiB).\n"
           "# TYPE vantiro_memory_total_bytes gauge\n" +
           MemTotal +
           "# HELP vantiro_alert_active Temperature alert: 1 while it is active, 0 otherwise.\n"
           "# TYPE vantiro_alert_active gauge\n" +
           Alerts;
  }
};

TEST(PrometheusTextTest, FullSampleWithSeveralGpusAndAlerts) {
  Snapshot S;
  S.TS = 1700000000;
  // Usage is held in percent and exposed as a ratio: 12.5 becomes 0.125, and the GPU usages 30 and
  // 100 become 0.3 and 1.
  S.CPU = {12.5, 91.5, "package", false};
  S.GPU = {GPUMetric{0, 30, 50, "Fake \"Quoted\" GPU"}, GPUMetric{1, 100, 88, "Back\\slash\nNew line"}};
  // Memory is held in MiB and exposed in bytes: 10240 * 1048576 = 10737418240 and 16384 * 1048576
  // = 17179869184.
  S.RAM = {10240, 16384};
  // An alert name carries the GPU's ID inside it. In the text "gpu1_temp" turns into the series
  // with alert="gpu_temp" and gpu="1" at 1, while GPU 0, which is not listed, still gets a series
  // at 0.
  S.Alerts = {"cpu_temp", "gpu1_temp"};
  Expect E;
  E.Build = "vantiro_build_info{version=\"1.4.2\"} 1\n";
  E.CPULoad = "vantiro_cpu_load_ratio 0.125\n";
  E.CPUTemp = "vantiro_cpu_temperature_celsius{source=\"package\"} 91.5\n";
  // Two layers of escaping meet here: \\\" in this source is a backslash and a quote in the text,
  // and \\n is a backslash and the letter n, not a line feed.
  E.GPULoad =
      "vantiro_gpu_load_ratio{gpu=\"0\",name=\"Fake \\\"Quoted\\\" GPU\"} 0.3\n"
      "vantiro_gpu_load_ratio{gpu=\"1\",name=\"Back\\\\slash\\nNew line\"} 1\n";
  E.GPUTemp =
      "vantiro_gpu_temperature_celsius{gpu=\"0\",name=\"Fake \\\"Quoted\\\" GPU\"} 50\n"
      "vantiro_gpu_temperature_celsius{gpu=\"1\",name=\"Back\\\\slash\\nNew line\"} 88\n";
  E.MemUsed = "vantiro_memory_used_bytes 10737418240\n";
  E.MemTotal = "vantiro_memory_total_bytes 17179869184\n";
  E.Alerts =
      "vantiro_alert_active{alert=\"cpu_temp\"} 1\n"
      "vantiro_alert_active{alert=\"gpu_temp\",gpu=\"0\"} 0\n"
      "vantiro_alert_active{alert=\"gpu_temp\",gpu=\"1\"} 1\n";
  EXPECT_EQ(prometheusText(S, "1.4.2"), E.text());
}

// What a PC without sensors, GPUs or a memory reading gives: no invented zeros.
TEST(PrometheusTextTest, AbsentFiguresHaveNoSeries) {
  Snapshot S;
  // Source "none" with temperature 0 gives no temperature series, and the untouched RAM gives no
  // memory series. The load of 3.1 percent is still a figure and comes out as 0.031.
  S.CPU = {3.1, 0, "none", true};
  Expect E;
  E.Build = "vantiro_build_info{version=\"0.1.0\"} 1\n";
  E.CPULoad = "vantiro_cpu_load_ratio 0.031\n";
  // The CPU alert has its series even when no temperature was read; GPU alerts need a GPU in the
  // sample.
  E.Alerts = "vantiro_alert_active{alert=\"cpu_temp\"} 0\n";
  EXPECT_EQ(prometheusText(S, "0.1.0"), E.text());
}

// Each case damages or omits one figure, then looks for one line start that must be gone and one
// line that must have survived, so a bad value cannot take its neighbours with it.
TEST(PrometheusTextTest, MissingOrBrokenValuesLeaveOnlyTheirOwnSeriesOut) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double Inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* Name;
    Snapshot S;
    const char* Absent;   // a line start that must not appear
    const char* Present;  // one that must
  };
  // The snapshots are filled in the order TS, CPU, GPU, RAM, Alerts. The last two cases belong
  // together: a memory total of 0 means no reading and drops both memory families' series, while 0
  // used of 2048 is a real figure and is written as 0.
  const Case Cases[] = {
      {"gpu without temperature", {0, {}, {GPUMetric{2, 40, 0, "x"}}, {}, {}},
       "vantiro_gpu_temperature_celsius{", "vantiro_gpu_load_ratio{gpu=\"2\",name=\"x\"} 0.4\n"},
      {"gpu temperature not finite", {0, {}, {GPUMetric{0, 40, NaN, ""}}, {}, {}},
       "vantiro_gpu_temperature_celsius{", "vantiro_alert_active{alert=\"gpu_temp\",gpu=\"0\"} 0\n"},
      {"gpu load not finite", {0, {}, {GPUMetric{0, Inf, 60, ""}}, {}, {}}, "vantiro_gpu_load_ratio{",
       "vantiro_gpu_temperature_celsius{gpu=\"0\",name=\"\"} 60\n"},
      {"cpu temperature 0 from the package sensor", {0, {5, 0, "package", false}, {}, {}, {}},
       "vantiro_cpu_temperature_celsius{", "vantiro_cpu_load_ratio 0.05\n"},
      {"cpu load not finite", {0, {NaN, 50, "package", false}, {}, {}, {}}, "vantiro_cpu_load_ratio ",
       "vantiro_cpu_temperature_celsius{source=\"package\"} 50\n"},
      {"memory not read", {0, {}, {}, {0, 0}, {}}, "vantiro_memory_", "vantiro_cpu_load_ratio 0\n"},
      {"nothing in use", {0, {}, {}, {0, 2048}, {}}, "vantiro_memory_used_bytes 2", "vantiro_memory_used_bytes 0\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string T = prometheusText(C.S, "1.0.0");
    // The leading line feed ties the match to a line start. Without it "vantiro_cpu_load_ratio "
    // would also be found inside that family's own HELP and TYPE lines. No series is missed this
    // way, as the text opens with a HELP line.
    EXPECT_EQ(T.find(std::string("\n") + C.Absent), std::string::npos) << T;
    EXPECT_NE(T.find(std::string("\n") + C.Present), std::string::npos) << T;
    EXPECT_EQ(T.back(), '\n');
  }
}

// Two entries under one ID would be one series twice, which a scrape rejects.
TEST(PrometheusTextTest, AGpuIdSeenTwiceCountsOnce) {
  Snapshot S;
  S.GPU = {GPUMetric{0, 10, 40, "a"}, GPUMetric{0, 20, 45, "b"}};
  std::string T = prometheusText(S, "1.0.0");
  EXPECT_NE(T.find("vantiro_gpu_load_ratio{gpu=\"0\",name=\"a\"} 0.1\n"), std::string::npos) << T;
  EXPECT_EQ(T.find("name=\"b\""), std::string::npos) << T;
  // The value is left off, so that a second series is caught whether it says 0 or 1.
  std::string Alert = "vantiro_alert_active{alert=\"gpu_temp\",gpu=\"0\"}";
  auto First = T.find(Alert);
  EXPECT_NE(First, std::string::npos) << T;
  EXPECT_EQ(T.find(Alert, First + 1), std::string::npos) << T;
}

TEST(PrometheusTextTest, LabelValues) {
  struct Case {
    std::string In, Want;
  };
  // Expected values are the escaped text without the surrounding quotes. The sixth case turns
  // three characters, backslash, quote and line feed, into six. Bytes that are not valid UTF-8
  // become U+FFFD (EF BF BD): one for the lone FF, and one for the two bytes left of a cut
  // three-byte character.
  const Case Cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"tab\tand\rcr", "tab\tand\rcr"},  // the format escapes only the three
      {"GeForce® RTX", "GeForce® RTX"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(prometheusLabelValue(C.In), C.Want);
  }
}

// The overload without a snapshot differs from passing an empty one: it writes no load of 0 and no
// CPU alert at 0, since nothing has been measured yet.
TEST(PrometheusTextTest, BeforeTheFirstSampleOnlyTheBuild) {
  Expect E;
  E.Build = "vantiro_build_info{version=\"2.0.0\"} 1\n";
  EXPECT_EQ(prometheusText("2.0.0"), E.text());
}

TEST(PrometheusTextTest, VersionIsALabelValueToo) {
  Snapshot S;
  std::string T = prometheusText(S, "1.0\"x\n");
  EXPECT_NE(T.find("vantiro_build_info{version=\"1.0\\\"x\\n\"} 1\n"), std::string::npos) << T;
}

}  // namespace
}  // namespace vantiro
