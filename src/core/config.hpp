// The configuration record and its file, config.json.
//
// Every function here is thread-safe. Saves and loads that may write the file
// are serialised by one process-wide lock, so read-modify-write cycles never
// interleave. Notices meant for a user at a console go to standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.hpp"
#include "base/result.hpp"
#include "platform/system.hpp"

namespace vantiro {

struct Thresholds {
  double CPUTemp = 90;  // degrees Celsius
  double GPUTemp = 85;
};

struct TLSConfig {
  std::string CertFile = "cert.pem";
  std::string KeyFile = "key.pem";
};

// The port and address the agent listens on when the configuration names none.
inline constexpr std::int64_t DefaultPort = 8787;
inline constexpr const char* DefaultListen = "0.0.0.0:8787";
// The configuration file's name beside the executable or in the working folder.
inline constexpr const char* ConfigFileName = "config.json";

struct Config {
  std::string Listen = DefaultListen;
  std::string Token;  // the six-digit pair code
  std::vector<std::string> AllowCIDRs = {"192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12", "100.64.0.0/10",
                                         "127.0.0.1/32"};
  std::int64_t IntervalSec = 3;
  ::vantiro::Thresholds Thresholds;
  TLSConfig TLS;
  double Hysteresis = 5;  // degrees Celsius
  std::string UILang = "en";
  bool AutostartSeeded = false;
  std::vector<IPNetwork> allowNets;  // parsed AllowCIDRs; never stored

  // Fills allowNets from AllowCIDRs (an entry is a network or a bare address);
  // fails on the first bad entry, leaving allowNets empty, or on an empty list.
  Status parseAllowlist();
  // False for an absent address; true when some network of allowNets holds it.
  // Reads allowNets only, so any number of threads may call it at once.
  bool ipAllowed(const std::optional<IPAddress>& Client) const;
};

inline constexpr const char* ConfigEnvVar = "QUENDLE_CONFIG";

Config defaultConfig();

// QUENDLE_CONFIG, else config.json beside the executable, else in the
// working folder, else the relative name "config.json". Never fails.
std::string configPath();
// The folder part of configPath(): where relative TLS file names resolve.
std::string configFolder();

// The file format: encode writes the exact layout (key order, two-space
// indent, shortest numbers, no final line feed); decode lays the file's values
// over defaultConfig() with case-insensitive key matching (of two keys naming
// one field the later wins), ignores unknown keys and JSON null, and refuses
// text that is not JSON or a value of the wrong type. Decode errors never
// quote the file's text. Non-finite reals are encoded as 0; saveConfig refuses them.
std::string encodeConfig(const Config& C);
Result<Config> decodeConfig(const std::string& Json);
// Every key that holds a value, in the file's order, a nested one as
// "parent.key" (thresholds.cpu_temp); the objects holding them are left out.
std::vector<std::string> configKeys();

// The start-up load: creates the file with a fresh pair code when missing,
// migrates an invalid code, applies the in-memory corrections and parses the
// allow-list. On error the returned record is still filled where it could be.
struct LoadResult {
  Config Cfg;
  Status Loaded;  // ok, or why the load failed
};
// Where the created or migrated notice (which shows the pair code) goes.
using NoticeSink = std::function<void(std::string_view)>;

// The created/migrated notices go to standard output (printToStdout), or to
// Notices for the At variant; nothing is logged. The whole file is checked
// before anything is written: on any error the file is left as it was.
LoadResult loadOrCreateConfig();
LoadResult loadOrCreateConfigAt(const std::string& Path, const NoticeSink& Notices);

// The same load in two steps, for a start-up with checks of its own (the TLS
// files) that must pass before the file is created or migrated. The plan
// writes nothing; the commit writes the file when Write is set and then
// prints the notice. Hold lockConfigFile() across both.
//
// Every load and save first removes the temporaries of killed saves beside
// the file (platform::removeStaleTemporaries, older than a minute).
struct ConfigLoad {
  Config Cfg;  // as loadOrCreateConfig returns it
  Status Loaded;
  std::optional<Config> Write;  // the record to store: a new file, or a migrated code
  std::string Notice;           // the created or migrated notice, with the code
};
ConfigLoad planConfigLoad(const std::string& Path);
Status commitConfigLoad(const std::string& Path, const ConfigLoad& Load, const NoticeSink& Notices);

// Plain load: decode over the defaults, default Listen, normalised UILang.
// A missing file is an error; nothing is written.
Result<Config> loadConfigFile();
Result<Config> loadConfigFileAt(const std::string& Path);

// The process-wide lock of every read-modify-write of config.json. The load
// and save operations here take it themselves; it is recursive, so code with a
// cycle of its own (loadConfigFile, change, saveConfig) holds it around that.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lockConfigFile();

// Replaces the file atomically (temporary file and rename) with mode 0600.
Status saveConfig(const std::string& Path, const Config& C);
// Each save reloads configPath() with loadOrCreateConfig (whose error it
// returns), changes one field and writes the whole record back; a Config held
// in memory is not touched. Refused values write nothing.
Status savePairCode(const std::string& Code);  // "pair code must be exactly 6 digits"
Status saveUILang(const std::string& Lang);    // normalised first
// Ports 1024..65535 ("port out of range"); keeps the stored host, IPv6 in
// brackets, "0.0.0.0" when there is none. Returns the new listen address.
Result<std::string> saveListenPort(std::int64_t Port);
// The port rule saveListenPort applies: 1024..65535, else "port out of range".
Status checkListenPort(std::int64_t Port);
// Listen with its port replaced as saveListenPort does it.
std::string withListenPort(const std::string& Listen, std::int64_t Port);

// The port of a listen address, or DefaultPort when it has none that parses above 0.
std::int64_t listenPort(const std::string& Listen);
bool isValidPairCode(const std::string& Code);
// Six digits, uniform over 100000..999999: six uniform digits, drawn again
// while the first is 0.
Result<std::string> randomPairCode(const RandomBytes& Random = platform::secureRandom());
// One of the codes of UILanguages (core/ui_language.hpp) as it is; an alias
// ("pt") the code it stands for; anything else the first, "en".
std::string normalizeUILang(const std::string& Lang);

}  // namespace vantiro
