#include <windows.h>

#include <tlhelp32.h>

#include <filesystem>
#include <iterator>

#include "metrics/cputemp.hpp"
#include "core/child_process.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro {

std::vector<std::string> CPUSensorConfig::defaultHelperExeNames() { return helperExeNames(".exe"); }

std::vector<std::string> CPUSensorConfig::defaultHelperImages() { return helperImages(".exe"); }

std::string CPUSensorConfig::defaultTaskTool() { return "schtasks"; }

std::string CPUSensorConfig::defaultStartFailCauses() { return "Secure Boot / AV / elevation?"; }

std::string CPUSensorConfig::defaultUnavailableCauses() { return "Secure Boot / unsigned .sys / missing admin"; }

namespace {

bool sameText(const std::wstring& A, const std::wstring& B) {
  return ::CompareStringOrdinal(A.c_str(), -1, B.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

bool helperProcessRunning(const std::string& Path) {
  std::wstring Want = win::widen(Path);
  std::wstring Name = std::filesystem::u8path(Path).filename().wstring();
  win::ScopedHandle Snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!Snap) return false;
  PROCESSENTRY32W E{};
  E.dwSize = sizeof E;
  for (BOOL More = ::Process32FirstW(Snap.get(), &E); More; More = ::Process32NextW(Snap.get(), &E)) {
    if (!sameText(E.szExeFile, Name)) continue;
    win::ScopedHandle P(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, E.th32ProcessID));
    // One of that name whose path stays hidden (another user's, a protected
    // one) counts: starting a second would only find the port taken.
    if (!P) return true;
    wchar_t Full[MAX_PATH * 4];
    DWORD Len = static_cast<DWORD>(std::size(Full));
    if (!::QueryFullProcessImageNameW(P.get(), 0, Full, &Len)) return true;
    if (sameText(std::wstring(Full, Len), Want)) return true;
  }
  return false;
}

// A failed run is dropped, so callers cannot tell whether anything was ended.
void killProcessImage(const std::string& Image) {
  dropResult(runWait(hiddenCmd("taskkill", {"/IM", Image, "/F"})), "often nothing of that image runs");
}

}  // namespace vantiro
