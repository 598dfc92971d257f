// The fake tool's OS part on Windows.
#include <windows.h>
#include <shellapi.h>

#include <iterator>

#include "fakes/fake_tool_os.hpp"

namespace vantiro::fakes {
namespace {

// Answers the fake's questions about itself through the wide Win32 calls and converts the text to
// UTF-8, the form the shared code and its JSON record use. Output goes straight to the standard
// handles, with no runtime buffer between. The start-up facts are read from the process itself, so
// they show what the launcher passed.
std::string narrow(std::wstring_view W) {
  // The conversion call fails on a length of 0, so empty text returns early.
  if (W.empty()) return {};
  // The first call only measures and the second fills. The explicit length means that no
  // terminator is counted.
  int N = ::WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<size_t>(N), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), Out.data(), N, nullptr, nullptr);
  return Out;
}

std::wstring widen(std::string_view S) {
  if (S.empty()) return {};
  int N = ::MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
  std::wstring Out(static_cast<size_t>(N), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), Out.data(), N);
  return Out;
}

}  // namespace

std::vector<std::string> argumentVector(int, char**) {
  int N = 0;
  wchar_t** W = ::CommandLineToArgvW(::GetCommandLineW(), &N);
  std::vector<std::string> Out;
  for (int I = 0; W && I < N; ++I) Out.push_back(narrow(W[I]));
  // The pointer array and its strings are one allocation, so a single LocalFree releases both,
  // after the strings have been copied.
  if (W) ::LocalFree(W);
  return Out;
}

std::string commandLine() { return narrow(::GetCommandLineW()); }

std::string executablePath() {
  wchar_t Buf[MAX_PATH * 4];
  DWORD N = ::GetModuleFileNameW(nullptr, Buf, static_cast<DWORD>(std::size(Buf)));
  return narrow(std::wstring_view(Buf, N));
}

std::string currentFolder() {
  wchar_t Buf[MAX_PATH * 4];
  DWORD N = ::GetCurrentDirectoryW(static_cast<DWORD>(std::size(Buf)), Buf);
  return narrow(std::wstring_view(Buf, N));
}

std::uint32_t processId() { return ::GetCurrentProcessId(); }

std::optional<std::string> environmentValue(const std::string& Name) {
  std::wstring W = widen(Name);
  DWORD N = ::GetEnvironmentVariableW(W.c_str(), nullptr, 0);
  // Zero alone does not prove that the variable is missing; the last error separates "not found"
  // from other outcomes, which give an empty string.
  if (N == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring Buf(N, L'\0');
  N = ::GetEnvironmentVariableW(W.c_str(), Buf.data(), N);
  // The measuring call counts the terminator and the filling call does not: for "abc" N is 4, then
  // 3, and the resize drops the extra character.
  Buf.resize(N);
  return narrow(Buf);
}

void writeStream(int Stream, std::string_view Data) {
  HANDLE H = ::GetStdHandle(Stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (!Data.empty()) {
    DWORD Done = 0;
    // A partial write continues with the remaining bytes; a failure or no progress drops the rest.
    if (!::WriteFile(H, Data.data(), static_cast<DWORD>(Data.size()), &Done, nullptr) || Done == 0) return;
    Data.remove_prefix(Done);
  }
}

void sleepMs(unsigned Ms) { ::Sleep(Ms); }

void exitProcess(std::uint32_t Code) { ::ExitProcess(Code); }

void ignoreTermination() {}

void addOsFacts(nlohmann::json& Record, bool, const std::string& ProbeHandle) {
  HANDLE In = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD Mode = 0;
  // A console is a character device as well as NUL. GetConsoleMode succeeds on a console, so its
  // failure is what tells NUL apart.
  Record["stdin_null"] = In && In != INVALID_HANDLE_VALUE && ::GetFileType(In) == FILE_TYPE_CHAR &&
                         !::GetConsoleMode(In, &Mode);
  STARTUPINFOW Si{};
  Si.cb = sizeof Si;
  ::GetStartupInfoW(&Si);
  Record["startup_flags"] = Si.dwFlags;
  Record["show_window"] = Si.wShowWindow;
  if (!ProbeHandle.empty()) {
    // The value arrives as decimal text and is tested in this process's handle table, where a
    // handle that was not inherited normally has no entry.
    HANDLE H = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(ProbeHandle)));
    DWORD Flags = 0;
    Record["probe_valid"] = ::GetHandleInformation(H, &Flags) != 0;
  }
}

}  // namespace vantiro::fakes
