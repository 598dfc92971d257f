// Streamed file reads and writes, one-step replace: Windows.
#include <windows.h>

#include <algorithm>

#include "base/utf8.hpp"
#include "host/desk_files.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro::host {

// Path is kept only for the error messages.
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

Result<std::optional<OutFile>> OutFile::createNew(const std::string& Path) {
  // CREATE_NEW with the reparse point itself opened: an existing link, even
  // one whose target is missing, counts as there.
  win::ScopedHandle H(::CreateFileW(win::widen(Path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!H) {
    // Read at once, before another system call can replace the thread's last error.
    DWORD E = ::GetLastError();
    if (E == ERROR_FILE_EXISTS || E == ERROR_ALREADY_EXISTS) return std::optional<OutFile>();
    return fail("open " + Path + ": " + win::errorText(E));
  }
  return std::optional<OutFile>(OutFile(std::unique_ptr<Impl>(new Impl{std::move(H), Path})));
}

Status OutFile::write(std::span<const char> Bytes) {
  if (!I_ || !I_->H) return fail("write: file is closed");
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    // WriteFile takes a 32-bit count, so a turn writes at most 1 GiB and a 3 GiB span takes at
    // least three. Without the cap, exactly 4 GiB would be cast to 0 and the loop would never
    // advance.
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
  // Ownership is given up before CloseHandle, so the destructor cannot close the same handle
  // again, even when this call reports an error.
  HANDLE H = I_->H.release();
  if (!::CloseHandle(H)) return fail(win::lastErrorMessage("close " + I_->Path));
  return ok();
}

Status OutFile::remove() {
  if (!I_) return ok();
  I_->H.reset();
  return removeFile(I_->Path);
}

InFile::InFile(std::unique_ptr<Impl> I) : I_(std::move(I)) {}
InFile::InFile(InFile&&) noexcept = default;
InFile& InFile::operator=(InFile&&) noexcept = default;
InFile::~InFile() = default;

// Opens in up to two steps: first whatever lies at Path itself, then, only for a reparse point
// that is not a name surrogate, Path again in the normal way. Links are refused between the two.
Result<InFile> InFile::open(const std::string& Path) {
  std::wstring W = win::widen(Path);
  // Sharing delete access lets an upload replace a file while it is downloaded.
  auto Open = [&](DWORD Extra) {
    return win::ScopedHandle(::CreateFileW(W.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | Extra, nullptr));
  };
  // The reparse point itself first: what it is decides whether it is read.
  win::ScopedHandle H = Open(FILE_FLAG_OPEN_REPARSE_POINT);
  if (!H) return fail(win::lastErrorMessage("open " + Path));
  FILE_ATTRIBUTE_TAG_INFO Tag{};
  bool Known = ::GetFileInformationByHandleEx(H.get(), FileAttributeTagInfo, &Tag, sizeof Tag) != 0;
  // When the tag query fails, the older call can still supply the attributes. They show whether
  // this is a reparse point, but not of which kind.
  if (!Known) {
    BY_HANDLE_FILE_INFORMATION I{};
    if (::GetFileInformationByHandle(H.get(), &I)) Tag.FileAttributes = I.dwFileAttributes;
  }
  if (Tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A reparse point whose tag is unknown is refused like a link, as it might name another place.
    if (!Known || isNameSurrogate(Tag.FileAttributes, Tag.ReparseTag)) return fail("open " + Path + ": a link");
    // One that holds its own data (a cloud file): read as the system presents it.
    H = Open(0);
    if (!H) return fail(win::lastErrorMessage("open " + Path));
  }
  return InFile(std::unique_ptr<Impl>(new Impl{std::move(H), Path}));
}

Result<std::size_t> InFile::read(std::span<char> Buf) {
  DWORD N = 0;
  // Capped for the 32-bit count, so a large Buf may be filled only in part; a short read is not
  // the end of the file.
  DWORD Want = static_cast<DWORD>(std::min<std::size_t>(Buf.size(), 1u << 30));
  if (!::ReadFile(I_->H.get(), Buf.data(), Want, &N, nullptr)) {
    // On a pipe this error means the writer has closed its end, which counts as the end of the
    // data. At the end of an ordinary file ReadFile succeeds with N = 0.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t(0);
    return fail(win::lastErrorMessage("read " + I_->Path));
  }
  return static_cast<std::size_t>(N);
}

Status replaceFile(const std::string& From, const std::string& To) {
  // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of turning into a
  // copy and a delete, which would not be one step.
  if (!::MoveFileExW(win::widen(From).c_str(), win::widen(To).c_str(), MOVEFILE_REPLACE_EXISTING))
    return fail(win::lastErrorMessage("rename " + From + " " + To));
  return ok();
}

Status removeFile(const std::string& Path) {
  if (!::DeleteFileW(win::widen(Path).c_str())) {
    DWORD E = ::GetLastError();
    // A missing parent folder also means the file is not there, so both codes count as success.
    if (E == ERROR_FILE_NOT_FOUND || E == ERROR_PATH_NOT_FOUND) return ok();
    return fail("remove " + Path + ": " + win::errorText(E));
  }
  return ok();
}

Result<LinkInfo> linkInfo(const std::string& Path) {
  WIN32_FIND_DATAW D{};
  // The find data describes the entry itself, so a link is examined without opening its target,
  // and attributes, tag and size come from one call.
  win::ScopedFind F(::FindFirstFileW(win::widen(Path).c_str(), &D));
  if (!F) {
    DWORD E = ::GetLastError();
    if (E == ERROR_FILE_NOT_FOUND || E == ERROR_PATH_NOT_FOUND) return LinkInfo{};
    return fail("stat " + Path + ": " + win::errorText(E));
  }
  // For a reparse point, dwReserved0 holds its tag.
  if (!isNameSurrogate(D.dwFileAttributes, D.dwReserved0)) return LinkInfo{};
  // The high half is widened to 64 bits before the shift: high 1 and low 5 give 4294967301.
  return LinkInfo{true, static_cast<std::int64_t>((static_cast<std::uint64_t>(D.nFileSizeHigh) << 32) | D.nFileSizeLow)};
}

bool fileNameStorable(std::string_view Name) {
  return utf16FromUtf8(Name).size() <= MaxFileNameLength && !isWindowsDeviceName(Name);
}

}  // namespace vantiro::host
