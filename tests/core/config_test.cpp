// The configuration file: format, start-up load, corrections, saves, allow-list.
#include "core/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

// Checks how the configuration is encoded, decoded, loaded at start-up, corrected, saved and
// matched against client addresses. The pure functions are tested on plain text, while the file
// tests share a fixture that points the environment variable at a private folder, so calls without
// a path argument reach the same file as the helpers put, bytes and load. Most file tests write a
// text, run one load or save, and then compare both the returned configuration and the bytes on
// disk. That split matters because values corrected in memory reach the file only with a later
// save.
const std::string EmptyToken = "config pair code is empty — refuse to start with open door";
const std::string EmptyAllow = "allow_cidrs is empty — refuse to start with open door";

// Compared byte for byte, so it fixes the key order, the two-space indent and the missing line
// break at the end. A change to any default or a new key must be made here as well.
const char* const GoldenDefault = R"({
  "listen": "0.0.0.0:8787",
  "token": "123456",
  "allow_cidrs": [
    "192.168.0.0/16",
    "10.0.0.0/8",
    "172.16.0.0/12",
    "100.64.0.0/10",
    "127.0.0.1/32"
  ],
  "interval_sec": 3,
  "thresholds": {
    "cpu_temp": 90,
    "gpu_temp": 85
  },
  "tls": {
    "cert_file": "cert.pem",
    "key_file": "key.pem"
  },
  "hysteresis": 5,
  "ui_lang": "en",
  "autostart_seeded": false
})";

// In C++20 u8string() gives char8_t text, which does not convert to std::string by itself. Copying
// the units keeps the UTF-8 bytes, where P.string() could use another encoding on Windows.
std::string u8(const fs::path& P) {
  auto S = P.u8string();
  return std::string(S.begin(), S.end());
}

// Each test gets its own folder and QUENDLE_CONFIG pointing into it; the
// variable is put back as it was afterwards.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be read before the next line overwrites the variable. An empty optional records that it
    // was not set at all, and TearDown then removes it instead of setting it to an empty text.
    SavedEnv_ = platform::getEnv(ConfigEnvVar);
    ASSERT_TRUE(platform::setEnv(ConfigEnvVar, path()).has_value());
  }
  void TearDown() override {
    if (SavedEnv_)
      dropResult(platform::setEnv(ConfigEnvVar, *SavedEnv_),
                 "putting the environment back as far as it goes");
    else
      dropResult(platform::unsetEnv(ConfigEnvVar), "putting the environment back as far as it goes");
  }

  std::string path(const std::string& Name = "config.json") const { return u8(Dir_ / Name); }

  void put(const std::string& Data) { ASSERT_TRUE(platform::writeFile(path(), Data, 0600).has_value()); }

  // Gives the same "<missing>" for an absent file and for one that cannot be read. The marker is
  // not JSON, so it cannot be mistaken for stored content.
  std::string bytes() const {
    auto R = platform::readFileIfExists(path());
    if (!R || !*R) return "<missing>";
    return **R;
  }

  LoadResult load(std::string* Notices = nullptr) {
    // Notices are gathered here even when the caller does not ask for them. The caller's string is
    // replaced, not appended to, so a second load into the same string shows just its own notices.
    std::string Out;
    LoadResult R = loadOrCreateConfigAt(path(), [&](std::string_view T) { Out += T; });
    if (Notices) *Notices = Out;
    return R;
  }

  // Must stay above Dir_, because members are initialised in declaration order and Dir_ takes its
  // value from this one.
  testutil::TempDir Temp_{"vantiro-config"};
  fs::path Dir_ = Temp_.path();
  std::optional<std::string> SavedEnv_;
};

// Builds the smallest file that passes the pair code check and adds the given members after the
// code. For example, "hysteresis":2 gives {"token": "123456", "hysteresis":2}, and an empty text
// gives {"token": "123456"} without a stray comma.
std::string withToken(const std::string& Members) {
  return std::string(R"({"token": "123456")") + (Members.empty() ? "" : ", " + Members) + "}";
}

// ---- The file format ---------------------------------------------------------

TEST(EncodeConfig, WritesTheDefaultRecordInTheFixedLayout) {
  Config C = defaultConfig();
  C.Token = "123456";
  EXPECT_EQ(encodeConfig(C), GoldenDefault);
}

TEST(EncodeConfig, WritesNumbersInTheirShortestForm) {
  // The edges of the plain form are covered from both sides: 1e20 is written out while 1e21 takes
  // an exponent, and 0.000001 is written out while 1e-7 takes one. Negative zero loses its sign,
  // yet the comparison after decoding still holds because -0.0 == 0.
  struct Case {
    double V;
    const char* Want;
  } Cases[] = {{90, "90"}, {12.5, "12.5"}, {0.1, "0.1"}, {-3, "-3"}, {0, "0"}, {-0.0, "0"},
               {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {1e-7, "1e-7"}, {0.000001, "0.000001"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Want);
    Config Cfg = defaultConfig();
    Cfg.Hysteresis = C.V;
    std::string Json = encodeConfig(Cfg);
    // The comma and line break close the match. Without them the case "0" would also be found at
    // the start of "0.1".
    EXPECT_NE(Json.find(std::string("\"hysteresis\": ") + C.Want + ",\n"), std::string::npos) << Json;
    auto Back = decodeConfig(Json);
    ASSERT_TRUE(Back.has_value()) << Back.error().Message;
    EXPECT_EQ(Back->Hysteresis, C.V);
  }
}

TEST(EncodeConfig, RoundTripsEveryFieldIncludingAnEmptyListAndEscapes) {
  Config C = defaultConfig();
  C.Listen = "[::]:9443";
  C.Token = "000042";
  C.AllowCIDRs = {};
  C.IntervalSec = 7;
  C.Thresholds.CPUTemp = 81.5;
  C.Thresholds.GPUTemp = 77;
  C.TLS.CertFile = "C:\\certs\\my \"cert\".pem";
  C.TLS.KeyFile = "ключ.pem";
  C.Hysteresis = 2.25;
  C.UILang = "pt-BR";
  C.AutostartSeeded = true;
  std::string Json = encodeConfig(C);
  EXPECT_NE(Json.find("  \"allow_cidrs\": [],\n"), std::string::npos) << Json;
  EXPECT_NE(Json.back(), '\n');
  auto Back = decodeConfig(Json);
  ASSERT_TRUE(Back.has_value()) << Back.error().Message;
  // Comparing the two encoded texts covers every key that is written, so the direct checks below
  // only repeat the fields with escapes, an empty list or a flag.
  EXPECT_EQ(encodeConfig(*Back), Json);
  EXPECT_TRUE(Back->AllowCIDRs.empty());
  EXPECT_EQ(Back->TLS.CertFile, C.TLS.CertFile);
  EXPECT_EQ(Back->TLS.KeyFile, C.TLS.KeyFile);
  EXPECT_TRUE(Back->AutostartSeeded);
}

TEST(DecodeConfig, LaysTheFileOverTheDefaults) {
  // Objects are merged key by key, while a list is replaced as a whole: gpu_temp becomes 70 and
  // cpu_temp stays 90, but the one address given leaves none of the five default networks. Unknown
  // keys are skipped together with everything nested in them.
  auto C = decodeConfig(R"({"token":"123456","thresholds":{"gpu_temp":70},"tls":{"key_file":"k.pem"},
                           "allow_cidrs":["10.1.2.3"],"hysteresis":2,"unknown":{"deep":[1,{"x":null}]},
                           "also_unknown":"x"})");
  ASSERT_TRUE(C.has_value()) << C.error().Message;
  Config D = defaultConfig();
  EXPECT_EQ(C->Token, "123456");
  EXPECT_EQ(C->Listen, D.Listen);
  EXPECT_EQ(C->IntervalSec, 3);
  EXPECT_EQ(C->Thresholds.CPUTemp, 90);
  EXPECT_EQ(C->Thresholds.GPUTemp, 70);
  EXPECT_EQ(C->TLS.CertFile, "cert.pem");
  EXPECT_EQ(C->TLS.KeyFile, "k.pem");
  EXPECT_EQ(C->AllowCIDRs, std::vector<std::string>{"10.1.2.3"});
  EXPECT_EQ(C->Hysteresis, 2);
  EXPECT_EQ(C->UILang, "en");
  EXPECT_FALSE(C->AutostartSeeded);
  // Decoding fills AllowCIDRs only. The parsed networks that ipAllowed consults come from
  // parseAllowlist, so a configuration that was merely decoded has none.
  EXPECT_TRUE(C->allowNets.empty());
}

TEST(DecodeConfig, MatchesKeysWithoutCaseAndTheLastOneWins) {
  // Spellings that differ in case set the same field, and the last value in the text wins, with no
  // preference for an exact spelling. A null does not count as a value: "a:1" followed by null
  // stays "a:1".
  struct Case {
    const char* Json;
    const char* Listen;
  } Cases[] = {
      {R"({"LISTEN":"a:1"})", "a:1"},
      {R"({"Listen":"a:1","listen":"b:2"})", "b:2"},
      {R"({"listen":"a:1","LISTEN":"b:2"})", "b:2"},
      {R"({"listen":"a:1","LISTEN":"b:2","listen":"c:3"})", "c:3"},
      {R"({"listen":"a:1","listen":null})", "a:1"},
      {R"({"listen":null})", "0.0.0.0:8787"},
      {"{\"li\xC5\xBFten\":\"a:1\"}", "a:1"},  // long s folds to s, as Go's decoder does
      {"{\"listen_\":\"a:1\"}", "0.0.0.0:8787"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Json);
    auto R = decodeConfig(C.Json);
    ASSERT_TRUE(R.has_value()) << R.error().Message;
    EXPECT_EQ(R->Listen, C.Listen);
  }
  // The three bytes are the Kelvin sign, which folds to k. The literal is split after them because
  // E is a hex digit and would otherwise be read as part of the \xAA escape.
  auto R = decodeConfig("{\"To\xE2\x84\xAA" "EN\":\"654321\",\"Thresholds\":{\"CPU_Temp\":70},"
                        "\"TLS\":{\"Cert_File\":\"c.pem\"},\"Interval_SEC\":9,\"AUTOSTART_SEEDED\":true}");
  ASSERT_TRUE(R.has_value()) << R.error().Message;
  EXPECT_EQ(R->Token, "654321");
  EXPECT_EQ(R->Thresholds.CPUTemp, 70);
  EXPECT_EQ(R->TLS.CertFile, "c.pem");
  EXPECT_EQ(R->IntervalSec, 9);
  EXPECT_TRUE(R->AutostartSeeded);
}

// A null inside the file keeps the default for a text list, a nested object, a number and a flag
// alike, so none of them ends up empty or zero.
TEST(DecodeConfig, NullLeavesDefaultsAndAWholeNullFileIsTheDefaults) {
  auto R = decodeConfig(R"({"allow_cidrs":null,"thresholds":null,"interval_sec":null,"autostart_seeded":null})");
  ASSERT_TRUE(R.has_value()) << R.error().Message;
  EXPECT_EQ(R->AllowCIDRs, defaultConfig().AllowCIDRs);
  EXPECT_EQ(R->IntervalSec, 3);
  auto N = decodeConfig("null");
  ASSERT_TRUE(N.has_value());
  EXPECT_EQ(encodeConfig(*N), encodeConfig(defaultConfig()));
}

TEST(DecodeConfig, RefusesWrongTypes) {
  // An integer must be written as one, so even 3.0 is refused, and 10000000000000000000 is refused
  // because it exceeds the signed 64-bit maximum of about 9.22e18. The number 1e400 fails earlier,
  // in the parser, and therefore carries the "parse" prefix. With two wrong keys the error names
  // token, which stands first in the text although listen comes first in the encoded layout.
  struct Case {
    const char* Json;
    const char* Want;
  } Cases[] = {
      {R"({"interval_sec":"3"})", "config.json: interval_sec: want integer"},
      {R"({"interval_sec":3.5})", "config.json: interval_sec: want integer"},
      {R"({"interval_sec":3.0})", "config.json: interval_sec: want integer"},
      {R"({"interval_sec":10000000000000000000})", "config.json: interval_sec: want integer"},
      {R"({"token":5})", "config.json: token: want string"},
      {R"({"token":["123456"]})", "config.json: token: want string"},
      {R"({"allow_cidrs":"x"})", "config.json: allow_cidrs: want a list of strings"},
      {R"({"allow_cidrs":["10.0.0.0/8",8]})", "config.json: allow_cidrs: want a list of strings"},
      {R"({"thresholds":5})", "config.json: thresholds: want object"},
      {R"({"tls":[]})", "config.json: tls: want object"},
      {R"({"thresholds":{"cpu_temp":"hot"}})", "config.json: thresholds.cpu_temp: want number"},
      {R"({"tls":{"key_file":true}})", "config.json: tls.key_file: want string"},
      {R"({"hysteresis":"5"})", "config.json: hysteresis: want number"},
      {R"({"hysteresis":1e400})", "parse config.json: number overflow"},
      {R"({"autostart_seeded":"yes"})", "config.json: autostart_seeded: want boolean"},
      {R"({"ui_lang":false})", "config.json: ui_lang: want string"},
      {R"({"token":5,"listen":7})", "config.json: token: want string"},
      {R"([])", "config.json: want an object"},
      {R"("x")", "config.json: want an object"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Json);
    auto R = decodeConfig(C.Json);
    ASSERT_FALSE(R.has_value());
    EXPECT_EQ(R.error().Message, C.Want);
  }
}

// One row per key of config.json: a new key adds a row here.
TEST(ConfigFields, EachKeyDecodesRoundTripsAndRefusesTheWrongType) {
  struct Case {
    const char* Good;  // a member setting the key to a value other than its default
    std::function<bool(const Config&)> Holds;
    const char* Bad;  // the key with a value of the wrong type
    const char* Want;
  } Cases[] = {
      {R"("listen":"[::]:9000")", [](const Config& C) { return C.Listen == "[::]:9000"; }, R"("listen":1)",
       "config.json: listen: want string"},
      {R"("token":"654321")", [](const Config& C) { return C.Token == "654321"; }, R"("token":true)",
       "config.json: token: want string"},
      {R"("allow_cidrs":["10.1.0.0/16"])",
       [](const Config& C) { return C.AllowCIDRs == std::vector<std::string>{"10.1.0.0/16"}; },
       R"("allow_cidrs":[{}])", "config.json: allow_cidrs: want a list of strings"},
      {R"("interval_sec":9)", [](const Config& C) { return C.IntervalSec == 9; }, R"("interval_sec":false)",
       "config.json: interval_sec: want integer"},
      {R"("thresholds":{"cpu_temp":70.5})", [](const Config& C) { return C.Thresholds.CPUTemp == 70.5; },
       R"("thresholds":{"cpu_temp":[]})", "config.json: thresholds.cpu_temp: want number"},
      {R"("thresholds":{"gpu_temp":60})", [](const Config& C) { return C.Thresholds.GPUTemp == 60; },
       R"("thresholds":{"gpu_temp":"60"})", "config.json: thresholds.gpu_temp: want number"},
      {R"("tls":{"cert_file":"c.pem"})", [](const Config& C) { return C.TLS.CertFile == "c.pem"; },
       R"("tls":{"cert_file":{}})", "config.json: tls.cert_file: want string"},
      {R"("tls":{"key_file":"k.pem"})", [](const Config& C) { return C.TLS.KeyFile == "k.pem"; },
       R"("tls":{"key_file":1})", "config.json: tls.key_file: want string"},
      {R"("hysteresis":2.5)", [](const Config& C) { return C.Hysteresis == 2.5; }, R"("hysteresis":true)",
       "config.json: hysteresis: want number"},
      {R"("ui_lang":"de")", [](const Config& C) { return C.UILang == "de"; }, R"("ui_lang":[])",
       "config.json: ui_lang: want string"},
      {R"("autostart_seeded":true)", [](const Config& C) { return C.AutostartSeeded; }, R"("autostart_seeded":1)",
       "config.json: autostart_seeded: want boolean"},
  };
  // A key without its case here fails: the type error names the key it is for.
  std::vector<std::string> Covered;
  for (const auto& C : Cases) {
    const std::string_view Want = C.Want;
    const std::size_t From = Want.find(": ") + 2;
    Covered.emplace_back(Want.substr(From, Want.find(": ", From) - From));
  }
  EXPECT_EQ(Covered, configKeys());
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Good);
    auto R = decodeConfig(std::string("{") + C.Good + "}");
    ASSERT_TRUE(R.has_value()) << R.error().Message;
    EXPECT_TRUE(C.Holds(*R));
    EXPECT_FALSE(C.Holds(defaultConfig()));
    auto Back = decodeConfig(encodeConfig(*R));
    ASSERT_TRUE(Back.has_value()) << Back.error().Message;
    EXPECT_TRUE(C.Holds(*Back));
    EXPECT_EQ(encodeConfig(*Back), encodeConfig(*R));
    auto Flat = decodeConfig(std::string("{") + C.Bad + "}");
    ASSERT_FALSE(Flat.has_value());
    EXPECT_EQ(Flat.error().Message, C.Want);
  }
  // A nested object's keys are not top-level keys.
  auto Top = decodeConfig(R"({"cpu_temp":1,"cert_file":"x","thresholds.cpu_temp":2})");
  ASSERT_TRUE(Top.has_value()) << Top.error().Message;
  EXPECT_EQ(encodeConfig(*Top), encodeConfig(defaultConfig()));
}

TEST(DecodeConfig, RefusesTextThatIsNotJsonWithoutQuotingIt) {
  // Several of these texts hold 987654 close to the point where parsing fails. Parser messages may
  // quote the text last read, and an error that reaches a log must not carry the pair code, so the
  // message is searched for it below. The library's own "[json.exception" prefix must be gone too.
  for (const char* Json : {"", "not json", "{", R"({"token":"987654",})", R"({"token":"987654"} x)",
                           R"({"token":"987654" oops})", R"({'token':'987654'})", "{\"token\":\"98765\n4\"}",
                           R"({"interval_sec":"3", oops})", R"({"token": 987654e999999})",
                           R"({"token": "x'; expected 987654\udc00"})"}) {
    SCOPED_TRACE(Json);
    auto R = decodeConfig(Json);
    ASSERT_FALSE(R.has_value());
    EXPECT_EQ(R.error().Message.rfind("parse config.json: ", 0), 0u) << R.error().Message;
    EXPECT_EQ(R.error().Message.find("987654"), std::string::npos) << R.error().Message;
    EXPECT_EQ(R.error().Message.find("[json.exception"), std::string::npos) << R.error().Message;
  }
}

// ---- Start-up load -------------------------------------------------------------

TEST_F(ConfigFileTest, NoFileCreatesOneWithAFreshCodeAndSaysSo) {
  std::string Notices;
  LoadResult R = load(&Notices);
  ASSERT_TRUE(R.Loaded.has_value()) << R.Loaded.error().Message;
  ASSERT_TRUE(isValidPairCode(R.Cfg.Token));
  // A generated code starts at 100000, so its first digit is never 0. A code typed by the user may
  // start with 0, and isValidPairCode accepts both.
  int Code = std::stoi(R.Cfg.Token);
  EXPECT_GE(Code, 100000);
  EXPECT_LE(Code, 999999);
  EXPECT_EQ(Notices, "created " + path() + " — pair code (enter same 6 digits in the phone app):\n" +
                         R.Cfg.Token + "\n");
  Config Want = defaultConfig();
  Want.Token = R.Cfg.Token;
  EXPECT_EQ(bytes(), encodeConfig(Want));
  // The creation path must also parse the allow-list. Without that the first run would hold no
  // networks and refuse each client until a restart.
  EXPECT_TRUE(R.Cfg.ipAllowed(parseIPAddress("127.0.0.1")));
  EXPECT_EQ(R.Cfg.allowNets.size(), 5u);

  std::string Again;
  // The second load finds the file, so it must read the stored code instead of drawing a new one,
  // and it has nothing to announce.
  LoadResult R2 = load(&Again);
  ASSERT_TRUE(R2.Loaded.has_value());
  EXPECT_EQ(R2.Cfg.Token, R.Cfg.Token);
  EXPECT_EQ(Again, "");
}

// The code is shown only once it is stored: a failed first save prints nothing.
TEST_F(ConfigFileTest, AFailedCreateShowsNoPairCode) {
  std::string Out;
  std::string Path = u8(Dir_ / "missing-folder" / "config.json");
  LoadResult R = loadOrCreateConfigAt(Path, [&](std::string_view T) { Out += T; });
  EXPECT_FALSE(R.Loaded.has_value());
  EXPECT_EQ(Out, "");
  // The load does not create the parent folder to make its save succeed.
  EXPECT_FALSE(fs::exists(Dir_ / "missing-folder"));
}

TEST_F(ConfigFileTest, TheProcessLoadUsesTheEnvironmentAndStandardOutput) {
  ::testing::internal::CaptureStdout();
  // Takes no path, so it finds the file through the variable set in SetUp. Its notices go to
  // standard output, which is why the output is captured around the call.
  LoadResult R = loadOrCreateConfig();
  std::string Out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(R.Loaded.has_value()) << R.Loaded.error().Message;
  EXPECT_EQ(Out, "created " + path() + " — pair code (enter same 6 digits in the phone app):\n" + R.Cfg.Token + "\n");
  EXPECT_EQ(decodeConfig(bytes())->Token, R.Cfg.Token);
}

TEST_F(ConfigFileTest, AFileWithOnlyAPairCodeLoadsDefaultsAndIsNotRewritten) {
  // The leading zero matters: the code is handled as text, and reading it as a number would turn
  // it into 12345, which has five digits.
  put(R"({"token":"012345"})");
  std::string Notices;
  LoadResult R = load(&Notices);
  ASSERT_TRUE(R.Loaded.has_value()) << R.Loaded.error().Message;
  Config Want = defaultConfig();
  Want.Token = "012345";
  EXPECT_EQ(encodeConfig(R.Cfg), encodeConfig(Want));
  EXPECT_EQ(bytes(), R"({"token":"012345"})");
  EXPECT_EQ(Notices, "");
}

TEST_F(ConfigFileTest, AnOldTokenIsReplacedAndTheFileRewrittenAsDecoded) {
  // Every value here except the flag needs correcting, so the checks below can tell two steps
  // apart. The file gets the decoded values with just the token replaced, while the returned
  // configuration also has the corrections: interval 0 becomes 3 in memory and stays 0 on disk.
  put(R"({"token":"abc","interval_sec":0,"hysteresis":-1,"listen":"","ui_lang":"xx","autostart_seeded":true})");
  std::string Notices;
  LoadResult R = load(&Notices);
  ASSERT_TRUE(R.Loaded.has_value()) << R.Loaded.error().Message;
  ASSERT_TRUE(isValidPairCode(R.Cfg.Token));
  EXPECT_EQ(Notices, "migrated to 6-digit pair code — set the same in the phone app (or tray → Set pair code):\n" +
                         R.Cfg.Token + "\n");
  auto OnDisk = decodeConfig(bytes());
  ASSERT_TRUE(OnDisk.has_value());
  EXPECT_EQ(OnDisk->Token, R.Cfg.Token);
  // The corrections are not part of the migration write.
  EXPECT_EQ(OnDisk->IntervalSec, 0);
  EXPECT_EQ(OnDisk->Hysteresis, -1);
  EXPECT_EQ(OnDisk->Listen, "");
  EXPECT_EQ(OnDisk->UILang, "xx");
  EXPECT_TRUE(OnDisk->AutostartSeeded);
  EXPECT_EQ(R.Cfg.IntervalSec, 3);
  EXPECT_EQ(R.Cfg.Hysteresis, 5);
  EXPECT_EQ(R.Cfg.Listen, "0.0.0.0:8787");
  EXPECT_EQ(R.Cfg.UILang, "en");
}

TEST_F(ConfigFileTest, BadFilesRefuseToLoadAndStayUntouched) {
  struct Case {
    std::string Data;
    std::string Want;  // exact message, or a prefix ending in ": " for syntax errors
  } Cases[] = {
      {"this is not json", "parse config.json: "},
      {R"({"token":"123456","interval_sec":"3"})", "config.json: interval_sec: want integer"},
      {R"({"token":""})", EmptyToken},
      {R"({"listen":"0.0.0.0:8787"})", EmptyToken},
      {withToken(R"("allow_cidrs":[])"), EmptyAllow},
      {withToken(R"("allow_cidrs":["10.0.0.0/8","intranet"])"), "invalid allow_cidrs entry: intranet"},
      {withToken(R"("allow_cidrs":["10.0.0.0/33"])"), "invalid allow_cidrs entry: 10.0.0.0/33"},
      {withToken(R"("allow_cidrs":[" 10.0.0.1"])"), "invalid allow_cidrs entry:  10.0.0.1"},
      // A code to migrate is not written when the rest of the file is bad.
      {R"({"token":"abc", "allow_cidrs":["intranet"], "unknown": [1, 2]})", "invalid allow_cidrs entry: intranet"},
      {R"({"token":"abc",   "allow_cidrs":[]})", EmptyAllow},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Data);
    put(C.Data);
    std::string Notices;
    LoadResult R = load(&Notices);
    ASSERT_FALSE(R.Loaded.has_value());
    // Syntax errors end in the parser's own wording, so only their prefix is compared. The uneven
    // spacing in some inputs lets the byte comparison below notice a file that was decoded and
    // written back unchanged in meaning.
    if (C.Want.ends_with(": "))
      EXPECT_EQ(R.Loaded.error().Message.rfind(C.Want, 0), 0u) << R.Loaded.error().Message;
    else
      EXPECT_EQ(R.Loaded.error().Message, C.Want);
    EXPECT_EQ(bytes(), C.Data);
    EXPECT_EQ(Notices, "");
  }
}

TEST_F(ConfigFileTest, AnUnreadablePathIsAnError) {
  // Puts a folder where the file should be. The path exists but cannot be read, so it must be
  // reported and not handled as a missing file to create.
  fs::create_directories(Dir_ / "config.json");
  LoadResult R = load();
  ASSERT_FALSE(R.Loaded.has_value());
  EXPECT_EQ(R.Loaded.error().Message, "read " + path() + ": is a directory");
}

TEST_F(ConfigFileTest, CorrectionsHoldInMemoryUntilTheNextSave) {
  put(withToken(R"("interval_sec":0,"hysteresis":0,"listen":"","ui_lang":"pt")"));
  LoadResult R = load();
  ASSERT_TRUE(R.Loaded.has_value()) << R.Loaded.error().Message;
  EXPECT_EQ(R.Cfg.IntervalSec, 3);
  EXPECT_EQ(R.Cfg.Hysteresis, 5);
  EXPECT_EQ(R.Cfg.Listen, "0.0.0.0:8787");
  EXPECT_EQ(R.Cfg.UILang, "pt-BR");
  EXPECT_EQ(decodeConfig(bytes())->IntervalSec, 0);

  // Saving one key runs the correcting load first and then writes the whole configuration. This is
  // how the corrected interval, hysteresis, address and language reach the disk along with the new
  // code.
  ASSERT_TRUE(savePairCode("222222").has_value());
  auto OnDisk = decodeConfig(bytes());
  ASSERT_TRUE(OnDisk.has_value());
  EXPECT_EQ(OnDisk->IntervalSec, 3);
  EXPECT_EQ(OnDisk->Hysteresis, 5);
  EXPECT_EQ(OnDisk->Listen, "0.0.0.0:8787");
  EXPECT_EQ(OnDisk->UILang, "pt-BR");
  EXPECT_EQ(OnDisk->Token, "222222");
}

TEST_F(ConfigFileTest, PlainLoadNeitherCreatesNorCorrects) {
  // A missing file is an error for this load, unlike for the start-up load, and nothing is
  // written.
  EXPECT_FALSE(loadConfigFile().has_value());
  EXPECT_EQ(bytes(), "<missing>");

  put(R"({"token":"abc","interval_sec":0,"listen":"","ui_lang":"pt","allow_cidrs":[]})");
  auto C = loadConfigFile();
  ASSERT_TRUE(C.has_value()) << C.error().Message;
  // The token, the zero interval and the empty allow-list pass through as stored. Two fields are
  // still settled in memory: the empty listen address becomes the default and "pt" becomes
  // "pt-BR". The file keeps its text.
  EXPECT_EQ(C->Token, "abc");
  EXPECT_EQ(C->IntervalSec, 0);
  EXPECT_EQ(C->Listen, "0.0.0.0:8787");
  EXPECT_EQ(C->UILang, "pt-BR");
  EXPECT_TRUE(C->allowNets.empty());
  EXPECT_EQ(bytes(), R"({"token":"abc","interval_sec":0,"listen":"","ui_lang":"pt","allow_cidrs":[]})");

  put("{");
  EXPECT_FALSE(loadConfigFile().has_value());
}

// ---- Allow-list ------------------------------------------------------------------

TEST(AllowList, TheDefaultListAdmitsPrivateNetworksAndIPv4Loopback) {
  Config C = defaultConfig();
  ASSERT_TRUE(C.parseAllowlist().has_value());
  struct Case {
    const char* Client;
    bool Want;
  } Cases[] = {{"192.168.1.5", true},   {"10.200.0.1", true},         {"172.16.0.1", true},
               {"172.31.255.255", true}, {"172.32.0.1", false},       {"100.64.0.1", true},
               {"100.128.0.1", false},  {"127.0.0.1", true},          {"127.0.0.2", false},
               {"8.8.8.8", false},      {"::ffff:192.168.1.5", true}, {"::ffff:8.8.8.8", false},
               {"::1", false},          {"fe80::1", false}};
  for (const auto& Cs : Cases) {
    SCOPED_TRACE(Cs.Client);
    auto A = parseIPAddress(Cs.Client);
    ASSERT_TRUE(A.has_value());
    EXPECT_EQ(C.ipAllowed(A), Cs.Want);
  }
  // A client address that could not be parsed arrives as an empty optional and is refused, so
  // callers can pass the parser's result straight on.
  EXPECT_FALSE(C.ipAllowed(std::nullopt));
  EXPECT_FALSE(C.ipAllowed(parseIPAddress("fe80::1%eth0")));
}

TEST(AllowList, BareAddressesAdmitExactlyThemselves) {
  struct Case {
    std::vector<std::string> List;
    const char* Client;
    bool Want;
  } Cases[] = {
      {{"10.1.2.3"}, "10.1.2.3", true},
      {{"10.1.2.3"}, "::ffff:10.1.2.3", true},
      {{"10.1.2.3"}, "10.1.2.4", false},
      {{"10.1.2.3"}, "127.0.0.1", false},
      {{"fd00::5"}, "fd00::5", true},
      {{"fd00::5"}, "fd00::6", false},
      {{"fd00::5"}, "10.1.2.3", false},
      {{"::1"}, "::1", true},
      {{"::ffff:10.1.2.3"}, "10.1.2.3", true},
      {{"::/0"}, "2001:db8::1", true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.List[0] + " " + C.Client);
    Config Cfg = defaultConfig();
    Cfg.AllowCIDRs = C.List;
    ASSERT_TRUE(Cfg.parseAllowlist().has_value());
    EXPECT_EQ(Cfg.ipAllowed(parseIPAddress(C.Client)), C.Want);
  }
}

TEST(AllowList, OneBadEntryOrAnEmptyListFailsTheWhole) {
  Config C = defaultConfig();
  C.AllowCIDRs = {"10.0.0.0/8", "office"};
  auto S = C.parseAllowlist();
  ASSERT_FALSE(S.has_value());
  EXPECT_EQ(S.error().Message, "invalid allow_cidrs entry: office");
  EXPECT_FALSE(C.ipAllowed(parseIPAddress("10.1.1.1")));

  C.AllowCIDRs = {};
  S = C.parseAllowlist();
  ASSERT_FALSE(S.has_value());
  EXPECT_EQ(S.error().Message, EmptyAllow);
}

// An element that is not an address text, first or last in the list, never
// drops out quietly: the list as a whole does not load.
TEST(AllowList, AnElementThatIsNotAnAddressTextFailsTheList) {
  for (const char* Bad : {"null", "true", "8", "-8", "8.5", "{}", "[]", "[\"10.0.0.0/8\"]", "\"\"", "\"office\""}) {
    for (bool First : {true, false}) {
      std::string List = First ? std::string("[") + Bad + ", \"10.0.0.0/8\"]" : std::string("[\"10.0.0.0/8\", ") + Bad + "]";
      SCOPED_TRACE(List);
      auto C = decodeConfig(withToken("\"allow_cidrs\": " + List));
      // Refusal at either stage is accepted. Elements of another type may already stop the
      // decoder, while "" and "office" are proper strings and get through to parseAllowlist.
      if (!C) continue;
      EXPECT_FALSE(C->parseAllowlist().has_value());
      EXPECT_FALSE(C->ipAllowed(parseIPAddress("10.1.1.1")));
    }
  }
}

// ---- Small rules -------------------------------------------------------------------

TEST(NormalizeUILang, KeepsTheSevenCodesAndMapsTheRest) {
  // The match is exact, including case and spaces, so "DE" and "de " fall back to "en". The short
  // form "pt" is the one alias, and "pt-br" in lower case is not recognised.
  struct Case {
    const char* In;
    const char* Want;
  } Cases[] = {{"en", "en"},       {"de", "de"}, {"es", "es"}, {"fr", "fr"}, {"it", "it"},
               {"tr", "tr"},       {"pt-BR", "pt-BR"},         {"pt", "pt-BR"}, {"DE", "en"},
               {"EN", "en"},       {"pt-br", "en"}, {"", "en"}, {"de ", "en"}, {"ru", "en"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(normalizeUILang(C.In), C.Want);
  }
}

TEST(IsValidPairCode, WantsExactlySixAsciiDigits) {
  // The last input is six full-width digits. They look right but are several bytes each in UTF-8,
  // so a check that counted characters or used a locale's idea of a digit could let them through.
  struct Case {
    const char* In;
    bool Want;
  } Cases[] = {{"000000", true}, {"123456", true}, {"12345", false},  {"1234567", false},
               {"12a456", false}, {" 12345", false}, {"12345 ", false}, {"", false},
               {"１２３４５６", false}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(isValidPairCode(C.In), C.Want);
  }
}

TEST(RandomPairCode, GivesSixDigitsInRange) {
  for (int I = 0; I < 200; ++I) {
    auto Code = randomPairCode();
    ASSERT_TRUE(Code.has_value());
    ASSERT_TRUE(isValidPairCode(*Code)) << *Code;
    ASSERT_GE(std::stoi(*Code), 100000);
  }
}

// A plain modulo of a 32-bit draw favoured some codes; six uniform digits
// drawn again while the first is 0 favour none.
TEST(RandomPairCode, DrawsAgainWhileTheFirstDigitIsZero) {
  int Calls = 0;
  // Feeds three fixed draws. The first gives 0, 1, 2 and so on, whose code would start with 0, so
  // all its digits are thrown away. The second holds only bytes from 250 to 255, which are skipped
  // because 256 is not a multiple of 10 and they would favour the digits 0 to 5.
  auto Source = [&](std::span<std::uint8_t> Out) -> Status {
    for (std::size_t I = 0; I < Out.size(); ++I)
      Out[I] = static_cast<std::uint8_t>(Calls == 0 ? I : 250 + I % 6);  // then only bytes of 250 and more
    // The third draw is reduced modulo 10: 17, 8, 249, 0, 1 and 2 become 7, 8, 9, 0, 1 and 2, the
    // expected "789012". The byte 249 is the largest one still used. The copy needs a buffer of at
    // least six bytes.
    if (Calls == 2) std::copy_n(std::array<std::uint8_t, 6>{17, 8, 249, 0, 1, 2}.begin(), 6, Out.begin());
    ++Calls;
    return ok();
  };
  auto Code = randomPairCode(Source);
  ASSERT_TRUE(Code.has_value());
  EXPECT_EQ(*Code, "789012");
  EXPECT_EQ(Calls, 3);
  // A failing source must end the loop and pass its failure on. Trying again would never finish,
  // and going on would build a code from bytes that were not random.
  EXPECT_FALSE(randomPairCode([](std::span<std::uint8_t>) -> Status { return fail("no source"); }));
}

TEST(ListenPort, ParsesThePortOrFallsBackTo8787) {
  // Outer spaces are trimmed and a plus sign is accepted. Zero and negative ports fall back to
  // 8787, but 99999 comes back as it is, since the upper limit is checked in saveListenPort and
  // not here. An IPv6 host needs brackets: in "::1:9000" the port cannot be told from the address.
  struct Case {
    const char* In;
    std::int64_t Want;
  } Cases[] = {{"0.0.0.0:8787", 8787}, {" 0.0.0.0:9000 \t", 9000}, {"0.0.0.0", 8787},
               {"", 8787},             {"[::]:9443", 9443},        {":9000", 9000},
               {"0.0.0.0:99999", 99999}, {"0.0.0.0:0", 8787},      {"0.0.0.0:-1", 8787},
               {"0.0.0.0:x", 8787},    {"0.0.0.0:", 8787},         {"::1:9000", 8787},
               {"[::1]9000", 8787},    {"[::1", 8787},             {"localhost:+9000", 9000},
               // No clean host and port in these: the default port.
               {"[::1]:1:2", 8787},    {"[::1]", 8787},            {"a]:80", 8787},
               {"a[b:80", 8787},       {"[fe80::1%eth0]:9001", 9001}, {"host:80:90", 8787}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(listenPort(C.In), C.Want);
  }
}

// ---- Saves ---------------------------------------------------------------------------

TEST_F(ConfigFileTest, SaveListenPortKeepsTheHost) {
  // Only the port changes, and IPv6 hosts keep their brackets. An empty host, as in ":8787", and a
  // text without a port, such as "garbage", both get the host 0.0.0.0.
  struct Case {
    const char* Stored;
    const char* Want;
  } Cases[] = {{"0.0.0.0:8787", "0.0.0.0:9000"}, {"[::]:8787", "[::]:9000"},
               {":8787", "0.0.0.0:9000"},        {"localhost:8787", "localhost:9000"},
               {"[::1]:8787", "[::1]:9000"},     {"garbage", "0.0.0.0:9000"},
               {"192.168.1.2:1", "192.168.1.2:9000"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Stored);
    put(withToken(std::string(R"("listen":")") + C.Stored + R"(","ui_lang":"de")"));
    auto R = saveListenPort(9000);
    ASSERT_TRUE(R.has_value()) << R.error().Message;
    EXPECT_EQ(*R, C.Want);
    auto OnDisk = decodeConfig(bytes());
    ASSERT_TRUE(OnDisk.has_value());
    EXPECT_EQ(OnDisk->Listen, C.Want);
    // The save writes the whole file, so the other keys are checked to show they were carried over
    // from the load.
    EXPECT_EQ(OnDisk->Token, "123456");
    EXPECT_EQ(OnDisk->UILang, "de");
  }
}

TEST_F(ConfigFileTest, SaveListenPortChecksTheRange) {
  put(withToken(""));
  // Ports below 1024 are refused along with those that do not fit 16 bits. The file is written
  // compactly, unlike the encoder's layout, so the byte comparison would reveal even a rewrite
  // with the same values.
  for (std::int64_t Port : {1023, 65536, 0, -1, 80}) {
    SCOPED_TRACE(Port);
    auto R = saveListenPort(Port);
    ASSERT_FALSE(R.has_value());
    EXPECT_EQ(R.error().Message, "port out of range");
    EXPECT_EQ(bytes(), withToken(""));
  }
  // Both ends of the range are allowed.
  for (std::int64_t Port : {1024, 65535}) {
    SCOPED_TRACE(Port);
    auto R = saveListenPort(Port);
    ASSERT_TRUE(R.has_value()) << R.error().Message;
    EXPECT_EQ(*R, "0.0.0.0:" + std::to_string(Port));
    EXPECT_EQ(decodeConfig(bytes())->Listen, *R);
  }
}

TEST_F(ConfigFileTest, SavePairCodeChecksAndStoresTheCode) {
  put(withToken(R"("interval_sec":5)"));
  // The code is checked before anything is stored, so a refused one leaves the file's bytes alone.
  for (const char* Bad : {"12345", "1234567", "12a456", " 12345", ""}) {
    SCOPED_TRACE(Bad);
    auto S = savePairCode(Bad);
    ASSERT_FALSE(S.has_value());
    EXPECT_EQ(S.error().Message, "pair code must be exactly 6 digits");
    EXPECT_EQ(bytes(), withToken(R"("interval_sec":5)"));
  }
  ASSERT_TRUE(savePairCode("000777").has_value());
  auto OnDisk = decodeConfig(bytes());
  EXPECT_EQ(OnDisk->Token, "000777");
  EXPECT_EQ(OnDisk->IntervalSec, 5);
}

TEST_F(ConfigFileTest, SaveUILangNormalises) {
  put(withToken(""));
  // An unknown language is not an error: "DE" is stored as "en" and the save succeeds.
  struct Case {
    const char* In;
    const char* Want;
  } Cases[] = {{"pt", "pt-BR"}, {"DE", "en"}, {"fr", "fr"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    ASSERT_TRUE(saveUILang(C.In).has_value());
    EXPECT_EQ(decodeConfig(bytes())->UILang, C.Want);
  }
}

TEST_F(ConfigFileTest, SavesCreateAMissingFileFirst) {
  ::testing::internal::CaptureStdout();
  // With no file present, the save goes through the creating load first. The new pair code is
  // therefore announced on standard output, which is the user's one notice of it, and the language
  // is then added to the same file.
  auto S = saveUILang("it");
  std::string Out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(S.has_value()) << S.error().Message;
  EXPECT_EQ(Out.rfind("created " + path() + " — pair code", 0), 0u) << Out;
  auto OnDisk = decodeConfig(bytes());
  ASSERT_TRUE(OnDisk.has_value());
  EXPECT_EQ(OnDisk->UILang, "it");
  EXPECT_TRUE(isValidPairCode(OnDisk->Token));
  // The code shown must be the one left on disk, so the save after the creation may not draw
  // another.
  EXPECT_NE(Out.find(OnDisk->Token), std::string::npos);
}

TEST_F(ConfigFileTest, SavesFailWhenTheLoadFailsAndWriteNothing) {
  const std::string Data = withToken(R"("allow_cidrs":[])");
  put(Data);
  auto S = savePairCode("111111");
  ASSERT_FALSE(S.has_value());
  EXPECT_EQ(S.error().Message, EmptyAllow);
  auto P = saveListenPort(9000);
  ASSERT_FALSE(P.has_value());
  EXPECT_EQ(P.error().Message, EmptyAllow);
  EXPECT_EQ(bytes(), Data);
  // This file has both a token to migrate and a bad list entry. The load inside the save has to
  // fail before the migration is written.
  const std::string Old = R"({"token":"abc","allow_cidrs":["intranet"]})";
  put(Old);
  ASSERT_FALSE(saveUILang("de").has_value());
  EXPECT_EQ(bytes(), Old) << "no migration is written by a save that fails";
}

TEST_F(ConfigFileTest, LoadsAndSavesRemoveKilledSavesTemporaries) {
  // Two minutes is old enough to count as left behind by a save that was killed.
  const auto Old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  struct Case {
    const char* Name;
    std::function<bool()> Run;
  } Cases[] = {
      {"start-up load", [&] { return load().Loaded.has_value(); }},
      {"plain load", [&] { return loadConfigFileAt(path()).has_value(); }},
      {"save", [&] { return saveConfig(path(), *decodeConfig(bytes())).has_value(); }},
      {"one-key save", [&] { return saveUILang("de").has_value(); }},
  };
  put(withToken(""));
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Both temporaries are written again in every round, because the round before removed one of
    // them and the other has to stay young.
    for (const char* N : {"config.json.tmp-0a1b2c", "config.json.tmp-fedcba"})
      ASSERT_TRUE(platform::writeFile(path(N), "{\"tok", 0600).has_value());
    // The time is set after the write, since writing would reset it to now. Deleting the young
    // file could break a save that is about to rename it into place.
    fs::last_write_time(Dir_ / "config.json.tmp-0a1b2c", Old);  // the other is young: a save in progress
    ASSERT_TRUE(C.Run());
    EXPECT_FALSE(fs::exists(Dir_ / "config.json.tmp-0a1b2c"));
    EXPECT_TRUE(fs::exists(Dir_ / "config.json.tmp-fedcba"));
  }
}

TEST_F(ConfigFileTest, SaveConfigRefusesNumbersJsonCannotHold) {
  Config C = defaultConfig();
  // JSON has no form for NaN. The encoding fails before the file is opened for writing, so not
  // even an empty file appears.
  C.Hysteresis = std::nan("");
  auto S = saveConfig(path(), C);
  ASSERT_FALSE(S.has_value());
  EXPECT_EQ(S.error().Message, "encode config: hysteresis: not a finite number");
  EXPECT_EQ(bytes(), "<missing>");
}

TEST_F(ConfigFileTest, ConcurrentSavesLoseNoChange) {
  put(withToken(""));
  constexpr int Rounds = 15;
  // Each save loads the file, changes one key and writes everything back. Were two such cycles to
  // overlap, the later write would put back the other key's old value. Each thread owns one key,
  // so its own last value must survive.
  std::thread Port([] {
    for (int I = 0; I < Rounds; ++I)
      dropResult(saveListenPort(9000 + I), "only the file left behind is checked");
  });
  std::thread Lang([] {
    for (int I = 0; I < Rounds; ++I)
      dropResult(saveUILang(I % 2 ? "de" : "fr"), "only the file left behind is checked");
  });
  std::thread Code([] {
    for (int I = 0; I < Rounds; ++I)
      dropResult(savePairCode("55555" + std::to_string(I % 10)), "only the file left behind is checked");
  });
  Port.join();
  Lang.join();
  Code.join();
  auto OnDisk = decodeConfig(bytes());
  ASSERT_TRUE(OnDisk.has_value());
  // The last round has I = 14, which gives port 9014, language "fr" because 14 is even, and code
  // 555554.
  EXPECT_EQ(OnDisk->Listen, "0.0.0.0:" + std::to_string(9000 + Rounds - 1));
  EXPECT_EQ(OnDisk->UILang, (Rounds - 1) % 2 ? "de" : "fr");
  EXPECT_EQ(OnDisk->Token, "55555" + std::to_string((Rounds - 1) % 10));
}

TEST_F(ConfigFileTest, AHeldFileLockHoldsOffSavesButNotItsOwnCycle) {
  put(withToken(""));
  std::atomic<bool> Done{false};
  // Declared outside the block so that the join comes after the lock is released. Joining inside
  // would wait for a save that is itself waiting for the lock.
  std::thread Saver;
  {
    // Held until the end of the block. The load and save below take the same lock on this thread,
    // so it has to be recursive for its holder.
    auto L = lockConfigFile();
    Saver = std::thread([&] {
      dropResult(saveUILang("tr"), "only the file left behind is checked");
      Done = true;
    });
    // The holder's own cycle nests without deadlock.
    auto C = loadConfigFile();
    ASSERT_TRUE(C.has_value());
    C->AutostartSeeded = true;
    ASSERT_TRUE(saveConfig(path(), *C).has_value());
    // Gives the other thread time to reach the lock. If it starts late, Done is still false and
    // the check holds, so a slow machine does not fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Done.load());
  }
  Saver.join();
  auto OnDisk = decodeConfig(bytes());
  // The waiting save must load after it gets the lock. Had it loaded earlier, its write would have
  // put the flag back to false.
  EXPECT_EQ(OnDisk->UILang, "tr");
  EXPECT_TRUE(OnDisk->AutostartSeeded);
}

// ---- Location --------------------------------------------------------------------------

TEST_F(ConfigFileTest, TheEnvironmentMovesTheFileAndTheTLSFilesFollow) {
  // Neither the folder nor the file exists. Only paths are worked out here, so nothing has to be
  // created.
  const std::string Elsewhere = u8(Dir_ / "other" / "my.json");
  ASSERT_TRUE(platform::setEnv(ConfigEnvVar, Elsewhere).has_value());
  EXPECT_EQ(configPath(), Elsewhere);
  EXPECT_EQ(configFolder(), u8(Dir_ / "other"));
  Config C = defaultConfig();
  // The relative names from the configuration are resolved against its folder, not the working
  // directory, while the absolute path further down is returned unchanged.
  EXPECT_EQ(platform::absJoin(configFolder(), C.TLS.CertFile), u8(Dir_ / "other" / "cert.pem"));
  EXPECT_EQ(platform::absJoin(configFolder(), C.TLS.KeyFile), u8(Dir_ / "other" / "key.pem"));
  const std::string Abs = u8(Dir_ / "keys" / "k.pem");
  EXPECT_EQ(platform::absJoin(configFolder(), Abs), Abs);
}

TEST_F(ConfigFileTest, WithoutTheEnvironmentTheFileSitsBesideTheExecutable) {
  // A variable set to an empty text must behave like one that is not set. Taken literally, it
  // would give an empty path. TearDown puts the earlier value back after both rounds.
  for (bool Empty : {true, false}) {
    SCOPED_TRACE(Empty ? "empty" : "unset");
    if (Empty)
      ASSERT_TRUE(platform::setEnv(ConfigEnvVar, "").has_value());
    else
      ASSERT_TRUE(platform::unsetEnv(ConfigEnvVar).has_value());
    auto Exe = platform::executablePath();
    ASSERT_TRUE(Exe.has_value());
    EXPECT_EQ(configPath(), platform::absJoin(platform::dirName(*Exe), "config.json"));
    EXPECT_EQ(configFolder(), platform::dirName(*Exe));
  }
}

}  // namespace
}  // namespace vantiro
