// The Run key of the current user.
#include <windows.h>

#include <mutex>

#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"
#include "tray/autostart.hpp"

namespace vantiro {

const char* const AutostartStoreName = "Run key";
const char* const AutostartSeedName = "tray Start with Windows";

namespace {

constexpr const wchar_t* RealRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Guards TestKey, which tests can change between calls.
std::mutex LocationMu;
std::wstring TestKey;

// Returns a copy made under the lock, so the path a caller passes on stays valid when TestKey
// changes.
std::wstring runKey() {
  std::lock_guard<std::mutex> G(LocationMu);
  return TestKey.empty() ? std::wstring(RealRunKey) : TestKey;
}
using RegKey = win::GenericHandle<win::RegKeyTraits>;

std::string regError(const char* What, LSTATUS Code) { return std::string(What) + ": " + win::errorText(Code); }

}  // namespace

std::optional<std::string> readAutostartEntry(const std::string& Name) {
  RegKey Key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, runKey().c_str(), 0, KEY_QUERY_VALUE, Key.receive()) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring W = win::widen(Name);
  DWORD Type = 0, Bytes = 0;
  // The first query has no buffer and fetches only the type and the size in bytes.
  if (::RegQueryValueExW(Key.get(), W.c_str(), nullptr, &Type, nullptr, &Bytes) != ERROR_SUCCESS) return std::nullopt;
  // A value of another type is treated as no entry.
  if (Type != REG_SZ && Type != REG_EXPAND_SZ) return std::nullopt;
  // Registry strings may be stored without a terminator, so one zero character is added: 20 bytes
  // give 10 + 1 characters, a buffer of 22 bytes. If the value outgrows that between the two
  // queries, the second one fails and the entry reads as absent.
  std::wstring Buf(Bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD Size = static_cast<DWORD>(Buf.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(Key.get(), W.c_str(), nullptr, &Type, reinterpret_cast<BYTE*>(Buf.data()), &Size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // Cuts at the first zero, which removes the stored terminator and the spare character.
  Buf.resize(wcsnlen(Buf.c_str(), Buf.size()));
  return win::narrow(Buf);
}

Status writeAutostartEntry(const std::string& Name, const std::string& Command) {
  RegKey Key;
  // Opens the key or creates it when it is missing, asking for no more than the right to set
  // values.
  LSTATUS R = ::RegCreateKeyExW(HKEY_CURRENT_USER, runKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, Key.receive(),
                                nullptr);
  if (R != ERROR_SUCCESS) return fail(regError("open Run key", R));
  std::wstring W = win::widen(Name), V = win::widen(Command);
  R = ::RegSetValueExW(Key.get(), W.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(V.c_str()),
                       static_cast<DWORD>((V.size() + 1) * sizeof(wchar_t)));
  if (R != ERROR_SUCCESS) return fail(regError("write Run value", R));
  return ok();
}

Status deleteAutostartEntry(const std::string& Name) {
  RegKey Key;
  // Unlike the write, this does not create the key; a missing key or value comes back as an error.
  LSTATUS R = ::RegOpenKeyExW(HKEY_CURRENT_USER, runKey().c_str(), 0, KEY_SET_VALUE, Key.receive());
  if (R != ERROR_SUCCESS) return fail(regError("open Run key", R));
  R = ::RegDeleteValueW(Key.get(), win::widen(Name).c_str());
  if (R != ERROR_SUCCESS) return fail(regError("delete Run value", R));
  return ok();
}

void setAutostartLocationForTesting(const std::string& Location) {
  std::lock_guard<std::mutex> G(LocationMu);
  TestKey = win::widen(Location);
}

}  // namespace vantiro
