#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/win/wide.hpp"
#include "tray/browser.hpp"

namespace vantiro {

Status openInBrowser(const std::string& Url) {
  // The shell may hand the address to a COM handler: the calling thread
  // needs an apartment, and keeps one it already has.
  const HRESULT Com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring W = win::widen(Url);
  SHELLEXECUTEINFOW Info{};
  Info.cbSize = sizeof Info;
  Info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  Info.lpVerb = L"open";
  Info.lpFile = W.c_str();
  Info.nShow = SW_SHOWNORMAL;
  const bool Opened = ::ShellExecuteExW(&Info) != FALSE;
  const DWORD Err = ::GetLastError();
  if (SUCCEEDED(Com)) ::CoUninitialize();
  if (!Opened) return fail("open " + Url + ": " + win::errorText(Err));
  return ok();
}

}  // namespace vantiro
