// The fake-tool fixture: installs copies of the fake, writes their scenarios
// and reads back their records.
#include "fakes/fake_tools.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/system.hpp"

namespace vantiro::fakes {

namespace fs = std::filesystem;

namespace {

// Builds a temporary folder with copies of one fake program under the tools' names and puts it
// first on PATH. Test and fake then talk only through files in that folder: setScenario() writes
// what a fake reads at start, and calls() parses the lines each run appends. Both derive file
// names from the tool's name, so they must match the naming in the fake itself. The destructor
// undoes the PATH change first and then removes the folder.
void writeBinary(const fs::path& P, const std::string& Data) {
  std::ofstream Out(P, std::ios::binary | std::ios::trunc);
  Out << Data;
  if (!Out) throw std::runtime_error("fake tools: cannot write " + P.string());
}

std::string joinComma(const std::vector<std::string>& V) {
  std::string S;
  for (const auto& X : V) S += (S.empty() ? "" : ",") + X;
  return S;
}

}  // namespace

std::vector<std::string> FakeCall::args() const {
  // Guards the begin() + 1 below, which is invalid on an empty vector.
  if (Argv.empty()) return {};
  return {Argv.begin() + 1, Argv.end()};
}

const std::vector<std::string>& FakeTools::defaultTools() {
  static const std::vector<std::string> Names = {"powershell", "shutdown", "taskkill", "schtasks",
                                                 "netsh",      "nvidia-smi", "explorer", "systemctl"};
  return Names;
}

FakeTools::FakeTools() {
  static std::atomic<unsigned> Counter{0};
  std::random_device Rd;
  std::ostringstream Name;
  // The process ID separates test processes, the counter separates fixtures within one, and the
  // random part avoids folders left by an earlier process with the same ID.
  Name << "vt-fakes-" << platform::currentProcessId() << "-" << Counter++ << "-" << std::hex << Rd();
  fs::path Root = fs::temp_directory_path() / Name.str();
  fs::create_directories(Root / "bin");
  fs::create_directories(Root / "scratch");
  Root_ = Root.string();
  Bin_ = (Root / "bin").string();
  Scratch_ = (Root / "scratch").string();
  // Needs Bin_ to be set already, since add() builds its target path from it.
  for (const auto& T : defaultTools()) add(T);

  // Kept as an optional so the destructor can tell an unset PATH, which it unsets again, from an
  // empty one, which it restores as empty.
  OldPath_ = platform::getEnv("PATH");
  std::string Path = Bin_;
  // The separator is added only before a non-empty old value; a trailing one would leave an empty
  // entry, which Linux reads as the current folder.
  if (OldPath_ && !OldPath_->empty()) Path += pathListSeparator() + *OldPath_;
  if (!platform::setEnv("PATH", Path)) throw std::runtime_error("fake tools: cannot set PATH");
}

FakeTools::~FakeTools() {
  if (OldPath_)
    dropResult(platform::setEnv("PATH", *OldPath_), "putting the environment back as far as it goes");
  else
    dropResult(platform::unsetEnv("PATH"), "putting the environment back as far as it goes");
  // A detached fake may still be running (Windows keeps its file busy).
  for (int I = 0; I < 50; ++I) {
    std::error_code Ec;
    // The error_code form does not throw on a file system error, which matters in a destructor.
    // After 50 tries with 100 ms pauses, about five seconds, the folder is left behind.
    fs::remove_all(Root_, Ec);
    if (!Ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string FakeTools::toolPath(const std::string& Name) const {
  return (fs::path(Bin_) / (Name + executableSuffix())).string();
}

std::string FakeTools::add(const std::string& Name) {
  fs::path To = toolPath(Name);
  fs::copy_file(fakeToolBinary(), To, fs::copy_options::overwrite_existing);
  fs::permissions(To, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, fs::perm_options::replace);
  return To.string();
}

// Replaces the scenario file as a whole but leaves the record file alone, so calls made under an
// earlier scenario still count. Numbers and flags are written even at their defaults, which keeps
// the fake from falling back to its environment for them.
void FakeTools::setScenario(const std::string& Name, const FakeScenario& S) {
  fs::path Bin(Bin_);
  std::string Text;
  // The fake reads this text line by line, so a value must not contain a line break.
  auto Key = [&](const std::string& K, const std::string& V) { Text += K + "=" + V + "\n"; };
  // Output goes through files so any bytes (line breaks included) survive.
  if (!S.Stdout.empty()) {
    writeBinary(Bin / (Name + ".stdout"), S.Stdout);
    Key("STDOUT_FILE", (Bin / (Name + ".stdout")).string());
  }
  if (!S.Stderr.empty()) {
    writeBinary(Bin / (Name + ".stderr"), S.Stderr);
    Key("STDERR_FILE", (Bin / (Name + ".stderr")).string());
  }
  Key("STDOUT_BYTES", std::to_string(S.StdoutBytes));
  Key("STDERR_BYTES", std::to_string(S.StderrBytes));
  Key("SLEEP_MS", std::to_string(S.SleepMs));
  Key("EXIT", std::to_string(S.Exit));
  Key("RECORD_ENV", joinComma(S.RecordEnv));
  Key("LIST_FDS", S.ListFds ? "1" : "0");
  Key("IGNORE_TERM", S.IgnoreTerm ? "1" : "0");
  // No handle is written as an empty value, which the fake takes as nothing to probe.
  Key("PROBE_HANDLE", S.ProbeHandle ? std::to_string(*S.ProbeHandle) : "");
  Key("ARGCASES", std::to_string(S.ByArg.size()));
  // Case 0 of "netsh" uses the files "netsh.argcase0.needle" and "netsh.argcase0.stdout", and keys
  // starting with "ARGCASE0_". The order of ByArg is the order in which the fake tries them.
  for (size_t I = 0; I < S.ByArg.size(); ++I) {
    std::string Case = Name + ".argcase" + std::to_string(I);
    writeBinary(Bin / (Case + ".needle"), S.ByArg[I].Needle);
    writeBinary(Bin / (Case + ".stdout"), S.ByArg[I].Stdout);
    Key("ARGCASE" + std::to_string(I) + "_NEEDLE_FILE", (Bin / (Case + ".needle")).string());
    Key("ARGCASE" + std::to_string(I) + "_STDOUT_FILE", (Bin / (Case + ".stdout")).string());
    Key("ARGCASE" + std::to_string(I) + "_EXIT", std::to_string(S.ByArg[I].Exit));
  }
  // Written last, so the output and needle files it names already exist when a fake reads it.
  writeBinary(Bin / (Name + ".scenario"), Text);
}

std::vector<FakeCall> FakeTools::calls(const std::string& Name) const {
  std::vector<FakeCall> Out;
  // A tool that has not run has no record file; the reads then fail at once and the result is
  // empty.
  std::ifstream In(fs::path(Bin_) / (Name + ".record"), std::ios::binary);
  std::string Line;
  while (std::getline(In, Line)) {
    auto J = nlohmann::json::parse(Line, nullptr, false);
    if (J.is_discarded()) continue;  // a call still writing its line
    FakeCall C;
    // The defaults cover fields that only one system's fake writes, such as "fds" or
    // "startup_flags".
    C.Tool = J.value("tool", "");
    C.Argv = J.value("argv", std::vector<std::string>{});
    C.CommandLine = J.value("cmdline", "");
    C.Cwd = J.value("cwd", "");
    C.Pid = J.value("pid", 0u);
    C.Env = J.value("env", std::map<std::string, std::string>{});
    C.StdinNull = J.value("stdin_null", false);
    C.Fds = J.value("fds", std::vector<int>{});
    C.StartupFlags = J.value("startup_flags", 0u);
    C.ShowWindow = J.value("show_window", 0u);
    // Read only when present, so that "not probed" stays distinct from "probed and invalid".
    if (J.contains("probe_valid")) C.ProbeValid = J["probe_valid"].get<bool>();
    Out.push_back(std::move(C));
  }
  return Out;
}

bool FakeTools::waitForCalls(const std::string& Name, std::size_t N, std::chrono::milliseconds Timeout) const {
  auto End = std::chrono::steady_clock::now() + Timeout;
  // Counts before checking the time, so a zero timeout still gets one look and N = 0 succeeds at
  // once. The record file is read again in full on each round.
  while (calls(Name).size() < N) {
    if (std::chrono::steady_clock::now() >= End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vantiro::fakes
