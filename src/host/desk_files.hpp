// File operations for the Desktop transfers: streamed reads and writes,
// listing, and replacing a file in one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantiro::host {

struct DirEntry {
  std::string Name;  // as stored (UTF-8)
  bool IsDir = false;
  // A link to another place (linkInfo), never followed: IsDir is false and
  // Size is the link's own.
  bool IsLink = false;
  std::optional<std::int64_t> Size;  // nullopt when it could not be read
};

// The entries of Dir sorted by name in byte order.
Result<std::vector<DirEntry>> listDirectory(const std::string& Dir);

enum class PathKind { Missing, File, Directory, Link };
struct PathInfo {
  PathKind Kind = PathKind::Missing;
  std::int64_t Size = 0;  // files only
};
// What lies at Path itself, a link not followed; an error only when it
// cannot be examined.
Result<PathInfo> pathInfo(const std::string& Path);

// Whether Path itself names another place: a symbolic link, or on Windows
// a reparse point that is a name surrogate (isNameSurrogate); a missing
// path is no link.
struct LinkInfo {
  bool IsLink = false;
  std::int64_t OwnSize = 0;  // of the link itself, not of what it names
};
Result<LinkInfo> linkInfo(const std::string& Path);

// For Win32 file attributes and a reparse tag: true for a reparse point that
// names another place (a symbolic link, a junction or mount point); false
// for ordinary files and for other reparse points, such as a cloud file's
// placeholder, which hold their own data.
bool isNameSurrogate(std::uint32_t Attributes, std::uint32_t ReparseTag);

// A file being written from the start; closed (and kept) on destruction.
// Not thread-safe; may move between threads.
class OutFile {
 public:
  // Creates Path as a new file, never through a link: nullopt when anything
  // (a file, a link, a folder) is there already. Others may read it while
  // it is written, but not delete or rename it.
  static Result<std::optional<OutFile>> createNew(const std::string& Path);
  OutFile(OutFile&&) noexcept;
  OutFile& operator=(OutFile&&) noexcept;
  ~OutFile();
  Status write(std::span<const char> Bytes);
  // Ends writing; errors of the last writes may show here.
  Status close();
  // Closes the file if still open and deletes it, in the folder it was made
  // in even when that folder has been moved since; a file that has taken its
  // name meanwhile is left alone. (On Windows the folder cannot move while
  // the file is open.)
  Status remove();

  struct Impl;

 private:
  explicit OutFile(std::unique_ptr<Impl> I);
  std::unique_ptr<Impl> I_;
};

// A file being read from the start; other writers and a replacing rename are
// not locked out while it is open.
class InFile {
 public:
  // Refuses a link at Path (linkInfo) instead of following it.
  static Result<InFile> open(const std::string& Path);
  InFile(InFile&&) noexcept;
  InFile& operator=(InFile&&) noexcept;
  ~InFile();
  // Up to Buf.size() bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<char> Buf);

  struct Impl;

 private:
  explicit InFile(std::unique_ptr<Impl> I);
  std::unique_ptr<Impl> I_;
};

// Renames From to To in one step, replacing a file at To; when it fails,
// both files stay as they were.
Status replaceFile(const std::string& From, const std::string& To);

// Deletes a file; a missing file is no error.
Status removeFile(const std::string& Path);

// True for a name Windows maps to a device whatever the folder: CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9 in any case, alone or before an extension
// ("nul.txt", "Com1.tar.gz"); blanks before the extension are ignored.
bool isWindowsDeviceName(std::string_view Name);

// The longest name a folder's entry may have on the file systems a Desktop
// lies on (NTFS, ext4, btrfs, xfs, tmpfs): in UTF-16 units on Windows, in
// bytes on Linux.
inline constexpr std::size_t MaxFileNameLength = 255;

// False for names this OS cannot store as an ordinary file in a folder:
// longer than MaxFileNameLength, or a Windows device name on Windows.
bool fileNameStorable(std::string_view Name);

}  // namespace vantiro::host
