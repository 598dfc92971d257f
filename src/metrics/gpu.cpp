// GPU readers: NVML first, nvidia-smi as the fallback, behind a short cache.
#include "metrics/gpu.hpp"

#include <algorithm>
#include <utility>

#include "base/strings.hpp"
#include "core/child_process.hpp"
#include "metrics/nvml_library.hpp"

namespace vantiro {

// ---- NVMLLibrary -----------------------------------------------------------

namespace {

// Nothing checks Fn against the real entry point, so the type given must match its signature.
template <class Fn>
Fn lookup(const platform::SharedLibrary& Lib, const char* Name) {
  return reinterpret_cast<Fn>(Lib.symbol(Name));
}

// The error names only the first choice, though both names were tried.
template <class Fn>
Result<Fn> lookupEither(const platform::SharedLibrary& Lib, const char* First, const char* Fallback) {
  if (Fn F = lookup<Fn>(Lib, First)) return F;
  if (Fn F = lookup<Fn>(Lib, Fallback)) return F;
  return fail(std::string("nvml lacks ") + First);
}

}  // namespace

// The three required entry points are found before the object is built, so init, deviceCount and
// deviceHandle can call their pointers without a null check. The pointers are used after Lib has
// moved into the object, which must keep the library loaded.
Result<std::unique_ptr<NVMLLibrary>> NVMLLibrary::load(const std::string& Path) {
  auto Lib = platform::SharedLibrary::open(Path);
  if (!Lib) return fail(Lib.error());
  auto Init = lookupEither<nvml::InitFn>(*Lib, "nvmlInit_v2", "nvmlInit");
  if (!Init) return fail(Init.error());
  auto Count = lookupEither<nvml::CountFn>(*Lib, "nvmlDeviceGetCount_v2", "nvmlDeviceGetCount");
  if (!Count) return fail(Count.error());
  auto Handle = lookupEither<nvml::HandleFn>(*Lib, "nvmlDeviceGetHandleByIndex_v2",
                                             "nvmlDeviceGetHandleByIndex");
  if (!Handle) return fail(Handle.error());

  std::unique_ptr<NVMLLibrary> L(new NVMLLibrary(std::move(*Lib)));
  L->Init_ = *Init;
  L->Count_ = *Count;
  L->Handle_ = *Handle;
  return L;
}

// A missing entry point is remembered as null, so later calls do not search for it again.
// call_once lets several threads arrive here at the same time.
template <class Fn>
Fn NVMLLibrary::resolve(LazyProc<Fn>& P) {
  std::call_once(P.Once, [&] { P.Ptr = lookup<Fn>(Lib_, P.Name); });
  return P.Ptr;
}

nvml::Return NVMLLibrary::init() { return Init_(); }

nvml::Return NVMLLibrary::deviceCount(unsigned int& Count) { return Count_(&Count); }

nvml::Return NVMLLibrary::deviceHandle(unsigned int Index, nvml::Device& Out) {
  return Handle_(Index, &Out);
}

std::optional<nvml::Return> NVMLLibrary::utilization(nvml::Device D, nvml::Utilization& Out) {
  nvml::UtilFn F = resolve(Util_);
  if (!F) return std::nullopt;
  return F(D, &Out);
}

std::optional<nvml::Return> NVMLLibrary::temperature(nvml::Device D, int Sensor,
                                                     unsigned int& Celsius) {
  nvml::TempFn F = resolve(Temp_);
  if (!F) return std::nullopt;
  return F(D, Sensor, &Celsius);
}

std::string NVMLLibrary::name(nvml::Device D) {
  nvml::NameFn F = resolve(Name_);
  if (!F) return {};
  char Buf[nvml::NameBufferSize] = {};
  if (F(D, Buf, sizeof Buf) != nvml::Success) return {};
  // Ends the text even if the library filled the whole buffer.
  Buf[sizeof Buf - 1] = '\0';
  return Buf;
}

// ---- Readers ----------------------------------------------------------------

std::vector<GPUMetric> parseSMIOutput(std::string_view Out) {
  // The line "0, 35, 52" gives ID 0, Usage 35 and Temp 52. "0, 35" is skipped for having two
  // fields, and "[N/A]" in a figure's place reads 0. Name stays empty, as the query does not ask
  // for it.
  std::vector<GPUMetric> List;
  for (std::string_view Line : splitAll(trimSpace(Out), '\n')) {
    Line = trimSpace(Line);
    if (Line.empty()) continue;
    std::vector<std::string_view> F = splitAll(Line, ',');
    if (F.size() < 3) continue;
    GPUMetric G;
    G.ID = parseInt(trimSpace(F[0])).value_or(0);
    G.Usage = parseDouble(trimSpace(F[1])).value_or(0);
    G.Temp = parseDouble(trimSpace(F[2])).value_or(0);
    List.push_back(G);
  }
  return List;
}

Result<std::unique_ptr<NVMLLibrary>> loadNVML(const std::string& Path) {
  auto Lib = NVMLLibrary::load(Path);
  if (!Lib) return fail(Lib.error());
  if (nvml::Return St = (*Lib)->init(); St != nvml::Success)
    return fail("nvmlInit status " + std::to_string(St));
  return Lib;
}

GPUReader::GPUReader(GPUReaderOptions Opt) : Opt_(std::move(Opt)) {}

GPUReader::~GPUReader() = default;

// NVML_ is set before the flag, and readers use it only after seeing the flag true. When
// readGPUsNVML later clears the flag it stays false, because the once block does not run again.
bool GPUReader::ensureNVML() {
  std::call_once(NVMLOnce_, [this] {
    auto Lib = loadNVML(Opt_.NVMLPath.empty() ? findNVML() : Opt_.NVMLPath);
    if (!Lib) return;
    NVML_ = std::move(*Lib);
    NVMLUsable_.store(true);
  });
  return NVMLUsable_.load();
}

Result<std::vector<GPUMetric>> GPUReader::readGPUsNVML() {
  if (!ensureNVML()) return fail("nvml unavailable");
  unsigned int Count = 0;
  if (nvml::Return St = NVML_->deviceCount(Count); St != nvml::Success)
    return fail("nvmlDeviceGetCount " + std::to_string(St));

  std::vector<GPUMetric> List;
  for (unsigned int I = 0; I < Count; ++I) {
    nvml::Device D = nullptr;
    // A device without a handle is left out, and the others keep their NVML index: if 1 of 0 to 2
    // fails, the IDs are 0 and 2.
    if (NVML_->deviceHandle(I, D) != nvml::Success) continue;
    nvml::Utilization U{};
    unsigned int Celsius = 0;
    auto UtilSt = NVML_->utilization(D, U);
    auto TempSt = NVML_->temperature(D, nvml::TemperatureGPU, Celsius);
    // An empty optional means the entry point is missing and ends NVML for this reader. A bad
    // status concerns one device only, and just that figure reads 0 below.
    if (!UtilSt || !TempSt) {
      // A library without these entry points is as good as none.
      NVMLUsable_.store(false);
      return fail("nvml unavailable");
    }
    GPUMetric G;
    G.ID = I;
    G.Usage = *UtilSt == nvml::Success ? static_cast<double>(U.GPU) : 0;
    G.Temp = *TempSt == nvml::Success ? static_cast<double>(Celsius) : 0;
    G.Name = NVML_->name(D);
    List.push_back(std::move(G));
  }
  // Counted as a failure so that readGPUs goes on to try nvidia-smi.
  if (List.empty()) return fail("nvml no devices");
  return List;
}

Result<std::vector<GPUMetric>> GPUReader::readGPUsSMI(const Context& Ctx) {
  Context Deadline = Ctx.withTimeout(Opt_.SMITimeout);
  Captured C = captureStdout(hiddenCmdContext(
      Deadline, Opt_.SMIProgram,
      {"--query-gpu=index,utilization.gpu,temperature.gpu", "--format=csv,noheader,nounits"}));
  if (!C.Outcome) return fail(C.Outcome.error());
  return parseSMIOutput(C.Output);
}

// The lock is released between the cache check and the store, so callers that meet a stale cache
// together may each read the GPUs, and the last to finish sets the cache.
Result<std::vector<GPUMetric>> GPUReader::readGPUs(const Context& Ctx) {
  {
    std::lock_guard<std::mutex> Lock(CacheMu_);
    // An empty list from a successful read does not count as cached, so the next call reads again.
    // A fresh list is served even during a failure pause.
    if (!Cache_.empty() && Opt_.Now() - CacheTime_ < Opt_.CacheAge) return Cache_;
    if (FailuresInARow_ > 0 && Opt_.Now() < RetryAt_) return fail(LastError_);
  }
  auto List = readGPUsNVML();
  if (!List) List = readGPUsSMI(Ctx);
  std::lock_guard<std::mutex> Lock(CacheMu_);
  if (!List) {
    auto Pause = Opt_.FailurePause;
    // With the defaults the pauses run 0.8, 1.6, 3.2, 6.4, 12.8 and 25.6 s; the seventh failure
    // reaches 51.2 s, which min cuts to 30 s. The loop stops at the maximum, so a long row of
    // failures cannot overflow Pause.
    for (int I = 0; I < FailuresInARow_ && Pause < Opt_.FailurePauseMax; ++I) Pause *= 2;
    ++FailuresInARow_;
    RetryAt_ = Opt_.Now() + std::min(Pause, Opt_.FailurePauseMax);
    LastError_ = List.error();
    return List;
  }
  FailuresInARow_ = 0;
  Cache_ = *List;
  CacheTime_ = Opt_.Now();
  return List;
}

Result<std::vector<GPUMetric>> readGPUs(const Context& Ctx) {
  // Built on the first call and shared by all callers, so they have one cache and one failure
  // pause.
  static GPUReader Reader;
  return Reader.readGPUs(Ctx);
}

}  // namespace vantiro
