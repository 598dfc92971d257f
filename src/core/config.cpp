// The configuration record: its file format, location, start-up load and saves.
#include "core/config.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/host_port.hpp"
#include "base/json_text.hpp"
#include "base/strings.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {

namespace {

constexpr const char* EmptyTokenMsg = "config pair code is empty — refuse to start with open door";
constexpr const char* EmptyAllowMsg = "allow_cidrs is empty — refuse to start with open door";

std::recursive_mutex& fileLock() {
  static std::recursive_mutex M;
  return M;
}

// ---- Encoding -------------------------------------------------------------

// ---- Decoding -------------------------------------------------------------

enum class Field {
  Ignore,
  Root,
  AllowElem,
  Listen,
  Token,
  AllowCIDRs,
  IntervalSec,
  Thresholds,
  TLS,
  Hysteresis,
  UILang,
  AutostartSeeded,
  CPUTemp,
  GPUTemp,
  CertFile,
  KeyFile,
};

const char* fieldName(Field F) {
  switch (F) {
    case Field::Listen: return "listen";
    case Field::Token: return "token";
    case Field::AllowCIDRs:
    case Field::AllowElem: return "allow_cidrs";
    case Field::IntervalSec: return "interval_sec";
    case Field::Thresholds: return "thresholds";
    case Field::TLS: return "tls";
    case Field::Hysteresis: return "hysteresis";
    case Field::UILang: return "ui_lang";
    case Field::AutostartSeeded: return "autostart_seeded";
    case Field::CPUTemp: return "thresholds.cpu_temp";
    case Field::GPUTemp: return "thresholds.gpu_temp";
    case Field::CertFile: return "tls.cert_file";
    case Field::KeyFile: return "tls.key_file";
    default: return "";
  }
}

// Key folding as Go's encoding/json does it for these names: ASCII letters
// without case, plus the two non-ASCII runes that fold onto ASCII letters
// (U+017F long s, U+212A Kelvin sign).
std::string foldKey(const std::string& K) {
  std::string Out;
  for (size_t I = 0; I < K.size(); ++I) {
    if (K.compare(I, 2, "\xC5\xBF") == 0) {
      Out += 's';
      I += 1;
    } else if (K.compare(I, 3, "\xE2\x84\xAA") == 0) {
      Out += 'k';
      I += 2;
    } else {
      char C = K[I];
      Out += (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
    }
  }
  return Out;
}

// The reader's message without its exception tag and without the text it
// last read, which may hold the pair code.
std::string describeSyntaxError(std::string Msg) {
  if (startsWith(Msg, "[json.exception.")) {
    size_t Close = Msg.find("] ");
    if (Close != std::string::npos) Msg.erase(0, Close + 2);
  }
  if (startsWith(Msg, "parse error at ")) Msg.erase(0, 15);
  // "number overflow parsing '<the literal>'": the literal may be the code.
  if (size_t Q = Msg.find(" parsing '"); Q != std::string::npos && startsWith(Msg, "number overflow"))
    Msg.erase(Q);
  size_t Last = Msg.find("; last read: '");
  if (Last != std::string::npos) {
    // The text read may itself hold "'; expected ": keep only a tail that is
    // exactly one of the reader's token names.
    std::string Tail;
    for (const char* Name : {"'[', '{', or a literal", "'['", "'{'", "']'", "'}'", "':'", "','", "end of input",
                             "true literal", "false literal", "null literal", "string literal", "number literal"})
      if (endsWith(Msg, std::string("'; expected ") + Name)) Tail = std::string("; expected ") + Name;
    Msg = Msg.substr(0, Last) + Tail;
  }
  return "parse config.json: " + Msg;
}

enum class Frame { Top, Thresholds, TLS, Allow, Skip };

// Applies the file's values to a record in file order, so that of two keys
// naming one field the later wins. Type errors are collected, not fatal, so a
// syntax error later in the file is still the one reported.
class Decoder {
 public:
  explicit Decoder(Config& C) : C_(C) {}

  std::optional<std::string> SyntaxError;
  std::optional<std::string> TypeError;

  bool null() {
    if (target() == Field::AllowElem) C_.AllowCIDRs.emplace_back();
    return true;
  }
  bool boolean(bool B) {
    Field F = target();
    if (F == Field::AutostartSeeded)
      C_.AutostartSeeded = B;
    else
      mismatch(F);
    return true;
  }
  bool number_integer(std::int64_t V) {
    Field F = target();
    if (F == Field::IntervalSec)
      C_.IntervalSec = V;
    else
      real(F, static_cast<double>(V));
    return true;
  }
  bool number_unsigned(std::uint64_t V) {
    Field F = target();
    if (F == Field::IntervalSec && V <= static_cast<std::uint64_t>(INT64_MAX))
      C_.IntervalSec = static_cast<std::int64_t>(V);
    else
      real(F, static_cast<double>(V));
    return true;
  }
  bool number_float(double V, const std::string&) {
    real(target(), V);  // the reader refuses literals beyond a double's range
    return true;
  }
  bool string(std::string& S) {
    switch (target()) {
      case Field::Listen: C_.Listen = S; break;
      case Field::Token: C_.Token = S; break;
      case Field::UILang: C_.UILang = S; break;
      case Field::CertFile: C_.TLS.CertFile = S; break;
      case Field::KeyFile: C_.TLS.KeyFile = S; break;
      case Field::AllowElem: C_.AllowCIDRs.push_back(S); break;
      default: mismatch(target());
    }
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }  // not produced by the JSON reader
  bool start_object(std::size_t) {
    Field F = target();
    switch (F) {
      case Field::Root: Stack_.push_back({Frame::Top}); break;
      case Field::Thresholds: Stack_.push_back({Frame::Thresholds}); break;
      case Field::TLS: Stack_.push_back({Frame::TLS}); break;
      default:
        mismatch(F);
        Stack_.push_back({Frame::Skip});
    }
    return true;
  }
  bool key(std::string& K) {
    Level& L = Stack_.back();
    if (L.Kind == Frame::Skip) return true;
    std::string F = foldKey(K);
    L.Pending = Field::Ignore;
    if (L.Kind == Frame::Top) {
      static const std::pair<const char*, Field> Keys[] = {
          {"listen", Field::Listen},           {"token", Field::Token},
          {"allow_cidrs", Field::AllowCIDRs},  {"interval_sec", Field::IntervalSec},
          {"thresholds", Field::Thresholds},   {"tls", Field::TLS},
          {"hysteresis", Field::Hysteresis},   {"ui_lang", Field::UILang},
          {"autostart_seeded", Field::AutostartSeeded}};
      for (const auto& [Name, Id] : Keys)
        if (F == Name) L.Pending = Id;
    } else if (L.Kind == Frame::Thresholds) {
      if (F == "cpu_temp") L.Pending = Field::CPUTemp;
      if (F == "gpu_temp") L.Pending = Field::GPUTemp;
    } else if (L.Kind == Frame::TLS) {
      if (F == "cert_file") L.Pending = Field::CertFile;
      if (F == "key_file") L.Pending = Field::KeyFile;
    }
    return true;
  }
  bool end_object() {
    Stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Field F = target();
    if (F == Field::AllowCIDRs) {
      C_.AllowCIDRs.clear();  // a present list replaces the default one whole
      Stack_.push_back({Frame::Allow});
    } else {
      mismatch(F);
      Stack_.push_back({Frame::Skip});
    }
    return true;
  }
  bool end_array() {
    Stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& E) {
    SyntaxError = describeSyntaxError(E.what());
    return false;
  }

 private:
  struct Level {
    Frame Kind;
    Field Pending = Field::Ignore;
  };

  Field target() const {
    if (Stack_.empty()) return Field::Root;
    const Level& L = Stack_.back();
    switch (L.Kind) {
      case Frame::Allow: return Field::AllowElem;
      case Frame::Skip: return Field::Ignore;
      default: return L.Pending;
    }
  }

  static bool isReal(Field F) {
    return F == Field::Hysteresis || F == Field::CPUTemp || F == Field::GPUTemp;
  }

  void real(Field F, double V) {
    switch (F) {
      case Field::Hysteresis: C_.Hysteresis = V; break;
      case Field::CPUTemp: C_.Thresholds.CPUTemp = V; break;
      case Field::GPUTemp: C_.Thresholds.GPUTemp = V; break;
      default: mismatch(F);
    }
  }

  void mismatch(Field F) {
    switch (F) {
      case Field::Ignore: return;
      case Field::Root: setTypeError("want an object"); return;
      case Field::AllowCIDRs:
      case Field::AllowElem: setTypeError("allow_cidrs: want a list of strings"); return;
      case Field::IntervalSec: setTypeError("interval_sec: want integer"); return;
      case Field::Thresholds:
      case Field::TLS: setTypeError(std::string(fieldName(F)) + ": want object"); return;
      case Field::AutostartSeeded: setTypeError("autostart_seeded: want boolean"); return;
      default:
        setTypeError(std::string(fieldName(F)) + (isReal(F) ? ": want number" : ": want string"));
    }
  }

  void setTypeError(std::string Msg) {
    if (!TypeError) TypeError = "config.json: " + std::move(Msg);
  }

  Config& C_;
  std::vector<Level> Stack_;
};

// ---- Load and save ----------------------------------------------------------

Status checkEncodable(const Config& C) {
  std::pair<const char*, double> Reals[] = {{"thresholds.cpu_temp", C.Thresholds.CPUTemp},
                                            {"thresholds.gpu_temp", C.Thresholds.GPUTemp},
                                            {"hysteresis", C.Hysteresis}};
  for (const auto& [Name, V] : Reals)
    if (!std::isfinite(V)) return fail(std::string("encode config: ") + Name + ": not a finite number");
  return ok();
}

// Temporaries of saves that were killed; a save in progress is far younger.
void removeStaleSaves(const std::string& Path) { platform::removeStaleTemporaries(Path, platform::StaleTemporaryAge); }

Status saveUnlocked(const std::string& Path, const Config& C) {
  removeStaleSaves(Path);
  VT_TRY_STATUS(checkEncodable(C));
  return platform::writeFileAtomic(Path, encodeConfig(C), 0600);
}

ConfigLoad planUnlocked(const std::string& Path) {
  removeStaleSaves(Path);
  ConfigLoad R{defaultConfig(), ok()};
  Result<std::optional<std::string>> Data = platform::readFileIfExists(Path);
  if (!Data) {
    R.Err = fail(Data.error());
    return R;
  }
  if (!*Data) {
    Result<std::string> Code = randomPairCode();
    if (!Code) {
      R.Err = fail(Code.error());
      return R;
    }
    R.Cfg.Token = *Code;
    R.Write = R.Cfg;
    R.Notice = "created " + Path + " — pair code (enter same 6 digits in the phone app):\n" + *Code + "\n";
    R.Err = R.Cfg.parseAllowlist();
    return R;
  }

  Result<Config> Decoded = decodeConfig(**Data);
  if (!Decoded) {
    R.Err = fail(Decoded.error());
    return R;
  }
  R.Cfg = std::move(*Decoded);
  if (R.Cfg.Token.empty()) {
    R.Err = fail(EmptyTokenMsg);
    return R;
  }
  if (!isValidPairCode(R.Cfg.Token)) {
    Result<std::string> Code = randomPairCode();
    if (!Code) {
      R.Err = fail(Code.error());
      return R;
    }
    R.Cfg.Token = *Code;
    // Written as decoded: the corrections below stay in memory only.
    R.Write = R.Cfg;
    R.Notice = "migrated to 6-digit pair code — set the same in the phone app (or tray → Set pair code):\n" +
               *Code + "\n";
  }
  if (R.Cfg.IntervalSec < 1) R.Cfg.IntervalSec = 3;
  if (R.Cfg.Hysteresis <= 0) R.Cfg.Hysteresis = 5;
  if (R.Cfg.Listen.empty()) R.Cfg.Listen = DefaultListen;
  R.Cfg.UILang = normalizeUILang(R.Cfg.UILang);
  R.Err = R.Cfg.parseAllowlist();
  if (R.Err && R.Write) R.Err = checkEncodable(*R.Write);
  return R;
}

Status commitUnlocked(const std::string& Path, const ConfigLoad& L, std::ostream& Notices) {
  if (!L.Write) return ok();
  VT_TRY_STATUS(saveUnlocked(Path, *L.Write));
  Notices << L.Notice;
  Notices.flush();
  return ok();
}

LoadResult loadOrCreateUnlocked(const std::string& Path, std::ostream& Notices) {
  ConfigLoad L = planUnlocked(Path);
  if (L.Err) L.Err = commitUnlocked(Path, L, Notices);
  return LoadResult{std::move(L.Cfg), std::move(L.Err)};
}

}  // namespace

Status Config::parseAllowlist() {
  allowNets.clear();
  for (const std::string& Entry : AllowCIDRs) {
    if (std::optional<IPNetwork> N = parseCIDR(Entry)) {
      allowNets.push_back(*N);
    } else if (std::optional<IPAddress> A = parseIPAddress(Entry)) {
      // A mapped IPv4 address is taken as the IPv4 address it stands for.
      IPAddress Base = *A;
      Base.IsV4 = A->isV4OrMapped();
      allowNets.push_back(IPNetwork{Base, Base.IsV4 ? 32 : 128});
    } else {
      allowNets.clear();
      return fail("invalid allow_cidrs entry: " + Entry);
    }
  }
  if (allowNets.empty()) return fail(EmptyAllowMsg);
  return ok();
}

bool Config::ipAllowed(const std::optional<IPAddress>& Client) const {
  if (!Client) return false;
  for (const IPNetwork& N : allowNets)
    if (N.contains(*Client)) return true;
  return false;
}

Config defaultConfig() { return Config{}; }

std::unique_lock<std::recursive_mutex> lockConfigFile() { return std::unique_lock<std::recursive_mutex>(fileLock()); }

std::string configPath() {
  if (std::optional<std::string> Env = platform::getEnv(ConfigEnvVar); Env && !Env->empty()) return *Env;
  if (Result<std::string> Exe = platform::executablePath(); Exe && !Exe->empty())
    return platform::absJoin(platform::dirName(*Exe), ConfigFileName);
  if (Result<std::string> Cwd = platform::currentDirectory(); Cwd && !Cwd->empty())
    return platform::absJoin(*Cwd, ConfigFileName);
  return ConfigFileName;
}

std::string configFolder() { return platform::dirName(configPath()); }

std::string encodeConfig(const Config& C) {
  std::string Out = "{\n";
  Out += "  \"listen\": " + jsonQuote(C.Listen) + ",\n";
  Out += "  \"token\": " + jsonQuote(C.Token) + ",\n";
  if (C.AllowCIDRs.empty()) {
    Out += "  \"allow_cidrs\": [],\n";
  } else {
    Out += "  \"allow_cidrs\": [\n";
    for (size_t I = 0; I < C.AllowCIDRs.size(); ++I)
      Out += "    " + jsonQuote(C.AllowCIDRs[I]) + (I + 1 < C.AllowCIDRs.size() ? ",\n" : "\n");
    Out += "  ],\n";
  }
  Out += "  \"interval_sec\": " + std::to_string(C.IntervalSec) + ",\n";
  Out += "  \"thresholds\": {\n";
  Out += "    \"cpu_temp\": " + formatShortest(C.Thresholds.CPUTemp) + ",\n";
  Out += "    \"gpu_temp\": " + formatShortest(C.Thresholds.GPUTemp) + "\n";
  Out += "  },\n";
  Out += "  \"tls\": {\n";
  Out += "    \"cert_file\": " + jsonQuote(C.TLS.CertFile) + ",\n";
  Out += "    \"key_file\": " + jsonQuote(C.TLS.KeyFile) + "\n";
  Out += "  },\n";
  Out += "  \"hysteresis\": " + formatShortest(C.Hysteresis) + ",\n";
  Out += "  \"ui_lang\": " + jsonQuote(C.UILang) + ",\n";
  Out += std::string("  \"autostart_seeded\": ") + (C.AutostartSeeded ? "true" : "false") + "\n";
  Out += "}";
  return Out;
}

Result<Config> decodeConfig(const std::string& Json) {
  Config C = defaultConfig();
  Decoder D(C);
  try {
    nlohmann::json::sax_parse(Json, &D, nlohmann::json::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception& E) {
    return fail(describeSyntaxError(E.what()));
  }
  if (D.SyntaxError) return fail(*D.SyntaxError);
  if (D.TypeError) return fail(*D.TypeError);
  return C;
}

LoadResult loadOrCreateConfig() { return loadOrCreateConfigAt(configPath(), std::cout); }

ConfigLoad planConfigLoad(const std::string& Path) {
  auto L = lockConfigFile();
  return planUnlocked(Path);
}

Status commitConfigLoad(const std::string& Path, const ConfigLoad& Load, std::ostream& Notices) {
  auto L = lockConfigFile();
  return commitUnlocked(Path, Load, Notices);
}

LoadResult loadOrCreateConfigAt(const std::string& Path, std::ostream& Notices) {
  auto L = lockConfigFile();
  return loadOrCreateUnlocked(Path, Notices);
}

Result<Config> loadConfigFile() { return loadConfigFileAt(configPath()); }

Result<Config> loadConfigFileAt(const std::string& Path) {
  removeStaleSaves(Path);
  Result<std::optional<std::string>> Data = platform::readFileIfExists(Path);
  if (!Data) return fail(Data.error());
  if (!*Data) return fail("open " + Path + ": file does not exist");
  Result<Config> C = decodeConfig(**Data);
  if (!C) return C;
  if (C->Listen.empty()) C->Listen = DefaultListen;
  C->UILang = normalizeUILang(C->UILang);
  return C;
}

Status saveConfig(const std::string& Path, const Config& C) {
  auto L = lockConfigFile();
  return saveUnlocked(Path, C);
}

namespace {

// One read-modify-write cycle of the file under the config lock.
template <class ChangeFn>
Status updateConfigFile(ChangeFn Change) {
  auto L = lockConfigFile();
  std::string Path = configPath();
  LoadResult R = loadOrCreateUnlocked(Path, std::cout);
  VT_TRY_STATUS(R.Err);
  Change(R.Cfg);
  return saveUnlocked(Path, R.Cfg);
}

}  // namespace

Status savePairCode(const std::string& Code) {
  if (!isValidPairCode(Code)) return fail("pair code must be exactly 6 digits");
  return updateConfigFile([&](Config& C) { C.Token = Code; });
}

Status saveUILang(const std::string& Lang) {
  std::string Norm = normalizeUILang(Lang);
  return updateConfigFile([&](Config& C) { C.UILang = Norm; });
}

Status checkListenPort(std::int64_t Port) {
  if (Port < 1024 || Port > 65535) return fail("port out of range");
  return ok();
}

std::string withListenPort(const std::string& Listen, std::int64_t Port) {
  std::string Host = "0.0.0.0";
  if (auto HP = splitHostPort(Listen); HP && !HP->first.empty()) Host = HP->first;
  return joinHostPort(Host, std::to_string(Port));
}

Result<std::string> saveListenPort(std::int64_t Port) {
  VT_TRY_STATUS(checkListenPort(Port));
  std::string Addr;
  VT_TRY_STATUS(updateConfigFile([&](Config& C) {
    Addr = withListenPort(C.Listen, Port);
    C.Listen = Addr;
  }));
  return Addr;
}

std::int64_t listenPort(const std::string& Listen) {
  auto HP = splitHostPort(trimSpace(Listen));
  if (!HP) return DefaultPort;
  std::optional<long long> P = parseInt(HP->second);
  if (!P || *P <= 0) return DefaultPort;
  return *P;
}

bool isValidPairCode(const std::string& Code) {
  if (Code.size() != 6) return false;
  for (char C : Code)
    if (C < '0' || C > '9') return false;
  return true;
}

Result<std::string> randomPairCode() {
  std::uint8_t B[4];
  VT_TRY_STATUS(platform::secureRandomBytes(B));
  std::uint32_t V = (std::uint32_t{B[0]} << 24) | (std::uint32_t{B[1]} << 16) | (std::uint32_t{B[2]} << 8) | B[3];
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%06u", static_cast<unsigned>(V % 900000 + 100000));
  return std::string(Buf);
}

std::string normalizeUILang(const std::string& Lang) {
  for (const char* Known : {"en", "de", "es", "fr", "it", "tr", "pt-BR"})
    if (Lang == Known) return Lang;
  if (Lang == "pt") return "pt-BR";
  return "en";
}

}  // namespace vantiro
