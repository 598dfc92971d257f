// Reading the kernel's text files (/proc, /sys). POSIX-only.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantiro::posix {

// One open/read/close of the head of Path into Buf; the text read is a view
// into Buf. The kernel produces these files whole on open, so one read of a
// buffer that holds the fields wanted is enough and cheap. Errors read
// "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string_view> readProcHead(const char* Path, std::span<char> Buf);
// The same for a Path relative to the open directory DirFd, which spares
// the walk to it when many files below it are read (/proc/<pid>/...).
Result<std::string_view> readProcHeadAt(int DirFd, const char* Path, std::span<char> Buf);

// The executable's file name behind the link Path (relative to DirFd, or
// absolute with AT_FDCWD), as exeLinkName reads it; "" when the link cannot
// be read (another user's process without the rights, a kernel thread).
std::string exeNameAt(int DirFd, const char* Path);

}  // namespace vantiro::posix
