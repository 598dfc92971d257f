// Test fixture: a temporary folder of fake external tools put first on PATH.
//
// Construct one FakeTools per test (not thread-safe; it changes the process's
// PATH). Every tool the agent starts by name (defaultTools) is installed at
// once, so no test can reach the real one; add() installs further names.
// Each call of a fake is recorded and read back with calls(). The destructor
// restores PATH and removes the folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantiro::fakes {

// What one fake does when it runs, in this order: record the call, write
// Stdout then StdoutBytes bytes 'o' to standard output, Stderr then
// StderrBytes bytes 'e' to standard error, sleep, exit with Exit.
struct FakeScenario {
  std::string Stdout;
  std::string Stderr;
  std::size_t StdoutBytes = 0;
  std::size_t StderrBytes = 0;
  unsigned SleepMs = 0;
  std::uint32_t Exit = 0;                // Linux keeps only the low byte
  std::vector<std::string> RecordEnv;    // variables to record, when set
  bool ListFds = false;                  // Linux: record /proc/self/fd
  bool IgnoreTerm = false;               // Linux: ignore SIGTERM (set before the call is recorded)
  std::optional<std::uintptr_t> ProbeHandle;  // Windows: record if this handle value is valid
  // Answers chosen by the call's arguments, for a tool asked different
  // questions in one test: the first case whose Needle occurs in one of the
  // arguments writes its Stdout (instead of Stdout and StdoutBytes) and exits
  // with its Exit; everything else stays as above.
  struct ArgCase {
    std::string Needle;
    std::string Stdout;
    std::uint32_t Exit = 0;
  };
  std::vector<ArgCase> ByArg;
};

// One recorded call of a fake.
struct FakeCall {
  std::string Tool;               // the fake's file name without ".exe"
  std::vector<std::string> Argv;  // Windows: CommandLineToArgvW(GetCommandLineW())
  std::string CommandLine;        // Windows only: the raw command line
  std::string Cwd;
  std::uint32_t Pid = 0;
  std::map<std::string, std::string> Env;  // the RecordEnv variables that were set
  bool StdinNull = false;
  std::vector<int> Fds;             // with ListFds (Linux)
  std::uint32_t StartupFlags = 0;   // Windows: STARTUPINFO dwFlags
  std::uint32_t ShowWindow = 0;     // Windows: STARTUPINFO wShowWindow
  std::optional<bool> ProbeValid;   // with ProbeHandle (Windows)

  // Argv without the program name.
  std::vector<std::string> args() const;
};

class FakeTools {
 public:
  FakeTools();
  ~FakeTools();
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // powershell, shutdown, taskkill, schtasks, netsh, nvidia-smi, explorer, systemctl.
  static const std::vector<std::string>& defaultTools();

  // Installs a fake named Name ("qano-sensorsw") and returns its full path.
  std::string add(const std::string& Name);
  // Replaces Name's scenario (the default: record, print nothing, exit 0).
  void setScenario(const std::string& Name, const FakeScenario& S);

  // Calls of Name so far, oldest first.
  std::vector<FakeCall> calls(const std::string& Name) const;
  // Polls until Name has at least N calls; false after Timeout.
  bool waitForCalls(const std::string& Name, std::size_t N,
                    std::chrono::milliseconds Timeout = std::chrono::seconds(10)) const;

  const std::string& binDir() const { return Bin_; }
  // A scratch folder for the test's own files, removed with the fixture.
  const std::string& scratchDir() const { return Scratch_; }
  // The full path of the fake named Name in binDir().
  std::string toolPath(const std::string& Name) const;

 private:
  std::string Root_, Bin_, Scratch_;
  std::optional<std::string> OldPath_;
};

// The built fake program.
std::string fakeToolBinary();
// True while a process with this ID exists (and, on Linux, is not a zombie).
bool processAlive(std::uint32_t Pid);

// OS details of the fixture (fake_tools_linux.cpp, fake_tools_windows.cpp).
char pathListSeparator();
std::string executableSuffix();

}  // namespace vantiro::fakes
