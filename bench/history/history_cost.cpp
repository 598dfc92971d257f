// What the collector's history costs, measured on the agent's own ring and
// route in a process of its own: the memory a full hour at one sample a
// second takes (VmRSS before and after filling it, and after answering it
// many times), and one /v1/metrics/history answer's wall and CPU time and
// bytes, plain, gzip and a since= part. bench/run.sh builds and runs it and
// prints one JSON line of figures. Linux only.
//
// Usage: vantiro-history-cost [--requests N] [--gpus N]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "api/in_process.hpp"
#include "api/server.hpp"
#include "platform/system.hpp"

using namespace vantiro;

namespace {

long statusKiB(const char* Field) {
  std::ifstream F("/proc/self/status");
  std::string Line;
  while (std::getline(F, Line))
    if (Line.rfind(Field, 0) == 0) return std::atol(Line.c_str() + std::strlen(Field));
  return -1;
}

long vmRssKiB() { return statusKiB("VmRSS:"); }
long anonKiB() { return statusKiB("RssAnon:"); }

double threadCpuMs() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec * 1e3 + T.tv_nsec / 1e6;
}

struct Cost {
  double WallMs = 0;
  double CpuMs = 0;
  std::size_t Bytes = 0;
};

Cost measure(const HttpHandler& H, const HttpRequest& R, int Requests) {
  Cost C;
  auto W0 = std::chrono::steady_clock::now();
  double C0 = threadCpuMs();
  for (int I = 0; I < Requests; ++I) {
    HttpAnswer A = callInProcess(H, R);
    if (A.Status != 200) {
      std::fprintf(stderr, "history_cost: answer %d: %s", A.Status, A.Body.c_str());
      std::exit(1);
    }
    C.Bytes = A.Body.size();
  }
  C.CpuMs = (threadCpuMs() - C0) / Requests;
  C.WallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - W0).count() / Requests;
  return C;
}

}  // namespace

int main(int Argc, char** Argv) {
  int Requests = 50;
  int Gpus = 1;
  for (int I = 1; I + 1 < Argc; I += 2) {
    std::string A = Argv[I];
    if (A == "--requests") Requests = std::max(1, std::atoi(Argv[I + 1]));
    if (A == "--gpus") Gpus = std::max(0, std::atoi(Argv[I + 1]));
  }
  platform::useOneHeap();  // as the agent does

  Config C = defaultConfig();
  C.Token = "123456";
  C.IntervalSec = 1;
  C.AllowCIDRs = {"127.0.0.1/32"};
  if (!C.parseAllowlist()) return 1;
  auto Srv = NewServer(C, ServerDeps{});
  HttpHandler H = Srv->Handler();
  auto History = Srv->history();

  long Empty = vmRssKiB(), EmptyAnon = anonKiB();
  // An hour of an ordinary PC at one sample a second: a wandering load, a
  // package sensor, GPUs, a few alerts.
  const std::int64_t Start = 1767225600;
  const std::size_t Capacity = History->capacity();
  for (std::size_t T = 0; T < Capacity; ++T) {
    Snapshot S;
    S.TS = Start + static_cast<std::int64_t>(T);
    S.CPU = {round1(5 + (T * 37 % 900) / 10.0), round1(45 + (T * 13 % 300) / 10.0), "package", false};
    for (int G = 0; G < Gpus; ++G) S.GPU.push_back(GPUMetric{G, double(T * 7 % 100), double(50 + T % 40), {}});
    S.RAM = {6000 + T % 800, 16304};
    if (S.CPU.Temp >= 72) S.Alerts.push_back("cpu_temp");
    History->push(S);
  }
  long Full = vmRssKiB(), FullAnon = anonKiB();

  auto Req = [](std::string Target, bool Gzip) {
    HttpRequest R;
    R.Method = "GET";
    R.Target = Target;
    auto Q = Target.find('?');
    R.Path = Target.substr(0, Q);
    R.Query = Q == std::string::npos ? "" : Target.substr(Q + 1);
    R.RemoteAddress = "127.0.0.1:5000";
    R.Headers = {{"Authorization", "Bearer 123456"}};
    if (Gzip) R.Headers.emplace_back("Accept-Encoding", "gzip");
    return R;
  };
  // gzip first, as browsers ask; the plain answer, held whole, after it.
  Cost Gzip = measure(H, Req("/v1/metrics/history", true), Requests);
  std::string Since = "/v1/metrics/history?since=" + std::to_string(Start + static_cast<std::int64_t>(Capacity) - 11);
  Cost Part = measure(H, Req(Since, true), Requests);
  long AfterGzip = vmRssKiB(), AfterGzipAnon = anonKiB();
  Cost Plain = measure(H, Req("/v1/metrics/history", false), Requests);
  long After = vmRssKiB();

  std::printf(
      "{\"samples\":%zu,\"gpus\":%d,\"ringBytes\":%zu,\"ringBytesNoGpu\":%zu,\"rssEmptyKiB\":%ld,\"rssFullKiB\":%ld,"
      "\"rssAfterGzipKiB\":%ld,\"rssAfterPlainKiB\":%ld,\"anonEmptyKiB\":%ld,\"anonFullKiB\":%ld,\"anonAfterGzipKiB\":%ld,"
      "\"requests\":%d,\"plainMs\":%.3f,\"plainCpuMs\":%.3f,\"plainBytes\":%zu,\"gzipMs\":%.3f,\"gzipCpuMs\":%.3f,"
      "\"gzipBytes\":%zu,\"sinceMs\":%.3f,\"sinceCpuMs\":%.3f,\"sinceBytes\":%zu}\n",
      History->size(), Gpus, MetricsHistory::fullBytes(Capacity, Gpus), MetricsHistory::fullBytes(Capacity, 0), Empty,
      Full, AfterGzip, After, EmptyAnon, FullAnon, AfterGzipAnon, Requests, Plain.WallMs, Plain.CpuMs, Plain.Bytes,
      Gzip.WallMs, Gzip.CpuMs, Gzip.Bytes, Part.WallMs, Part.CpuMs, Part.Bytes);
  return 0;
}
