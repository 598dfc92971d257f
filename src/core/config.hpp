// The configuration record and its file, config.json.
//
// Every function here is thread-safe. Saves and loads that may write the file
// are serialised by one process-wide lock, so read-modify-write cycles never
// interleave. Notices meant for a user at a console go to standard output.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/ip_address.hpp"
#include "base/result.hpp"

namespace vantiro {

struct Thresholds {
  double CPUTemp = 90;  // degrees Celsius
  double GPUTemp = 85;
};

struct TLSConfig {
  std::string CertFile = "cert.pem";
  std::string KeyFile = "key.pem";
};

struct Config {
  std::string Listen = "0.0.0.0:8787";
  std::string Token;  // the six-digit pair code
  std::vector<std::string> AllowCIDRs = {"192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12", "100.64.0.0/10",
                                         "127.0.0.1/32"};
  std::int64_t IntervalSec = 3;
  ::vantiro::Thresholds Thresholds;
  TLSConfig TLS;
  double Hysteresis = 5;  // degrees Celsius
  std::string UILang = "en";
  bool AutostartSeeded = false;
  std::vector<IpNetwork> allowNets;  // parsed AllowCIDRs; never stored

  // Fills allowNets from AllowCIDRs (an entry is a network or a bare address);
  // fails on the first bad entry, leaving allowNets empty, or on an empty list.
  Status parseAllowlist();
  // False for an absent address; true when some network of allowNets holds it.
  // Reads allowNets only, so any number of threads may call it at once.
  bool ipAllowed(const std::optional<IpAddress>& Client) const;
};

inline constexpr const char* ConfigEnvVar = "QUENDLE_CONFIG";
inline constexpr const char* DefaultListen = "0.0.0.0:8787";

Config defaultConfig();

// QUENDLE_CONFIG, else config.json beside the executable, else in the
// working folder, else the relative name "config.json". Never fails.
std::string configPath();
// The folder part of configPath(): where relative TLS file names resolve.
std::string configFolder();

// The file format: encode writes the exact layout (key order, two-space
// indent, shortest numbers, no final line feed); decode lays the file's values
// over defaultConfig() with case-insensitive key matching.
std::string encodeConfig(const Config& C);
Result<Config> decodeConfig(const std::string& Json);

// The start-up load: creates the file with a fresh pair code when missing,
// migrates an invalid code, applies the in-memory corrections and parses the
// allow-list. On error the returned record is still filled where it could be.
struct LoadResult {
  Config Cfg;
  Status Err;
};
LoadResult loadOrCreateConfig();
LoadResult loadOrCreateConfigAt(const std::string& Path, std::ostream& Notices);

// Plain load: decode over the defaults, default Listen, normalised UILang.
Result<Config> loadConfigFile();
Result<Config> loadConfigFileAt(const std::string& Path);

Status saveConfig(const std::string& Path, const Config& C);
Status savePairCode(const std::string& Code);
Status saveUILang(const std::string& Lang);
// Returns the new listen address.
Result<std::string> saveListenPort(std::int64_t Port);

// The port of a listen address, or 8787 when it has none that parses above 0.
std::int64_t listenPort(const std::string& Listen);
bool isValidPairCode(const std::string& Code);
// Six digits in 100000..999999 from the OS secure random source.
Result<std::string> randomPairCode();
// One of en, de, es, fr, it, tr, pt-BR; "pt" becomes "pt-BR", anything else "en".
std::string normalizeUILang(const std::string& Lang);

}  // namespace vantiro
