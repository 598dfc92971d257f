// Streamed file reads and writes, one-step replace: Windows.
#include <windows.h>

#include <algorithm>

#include "host/desk_files.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro::host {

struct OutFile::Impl {
  win::ScopedHandle H;
  std::string Path;
};

struct InFile::Impl {
  win::ScopedHandle H;
  std::string Path;
};

OutFile::OutFile(std::unique_ptr<Impl> I) : I_(std::move(I)) {}
OutFile::OutFile(OutFile&&) noexcept = default;
OutFile& OutFile::operator=(OutFile&&) noexcept = default;
OutFile::~OutFile() = default;

Result<OutFile> OutFile::create(const std::string& Path) {
  win::ScopedHandle H(::CreateFileW(win::widen(Path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!H) return fail(win::lastErrorMessage("open " + Path));
  return OutFile(std::unique_ptr<Impl>(new Impl{std::move(H), Path}));
}

Status OutFile::write(std::span<const char> Bytes) {
  if (!I_ || !I_->H) return fail("write: file is closed");
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    DWORD Chunk = static_cast<DWORD>(std::min<std::size_t>(Bytes.size() - Done, 1u << 30));
    DWORD N = 0;
    if (!::WriteFile(I_->H.get(), Bytes.data() + Done, Chunk, &N, nullptr))
      return fail(win::lastErrorMessage("write " + I_->Path));
    Done += N;
  }
  return ok();
}

Status OutFile::close() {
  if (!I_ || !I_->H) return ok();
  HANDLE H = I_->H.release();
  if (!::CloseHandle(H)) return fail(win::lastErrorMessage("close " + I_->Path));
  return ok();
}

InFile::InFile(std::unique_ptr<Impl> I) : I_(std::move(I)) {}
InFile::InFile(InFile&&) noexcept = default;
InFile& InFile::operator=(InFile&&) noexcept = default;
InFile::~InFile() = default;

Result<InFile> InFile::open(const std::string& Path) {
  // Sharing delete access lets an upload replace a file while it is downloaded.
  win::ScopedHandle H(::CreateFileW(win::widen(Path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!H) return fail(win::lastErrorMessage("open " + Path));
  return InFile(std::unique_ptr<Impl>(new Impl{std::move(H), Path}));
}

Result<std::size_t> InFile::read(std::span<char> Buf) {
  DWORD N = 0;
  DWORD Want = static_cast<DWORD>(std::min<std::size_t>(Buf.size(), 1u << 30));
  if (!::ReadFile(I_->H.get(), Buf.data(), Want, &N, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t(0);
    return fail(win::lastErrorMessage("read " + I_->Path));
  }
  return static_cast<std::size_t>(N);
}

Status replaceFile(const std::string& From, const std::string& To) {
  if (!::MoveFileExW(win::widen(From).c_str(), win::widen(To).c_str(), MOVEFILE_REPLACE_EXISTING))
    return fail(win::lastErrorMessage("rename " + From + " " + To));
  return ok();
}

Status removeFile(const std::string& Path) {
  if (!::DeleteFileW(win::widen(Path).c_str())) {
    DWORD E = ::GetLastError();
    if (E == ERROR_FILE_NOT_FOUND || E == ERROR_PATH_NOT_FOUND) return ok();
    return fail("remove " + Path + ": " + win::errorText(E));
  }
  return ok();
}

bool fileNameStorable(std::string_view Name) { return !isWindowsDeviceName(Name); }

}  // namespace vantiro::host
