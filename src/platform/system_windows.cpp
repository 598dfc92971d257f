// Process-wide OS facilities: Windows.
#include "platform/system.hpp"

#include <windows.h>

#include <bcrypt.h>
#include <tlhelp32.h>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <cstdio>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/win/known_folder.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro::platform {

Result<std::string> executablePath() {
  std::vector<wchar_t> Buf(MAX_PATH);
  for (;;) {
    // A path that doesn't fit is cut and the buffer size is returned, so N equal to the size means
    // "too small" and the buffer doubles: 260, 520, 1040. A smaller N is the full length without
    // the terminator.
    DWORD N = ::GetModuleFileNameW(nullptr, Buf.data(), static_cast<DWORD>(Buf.size()));
    if (N == 0) return fail(win::lastErrorMessage("GetModuleFileName"));
    if (N < Buf.size()) return win::narrow(std::wstring_view(Buf.data(), N));
    Buf.resize(Buf.size() * 2);
  }
}

// FOLDERID_ProgramFiles, spelled out so no GUID library is needed. The known
// folder, not %ProgramFiles%, which a user's own environment could shadow.
constexpr GUID ProgramFilesId = {0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};

Result<std::string> programFilesFolder() { return win::knownFolderPath(ProgramFilesId, "program files folder"); }

Result<std::string> currentDirectory() {
  // The sizing call counts the terminator and the filling call doesn't: a directory of 6
  // characters gives 7, then 6. The resize below drops the extra character.
  DWORD N = ::GetCurrentDirectoryW(0, nullptr);
  if (N == 0) return fail(win::lastErrorMessage("GetCurrentDirectory"));
  std::wstring Buf(N, L'\0');
  N = ::GetCurrentDirectoryW(N, Buf.data());
  if (N == 0) return fail(win::lastErrorMessage("GetCurrentDirectory"));
  Buf.resize(N);
  return win::narrow(Buf);
}

Status setCurrentDirectory(const std::string& Dir) {
  if (!::SetCurrentDirectoryW(win::widen(Dir).c_str()))
    return fail(win::lastErrorMessage("SetCurrentDirectory " + Dir));
  return ok();
}

Status limitToOneProcessor() {
  DWORD_PTR ProcessMask = 0, SystemMask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &ProcessMask, &SystemMask))
    return fail(win::lastErrorMessage("GetProcessAffinityMask"));
  // Windows reports a zero mask when the process has threads in several processor groups; there is
  // then no bit to choose.
  if (ProcessMask == 0) return fail("GetProcessAffinityMask: empty processor set");
  // ~x + 1 is the two's complement negation, which shares just the lowest set bit with x: 1100 &
  // 0100 gives 0100 in binary.
  DWORD_PTR One = ProcessMask & (~ProcessMask + 1);  // lowest allowed processor
  if (!::SetProcessAffinityMask(::GetCurrentProcess(), One))
    return fail(win::lastErrorMessage("SetProcessAffinityMask"));
  return ok();
}

Status lowerProcessPriority() {
  if (!::SetPriorityClass(::GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS))
    return fail(win::lastErrorMessage("SetPriorityClass"));
  return ok();
}

// Sockets are kernel handles with no per-process table limit worth guarding;
// this bound only keeps accept from running away.
std::size_t raiseDescriptorLimit() { return 16384; }

void useBinaryStdStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

// Windows has no SIGPIPE; sending on a broken connection returns an error instead.
void ignoreBrokenPipes() {}

void useOneHeap() {}  // the CRT allocates from the one process heap already

void releaseFreeMemory() {
  _heapmin();
  HeapCompact(GetProcessHeap(), 0);
}

void releaseThreadCache() {}  // the process heap keeps no per-thread cache

Status secureRandomBytes(std::span<std::uint8_t> Out) {
  // The null algorithm handle is valid only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
  NTSTATUS St = ::BCryptGenRandom(nullptr, Out.data(), static_cast<ULONG>(Out.size()),
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // The status is the return value itself and isn't stored as the thread's last error, so
  // lastErrorMessage would not report it.
  if (St != 0) return fail("BCryptGenRandom: status " + std::to_string(static_cast<long>(St)));
  return ok();
}

Result<std::string> hostName() {
  DWORD N = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &N);
  // The sizing call is expected to fail for want of a buffer, so its result is ignored and a size
  // of 0 marks the real failure.
  if (N == 0) return fail(win::lastErrorMessage("GetComputerNameEx"));
  std::wstring Buf(N, L'\0');
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, Buf.data(), &N))
    return fail(win::lastErrorMessage("GetComputerNameEx"));
  // On success N no longer counts the terminator, so this trims it from the string.
  Buf.resize(N);
  return win::narrow(Buf);
}

std::optional<std::string> getEnv(const std::string& Name) {
  std::wstring W = win::widen(Name);
  DWORD N = ::GetEnvironmentVariableW(W.c_str(), nullptr, 0);
  // Zero counts as unset only with ERROR_ENVVAR_NOT_FOUND; otherwise the result is an empty
  // string.
  if (N == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring Buf(N, L'\0');
  // The value "abc" gives 4 in the sizing call and 3 here, so the resize removes the terminator.
  N = ::GetEnvironmentVariableW(W.c_str(), Buf.data(), N);
  Buf.resize(N);
  return win::narrow(Buf);
}

Status setEnv(const std::string& Name, const std::string& Value) {
  if (!::SetEnvironmentVariableW(win::widen(Name).c_str(), win::widen(Value).c_str()))
    return fail(win::lastErrorMessage("SetEnvironmentVariable " + Name));
  return ok();
}

Status unsetEnv(const std::string& Name) {
  // A null value deletes the variable. One that doesn't exist is no error, so unsetting twice
  // succeeds.
  if (!::SetEnvironmentVariableW(win::widen(Name).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    return fail(win::lastErrorMessage("SetEnvironmentVariable " + Name));
  return ok();
}

std::uint32_t currentProcessId() { return ::GetCurrentProcessId(); }

namespace {

// The event is manual-reset and nothing here resets it: an interrupt that comes before
// waitForInterrupt isn't lost, and later waits return at once. It stays open because the handler
// may need it at any time.
HANDLE interruptEvent() {
  static HANDLE Ev = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return Ev;
}

// The system calls this on a thread of its own, so it just signals the event. FALSE passes other
// events, such as logoff, to the next handler.
BOOL WINAPI onConsoleControl(DWORD Type) {
  if (Type == CTRL_C_EVENT || Type == CTRL_BREAK_EVENT || Type == CTRL_CLOSE_EVENT) {
    ::SetEvent(interruptEvent());
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void installInterruptHandling() {
  // Creates the event before the handler is registered, so it exists when the first interrupt
  // arrives.
  interruptEvent();
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void waitForInterrupt() { ::WaitForSingleObject(interruptEvent(), INFINITE); }

}  // namespace vantiro::platform

namespace vantiro::platform {
LocalTime localTime(std::int64_t UnixSeconds) {
  __time64_t T = UnixSeconds;
  struct tm Tm {};
  ::_localtime64_s(&Tm, &T);
  return {Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec};
}
int endProcessesUnder(const std::string& Folder) {
  std::wstring Prefix = win::widen(Folder);
  while (!Prefix.empty() && (Prefix.back() == L'\\' || Prefix.back() == L'/')) Prefix.pop_back();
  if (Prefix.empty()) return 0;
  Prefix += L'\\';
  win::ScopedHandle Snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!Snap) return 0;
  const DWORD Self = ::GetCurrentProcessId();
  int Ended = 0;
  std::vector<wchar_t> Image(32768);
  PROCESSENTRY32W E{};
  E.dwSize = sizeof E;
  for (BOOL More = ::Process32FirstW(Snap.get(), &E); More; More = ::Process32NextW(Snap.get(), &E)) {
    if (E.th32ProcessID == Self || E.th32ProcessID == 0) continue;
    win::ScopedHandle P(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, E.th32ProcessID));
    if (!P) continue;
    DWORD N = static_cast<DWORD>(Image.size());
    if (!::QueryFullProcessImageNameW(P.get(), 0, Image.data(), &N)) continue;
    if (N <= Prefix.size() ||
        ::CompareStringOrdinal(Image.data(), static_cast<int>(Prefix.size()), Prefix.c_str(), static_cast<int>(Prefix.size()),
                               TRUE) != CSTR_EQUAL)
      continue;
    if (::TerminateProcess(P.get(), 1)) {
      ::WaitForSingleObject(P.get(), 5000);
      ++Ended;
    }
  }
  return Ended;
}

}  // namespace vantiro::platform
