// The child-process runner: external tools started hidden, without a console window.
//
// A ChildCmd is built, run once by one of the four capture modes and dropped; the
// runner keeps no table of children and any thread may run commands. Every
// run blocks only its calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"

namespace vantiro {

inline constexpr std::uint32_t CreateNoWindow = 0x08000000;

// One prepared child process. The child's standard input is the null device;
// it inherits only its three standard handles, the agent's environment (plus
// ExtraEnv) and the agent's working folder unless WorkDir is set.
struct ChildCmd {
  std::string Program;            // as the caller names it, or a full path
  std::vector<std::string> Args;  // not yet quoted
  std::optional<Context> Deadline;  // when done before exit, the child is killed
  std::uint32_t CreationFlags = 0;  // Windows process-creation flags
  std::string WorkDir;              // empty: the agent's own working folder
  // Added to the inherited environment; replaces variables of the same name
  // (compared without case on Windows).
  std::vector<std::pair<std::string, std::string>> ExtraEnv;
  // Windows: STARTF_USESHOWWINDOW with SW_HIDE (the dialog launcher's variant,
  // which leaves CreationFlags at 0).
  bool HideWindow = false;
};

// A plain command: no creation flags, no deadline, no window request.
ChildCmd childCmd(std::string Program, std::vector<std::string> Args);
// Replaces the creation flags with exactly CREATE_NO_WINDOW.
void hideConsole(ChildCmd& Cmd);
ChildCmd hiddenCmd(std::string Program, std::vector<std::string> Args);
// As hiddenCmd; when Deadline is done (passed or cancelled) before the child
// exits, the child is terminated at once and the run fails with
// "context deadline exceeded" or "context canceled".
ChildCmd hiddenCmdContext(const Context& Deadline, std::string Program, std::vector<std::string> Args);

// Output captured so far is kept even when the run fails.
struct Captured {
  std::string Output;
  Status Outcome;  // ok, or why the run failed
};

// Run errors: program not found ("exec: \"name\": executable file not found
// in PATH"), creation failed ("exec: \"name\": <system text>"), a non-zero
// exit (exitStatusMessage), a child ended by a signal on Linux ("signal:
// killed"), or the deadline (above).
//
// Waits for exit; both output streams are discarded.
Status runWait(ChildCmd Cmd);
// Starts the child and returns; no handle is kept, only a start failure is
// reported. On Linux a detached thread reaps the child.
Status startDetached(ChildCmd Cmd);
// Standard output to its end; standard error goes to the null device.
Captured captureStdout(ChildCmd Cmd);
// Standard output and error through one pipe, in the order written.
Captured captureCombined(ChildCmd Cmd);

// "exit status N", with codes of 65536 and above as "exit status 0x<hex>".
std::string exitStatusMessage(std::uint32_t Code);

// Quoting that CommandLineToArgvW undoes, and the full command line: the
// program as given, then the arguments, separated by single spaces.
std::string quoteWindowsArg(std::string_view Arg);
std::string buildCommandLine(std::string_view Program, const std::vector<std::string>& Args);

// Files to try, in order, for Program: a name with a folder part is used as
// is; a bare name is joined to each absolute entry of PathList (empty, "."
// and other relative entries skipped, so the current folder is never searched). Windows: entries split
// at ';' with quotes removed, and a name tried as is first only when it has an
// extension, then with each PathExt extension (".COM;.EXE;.BAT;.CMD" when
// empty). Linux: entries split at ':'.
std::vector<std::string> windowsPathCandidates(std::string_view Program, std::string_view PathList,
                                               std::string_view PathExt);
std::vector<std::string> posixPathCandidates(std::string_view Program, std::string_view PathList);

// The child's environment: Inherited "NAME=value" entries with Extra added,
// each replacing inherited entries of the same name (compared without ASCII
// case when IgnoreCase). With IgnoreCase (Windows) the result is sorted by
// name without case, as Windows expects of an environment block.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& Inherited,
                                          const std::vector<std::pair<std::string, std::string>>& Extra,
                                          bool IgnoreCase);

// Single quotes doubled, for a PowerShell single-quoted literal: the ASCII
// one and U+2018..U+201B, which PowerShell takes as quotes too.
std::string escapePS(std::string_view S);
// A complete single-quoted PowerShell literal whose value is exactly S.
std::string powershellSingleQuote(std::string_view S);
// What powershell's -EncodedCommand takes: Script (UTF-8) as UTF-16LE, in
// base64.
std::string encodePowerShellCommand(std::string_view Script);
// A window-less powershell whose command starts another, elevated one (through
// the consent prompt) that runs Script, passed as -EncodedCommand, waits for
// it and exits with its exit status.
ChildCmd elevatedPowerShellCmd(const std::string& Script);
// Runs Script in an elevated PowerShell through the consent prompt and waits,
// without a time-out. Failure (the prompt refused, or the script's exit
// status not 0): "<run error>: <trimmed output>". Success logs
// "netsh elevated ok".
Status runElevatedPowerShell(const std::string& Script);

}  // namespace vantiro
