// The CPU package temperature: a process-wide cache over the sensor helper
// (loopback HTTP) and the hardware monitor's WMI namespace, the helper's
// start-up and stop, and the flags that travel with the reading.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "core/child_process.hpp"
#include "metrics/sensor_client.hpp"

namespace vantiro {

struct CPUTempReading {
  std::string Source = "none";  // "package" or "none"
  bool NeedsElevation = false;
  double Temp = 0;  // degrees Celsius, one decimal; 0 when there is none
};

// The scheduled task that starts the helper elevated at logon.
inline constexpr const char* SensorsTaskName = "VantiroSensors";
// The hardware monitor's window program, which must not run beside the helper.
inline constexpr const char* MonitorGuiImage = "LibreHardwareMonitor.exe";
// The helper's executables, this release's first, then an earlier release's;
// ExeSuffix is ".exe" for Windows names, "" for Linux ones.
std::vector<std::string> helperExeNames(std::string_view ExeSuffix);
// The images ended before the helper starts anew, in this order: the
// helpers of this and earlier releases, then the monitor's window program.
std::vector<std::string> helperImages(std::string_view ExeSuffix);

// Names, addresses and waits of the temperature sources; tests shorten them.
struct CPUSensorConfig {
  std::string HelperHost = "127.0.0.1";
  std::uint16_t HelperPort = 8788;
  std::string HealthPath = "/health";  // http://HelperHost:HelperPort/health
  std::string CPUPath = "/cpu";
  std::chrono::milliseconds GoodReadingAge{5000};  // a reading with a temperature
  std::chrono::milliseconds EmptyReadingAge{800};  // a reading without one
  // Each further reading in a row without a temperature doubles the wait
  // before the next refresh, up to this: a PC without a sensor is asked
  // twice a minute, not every 800 ms.
  std::chrono::milliseconds EmptyReadingMaxAge{30000};
  // Reads within this time of the first one wait for the first reading,
  // so that the first sample carries a temperature a sensor gives (at once
  // when the helper runs, within its start pause when it is started first).
  std::chrono::milliseconds FirstReadingWait{2000};
  std::chrono::milliseconds HealthTimeout{400};
  std::chrono::milliseconds CPUTimeout{900};
  std::size_t CPUBodyLimit = 512;
  int CPUAttempts = 4;
  std::chrono::milliseconds AttemptPause{300};
  std::chrono::milliseconds StartInterval{5000};  // least time between two good starts
  std::chrono::milliseconds StartPause{700};
  std::chrono::milliseconds TaskPause{2000};
  int BootstrapPasses = 3;
  std::chrono::milliseconds PassPause{1500};
  std::chrono::milliseconds GuiKillPause{200};
  // Helper executables, in lookup order ("qano-sensorsw.exe",
  // "quendle-sensorsw.exe"; no ".exe" on Linux).
  std::vector<std::string> HelperExeNames = defaultHelperExeNames();
  // The helper's command line; the product passes none (tests: the helper's
  // port and sysfs overrides).
  std::vector<std::string> HelperArgs;
  // Image names ended when the tray exits, in this order.
  std::vector<std::string> HelperImages = defaultHelperImages();
  std::string GuiImage = MonitorGuiImage;
  std::vector<std::string> GuiFiles = {MonitorGuiImage, std::string(MonitorGuiImage) + ".config"};
  std::string TaskName = SensorsTaskName;
  // The task scheduler's tool ("schtasks"); empty where there is none (Linux).
  std::string TaskTool = defaultTaskTool();
  // The likely causes the log names when the helper does not start, and when
  // no pass gave a temperature: the hardware monitor's driver and what blocks
  // it on Windows; the helper's file and the hwmon sensors on Linux.
  std::string StartFailCauses = defaultStartFailCauses();
  std::string UnavailableCauses = defaultUnavailableCauses();

  static std::vector<std::string> defaultHelperExeNames();
  static std::vector<std::string> defaultHelperImages();
  static std::string defaultTaskTool();
  static std::string defaultStartFailCauses();
  static std::string defaultUnavailableCauses();
};

// Every contact with the outside world; a default-constructed member uses the
// real one.
struct CPUSensorSeams {
  std::function<std::string()> PayloadFolder;  // default: payloadFolder()
  std::function<std::chrono::steady_clock::time_point()> Now;
  std::function<void(std::chrono::milliseconds)> Sleep;
  std::function<Result<std::vector<lhmSensor>>()> QueryLHM;  // default: queryLHMSensors
  std::function<Status(ChildCmd)> StartDetached;             // default: startDetached
  std::function<Status(ChildCmd)> RunWait;                   // default: runWait
  std::function<void(const std::string&)> KillImage;         // default: killProcessImage
  std::function<void()> EnsurePayload;                       // default: ensureEmbeddedPayload
  // Whether a process of the helper at this path runs (answering or not).
  std::function<bool(const std::string&)> HelperRunning;     // default: helperProcessRunning
};

// What /health told: the helper answered 200, and whether it said it has no
// hardware backend at all (so no rights could ever give it a reading).
struct HelperHealth {
  bool Alive = false;
  bool NoBackend = false;
};

// What /cpu told: the temperature (0 on any failure) and whether it came from
// a firmware thermal zone.
struct HelperTemp {
  double Temp = 0;
  bool ThermalZone = false;
};

// The temperature sources with their cache and start state. Thread-safe.
// Readers never wait for a refresh: a stale cache asks the refresh thread
// (one per instance, started on first need) for one reading and serves what
// it holds meanwhile. The cache mutex is never held during a reading, so it
// is never held together with the start mutex.
class CPUTempSources {
 public:
  explicit CPUTempSources(CPUSensorConfig Cfg = {}, CPUSensorSeams Seams = {});
  // Ends the refresh thread; a reading in progress is cut short at its next
  // pause.
  ~CPUTempSources();
  CPUTempSources(const CPUTempSources&) = delete;
  CPUTempSources& operator=(const CPUTempSources&) = delete;

  // The cached reading: a reading with a temperature is fresh for 5 s, one
  // without for 800 ms, doubled for each further one in a row up to 30 s. A
  // stale reading starts a refresh in the background (one at a time; it can
  // take a few seconds of time-outs and pauses) and is served until the
  // refresh stores its result, without waiting. Only the reads within
  // FirstReadingWait of the first read wait, for the first reading; "none",
  // 0 when it has not come by then.
  CPUTempReading cpuTempSnapshotFull();
  double cachedCPUTemp();
  // One full reading: the helper (started first when it does not answer, then
  // asked up to four times), then WMI; a helper temperature from a firmware
  // thermal zone gives way to WMI's package sensor when there is one. Without a
  // temperature, NeedsElevation says whether a helper that could read is
  // running or installed. Never fails.
  CPUTempReading readCPUTemp();
  // The first helper executable in the payload folder ("lhm" beside the
  // executable, where the tray writes it and where an installation puts it for
  // service mode, which writes no payload) that exists and is no directory;
  // empty when there is none. A helper in the executable's own folder (as in
  // the build tree) does not count, so a run from the build tree starts none.
  std::string sensorsExePath();
  bool sensorsAlive();
  HelperHealth sensorsHealth();
  bool sensorsPackageOK();
  void ensureSensorsHealthy();
  // Starts the helper when it does not answer and no process of it runs
  // (one still opening its port, or busy, is left alone: a second could not
  // take the port), at most one good start per 5 s, then pauses 700 ms so it
  // can open its port. Logs "cpu sensors: started %s".
  void ensureSensorsRunning();
  // The helper's /cpu temperature, 0 on any failure.
  double readSensorsHTTP();
  HelperTemp readSensorsAnswer();
  // The hardware monitor's WMI package temperature, 0 on any failure.
  double readLHMCPUPackage();
  // Ends the helper processes and the monitor GUI by image name (tray exit).
  void stopAllHelpers();
  // Moves the monitor GUI's files in the payload folder aside (".disabled").
  void suppressLHMGui();
  // Starts the scheduled task "VantiroSensors"; true when schtasks succeeded
  // (always false on Linux, which has no such task).
  bool runSensorsScheduledTask();
  // The tray's start-up sequence for the sensors (own thread; blocks for up to
  // several seconds). Writes no cache.
  void bootstrapCPUSensors();
  // Waits (up to Bound) until no refresh is asked for or running; true when
  // none is. For orderly stops and tests.
  bool waitRefreshed(std::chrono::milliseconds Bound);

 private:
  std::string payloadFolder() const;
  void sleepFor(std::chrono::milliseconds D);
  std::chrono::steady_clock::time_point now() const;
  void killImage(const std::string& Name) const;
  // Under CacheMu_: the cached reading, after asking for a refresh when it is
  // stale and none is under way.
  CPUTempReading readCacheLocked();
  void refreshLoop();
  // A temperature seen outside a refresh (the start-up sequence): the next
  // read refreshes at once instead of after the pause of a failing source.
  void noteReadingSeen();

  CPUSensorConfig Cfg_;
  CPUSensorSeams Seams_;

  std::mutex CacheMu_;
  std::optional<CPUTempReading> Cached_;
  std::chrono::steady_clock::time_point CachedAt_{};
  int EmptyInARow_ = 0;  // readings in a row without a temperature
  // Until when reads wait for the first reading; set by the first read.
  std::optional<std::chrono::steady_clock::time_point> FirstWaitEnd_;
  bool RefreshAsked_ = false, Refreshing_ = false, Stopping_ = false;
  std::condition_variable RefreshCv_;  // refresh asked, refresh done, stopping
  std::thread Refresher_;

  // Pauses end early when the instance stops; a mutex of its own, as pauses
  // are taken with the start mutex held.
  std::mutex StopMu_;
  bool StopPauses_ = false;
  std::condition_variable StopCv_;

  std::mutex StartMu_;
  std::optional<std::chrono::steady_clock::time_point> LastStart_;
};

// The process's sources (default configuration and seams).
CPUTempSources& cpuTempSources();

// Ends every process with this image name (Windows: taskkill /IM name /F;
// Linux: every process whose executable has that file name, except this one)
// and waits for that to be done; the outcome is ignored.
void killProcessImage(const std::string& Image);

// Whether a process whose executable is the file at Path runs (Linux: its
// /proc/<pid>/exe names it; Windows: an image of that name whose full path
// is Path, or cannot be read).
bool helperProcessRunning(const std::string& Path);

// The hardware monitor's WMI rows (Windows: root\LibreHardwareMonitor; Linux
// has no such service and always fails).
Result<std::vector<lhmSensor>> queryLHMSensors();

}  // namespace vantiro
