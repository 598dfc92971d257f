// UTF-8 <-> UTF-16 conversion and Win32 error texts. Windows-only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vantiro::win {

std::wstring widen(std::string_view Utf8);
std::string narrow(std::wstring_view Utf16);

// The system's message for a Win32 error code, without the trailing CR LF.
std::string errorText(DWORD Code);

// "what: <system text>" for GetLastError() at the time of the call.
std::string lastErrorMessage(std::string_view What);

}  // namespace vantiro::win
