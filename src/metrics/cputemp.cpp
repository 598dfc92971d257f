#include "metrics/cputemp.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "metrics/embed_extract.hpp"
#include "platform/files.hpp"

namespace vantiro {
namespace fs = std::filesystem;

namespace {

// Follows links and accepts whatever exists and is not a directory. A path whose status cannot be
// read counts as absent.
bool isRegularPath(const std::string& Path) {
  std::error_code Ec;
  auto St = fs::status(fs::u8path(Path), Ec);
  return !Ec && fs::exists(St) && !fs::is_directory(St);
}

}  // namespace

CPUTempSources::CPUTempSources(CPUSensorConfig Cfg, CPUSensorSeams Seams)
    : Cfg_(std::move(Cfg)), Seams_(std::move(Seams)) {}

// Takes the first two entries of helperImages(), so reordering that list changes the result here.
std::vector<std::string> helperExeNames(std::string_view ExeSuffix) {
  auto All = helperImages(ExeSuffix);
  return {All[0], All[1]};
}

// The suffix goes on the three program names only; the GUI image is added as it stands.
std::vector<std::string> helperImages(std::string_view ExeSuffix) {
  std::vector<std::string> Out;
  for (const char* Program : {"qano-sensorsw", "quendle-sensorsw", "quendle-sensors"})
    Out.push_back(Program + std::string(ExeSuffix));
  Out.push_back(MonitorGuiImage);
  return Out;
}

// Pauses are released first, so that a refresh inside sleepFor() moves on, then the loop is told
// to stop. Both flags are set under their mutexes, or a waiter between its test and its sleep
// could miss the wake-up. The join still waits for a request already in progress.
CPUTempSources::~CPUTempSources() {
  {
    std::lock_guard Lock(StopMu_);
    StopPauses_ = true;
  }
  StopCv_.notify_all();
  {
    std::lock_guard Lock(CacheMu_);
    Stopping_ = true;
  }
  RefreshCv_.notify_all();
  if (Refresher_.joinable()) Refresher_.join();
}

std::string CPUTempSources::payloadFolder() const {
  if (Seams_.PayloadFolder) return Seams_.PayloadFolder();
  return vantiro::payloadFolder();
}

void CPUTempSources::sleepFor(std::chrono::milliseconds D) {
  if (Seams_.Sleep) return Seams_.Sleep(D);
  std::unique_lock Lock(StopMu_);
  // The predicate guards against spurious wake-ups, and once the stop flag is set this and later
  // pauses return at once.
  StopCv_.wait_for(Lock, D, [this] { return StopPauses_; });
}

std::chrono::steady_clock::time_point CPUTempSources::now() const {
  return Seams_.Now ? Seams_.Now() : std::chrono::steady_clock::now();
}

void CPUTempSources::killImage(const std::string& Name) const {
  if (Seams_.KillImage) return Seams_.KillImage(Name);
  killProcessImage(Name);
}

namespace {

bool hasTemperature(const CPUTempReading& R) { return R.Temp > 0 && R.Source != "none"; }

}  // namespace

// The caller must hold CacheMu_. The answer may be stale, and before the first reading completes
// it is a default one; the refresh requested here only serves later calls.
CPUTempReading CPUTempSources::readCacheLocked() {
  bool Stale = true;
  if (Cached_) {
    auto Limit = Cfg_.GoodReadingAge;
    if (!hasTemperature(*Cached_)) {
      Limit = Cfg_.EmptyReadingAge;
      // The wait doubles with each empty reading in a row. With an age of 10 s and a maximum of 60
      // s it is 10, 20, 40, then 80 cut to 60. Stopping at the maximum also keeps a long run from
      // overflowing.
      for (int I = 1; I < EmptyInARow_ && Limit < Cfg_.EmptyReadingMaxAge; ++I) Limit *= 2;
      Limit = std::min(Limit, Cfg_.EmptyReadingMaxAge);
    }
    Stale = now() - CachedAt_ >= Limit;
  }
  // One request at a time: RefreshAsked_ covers the wait until the loop picks it up, Refreshing_
  // the reading itself.
  if (Stale && !RefreshAsked_ && !Refreshing_ && !Stopping_) {
    RefreshAsked_ = true;
    if (!Refresher_.joinable()) {
      try {
        Refresher_ = std::thread([this] { refreshLoop(); });
      } catch (const std::system_error&) {
        RefreshAsked_ = false;  // no thread to be had now: asked again on the next read
      }
    }
    RefreshCv_.notify_all();
  }
  return Cached_.value_or(CPUTempReading{});
}

void CPUTempSources::refreshLoop() {
  std::unique_lock Lock(CacheMu_);
  for (;;) {
    RefreshCv_.wait(Lock, [this] { return RefreshAsked_ || Stopping_; });
    if (Stopping_) return;
    RefreshAsked_ = false;
    Refreshing_ = true;
    // The reading must run unlocked: it can reach noteReadingSeen(), which takes CacheMu_ itself
    // and would deadlock. Readers meanwhile keep getting the previous value.
    Lock.unlock();
    CPUTempReading R = readCPUTemp();
    Lock.lock();
    Cached_ = R;
    // The age counts from the end of the reading, so a slow one is not already stale when stored.
    CachedAt_ = now();
    EmptyInARow_ = hasTemperature(R) ? 0 : EmptyInARow_ + 1;
    Refreshing_ = false;
    RefreshCv_.notify_all();
  }
}

void CPUTempSources::noteReadingSeen() {
  std::lock_guard Lock(CacheMu_);
  // Backdates an empty result by the longest age it can be allowed, so the next read finds it
  // stale whatever the backoff had reached. A good cached reading is left alone.
  if (Cached_ && !hasTemperature(*Cached_)) CachedAt_ = now() - Cfg_.EmptyReadingMaxAge;
}

// True means no refresh is pending or the object is stopping, not that a temperature was found;
// false means the bound ran out first.
bool CPUTempSources::waitRefreshed(std::chrono::milliseconds Bound) {
  std::unique_lock Lock(CacheMu_);
  return RefreshCv_.wait_for(Lock, Bound, [this] { return (!RefreshAsked_ && !Refreshing_) || Stopping_; });
}

CPUTempReading CPUTempSources::cpuTempSnapshotFull() {
  std::unique_lock Lock(CacheMu_);
  CPUTempReading R = readCacheLocked();
  // A run's first sample shows the temperature a sensor gives rather than
  // "none": reads wait for the first reading until FirstReadingWait after
  // the first read (in real time, as waits are); later reads never wait.
  if (!Cached_) {
    if (!FirstWaitEnd_) FirstWaitEnd_ = std::chrono::steady_clock::now() + Cfg_.FirstReadingWait;
    RefreshCv_.wait_until(Lock, *FirstWaitEnd_, [this] { return Cached_.has_value() || Stopping_; });
    if (Cached_) R = *Cached_;
  }
  return R;
}

double CPUTempSources::cachedCPUTemp() { return cpuTempSnapshotFull().Temp; }

CPUTempReading CPUTempSources::readCPUTemp() {
  ensureSensorsHealthy();
  for (int I = 0; I < Cfg_.CPUAttempts; ++I) {
    HelperTemp T = readSensorsAnswer();
    if (T.Temp > 0) {
      // A thermal zone is coarse and slow: the processor's own package
      // sensor, when a hardware monitor publishes one, ranks before it.
      if (T.ThermalZone) {
        if (double P = readLHMCPUPackage(); P > 0) return {"package", false, P};
      }
      return {"package", false, T.Temp};
    }
    // Pauses only between attempts: three attempts make two pauses.
    if (I + 1 < Cfg_.CPUAttempts) sleepFor(Cfg_.AttemptPause);
  }
  if (double T = readLHMCPUPackage(); T > 0) return {"package", false, T};
  HelperHealth H = sensorsHealth();
  // A helper without any hardware backend can never read, whatever its
  // rights: telling the user elevation would help is wrong, so it counts as
  // not installed.
  if (H.Alive) return {"none", !H.NoBackend, 0};
  // With no helper answering, the middle field tells whether its program file is present.
  return {"none", !sensorsExePath().empty(), 0};
}

// The first name in configured order that exists wins; an empty string means none does.
std::string CPUTempSources::sensorsExePath() {
  std::string Folder = payloadFolder();
  for (const std::string& Name : Cfg_.HelperExeNames) {
    std::string P = platform::absJoin(Folder, Name);
    if (isRegularPath(P)) return P;
  }
  return "";
}

HelperHealth CPUTempSources::sensorsHealth() {
  auto R = httpGetLoopback(Cfg_.HelperHost, Cfg_.HelperPort, Cfg_.HealthPath, Cfg_.HealthTimeout,
                           Cfg_.CPUBodyLimit);
  // An answer with another status counts the same as no answer.
  if (!R || R->Status != 200) return {};
  return {true, answerSaysNoBackend(R->Body)};
}

bool CPUTempSources::sensorsAlive() { return sensorsHealth().Alive; }

bool CPUTempSources::sensorsPackageOK() {
  if (readSensorsHTTP() <= 0) return false;
  noteReadingSeen();
  return true;
}

void CPUTempSources::ensureSensorsHealthy() {
  ensureSensorsRunning();
  // Called for its side effect: a positive reading expires a cached empty one.
  sensorsPackageOK();
}

void CPUTempSources::ensureSensorsRunning() {
  if (sensorsAlive()) return;
  std::lock_guard Lock(StartMu_);
  if (sensorsAlive()) return;
  if (LastStart_ && now() - *LastStart_ < Cfg_.StartInterval) return;
  std::string Path = sensorsExePath();
  if (Path.empty()) return;
  if (Seams_.HelperRunning ? Seams_.HelperRunning(Path) : helperProcessRunning(Path)) return;
  ChildCmd Cmd = hiddenCmd(Path, Cfg_.HelperArgs);
  Cmd.WorkDir = platform::dirName(Path);
  Status St = Seams_.StartDetached ? Seams_.StartDetached(std::move(Cmd)) : startDetached(std::move(Cmd));
  if (!St) {
    logLine("cpu sensors: start failed (" + Cfg_.StartFailCauses + "): " + St.error().Message);
  } else {
    LastStart_ = now();
    logLine("cpu sensors: started " + Path);
  }
  sleepFor(Cfg_.StartPause);
}

double CPUTempSources::readSensorsHTTP() { return readSensorsAnswer().Temp; }

HelperTemp CPUTempSources::readSensorsAnswer() {
  auto R =
      httpGetLoopback(Cfg_.HelperHost, Cfg_.HelperPort, Cfg_.CPUPath, Cfg_.CPUTimeout, Cfg_.CPUBodyLimit);
  if (!R) return {};
  double T = decodeSensorsAnswer(R->Body);
  return {T, T > 0 && answerFromThermalZone(R->Body)};
}

// No answer and an empty answer both give 0, which callers take as no reading.
double CPUTempSources::readLHMCPUPackage() {
  auto Rows = Seams_.QueryLHM ? Seams_.QueryLHM() : queryLHMSensors();
  if (!Rows || Rows->empty()) return 0;
  return rankLHMSensors(*Rows);
}

void CPUTempSources::stopAllHelpers() {
  for (const std::string& Image : Cfg_.HelperImages) killImage(Image);
}

void CPUTempSources::suppressLHMGui() {
  std::string Folder = payloadFolder();
  for (const std::string& Name : Cfg_.GuiFiles) {
    std::string Path = platform::absJoin(Folder, Name);
    if (!isRegularPath(Path)) continue;
    fs::path P = fs::u8path(Path);
    fs::path Disabled = fs::u8path(Path + ".disabled");
    std::error_code Ignored;
    fs::remove(Disabled, Ignored);
    std::error_code RenameErr;
    fs::rename(P, Disabled, RenameErr);
    if (!RenameErr) {
      logLine("cpu sensors: disabled LHM GUI (" + Path + ".disabled)");
      continue;
    }
    // The rename failed, possibly because the program is running, so it is ended and given a pause
    // before the file is deleted instead.
    killImage(Cfg_.GuiImage);
    sleepFor(Cfg_.GuiKillPause);
    std::error_code RemoveErr;
    if (fs::remove(P, RemoveErr) && !RemoveErr) {
      logLine("cpu sensors: removed LHM GUI " + Name);
    } else {
      std::string RemoveText = RemoveErr ? RemoveErr.message() : "file vanished";
      logLine("cpu sensors: could not disable " + Name + ": rename=" + RenameErr.message() +
              " remove=" + RemoveText);
    }
  }
}

// True means only that the task command succeeded; the caller still has to check that the helper
// delivers a temperature.
bool CPUTempSources::runSensorsScheduledTask() {
  if (Cfg_.TaskTool.empty()) return false;
  ChildCmd Cmd = hiddenCmd(Cfg_.TaskTool, {"/Run", "/TN", Cfg_.TaskName});
  Status St = Seams_.RunWait ? Seams_.RunWait(std::move(Cmd)) : runWait(std::move(Cmd));
  if (!St) return false;
  logLine("cpu sensors: started via scheduled task " + Cfg_.TaskName);
  return true;
}

void CPUTempSources::bootstrapCPUSensors() {
  if (Seams_.EnsurePayload) {
    Seams_.EnsurePayload();
  } else {
    ensureEmbeddedPayload();
  }
  // Comes after the payload step, since it looks for the GUI files in that folder.
  suppressLHMGui();
  killImage(Cfg_.GuiImage);
  if (runSensorsScheduledTask()) {
    sleepFor(Cfg_.TaskPause);
    if (sensorsPackageOK()) return;
  }
  for (int Pass = 0; Pass < Cfg_.BootstrapPasses; ++Pass) {
    suppressLHMGui();
    killImage(Cfg_.GuiImage);
    // May start nothing: a start within StartInterval of the last successful one is skipped, and
    // the pass then just waits and checks again.
    ensureSensorsRunning();
    sleepFor(Cfg_.PassPause);
    if (sensorsPackageOK()) return;
    if (readLHMCPUPackage() > 0) return;
  }
  logLine("cpu sensors: package unavailable \u2014 " + Cfg_.UnavailableCauses +
          "; app stays up; tray \u2192 Restart Qano sensors (admin) once");
}

CPUTempSources& cpuTempSources() {
  // Never destroyed: its refresh thread may be inside a reading when the
  // process exits, and nothing needs it to stop first.
  static CPUTempSources* S = new CPUTempSources;
  return *S;
}

}  // namespace vantiro
