// One killed round on Windows: this program again as the saver, then
// TerminateProcess at the chosen moment.
#include <windows.h>

#include <cstdio>

#include "core/child_process.hpp"
#include "core/helpers/crash_saver.hpp"
#include "platform/system.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro::crash_saver {

namespace {

enum class Round { Killed, NoFirstSave, Failed };

Round startAndKill(const std::vector<std::string>& LoopArgs, std::chrono::microseconds Pause, std::string& Why) {
  auto Exe = platform::executablePath();
  if (!Exe) {
    Why = Exe.error().Message;
    return Round::Failed;
  }
  SECURITY_ATTRIBUTES Sa{sizeof Sa, nullptr, TRUE};
  win::ScopedHandle Read, Write;
  if (!::CreatePipe(Read.receive(), Write.receive(), &Sa, 0) ||
      !::SetHandleInformation(Read.get(), HANDLE_FLAG_INHERIT, 0)) {
    Why = win::lastErrorMessage("pipe");
    return Round::Failed;
  }
  STARTUPINFOW Si{};
  Si.cb = sizeof Si;
  Si.dwFlags = STARTF_USESTDHANDLES;
  Si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  Si.hStdOutput = Write.get();
  Si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::wstring Line = win::widen(buildCommandLine(*Exe, LoopArgs));
  PROCESS_INFORMATION Pi{};
  if (!::CreateProcessW(win::widen(*Exe).c_str(), Line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &Si, &Pi)) {
    Why = win::lastErrorMessage("start saver");
    return Round::Failed;
  }
  win::ScopedHandle Process(Pi.hProcess), Thread(Pi.hThread);
  Write.reset();  // so a saver that dies early ends the read below

  char Byte = 0;
  DWORD Got = 0;
  if (!::ReadFile(Read.get(), &Byte, 1, &Got, nullptr) || Got != 1) {
    ::TerminateProcess(Process.get(), 1);
    ::WaitForSingleObject(Process.get(), 30000);
    DWORD Code = 0;
    ::GetExitCodeProcess(Process.get(), &Code);
    Why = "the saver ended before its first save, " + exitStatusMessage(Code);
    return Round::NoFirstSave;
  }
  // Spins rather than sleeps: Sleep rounds up to whole milliseconds, longer
  // than a save takes.
  auto Until = std::chrono::steady_clock::now() + Pause;
  while (std::chrono::steady_clock::now() < Until) ::SwitchToThread();
  ::TerminateProcess(Process.get(), 1);
  if (::WaitForSingleObject(Process.get(), 30000) != WAIT_OBJECT_0) {
    Why = "the saver did not end after TerminateProcess";
    return Round::Failed;
  }
  return Round::Killed;
}

}  // namespace

bool runKilledRound(const std::function<void(unsigned)>&, const std::vector<std::string>& LoopArgs,
                    std::chrono::microseconds Pause, std::string& Why) {
  // A saver that dies before its first save says nothing about the saves
  // (a process start lost on a loaded machine): it is started again.
  for (int Try = 0; Try < 3; ++Try) {
    Round R = startAndKill(LoopArgs, Pause, Why);
    if (R != Round::NoFirstSave) return R == Round::Killed;
  }
  return false;
}

void signalFirstSave() {
  std::fputc('s', stdout);
  std::fflush(stdout);
}

}  // namespace vantiro::crash_saver
