// Tests of the process runner: the pure rules as tables, the run modes end to
// end against the fake tool.
#include "core/child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/utf8.hpp"
#include "core/log.hpp"
#include "fakes/fake_tools.hpp"
#include "log_capture.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

using fakes::FakeTools;
using ::testing::HasSubstr;

// Arguments that exercise every quoting rule, netsh's name="..." included.
const std::vector<std::string>& trickyArgs() {
  // Built once and returned by reference, so the list passed to the child and the list compared
  // afterwards are the same.
  static const std::vector<std::string> Args = {
      "",          "plain",           "two words", "tab\there",          "say \"hi\"",        "trail\\",
      "trail \\",  "back\\\\\"quote", "a\\b c\\",  "name=\"Ethernet 2\"", "\\\\server\\share", "\"",
      "\\",        "x\\\"",           "\xc3\xbcn\xc3\xaf code \xc3\x9f"};
  return Args;
}

TEST(QuoteWindowsArg, FollowsTheArgumentParserRules) {
  struct Case {
    const char* In;
    const char* Want;
  } Cases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\dir\\", "C:\\dir\\"},  // backslashes alone are literal
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "a\\\"b"},                  // a quote without a blank: not enclosed
      {"back\\\"q", "back\\\\\\\"q"},      // the run before a quote is doubled
      {"dir with\\", "\"dir with\\\\\""},  // a trailing run doubled before the closing quote
      {"dir\\ with\\\\", "\"dir\\ with\\\\\\\\\""},
      {"name=\"Ethernet 2\"", "\"name=\\\"Ethernet 2\\\"\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(quoteWindowsArg(C.In), C.Want);
  }
}

TEST(BuildCommandLine, QuotesProgramAndArgumentsSeparatedBySingleSpaces) {
  EXPECT_EQ(buildCommandLine("powershell", {"-Command", "Get-Item 'a b'", ""}),
            "powershell -Command \"Get-Item 'a b'\" \"\"");
  // The program follows the same quoting rule as the arguments, as its path may hold blanks.
  EXPECT_EQ(buildCommandLine("C:\\Program Files\\x\\helper.exe", {}), "\"C:\\Program Files\\x\\helper.exe\"");
}

// The code is unsigned, so a value with the top bit set, such as 0xC0000005, is written in hex and
// not as a negative number.
TEST(ExitStatusMessage, WritesDecimalBelow65536AndLowerCaseHexAbove) {
  struct Case {
    std::uint32_t Code;
    const char* Want;
  } Cases[] = {{1, "exit status 1"},
               {255, "exit status 255"},
               {65535, "exit status 65535"},
               {65536, "exit status 0x10000"},
               {0xC0000005u, "exit status 0xc0000005"},
               {0xFFFFFFFFu, "exit status 0xffffffff"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Code);
    EXPECT_EQ(exitStatusMessage(C.Code), C.Want);
  }
}

// PowerShell treats U+2018 to U+201B as single quotes too, so any of them could end a quoted
// string unless doubled. Each is doubled as itself, not replaced by the ASCII quote. The
// neighbours share the first bytes E2 80, so the third byte has to decide, and a sequence cut
// before it passes unchanged.
TEST(PowerShellQuoting, DoublesEveryKindOfSingleQuote) {
  struct Case {
    const char* In;
    const char* Want;
  } Cases[] = {
      {"it's", "it''s"},
      {"no quotes $x `n \"y\"", "no quotes $x `n \"y\""},
      {"\xE2\x80\x98" "a\xE2\x80\x99", "\xE2\x80\x98\xE2\x80\x98" "a\xE2\x80\x99\xE2\x80\x99"},  // U+2018, U+2019
      {"\xE2\x80\x9A\xE2\x80\x9B", "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},          // U+201A, U+201B
      {"'\xE2\x80\x99", "''\xE2\x80\x99\xE2\x80\x99"},
      // Neighbours that are no single quotes: U+2017, U+201C, U+2039.
      {"\xE2\x80\x97\xE2\x80\x9C\xE2\x80\xB9", "\xE2\x80\x97\xE2\x80\x9C\xE2\x80\xB9"},
      {"\xE2\x80", "\xE2\x80"},  // cut short
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(escapePS(C.In), C.Want);
  }
  EXPECT_EQ(powershellSingleQuote(""), "''");
  // The outer quotes come on top of the doubling: a'b' becomes a''b'' inside, which puts three
  // quotes at the end.
  EXPECT_EQ(powershellSingleQuote("a'b'"), "'a''b'''");
}

// The script that -EncodedCommand carries: base64, then UTF-16LE, read back
// independently of the encoder.
std::string decodeEncodedCommand(const std::string& B64) {
  static const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Bytes;
  // Acc gathers six bits per digit, and Bits counts those not yet given out. For "ZA" the values
  // 25 and 0 make 1600 in 12 bits; shifted right by 4 that is 100, the letter d. Bits already used
  // stay in Acc, and the 0xFF mask cuts them off.
  unsigned Acc = 0;
  int Bits = 0;
  for (char C : B64) {
    if (C == '=') break;
    size_t V = Alphabet.find(C);
    // A fault comes back as a text that equals none of the scripts, so the caller's comparison
    // fails and shows what went wrong.
    if (V == std::string::npos) return "<not base64>";
    Acc = (Acc << 6) | static_cast<unsigned>(V);
    Bits += 6;
    if (Bits >= 8) {
      Bits -= 8;
      Bytes += static_cast<char>((Acc >> Bits) & 0xFF);
    }
  }
  // UTF-16 comes in units of two bytes; an even length also keeps the read of I + 1 below in
  // range.
  if (Bytes.size() % 2) return "<odd length>";
  std::string Out;
  for (size_t I = 0; I < Bytes.size(); I += 2) {
    // The low byte comes first. The casts keep bytes from 0x80 up from turning negative and
    // filling the upper bits.
    char32_t U = static_cast<unsigned char>(Bytes[I]) | static_cast<unsigned char>(Bytes[I + 1]) << 8;
    // A high surrogate is joined with the unit behind it: D83D and DE00 give 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. The check of I + 3 keeps the second half within the text.
    if (U >= 0xD800 && U < 0xDC00 && I + 3 < Bytes.size()) {
      char32_t Lo = static_cast<unsigned char>(Bytes[I + 2]) | static_cast<unsigned char>(Bytes[I + 3]) << 8;
      U = 0x10000 + ((U - 0xD800) << 10) + (Lo - 0xDC00);
      // Together with the loop's own step of 2 this passes over both halves of the pair.
      I += 2;
    }
    appendUtf8(Out, U);
  }
  return Out;
}

// "dir" is encoded from the bytes 64 00 69 00 72 00. In the last row the high surrogate comes
// first but each unit has its low byte first: AC 20, 3D D8, 00 DE.
TEST(PowerShellEncoding, IsBase64OfUtf16LittleEndian) {
  EXPECT_EQ(encodePowerShellCommand(""), "");
  EXPECT_EQ(encodePowerShellCommand("dir"), "ZABpAHIA");
  EXPECT_EQ(encodePowerShellCommand("\xE2\x82\xAC\xF0\x9F\x98\x80"), "rCA92ADe");  // U+20AC, U+1F600
}

// Entries that depend on the current folder or drive are dropped: the empty one, the dot, rel\dir
// and \top. Quotes around an entry are taken off, and a network share is kept. All extensions are
// tried in one folder before the next. A name with an extension is tried as it stands first, then
// with each one added. An empty extension list falls back to four defaults, and a program given
// with a path separator is not searched for.
TEST(PathCandidates, WindowsSkipsTheCurrentFolderAndTriesPathExt) {
  struct Case {
    const char* Program;
    const char* Path;
    const char* Ext;
    std::vector<std::string> Want;
  } Cases[] = {
      {"tool", "C:\\a;;.;rel\\dir;\\top;\"C:\\b c\\\";\\\\srv\\share", ".EXE;.CMD",
       {"C:\\a\\tool.EXE", "C:\\a\\tool.CMD", "C:\\b c\\tool.EXE", "C:\\b c\\tool.CMD",
        "\\\\srv\\share\\tool.EXE", "\\\\srv\\share\\tool.CMD"}},
      {"tool.exe", "C:\\a", ".COM;.EXE", {"C:\\a\\tool.exe", "C:\\a\\tool.exe.COM", "C:\\a\\tool.exe.EXE"}},
      {"tool", "C:\\a", "", {"C:\\a\\tool.COM", "C:\\a\\tool.EXE", "C:\\a\\tool.BAT", "C:\\a\\tool.CMD"}},
      {"C:\\x\\helper.exe", "C:\\a", ".EXE", {"C:\\x\\helper.exe"}},
      {"sub/tool", "C:\\a", ".EXE", {"sub/tool"}},
      {"tool", "", ".EXE", {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Program) + " in " + C.Path);
    EXPECT_EQ(windowsPathCandidates(C.Program, C.Path, C.Ext), C.Want);
  }
}

// Only absolute entries are searched, and the slash at the end of /b/ is not doubled. On POSIX an
// empty entry means the current folder, so it is dropped like the dot. A name with a slash is
// returned as given, without a search.
TEST(PathCandidates, PosixSkipsEmptyAndDotEntries) {
  EXPECT_EQ(posixPathCandidates("tool", "/a::./b:.:rel:/b/"), (std::vector<std::string>{"/a/tool", "/b/tool"}));
  EXPECT_EQ(posixPathCandidates("./tool", "/a"), (std::vector<std::string>{"./tool"}));
  EXPECT_EQ(posixPathCandidates("/opt/x/tool", "/a"), (std::vector<std::string>{"/opt/x/tool"}));
  EXPECT_TRUE(posixPathCandidates("tool", "").empty());
}

// With true as the last argument names match without regard to case, so PATH replaces Path, and
// the result is sorted by name in the same way. The inherited entry that starts with = must
// survive, so its first = cannot be taken as the end of the name. With false the inherited order
// stays.
TEST(MergeEnvironment, AddedVariablesReplaceInheritedOnes) {
  std::vector<std::string> Inherited = {"=C:=C:\\w", "Path=C:\\w", "QANO_IB_BODY=old", "b=2"};
  EXPECT_EQ(mergeEnvironment(Inherited, {{"QANO_IB_BODY", "new"}, {"PATH", "C:\\x"}, {"A", "1=1"}}, true),
            (std::vector<std::string>{"=C:=C:\\w", "A=1=1", "b=2", "PATH=C:\\x", "QANO_IB_BODY=new"}));
  // Names differing in case are different variables on Linux; the last addition wins.
  EXPECT_EQ(mergeEnvironment({"Z=1", "path=/a", "PATH=/b"}, {{"PATH", "/c"}, {"PATH", "/d"}}, false),
            (std::vector<std::string>{"Z=1", "path=/a", "PATH=/d"}));
}

TEST(HiddenCmd, SetsExactlyCreateNoWindow) {
  ChildCmd Plain = childCmd("powershell", {"-NoProfile"});
  EXPECT_EQ(Plain.CreationFlags, 0u);
  EXPECT_FALSE(Plain.Deadline);
  EXPECT_FALSE(Plain.HideWindow);

  // Set beforehand to show that hideConsole replaces the flags; adding to them would give
  // 0x08000010.
  Plain.CreationFlags = 0x10;
  hideConsole(Plain);
  EXPECT_EQ(Plain.CreationFlags, 0x08000000u);

  ChildCmd H = hiddenCmd("taskkill", {"/IM", "x.exe", "/F"});
  EXPECT_EQ(H.CreationFlags, 0x08000000u);
  EXPECT_EQ(H.Args, (std::vector<std::string>{"/IM", "x.exe", "/F"}));
  EXPECT_FALSE(H.HideWindow);

  ChildCmd D = hiddenCmdContext(Context().withTimeout(std::chrono::seconds(2)), "nvidia-smi", {});
  EXPECT_EQ(D.CreationFlags, 0x08000000u);
  // Deadline holds a context, so two things are checked: that there is one, and that it carries a
  // deadline of its own.
  EXPECT_TRUE(D.Deadline && D.Deadline->deadline());
}

// Fixture for the runs that start real processes. Fakes supplies programs under the tools' names
// and records each call with its arguments, environment, folder and process ID; a test sets a
// scenario, runs the command and then reads the record.
class ChildProcessRun : public ::testing::Test {
 protected:
  FakeTools Fakes;

  // Expects exactly one recorded call and returns it. A failed EXPECT does not stop the function,
  // and ASSERT cannot be used where a value is returned, so an empty record gives a blank call
  // instead of a read from an empty list.
  fakes::FakeCall onlyCall(const std::string& Tool) {
    auto Calls = Fakes.calls(Tool);
    EXPECT_EQ(Calls.size(), 1u);
    return Calls.empty() ? fakes::FakeCall{} : Calls.front();
  }
};

TEST_F(ChildProcessRun, ChildReceivesExactlyTheArgumentsPassed) {
  ASSERT_TRUE(runWait(hiddenCmd("nvidia-smi", trickyArgs())));
  auto C = onlyCall("nvidia-smi");
  ASSERT_FALSE(C.Argv.empty());
  EXPECT_EQ(C.Argv[0], "nvidia-smi");
  EXPECT_EQ(C.args(), trickyArgs());
  EXPECT_TRUE(C.StdinNull);

  for (const auto& A : trickyArgs()) {  // each alone, so no neighbour can mask a fault
    SCOPED_TRACE(A);
    ASSERT_TRUE(runWait(hiddenCmd("netsh", {A})));
    // Calls pile up over the loop, so the run just made is the last one.
    auto Last = Fakes.calls("netsh").back();
    EXPECT_EQ(Last.args(), std::vector<std::string>{A});
  }
}

TEST_F(ChildProcessRun, FullPathProgramIsUsedAsGiven) {
  std::string Helper = Fakes.add("qano-sensorsw");
  ASSERT_TRUE(runWait(hiddenCmd(Helper, {"x y"})));
  auto C = onlyCall("qano-sensorsw");
  // The child must see the full path as its first argument, not the bare name of the program.
  EXPECT_EQ(C.Argv, (std::vector<std::string>{Helper, "x y"}));
}

TEST_F(ChildProcessRun, UnknownProgramIsReportedWithoutStarting) {
  auto S = runWait(hiddenCmd("vt-no-such-tool", {}));
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "exec: \"vt-no-such-tool\": executable file not found in PATH");

  // A full path is not looked up in PATH, so the message is only required to name the file.
  std::string Missing = (std::filesystem::path(Fakes.scratchDir()) / "missing-helper.exe").string();
  auto C = captureStdout(hiddenCmd(Missing, {}));
  ASSERT_FALSE(C.Outcome);
  EXPECT_THAT(C.Outcome.error().Message, HasSubstr(Missing));
  EXPECT_FALSE(startDetached(hiddenCmd("vt-no-such-tool", {})));
}

TEST_F(ChildProcessRun, CurrentFolderIsNeverSearched) {
  namespace fs = std::filesystem;
  fs::path Local = fs::path(Fakes.scratchDir()) / ("vt-cwd-only" + fakes::executableSuffix());
  fs::copy_file(fakes::fakeToolBinary(), Local);
  fs::permissions(Local, fs::perms::owner_all);
  auto OldCwd = platform::currentDirectory();
  ASSERT_TRUE(OldCwd);
  ASSERT_TRUE(platform::setCurrentDirectory(Fakes.scratchDir()));
  std::string Sep(1, fakes::pathListSeparator());
  // Adds both a dot and an empty entry to PATH. The copied tool lies in the current folder and can
  // be executed, so a search that followed either entry would start it and the run would succeed.
  ASSERT_TRUE(platform::setEnv("PATH", *platform::getEnv("PATH") + Sep + "." + Sep));
  auto S = runWait(hiddenCmd("vt-cwd-only", {}));
  // The folder is put back before the result is asserted: a failed ASSERT leaves the test at once,
  // and later tests would then run in the scratch folder.
  ASSERT_TRUE(platform::setCurrentDirectory(*OldCwd));
  ASSERT_FALSE(S);
  EXPECT_THAT(S.error().Message, HasSubstr("not found"));
}

TEST_F(ChildProcessRun, NonZeroExitGivesExitStatus) {
  Fakes.setScenario("taskkill", {.Stdout = "not found\n", .Exit = 1});
  auto S = runWait(hiddenCmd("taskkill", {"/IM", "x.exe", "/F"}));
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "exit status 1");

  Fakes.setScenario("powershell", {.Stdout = "partial", .Exit = 3});
  auto C = captureCombined(hiddenCmd("powershell", {}));
  ASSERT_FALSE(C.Outcome);
  EXPECT_EQ(C.Outcome.error().Message, "exit status 3");
  // A failed run still hands back what the child wrote before it ended.
  EXPECT_EQ(C.Output, "partial");

  // No scenario is set for this tool, and the fake then ends with status 0.
  EXPECT_TRUE(runWait(hiddenCmd("schtasks", {"/Run"})));
}

TEST_F(ChildProcessRun, CaptureStdoutDropsStandardErrorWithoutBlocking) {
  // 4 MiB is far more than a pipe holds. If standard error went into a pipe that nobody read, the
  // child would block on writing and the run would not end.
  Fakes.setScenario("nvidia-smi", {.StderrBytes = 4 << 20});
  auto C = captureStdout(hiddenCmd("nvidia-smi", {}));
  EXPECT_TRUE(C.Outcome);
  EXPECT_EQ(C.Output, "");

  Fakes.setScenario("nvidia-smi", {.Stdout = "0, 41\n", .StdoutBytes = 3 << 20, .StderrBytes = 3 << 20});
  C = captureStdout(hiddenCmd("nvidia-smi", {}));
  EXPECT_TRUE(C.Outcome);
  // Six bytes of "0, 41" with its line end, then 3 MiB of filler.
  EXPECT_EQ(C.Output.size(), 6u + (3u << 20));
  EXPECT_EQ(C.Output.substr(0, 6), "0, 41\n");
  // The filler on standard error is made of the letter e, so a single one here would show that the
  // streams were mixed.
  EXPECT_EQ(C.Output.find('e'), std::string::npos);
}

TEST_F(ChildProcessRun, CaptureCombinedKeepsTheOrderWritten) {
  // The order across both streams is known only if they share one pipe; read from two, the pieces
  // could arrive in either order.
  Fakes.setScenario("powershell", {.Stdout = "first\r\n", .Stderr = "second\r\n"});
  auto C = captureCombined(hiddenCmd("powershell", {}));
  EXPECT_TRUE(C.Outcome);
  EXPECT_EQ(C.Output, "first\r\nsecond\r\n");

  Fakes.setScenario("powershell", {.StdoutBytes = 2 << 20, .StderrBytes = 2 << 20});
  C = captureCombined(hiddenCmd("powershell", {}));
  EXPECT_TRUE(C.Outcome);
  ASSERT_EQ(C.Output.size(), 4u << 20);
  EXPECT_EQ(std::count(C.Output.begin(), C.Output.end(), 'e'), 2 << 20);
  EXPECT_EQ(C.Output.find('o', C.Output.find('e')), std::string::npos);  // all of stdout came first
}

TEST_F(ChildProcessRun, WorkDirAndAddedEnvironmentReachTheChild) {
  ASSERT_TRUE(platform::setEnv("VT_RUNNER_INHERITED", "kept"));
  ASSERT_TRUE(platform::setEnv("QANO_IB_TITLE", "old title"));
  // The fake notes just these variables and leaves out one that is not set, which is why the
  // second call's record has no QANO_IB_BODY.
  Fakes.setScenario("powershell", {.RecordEnv = {"VT_RUNNER_INHERITED", "QANO_IB_TITLE", "QANO_IB_BODY"}});

  ChildCmd Cmd = hiddenCmd("powershell", {"-File", "x.ps1"});
  Cmd.WorkDir = Fakes.scratchDir();
  // The title replaces the inherited "old title"; the body is new and holds a line break, which
  // must arrive unchanged.
  Cmd.ExtraEnv = {{"QANO_IB_TITLE", "Pair code"}, {"QANO_IB_BODY", "Enter the code:\nsix digits"}};
  auto C = captureStdout(std::move(Cmd));
  EXPECT_TRUE(C.Outcome);
  EXPECT_TRUE(runWait(hiddenCmd("powershell", {})));
  // The clean-up stands before the ASSERT below, which could leave the test early.
  dropResult(platform::unsetEnv("VT_RUNNER_INHERITED"), "putting the environment back as far as it goes");
  dropResult(platform::unsetEnv("QANO_IB_TITLE"), "putting the environment back as far as it goes");

  auto Calls = Fakes.calls("powershell");
  ASSERT_EQ(Calls.size(), 2u);
  // Compares the folders themselves, so a link or another spelling of the same path does not
  // matter.
  EXPECT_TRUE(std::filesystem::equivalent(Calls[0].Cwd, Fakes.scratchDir()));
  EXPECT_EQ(Calls[0].Env, (std::map<std::string, std::string>{{"VT_RUNNER_INHERITED", "kept"},
                                                              {"QANO_IB_TITLE", "Pair code"},
                                                              {"QANO_IB_BODY", "Enter the code:\nsix digits"}}));
  // Without additions the agent's environment and folder pass unchanged.
  EXPECT_EQ(Calls[1].Env,
            (std::map<std::string, std::string>{{"VT_RUNNER_INHERITED", "kept"}, {"QANO_IB_TITLE", "old title"}}));
  EXPECT_TRUE(std::filesystem::equivalent(Calls[1].Cwd, *platform::currentDirectory()));
}

TEST_F(ChildProcessRun, ChildOutlivingItsDeadlineIsKilled) {
  // A child that ignores a polite request must still end: the kill is forced.
  Fakes.setScenario("nvidia-smi", {.SleepMs = 60000, .IgnoreTerm = true});
  auto Start = std::chrono::steady_clock::now();
  // Long enough for a loaded machine to start the fake, far below its minute.
  auto S = runWait(hiddenCmdContext(Context().withTimeout(std::chrono::seconds(5)), "nvidia-smi", {}));
  auto Took = std::chrono::steady_clock::now() - Start;
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "context deadline exceeded");
  EXPECT_LT(Took, std::chrono::seconds(30));  // far below the child's own minute
  auto C = onlyCall("nvidia-smi");
  // Guards the next check, which would prove nothing without a real process ID.
  ASSERT_NE(C.Pid, 0u);
  EXPECT_FALSE(fakes::processAlive(C.Pid));
}

TEST_F(ChildProcessRun, CancelledRunKeepsOutputCapturedSoFar) {
  Fakes.setScenario("powershell", {.Stdout = "partial answer", .SleepMs = 60000});
  auto [Ctx, Cancel] = Context::withCancel(Context());
  // The run blocks this thread, so the cancel has to come from another. It waits for the recorded
  // call to be sure the child has started, then gives the output 300 ms to arrive.
  std::thread Canceller([this, Fn = Cancel] {
    Fakes.waitForCalls("powershell", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Fn();
  });
  auto C = captureCombined(hiddenCmdContext(Ctx, "powershell", {}));
  // Must come before the ASSERT: leaving the test with a thread that was not joined would end the
  // whole program.
  Canceller.join();
  ASSERT_FALSE(C.Outcome);
  EXPECT_EQ(C.Outcome.error().Message, "context canceled");
  EXPECT_EQ(C.Output, "partial answer");
  EXPECT_FALSE(fakes::processAlive(onlyCall("powershell").Pid));
}

TEST_F(ChildProcessRun, DoneContextStartsNothing) {
  auto [Ctx, Cancel] = Context::withCancel(Context());
  // Cancelled before the run begins, so the context has to be looked at before a process is
  // created; the fake then records no call.
  Cancel();
  auto C = captureStdout(hiddenCmdContext(Ctx, "nvidia-smi", {}));
  ASSERT_FALSE(C.Outcome);
  EXPECT_EQ(C.Outcome.error().Message, "context canceled");
  EXPECT_TRUE(Fakes.calls("nvidia-smi").empty());
}

TEST_F(ChildProcessRun, DetachedChildRunsOnItsOwn) {
  // Long enough for the child to be seen alive after startDetached has returned, short enough to
  // watch it end.
  Fakes.setScenario("shutdown", {.SleepMs = 1500});
  ASSERT_TRUE(startDetached(hiddenCmd("shutdown", {"/s", "/t", "0"})));
  ASSERT_TRUE(Fakes.waitForCalls("shutdown", 1));
  auto C = onlyCall("shutdown");
  EXPECT_EQ(C.args(), (std::vector<std::string>{"/s", "/t", "0"}));
  EXPECT_TRUE(fakes::processAlive(C.Pid));  // still sleeping: nobody waited for it
  auto End = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls until the child has gone or 20 s are over; the check after the loop tells the two apart.
  while (fakes::processAlive(C.Pid) && std::chrono::steady_clock::now() < End)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fakes::processAlive(C.Pid));
}

// Adds a log capture to the process fixture: a successful elevated run leaves one line, a failed
// one leaves none.
class ElevatedPowerShell : public ChildProcessRun {
 protected:
  testutil::LogCapture Log;
};

TEST_F(ElevatedPowerShell, TheElevatedPowerShellGetsTheScriptUnchanged) {
  // Outer and Tail are the fixed text around the encoded script. The test compares them exactly
  // and cuts them off to reach the base64 between them.
  const std::string Outer =
      "$ErrorActionPreference='Stop'; $p=Start-Process powershell -Verb RunAs -WindowStyle Hidden -Wait "
      "-PassThru "
      "-ArgumentList '-NoProfile','-NonInteractive','-WindowStyle','Hidden','-EncodedCommand','";
  // The elevated script's exit status becomes the outer one's.
  const std::string Tail =
      "'; if ($p.ExitCode -ne 0) { Write-Output ('elevated script: exit status ' + $p.ExitCode) }; exit "
      "$p.ExitCode";
  // Each script holds something that plain quoting could damage: both kinds of quotes, backslashes
  // before a quote, variables, line ends or characters beyond ASCII.
  const std::vector<std::string> Scripts = {
      "netsh interface ip set address name=\"Ethernet 2\" dhcp; 'it''s'",
      "\"; Write-Output injected; \"",
      "a\\\"b\\\\\" c' \xE2\x80\x99 \xE2\x80\x98 \xE2\x80\x9A \xE2\x80\x9B $env:PATH `n %PATH% & | < >",
      "line1\r\nline2\n\ttabbed",
      "Write-Output '\xC3\xBCn\xC3\xAF \xF0\x9F\x98\x80'",
  };
  for (const std::string& Script : Scripts) {
    SCOPED_TRACE(Script);
    ASSERT_TRUE(runElevatedPowerShell(Script));
    auto C = Fakes.calls("powershell").back();
    std::vector<std::string> Args = C.args();
    // The whole command must arrive as the one last argument; a quoting fault would split it and
    // raise the count.
    ASSERT_EQ(Args.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(Args.begin(), Args.end() - 1),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command"}));
    const std::string& Got = Args.back();
    // Both ends must match before the middle is cut out, since the unsigned length below would
    // wrap round if the text were too short.
    ASSERT_TRUE(Got.starts_with(Outer) && Got.ends_with(Tail)) << Got;
    std::string B64 = Got.substr(Outer.size(), Got.size() - Outer.size() - Tail.size());
    // Only base64 characters: nothing for Start-Process or a parser to split.
    EXPECT_EQ(B64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(decodeEncodedCommand(B64), Script);
  }
  EXPECT_EQ(Fakes.calls("powershell").size(), Scripts.size());
  const std::vector<std::string> Logged = Log.lines();
  // One line for each script; the size is asserted first so that the read of the first line is in
  // range.
  ASSERT_EQ(Logged.size(), Scripts.size());
  EXPECT_THAT(Logged[0], HasSubstr("qano: netsh elevated ok"));
}

TEST_F(ElevatedPowerShell, FailureCarriesExitStatusAndTrimmedOutput) {
  // The line end on standard output and the blanks before the message are trimmed from the joined
  // output, as is the line end behind it. What remains follows the exit status after a colon.
  Fakes.setScenario("powershell",
                    {.Stdout = "\r\n", .Stderr = "  Start-Process : canceled by the user.\r\n", .Exit = 1});
  auto S = runElevatedPowerShell("Write-Output 1");
  ASSERT_FALSE(S);
  EXPECT_EQ(S.error().Message, "exit status 1: Start-Process : canceled by the user.");
  EXPECT_TRUE(Log.lines().empty());
}

}  // namespace
}  // namespace vantiro
