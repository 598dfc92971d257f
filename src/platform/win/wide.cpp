/*
 * Converts text between UTF-8 and UTF-16 and words Win32 error codes. Each conversion asks the
 * system for the size first and then fills a string of that size. Error texts are fetched as
 * UTF-16 and pass through narrow.
 */
#include "platform/win/wide.hpp"

namespace vantiro::win {

std::wstring widen(std::string_view Utf8) {
  // The system call treats a zero length as an error, so empty text is answered here.
  if (Utf8.empty()) return {};
  int N = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
  std::wstring Out(static_cast<size_t>(N), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Out.data(), N);
  return Out;
}

std::string narrow(std::wstring_view Utf16) {
  if (Utf16.empty()) return {};
  int N = ::WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), static_cast<int>(Utf16.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string Out(static_cast<size_t>(N), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), static_cast<int>(Utf16.size()), Out.data(), N,
                        nullptr, nullptr);
  return Out;
}

std::string errorText(DWORD Code) {
  wchar_t* Buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in Buf, hence the
  // cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments
  // are given.
  DWORD N = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, Code, 0, reinterpret_cast<wchar_t*>(&Buf), 0, nullptr);
  std::string Out;
  if (N && Buf) Out = narrow(std::wstring_view(Buf, N));
  if (Buf) ::LocalFree(Buf);
  // "Access is denied." plus CR LF becomes "Access is denied", ready to stand inside a longer
  // message.
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r' || Out.back() == ' ' || Out.back() == '.'))
    Out.pop_back();
  if (Out.empty()) Out = "error " + std::to_string(Code);
  return Out;
}

std::string lastErrorMessage(std::string_view What) {
  // Read first, before building strings can change the last error.
  DWORD Code = ::GetLastError();
  return std::string(What) + ": " + errorText(Code);
}

}  // namespace vantiro::win
