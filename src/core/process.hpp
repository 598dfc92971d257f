// The hidden process runner: external tools started without a console window.
//
// A ChildCmd is built, run once by one of the four run modes and dropped; the
// runner keeps no table of children and any thread may run commands.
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

struct ChildCmd {
  std::string Program;            // as the caller names it, or a full path
  std::vector<std::string> Args;  // not yet quoted
  std::optional<Context> Deadline;  // when done before exit, the child is killed
  std::uint32_t CreationFlags = 0;  // Windows process-creation flags
  std::string WorkDir;              // empty: the agent's own working folder
  // Added to the inherited environment; replaces variables of the same name.
  std::vector<std::pair<std::string, std::string>> ExtraEnv;
  // Windows: STARTF_USESHOWWINDOW with SW_HIDE (the dialog launcher's variant).
  bool HideWindow = false;
};

ChildCmd childCmd(std::string Program, std::vector<std::string> Args);
// Replaces the creation flags with exactly CREATE_NO_WINDOW.
void hideConsole(ChildCmd& Cmd);
ChildCmd hiddenCmd(std::string Program, std::vector<std::string> Args);
ChildCmd hiddenCmdContext(const Context& Deadline, std::string Program, std::vector<std::string> Args);

// Output captured so far is kept even when the run fails.
struct Captured {
  std::string Output;
  Status Err;
};

// Waits for exit; both output streams are discarded.
Status runWait(ChildCmd Cmd);
// Starts the child and returns; no handle is kept.
Status startDetached(ChildCmd Cmd);
// Standard output only; standard error goes to the null device.
Captured captureStdout(ChildCmd Cmd);
// Standard output and error through one pipe, in the order written.
Captured captureCombined(ChildCmd Cmd);

// "exit status N", with codes of 65536 and above as "exit status 0x<hex>".
std::string exitStatusMessage(std::uint32_t Code);

// Quoting that CommandLineToArgvW undoes, and the full command line.
std::string quoteWindowsArg(std::string_view Arg);
std::string buildCommandLine(std::string_view Program, const std::vector<std::string>& Args);

// Single quotes doubled, for a PowerShell single-quoted literal.
std::string escapePS(std::string_view S);
// A complete single-quoted PowerShell literal whose value is exactly S.
std::string powershellSingleQuote(std::string_view S);
// Runs Script in an elevated PowerShell through the consent prompt and waits.
Status runElevatedPowerShell(const std::string& Script);

}  // namespace vantiro
