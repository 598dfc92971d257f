// The portable part of the process runner: building commands, quoting, the
// environment and PATH rules, and the PowerShell helpers.
#include "core/child_process.hpp"
#include "core/child_process_spawn.hpp"

#include <algorithm>
#include <map>

#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "core/log.hpp"

namespace vantiro {

namespace {

constexpr std::string_view PowerShell = "powershell";
constexpr std::string_view DefaultPathExt = ".COM;.EXE;.BAT;.CMD";

std::string_view envName(std::string_view Entry) {
  // Windows keeps per-drive folders as "=C:=C:\dir": the name may start with '='.
  size_t Eq = Entry.find('=', Entry.empty() ? 0 : 1);
  return Eq == std::string_view::npos ? Entry : Entry.substr(0, Eq);
}

// Makes names comparable: on request ASCII letters are raised to upper case, so "Path" and "PATH"
// share one key; other bytes stay as they are.
std::string envKey(std::string_view Name, bool IgnoreCase) {
  std::string K(Name);
  if (IgnoreCase)
    for (char& C : K)
      if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return K;
}

// A drive letter needs a separator after the colon, since "C:dir" is relative to the current
// folder of drive C. OR with 0x20 folds the letter's case.
bool windowsAbsolute(std::string_view P) {
  if (P.size() >= 2 && (P[0] == '\\' || P[0] == '/') && (P[1] == '\\' || P[1] == '/')) return true;  // UNC
  return P.size() >= 3 && ((P[0] | 0x20) >= 'a' && (P[0] | 0x20) <= 'z') && P[1] == ':' &&
         (P[2] == '\\' || P[2] == '/');
}

}  // namespace

ChildCmd childCmd(std::string Program, std::vector<std::string> Args) {
  ChildCmd C;
  C.Program = std::move(Program);
  C.Args = std::move(Args);
  return C;
}

// Replaces any creation flags set before, so a caller's own flags must be added afterwards.
void hideConsole(ChildCmd& Cmd) { Cmd.CreationFlags = CreateNoWindow; }

ChildCmd hiddenCmd(std::string Program, std::vector<std::string> Args) {
  ChildCmd C = childCmd(std::move(Program), std::move(Args));
  hideConsole(C);
  return C;
}

// The deadline travels inside the command; startAndRun tests it before anything is started.
ChildCmd hiddenCmdContext(const Context& Deadline, std::string Program, std::vector<std::string> Args) {
  ChildCmd C = hiddenCmd(std::move(Program), std::move(Args));
  C.Deadline = Deadline;
  return C;
}

// Large codes on Windows are usually NTSTATUS values, which are known by their hex form:
// 0xC0000005 gives "exit status 0xc0000005".
std::string exitStatusMessage(std::uint32_t Code) {
  if (Code < 65536) return "exit status " + std::to_string(Code);
  return "exit status 0x" + hexText(Code);
}

// Quotes one argument so that the usual Windows argument parsing gives back the same text. There a
// backslash is special only in a run before a double quote, which is why runs are counted.
std::string quoteWindowsArg(std::string_view Arg) {
  if (Arg.empty()) return "\"\"";
  bool Blank = Arg.find_first_of(" \t") != std::string_view::npos;
  bool Special = Arg.find_first_of("\"\\") != std::string_view::npos;
  if (!Blank && !Special) return std::string(Arg);
  // The opening quote is written in advance; an argument without blanks drops it again at the end,
  // so C:\dir comes out unchanged and a"b becomes a\"b.
  std::string Out(1, '"');
  if (!Special) {
    Out += Arg;
    Out += '"';
    return Out;
  }
  size_t Slashes = 0;
  for (char C : Arg) {
    if (C == '\\') {
      ++Slashes;
    } else if (C == '"') {
      // For \" in the argument, the loop has already written one backslash; one more doubles it
      // and a third escapes the quote.
      Out.append(Slashes, '\\');  // the run before a quote is doubled
      Out += '\\';
      Slashes = 0;
    } else {
      Slashes = 0;
    }
    Out += C;
  }
  if (!Blank) return Out.substr(1);
  Out.append(Slashes, '\\');  // trailing run doubled before the closing quote
  Out += '"';
  return Out;
}

std::string buildCommandLine(std::string_view Program, const std::vector<std::string>& Args) {
  std::string Line = quoteWindowsArg(Program);
  for (const auto& A : Args) {
    Line += ' ';
    Line += quoteWindowsArg(A);
  }
  return Line;
}

std::vector<std::string> windowsPathCandidates(std::string_view Program, std::string_view PathList,
                                               std::string_view PathExt) {
  if (Program.empty()) return {};
  // A program given with a path or drive is not searched for, and gets no extension here.
  if (Program.find_first_of("\\/:") != std::string_view::npos) return {std::string(Program)};

  std::vector<std::string_view> Exts;
  for (auto E : splitAll(PathExt.empty() ? DefaultPathExt : PathExt, ';'))
    if (!E.empty()) Exts.push_back(E);
  // Any dot counts, so "tool.v2" is tried as given first and then with each extension, as in
  // "tool.v2.COM".
  bool HasExt = Program.find('.') != std::string_view::npos;

  std::vector<std::string> Out;
  for (auto Entry : splitAll(PathList, ';')) {
    std::string Dir;
    for (char C : Entry)
      if (C != '"') Dir += C;
    if (!windowsAbsolute(Dir)) continue;  // "", "." and other folders relative to the current one
    if (Dir.back() != '\\' && Dir.back() != '/') Dir += '\\';
    std::string Base = Dir + std::string(Program);
    if (HasExt) Out.push_back(Base);
    for (auto E : Exts) Out.push_back(Base + std::string(E));
  }
  return Out;
}

std::vector<std::string> posixPathCandidates(std::string_view Program, std::string_view PathList) {
  if (Program.empty()) return {};
  if (Program.find('/') != std::string_view::npos) return {std::string(Program)};
  std::vector<std::string> Out;
  for (auto Entry : splitAll(PathList, ':')) {
    if (Entry.empty() || Entry[0] != '/') continue;  // "", "." and other relative folders
    std::string Dir(Entry);
    if (Dir.back() != '/') Dir += '/';
    Out.push_back(Dir + std::string(Program));
  }
  return Out;
}

// Extra wins over Inherited by key. With IgnoreCase, inherited "Path=a" and extra "PATH=b" leave
// only "PATH=b", in the spelling of Extra.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& Inherited,
                                          const std::vector<std::pair<std::string, std::string>>& Extra,
                                          bool IgnoreCase) {
  std::map<std::string, std::string> Added;  // key -> entry; the last of a name wins
  std::vector<std::string> Order;
  for (const auto& [Name, Value] : Extra) {
    std::string K = envKey(Name, IgnoreCase);
    // Order keeps each key once, at its first place, while the map below takes the latest value.
    if (!Added.count(K)) Order.push_back(K);
    Added[K] = Name + "=" + Value;
  }
  std::vector<std::string> Out;
  for (const auto& E : Inherited)
    if (!Added.count(envKey(envName(E), IgnoreCase))) Out.push_back(E);
  for (const auto& K : Order) Out.push_back(Added[K]);
  // Windows expects an environment block sorted by name without regard to case; the stable sort
  // keeps inherited entries with equal names in their given order.
  if (IgnoreCase)
    std::stable_sort(Out.begin(), Out.end(), [](const std::string& A, const std::string& B) {
      return envKey(envName(A), true) < envKey(envName(B), true);
    });
  return Out;
}

std::string escapePS(std::string_view S) {
  std::string Out;
  Out.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    // PowerShell ends a single-quoted string at ' and at U+2018..U+201B
    // (E2 80 98..9B) alike; each is escaped by doubling it.
    if (S[I] == '\'') {
      Out += "''";
    } else if (S.compare(I, 2, "\xE2\x80") == 0 && I + 2 < S.size() &&
               static_cast<unsigned char>(S[I + 2]) >= 0x98 && static_cast<unsigned char>(S[I + 2]) <= 0x9B) {
      Out.append(S.substr(I, 3)).append(S.substr(I, 3));
      I += 2;
    } else {
      Out += S[I];
    }
  }
  return Out;
}

std::string powershellSingleQuote(std::string_view S) {
  std::string Out(1, '\'');
  Out += escapePS(S);
  Out += '\'';
  return Out;
}

std::string encodePowerShellCommand(std::string_view Script) {
  std::string Bytes;
  for (char16_t U : utf16FromUtf8(Script)) {
    // -EncodedCommand expects base64 over UTF-16 with the low byte first: "A" becomes 41 00 and
    // then "QQA=".
    Bytes += static_cast<char>(U & 0xFF);
    Bytes += static_cast<char>(U >> 8);
  }
  return base64Encode(Bytes);
}

ChildCmd elevatedPowerShellCmd(const std::string& Script) {
  // Start-Process joins -ArgumentList with blanks and the elevated
  // powershell re-parses that line, which drops every double quote of a
  // -Command script; base64 passes both untouched.
  // The elevated script's exit status becomes this one's, so a script that
  // reports a failure is not taken for success; a refused consent prompt
  // throws, which 'Stop' turns into exit status 1.
  std::string Outer =
      "$ErrorActionPreference='Stop'; $p=Start-Process powershell -Verb RunAs -WindowStyle Hidden -Wait "
      "-PassThru "
      "-ArgumentList '-NoProfile','-NonInteractive','-WindowStyle','Hidden','-EncodedCommand','" +
      encodePowerShellCommand(Script) +
      "'; if ($p.ExitCode -ne 0) { Write-Output ('elevated script: exit status ' + $p.ExitCode) }; exit "
      "$p.ExitCode";
  // Outer holds neither double quotes nor backslashes, as the base64 alphabet has none, so
  // quoteWindowsArg would only put quotes around it.
  return hiddenCmd(std::string(PowerShell), {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", Outer});
}

Status runElevatedPowerShell(const std::string& Script) {
  Captured R = captureCombined(elevatedPowerShellCmd(Script));
  // The output is added because it can hold the cause: PowerShell's own error text or the line
  // with the elevated script's exit status.
  if (!R.Outcome) return fail(R.Outcome.error().Message + ": " + std::string(trimSpace(R.Output)));
  logLine("netsh elevated ok");
  return ok();
}

// Call it only for a context that is done: whatever is not cancelled is reported as past its
// deadline.
std::string contextError(const Context& C) {
  return C.cancelled() ? "context canceled" : "context deadline exceeded";
}

std::string execError(const std::string& Program, const std::string& What) {
  return "exec: \"" + Program + "\": " + What;
}

namespace {

// A command whose deadline has already passed starts nothing.
Captured startAndRun(ChildCmd Cmd, CaptureMode M) {
  if (Cmd.Deadline && Cmd.Deadline->done()) return {"", fail(contextError(*Cmd.Deadline))};
  return runChild(std::move(Cmd), M);
}

}  // namespace

// Wait and Detached pass on only the outcome; any output in Captured is dropped.
Status runWait(ChildCmd Cmd) { return startAndRun(std::move(Cmd), CaptureMode::Wait).Outcome; }
Status startDetached(ChildCmd Cmd) { return startAndRun(std::move(Cmd), CaptureMode::Detached).Outcome; }
Captured captureStdout(ChildCmd Cmd) { return startAndRun(std::move(Cmd), CaptureMode::Stdout); }
Captured captureCombined(ChildCmd Cmd) { return startAndRun(std::move(Cmd), CaptureMode::Combined); }

}  // namespace vantiro
