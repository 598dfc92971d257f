// A stand-in for the NVIDIA management library, loaded by the GPU reader tests.
//
// Tests set its answers through fakeNVMLSet and read how often each entry
// point ran through fakeNVMLCalls; a process that cannot call them (the agent
// itself, in the end-to-end scripts) takes its device count from the
// environment variable FAKE_NVML_COUNT. Variants built from this file leave out
// entry points (FAKE_NVML_OMIT_V2, FAKE_NVML_OMIT_HANDLE, FAKE_NVML_OMIT_TEMP).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int Uninitialized = 1;  // NVML_ERROR_UNINITIALIZED
constexpr int InvalidArgument = 2;
constexpr int MaxDevices = 8;

struct Settings {
  std::atomic<int> InitStatus{0};
  std::atomic<int> Count{0};
  std::atomic<int> CountStatus{0};
  std::atomic<int> FailHandle{-1};  // index whose handle lookup fails
  std::atomic<int> FailUtil{-1};
  std::atomic<int> FailTemp{-1};
};

Settings S;
std::atomic<bool> Initialized{false};
int Devices[MaxDevices];  // a device handle is the address of its slot

struct Counter {
  const char* Name;
  std::atomic<int> Calls{0};
};
Counter Counters[] = {{"nvmlInit_v2"},
                      {"nvmlInit"},
                      {"nvmlShutdown"},
                      {"nvmlDeviceGetCount_v2"},
                      {"nvmlDeviceGetCount"},
                      {"nvmlDeviceGetHandleByIndex_v2"},
                      {"nvmlDeviceGetHandleByIndex"},
                      {"nvmlDeviceGetUtilizationRates"},
                      {"nvmlDeviceGetTemperature"},
                      {"nvmlDeviceGetName"}};

void count(const char* Name) {
  for (Counter& C : Counters)
    if (std::strcmp(C.Name, Name) == 0) C.Calls.fetch_add(1);
}

int deviceIndex(void* D) {
  for (int I = 0; I < MaxDevices; ++I)
    if (D == &Devices[I]) return I;
  return -1;
}

int doInit(const char* Name) {
  count(Name);
  if (const char* N = std::getenv("FAKE_NVML_COUNT")) S.Count = std::atoi(N);
  int St = S.InitStatus.load();
  if (St == 0) Initialized = true;
  return St;
}

int doCount(const char* Name, unsigned int* Out) {
  count(Name);
  if (!Initialized) return Uninitialized;
  if (!Out) return InvalidArgument;
  if (int St = S.CountStatus.load(); St != 0) return St;
  *Out = static_cast<unsigned int>(S.Count.load());
  return 0;
}

[[maybe_unused]] int doHandle(const char* Name, unsigned int Index, void** Out) {
  count(Name);
  if (!Initialized) return Uninitialized;
  if (!Out || Index >= static_cast<unsigned int>(S.Count.load()) || Index >= MaxDevices)
    return InvalidArgument;
  if (static_cast<int>(Index) == S.FailHandle.load()) return 999;
  *Out = &Devices[Index];
  return 0;
}

}  // namespace

struct Utilization {
  unsigned int Gpu;
  unsigned int Memory;
};

// Keys: init_status, count, count_status, fail_handle, fail_util, fail_temp.
FAKE_EXPORT void fakeNVMLSet(const char* Key, int Value) {
  if (std::strcmp(Key, "init_status") == 0) S.InitStatus = Value;
  if (std::strcmp(Key, "count") == 0) S.Count = Value;
  if (std::strcmp(Key, "count_status") == 0) S.CountStatus = Value;
  if (std::strcmp(Key, "fail_handle") == 0) S.FailHandle = Value;
  if (std::strcmp(Key, "fail_util") == 0) S.FailUtil = Value;
  if (std::strcmp(Key, "fail_temp") == 0) S.FailTemp = Value;
}

// Back to no devices, every call succeeding, uninitialised, counters at 0.
FAKE_EXPORT void fakeNVMLReset() {
  S.InitStatus = 0;
  S.Count = 0;
  S.CountStatus = 0;
  S.FailHandle = -1;
  S.FailUtil = -1;
  S.FailTemp = -1;
  Initialized = false;
  for (Counter& C : Counters) C.Calls = 0;
}

FAKE_EXPORT int fakeNVMLCalls(const char* Name) {
  for (Counter& C : Counters)
    if (std::strcmp(C.Name, Name) == 0) return C.Calls.load();
  return -1;
}

#ifndef FAKE_NVML_OMIT_V2
FAKE_EXPORT int nvmlInit_v2() { return doInit("nvmlInit_v2"); }
FAKE_EXPORT int nvmlDeviceGetCount_v2(unsigned int* Out) {
  return doCount("nvmlDeviceGetCount_v2", Out);
}
#ifndef FAKE_NVML_OMIT_HANDLE
FAKE_EXPORT int nvmlDeviceGetHandleByIndex_v2(unsigned int Index, void** Out) {
  return doHandle("nvmlDeviceGetHandleByIndex_v2", Index, Out);
}
#endif
#endif

FAKE_EXPORT int nvmlInit() { return doInit("nvmlInit"); }
FAKE_EXPORT int nvmlDeviceGetCount(unsigned int* Out) { return doCount("nvmlDeviceGetCount", Out); }
#ifndef FAKE_NVML_OMIT_HANDLE
FAKE_EXPORT int nvmlDeviceGetHandleByIndex(unsigned int Index, void** Out) {
  return doHandle("nvmlDeviceGetHandleByIndex", Index, Out);
}
#endif

FAKE_EXPORT int nvmlShutdown() {
  count("nvmlShutdown");
  Initialized = false;
  return 0;
}

// GPU i reads 30 + 10*i percent.
FAKE_EXPORT int nvmlDeviceGetUtilizationRates(void* D, Utilization* Out) {
  count("nvmlDeviceGetUtilizationRates");
  if (!Initialized) return Uninitialized;
  int I = deviceIndex(D);
  if (I < 0 || !Out) return InvalidArgument;
  if (I == S.FailUtil.load()) return 999;
  Out->Gpu = 30 + 10 * I;
  Out->Memory = 5;
  return 0;
}

// GPU i is named Names[i % 3]: quotes, a backslash and a line feed, as a
// driver's text could hold them.
FAKE_EXPORT int nvmlDeviceGetName(void* D, char* Out, unsigned int Length) {
  count("nvmlDeviceGetName");
  if (!Initialized) return Uninitialized;
  int I = deviceIndex(D);
  if (I < 0 || !Out) return InvalidArgument;
  static const char* const Names[] = {"Fake \"Quoted\" GPU", "Back\\slash\nNew line", "Plain"};
  std::string Name = Names[I % 3];
  if (Name.size() + 1 > Length) return 7;  // NVML_ERROR_INSUFFICIENT_SIZE
  std::memcpy(Out, Name.c_str(), Name.size() + 1);
  return 0;
}

#ifndef FAKE_NVML_OMIT_TEMP
// GPU i reads 50 + i degrees on the core sensor (0); other sensors fail.
FAKE_EXPORT int nvmlDeviceGetTemperature(void* D, int Sensor, unsigned int* Out) {
  count("nvmlDeviceGetTemperature");
  if (!Initialized) return Uninitialized;
  int I = deviceIndex(D);
  if (I < 0 || !Out || Sensor != 0) return InvalidArgument;
  if (I == S.FailTemp.load()) return 999;
  *Out = 50 + I;
  return 0;
}
#endif
