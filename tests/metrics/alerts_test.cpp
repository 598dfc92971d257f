/*
 * Drives the alert state through series of samples and checks the alert keys after each one. Every
 * sequence has its own limits and a fresh state, which its steps share, so a step's result depends
 * on the steps before it.
 */
#include "metrics/alerts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantiro {
namespace {

using Keys = std::vector<std::string>;

struct Step {
  // For the CPU 0 means no reading; for a GPU 0 is an ordinary temperature.
  double CPUTemp;
  // A GPU's first value picks its key and its third is the temperature: {12, 0, 86} gives
  // gpu12_temp.
  std::vector<GPUMetric> Gpus;
  Keys Want;
};

struct Sequence {
  const char* Name;
  // A latch sets at the limit or above and clears at limit minus hysteresis or below: with 90 and
  // 5 it sets at 90.0, holds at 85.1 and clears at 85.0. With hysteresis 0 a steady reading at the
  // limit switches it on and off in turn.
  double CPULimit, GPULimit, Hysteresis;
  std::vector<Step> Steps;
};

TEST(AlertState, FollowsTheLatchRulesOverSequences) {
  const Sequence Cases[] = {
      {"cpu rises, holds inside the band, drops at limit minus hysteresis",
       90,
       85,
       5,
       {{89.9, {}, {}},
        {90.0, {}, {"cpu_temp"}},
        {87, {}, {"cpu_temp"}},
        {85.1, {}, {"cpu_temp"}},
        {85.0, {}, {}},
        {89, {}, {}},
        {90.0, {}, {"cpu_temp"}}}},
      {"cpu without a reading keeps its latch but carries no key",
       90,
       85,
       5,
       {{92, {}, {"cpu_temp"}}, {0, {}, {}}, {0, {}, {}}, {88, {}, {"cpu_temp"}}}},
      {"a latch raised in a sample is not tested for clearing in it (no hysteresis)",
       10,
       10,
       0,
       {{10, {{0, 0, 10}}, {"cpu_temp", "gpu0_temp"}},
        {10, {{0, 0, 10}}, {}},
        {10, {{0, 0, 10}}, {"cpu_temp", "gpu0_temp"}}}},
      {"gpu latch clears on a reading of 0",
       90,
       85,
       5,
       {{50, {{0, 10, 86}}, {"gpu0_temp"}}, {50, {{0, 10, 0}}, {}}}},
      {"gpu threshold 0 raises even at temperature 0",
       90,
       0,
       5,
       {{50, {{3, 0, 0}}, {"gpu3_temp"}}, {50, {{3, 0, 0}}, {"gpu3_temp"}}}},
      {"cpu key first, then gpus in list order",
       90,
       85,
       5,
       {{95, {{0, 99, 90}, {1, 99, 88}}, {"cpu_temp", "gpu0_temp", "gpu1_temp"}},
        {95, {{1, 99, 88}, {0, 99, 90}}, {"cpu_temp", "gpu1_temp", "gpu0_temp"}}}},
      {"a gpu that leaves the list keeps its latch",
       90,
       85,
       5,
       {{50, {{12, 0, 86}}, {"gpu12_temp"}}, {50, {}, {}}, {50, {{12, 0, 82}}, {"gpu12_temp"}}}},
  };
  for (const auto& Seq : Cases) {
    SCOPED_TRACE(Seq.Name);
    Config C;
    C.Thresholds.CPUTemp = Seq.CPULimit;
    C.Thresholds.GPUTemp = Seq.GPULimit;
    C.Hysteresis = Seq.Hysteresis;
    std::shared_ptr<AlertState> A = newAlertState();
    for (std::size_t I = 0; I < Seq.Steps.size(); ++I) {
      SCOPED_TRACE("step " + std::to_string(I));
      Snapshot S;
      S.CPU.Temp = Seq.Steps[I].CPUTemp;
      S.GPU = Seq.Steps[I].Gpus;
      // evaluate() must replace the list, not append to it; a leftover entry would fail the
      // comparison.
      S.Alerts = {"stale"};
      A->evaluate(S, C);
      EXPECT_EQ(S.Alerts, Seq.Steps[I].Want);
    }
  }
}

}  // namespace
}  // namespace vantiro
