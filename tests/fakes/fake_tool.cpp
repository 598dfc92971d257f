// A stand-in for the external tools the agent starts (powershell, shutdown,
// taskkill, schtasks, netsh, nvidia-smi, the sensor helper): records how it
// was started, then writes, sleeps and exits as its scenario says.
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "fakes/fake_tool_os.hpp"

namespace vantiro::fakes {
namespace {

// Runs as a copied executable whose own file name decides which tool it plays and which scenario
// and record files beside it are used. run() loads the scenario, appends one JSON line describing
// the call, then writes the configured output, sleeps and exits. The record comes before any
// output or delay, so a test can see a call while the fake is still running. Settings missing from
// the scenario file fall back to environment variables.
std::string baseName(const std::string& Path) {
  size_t Slash = Path.find_last_of("\\/");
  std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  // Compared without regard to case, so "Tool.EXE" gives "Tool". A name of four characters or
  // fewer is left whole.
  if (Name.size() > 4) {
    std::string Ext = Name.substr(Name.size() - 4);
    for (char& C : Ext) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    if (Ext == ".exe") Name.resize(Name.size() - 4);
  }
  return Name;
}

std::string folderOf(const std::string& Path) {
  size_t Slash = Path.find_last_of("\\/");
  return Slash == std::string::npos ? "." : Path.substr(0, Slash);
}

// Keys come from "<folder>/<tool>.scenario" (KEY=VALUE lines), else from the
// environment as FAKE_TOOL_<KEY>.
class Scenario {
 public:
  explicit Scenario(const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    std::string Line;
    while (std::getline(In, Line)) {
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      // Splits at the first '=' only, so "A=b=c" gives key "A" and value "b=c". A line without '='
      // is skipped.
      size_t Eq = Line.find('=');
      if (Eq != std::string::npos) Keys_.emplace_back(Line.substr(0, Eq), Line.substr(Eq + 1));
    }
  }
  // The first matching line wins, and an empty value in the file still hides the environment
  // variable.
  std::optional<std::string> get(const std::string& Key) const {
    for (const auto& [K, V] : Keys_)
      if (K == Key) return V;
    return environmentValue("FAKE_TOOL_" + Key);
  }
  std::string text(const std::string& Key) const { return get(Key).value_or(""); }
  // A missing or empty value counts as 0; text that does not start with a number makes std::stoull
  // throw.
  unsigned long long number(const std::string& Key) const {
    auto V = get(Key);
    return V && !V->empty() ? std::stoull(*V) : 0;
  }

 private:
  std::vector<std::pair<std::string, std::string>> Keys_;
};

std::string readFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

void writeBytes(int Stream, char Fill, unsigned long long N) {
  // Large fills go out in pieces of this size, so memory use stays flat: 100000 bytes are written
  // as 65536 and then 34464.
  std::string Chunk(64 * 1024, Fill);
  while (N > 0) {
    size_t Now = static_cast<size_t>(std::min<unsigned long long>(N, Chunk.size()));
    writeStream(Stream, std::string_view(Chunk.data(), Now));
    N -= Now;
  }
}

void writeOutput(const Scenario& S, int Stream, const std::string& Prefix, char Fill) {
  writeStream(Stream, S.text(Prefix));
  if (auto F = S.get(Prefix + "_FILE"); F && !F->empty()) writeStream(Stream, readFile(*F));
  writeBytes(Stream, Fill, S.number(Prefix + "_BYTES"));
}

int run(int Argc, char** Argv) {
  std::string Exe = executablePath();
  std::string Tool = baseName(Exe);
  std::string Folder = folderOf(Exe);
  Scenario S(Folder + "/" + Tool + ".scenario");
  if (S.text("IGNORE_TERM") == "1") ignoreTermination();

  nlohmann::json Rec;
  Rec["tool"] = Tool;
  Rec["argv"] = argumentVector(Argc, Argv);
  Rec["cmdline"] = commandLine();
  Rec["cwd"] = currentFolder();
  Rec["pid"] = processId();
  nlohmann::json Env = nlohmann::json::object();
  std::stringstream Names(S.text("RECORD_ENV"));
  for (std::string N; std::getline(Names, N, ',');)
    if (auto V = environmentValue(N)) Env[N] = *V;
  Rec["env"] = Env;
  addOsFacts(Rec, S.text("LIST_FDS") == "1", S.text("PROBE_HANDLE"));

  std::string RecordFile = S.get("RECORD").value_or(Folder + "/" + Tool + ".record");
  {
    // The inner scope closes the file, which flushes the line before the output and the sleep
    // begin. Append mode keeps the lines of earlier calls.
    std::ofstream Out(RecordFile, std::ios::binary | std::ios::app);
    // Without the replace handler, dump() would throw on an argument or path that is not valid
    // UTF-8.
    Out << Rec.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }

  // The first case whose needle occurs in an argument answers instead.
  std::optional<std::string> CaseKey;
  std::vector<std::string> Args = argumentVector(Argc, Argv);
  for (unsigned long long I = 0; I < S.number("ARGCASES") && !CaseKey; ++I) {
    std::string Key = "ARGCASE" + std::to_string(I);
    std::string Needle = readFile(S.text(Key + "_NEEDLE_FILE"));
    // Starts at 1 so that the program's own path cannot match. An empty needle matches the first
    // argument, but a call without arguments matches no case.
    for (size_t A = 1; A < Args.size(); ++A)
      if (Args[A].find(Needle) != std::string::npos) CaseKey = Key;
  }

  if (CaseKey)
    writeStream(1, readFile(S.text(*CaseKey + "_STDOUT_FILE")));
  else
    writeOutput(S, 1, "STDOUT", 'o');
  writeOutput(S, 2, "STDERR", 'e');
  sleepMs(static_cast<unsigned>(S.number("SLEEP_MS")));
  // A matched case supplies its own exit code, 0 when its key is absent; EXIT is then not
  // consulted.
  exitProcess(static_cast<std::uint32_t>(S.number(CaseKey ? *CaseKey + "_EXIT" : "EXIT")));
}

}  // namespace
}  // namespace vantiro::fakes

int main(int Argc, char** Argv) { return vantiro::fakes::run(Argc, Argv); }
