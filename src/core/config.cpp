// The configuration record: its file format, location, start-up load and saves.
#include "core/config.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/host_port.hpp"
#include "base/json_writer.hpp"
#include "base/random_code.hpp"
#include "base/strings.hpp"
#include "core/log.hpp"
#include "core/ui_language.hpp"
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

// ---- The table of fields ------------------------------------------------------

// One row per key of config.json, in the order the file lists them; a member
// of a nested object follows its object's row. Decoding, encoding, the type
// errors, the encodability check and the load corrections all read this table,
// so a new key is one row here (and one row in the field test).
template <class T>
using FieldRef = T& (*)(Config&);
struct Nested {};  // an object whose members are the rows that name it as Parent
using TextList = std::vector<std::string>;
using FieldPlace =
    std::variant<FieldRef<std::string>, FieldRef<TextList>, FieldRef<std::int64_t>, FieldRef<double>, FieldRef<bool>,
                 Nested>;

// Which loads replace a bad value: every load, or the start-up load only.
enum class Fix { Never, EveryLoad, StartUp };

struct ConfigField {
  const char* Parent;  // "" for a top-level key
  const char* Key;
  FieldPlace Place;
  Fix When = Fix::Never;
  void (*Correct)(Config&) = nullptr;  // puts a bad value right; the default's value where one is put back
};

const Config& defaults() {
  static const Config D = defaultConfig();
  return D;
}

const ConfigField Fields[] = {
    {"", "listen", FieldRef<std::string>([](Config& C) -> std::string& { return C.Listen; }), Fix::EveryLoad,
     [](Config& C) {
       if (C.Listen.empty()) C.Listen = defaults().Listen;
     }},
    {"", "token", FieldRef<std::string>([](Config& C) -> std::string& { return C.Token; })},
    {"", "allow_cidrs", FieldRef<TextList>([](Config& C) -> TextList& { return C.AllowCIDRs; })},
    {"", "interval_sec", FieldRef<std::int64_t>([](Config& C) -> std::int64_t& { return C.IntervalSec; }),
     Fix::StartUp,
     [](Config& C) {
       if (C.IntervalSec < 1) C.IntervalSec = defaults().IntervalSec;
     }},
    {"", "thresholds", Nested{}},
    {"thresholds", "cpu_temp", FieldRef<double>([](Config& C) -> double& { return C.Thresholds.CPUTemp; })},
    {"thresholds", "gpu_temp", FieldRef<double>([](Config& C) -> double& { return C.Thresholds.GPUTemp; })},
    {"", "tls", Nested{}},
    {"tls", "cert_file", FieldRef<std::string>([](Config& C) -> std::string& { return C.TLS.CertFile; })},
    {"tls", "key_file", FieldRef<std::string>([](Config& C) -> std::string& { return C.TLS.KeyFile; })},
    {"", "hysteresis", FieldRef<double>([](Config& C) -> double& { return C.Hysteresis; }), Fix::StartUp,
     [](Config& C) {
       if (C.Hysteresis <= 0) C.Hysteresis = defaults().Hysteresis;
     }},
    {"", "ui_lang", FieldRef<std::string>([](Config& C) -> std::string& { return C.UILang; }), Fix::EveryLoad,
     [](Config& C) { C.UILang = normalizeUILang(C.UILang); }},
    {"", "autostart_seeded", FieldRef<bool>([](Config& C) -> bool& { return C.AutostartSeeded; })},
};

// The field's value in a record the caller only reads.
template <class T>
const T& valueOf(const Config& C, FieldRef<T> Ref) {
  return Ref(const_cast<Config&>(C));
}

std::string fieldName(const ConfigField& F) {
  return *F.Parent ? std::string(F.Parent) + "." + F.Key : std::string(F.Key);
}

// The type error's text for each kind of field.
const char* wanted(const FieldPlace& P) {
  return std::visit(
      [](const auto& Ref) {
        using R = std::decay_t<decltype(Ref)>;
        if constexpr (std::is_same_v<R, FieldRef<std::string>>) return "want string";
        if constexpr (std::is_same_v<R, FieldRef<TextList>>) return "want a list of strings";
        if constexpr (std::is_same_v<R, FieldRef<std::int64_t>>) return "want integer";
        if constexpr (std::is_same_v<R, FieldRef<double>>) return "want number";
        if constexpr (std::is_same_v<R, FieldRef<bool>>) return "want boolean";
        if constexpr (std::is_same_v<R, Nested>) return "want object";
      },
      P);
}

// Of a load's corrections, those for its kind: the start-up load applies all.
void applyCorrections(Config& C, Fix Kind) {
  for (const ConfigField& F : Fields)
    if (F.Correct && (F.When == Fix::EveryLoad || F.When == Kind)) F.Correct(C);
}

// ---- Encoding -------------------------------------------------------------

void encodeMembers(const Config& C, const std::string& Parent, JsonWriter& W) {
  for (const ConfigField& F : Fields) {
    if (Parent != F.Parent) continue;
    W.keyText(F.Key);
    std::visit(
        [&](const auto& Ref) {
          using R = std::decay_t<decltype(Ref)>;
          if constexpr (std::is_same_v<R, FieldRef<TextList>>) {
            W.beginArray();
            for (const std::string& Item : valueOf(C, Ref)) W.value(Item);
            W.endArray();
          } else if constexpr (std::is_same_v<R, Nested>) {
            W.beginObject();
            encodeMembers(C, F.Key, W);
            W.endObject();
          } else {
            W.value(valueOf(C, Ref));
          }
        },
        F.Place);
  }
}

// ---- Decoding -------------------------------------------------------------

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

// Applies the file's values to a record in file order, so that of two keys
// naming one field the later wins. Type errors are collected, not fatal, so a
// syntax error later in the file is still the one reported.
class Decoder {
 public:
  explicit Decoder(Config& C) : C_(C) {}

  std::optional<std::string> SyntaxError;
  std::optional<std::string> TypeError;

  bool null() {
    Target T = target();
    if (T.Elem) valueOf<TextList>(T).emplace_back();  // as Go's decoder: a null element is an empty text
    return true;
  }
  bool boolean(bool B) {
    set(target(), B);
    return true;
  }
  bool number_integer(std::int64_t V) {
    Target T = target();
    if (is<std::int64_t>(T))
      set(T, V);
    else
      set(T, static_cast<double>(V));
    return true;
  }
  bool number_unsigned(std::uint64_t V) {
    Target T = target();
    if (is<std::int64_t>(T) && V <= static_cast<std::uint64_t>(INT64_MAX))
      set(T, static_cast<std::int64_t>(V));
    else
      set(T, static_cast<double>(V));
    return true;
  }
  bool number_float(double V, const std::string&) {
    set(target(), V);  // the reader refuses literals beyond a double's range
    return true;
  }
  bool string(std::string& S) {
    Target T = target();
    if (T.Elem)
      valueOf<TextList>(T).push_back(S);
    else
      set(T, S);
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return true; }  // not produced by the JSON reader
  bool start_object(std::size_t) {
    Target T = target();
    if (T.Root) {
      Stack_.push_back({Frame::Members, ""});
    } else if (T.Row && !T.Elem && std::holds_alternative<Nested>(T.Row->Place)) {
      Stack_.push_back({Frame::Members, T.Row->Key});
    } else {
      mismatch(T);
      Stack_.push_back({Frame::Skip});
    }
    return true;
  }
  bool key(std::string& K) {
    Level& L = Stack_.back();
    if (L.Kind == Frame::Skip) return true;
    std::string Folded = foldKey(K);
    L.Pending = nullptr;
    for (const ConfigField& F : Fields)
      if (L.Parent == F.Parent && Folded == F.Key) L.Pending = &F;
    return true;
  }
  bool end_object() {
    Stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Target T = target();
    if (is<TextList>(T)) {
      valueOf<TextList>(T).clear();  // a present list replaces the default one whole
      Stack_.push_back({Frame::Elements, "", T.Row});
    } else {
      mismatch(T);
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
  enum class Frame { Members, Elements, Skip };
  struct Level {
    Frame Kind;
    std::string Parent;                     // of Members: the object's key, "" at the top
    const ConfigField* Pending = nullptr;  // Members: the row of the last key; Elements: the list's row
  };
  // Where the next value goes: the whole file, a row, an element of a list
  // row, or nowhere (an unknown key, or inside a value already refused).
  struct Target {
    bool Root = false;
    const ConfigField* Row = nullptr;
    bool Elem = false;
  };

  Target target() const {
    if (Stack_.empty()) return {true};
    const Level& L = Stack_.back();
    switch (L.Kind) {
      case Frame::Elements: return {false, L.Pending, true};
      case Frame::Skip: return {};
      default: return {false, L.Pending};
    }
  }

  template <class T>
  static bool is(const Target& Tg) {
    return Tg.Row && !Tg.Elem && std::holds_alternative<FieldRef<T>>(Tg.Row->Place);
  }
  template <class T>
  T& valueOf(const Target& Tg) {
    return std::get<FieldRef<T>>(Tg.Row->Place)(C_);
  }
  template <class T>
  void set(const Target& Tg, T V) {
    if (is<T>(Tg))
      valueOf<T>(Tg) = std::move(V);
    else
      mismatch(Tg);
  }

  void mismatch(const Target& T) {
    if (T.Root)
      setTypeError("want an object");
    else if (T.Row)
      setTypeError(fieldName(*T.Row) + ": " + wanted(T.Row->Place));
  }

  void setTypeError(std::string Msg) {
    if (!TypeError) TypeError = "config.json: " + std::move(Msg);
  }

  Config& C_;
  std::vector<Level> Stack_;
};

// ---- Load and save ----------------------------------------------------------

Status checkEncodable(const Config& C) {
  for (const ConfigField& F : Fields)
    if (const auto* Ref = std::get_if<FieldRef<double>>(&F.Place); Ref && !std::isfinite(valueOf(C, *Ref)))
      return fail("encode config: " + fieldName(F) + ": not a finite number");
  return ok();
}

// Temporaries of saves that were killed; a save in progress is far younger.
void removeStaleSaves(const std::string& Path) { platform::removeStaleTemporaries(Path, platform::StaleTemporaryAge); }

Status saveUnlocked(const std::string& Path, const Config& C) {
  removeStaleSaves(Path);
  VT_TRY_STATUS(checkEncodable(C));
  return platform::writeFileAtomic(Path, encodeConfig(C), 0600);
}

// A new pair code into R's configuration and the copy to write, announced
// by NoticeHead and the code on a line of its own.
Status issuePairCode(ConfigLoad& R, const std::string& NoticeHead) {
  Result<std::string> Code = randomPairCode();
  if (!Code) return fail(Code.error());
  R.Cfg.Token = *Code;
  R.Write = R.Cfg;
  R.Notice = NoticeHead + *Code + "\n";
  return ok();
}

ConfigLoad planUnlocked(const std::string& Path) {
  removeStaleSaves(Path);
  ConfigLoad R{defaultConfig(), ok()};
  Result<std::optional<std::string>> Data = platform::readFileIfExists(Path);
  if (!Data) {
    R.Loaded = fail(Data.error());
    return R;
  }
  if (!*Data) {
    Status Issued = issuePairCode(R, "created " + Path + " — pair code (enter same 6 digits in the phone app):\n");
    R.Loaded = Issued ? R.Cfg.parseAllowlist() : std::move(Issued);
    return R;
  }

  Result<Config> Decoded = decodeConfig(**Data);
  if (!Decoded) {
    R.Loaded = fail(Decoded.error());
    return R;
  }
  R.Cfg = std::move(*Decoded);
  if (R.Cfg.Token.empty()) {
    R.Loaded = fail(EmptyTokenMsg);
    return R;
  }
  if (!isValidPairCode(R.Cfg.Token)) {
    // Written as decoded: the corrections below stay in memory only.
    Status Issued =
        issuePairCode(R, "migrated to 6-digit pair code — set the same in the phone app (or tray → Set pair code):\n");
    if (!Issued) {
      R.Loaded = std::move(Issued);
      return R;
    }
  }
  applyCorrections(R.Cfg, Fix::StartUp);
  R.Loaded = R.Cfg.parseAllowlist();
  if (R.Loaded && R.Write) R.Loaded = checkEncodable(*R.Write);
  return R;
}

Status commitUnlocked(const std::string& Path, const ConfigLoad& L, const NoticeSink& Notices) {
  if (!L.Write) return ok();
  VT_TRY_STATUS(saveUnlocked(Path, *L.Write));
  if (!L.Notice.empty()) Notices(L.Notice);
  return ok();
}

LoadResult loadOrCreateUnlocked(const std::string& Path, const NoticeSink& Notices) {
  ConfigLoad L = planUnlocked(Path);
  if (L.Loaded) L.Loaded = commitUnlocked(Path, L, Notices);
  return LoadResult{std::move(L.Cfg), std::move(L.Loaded)};
}

}  // namespace

Status Config::parseAllowlist() {
  allowNets.clear();
  for (const std::string& Entry : AllowCIDRs) {
    if (std::optional<IPNetwork> N = parseCIDR(Entry)) {
      allowNets.push_back(*N);
    } else if (std::optional<IPAddress> A = parseIPAddress(Entry)) {
      // A mapped IPv4 address is taken as the IPv4 address it stands for.
      IPAddress Base = A->unmapped();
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

std::vector<std::string> configKeys() {
  std::vector<std::string> Keys;
  for (const ConfigField& F : Fields)
    if (!std::holds_alternative<Nested>(F.Place)) Keys.push_back(fieldName(F));
  return Keys;
}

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
  std::string Out;
  JsonWriter W(Out, 2);
  W.beginObject();
  encodeMembers(C, "", W);
  W.endObject();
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

LoadResult loadOrCreateConfig() { return loadOrCreateConfigAt(configPath(), printToStdout); }

ConfigLoad planConfigLoad(const std::string& Path) {
  auto L = lockConfigFile();
  return planUnlocked(Path);
}

Status commitConfigLoad(const std::string& Path, const ConfigLoad& Load, const NoticeSink& Notices) {
  auto L = lockConfigFile();
  return commitUnlocked(Path, Load, Notices);
}

LoadResult loadOrCreateConfigAt(const std::string& Path, const NoticeSink& Notices) {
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
  applyCorrections(*C, Fix::EveryLoad);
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
  LoadResult R = loadOrCreateUnlocked(Path, printToStdout);
  VT_TRY_STATUS(R.Loaded);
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

Result<std::string> randomPairCode(const RandomBytes& Random) {
  for (;;) {
    auto Code = randomCode(6, Random);
    if (!Code || (*Code)[0] != '0') return Code;
  }
}

std::string normalizeUILang(const std::string& Lang) {
  for (const UILanguage& L : UILanguages)
    if (Lang == L.Code) return Lang;
  for (const UILanguageAlias& A : UILanguageAliases)
    if (Lang == A.Code) return std::string(A.Means);
  return std::string(UILanguages.front().Code);
}

}  // namespace vantiro
