/*
 * Examines folders and single paths, and holds two Windows rules as plain functions free of
 * Windows headers. listDirectory asks the platform's linkInfo about an entry, and pathInfo about
 * its path, before using calls that would follow a link. The Windows implementation in turn calls
 * isNameSurrogate and isWindowsDeviceName.
 */
#include "host/desk_files.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/strings.hpp"

namespace vantiro::host {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& P) {
  // Copying by iterators works whether u8string returns std::string (C++17) or std::u8string
  // (C++20).
  auto S = P.u8string();
  return std::string(S.begin(), S.end());
}

}  // namespace

Result<std::vector<DirEntry>> listDirectory(const std::string& Dir) {
  std::error_code Ec;
  fs::directory_iterator It(fs::u8path(Dir), Ec);
  if (Ec) return fail("read " + Dir + ": " + Ec.message());
  std::vector<DirEntry> Out;
  for (fs::directory_iterator End; It != End; It.increment(Ec)) {
    if (Ec) return fail("read " + Dir + ": " + Ec.message());
    DirEntry E;
    try {
      E.Name = utf8(It->path().filename());
    } catch (const std::exception&) {
      continue;  // a Windows name with a lone surrogate has no UTF-8 form
    }
    // A link is listed as itself: what it names may lie outside the folder.
    auto Link = linkInfo(utf8(It->path()));
    if (!Link) continue;
    if (Link->IsLink) {
      E.IsLink = true;
      E.Size = Link->OwnSize;
      Out.push_back(std::move(E));
      continue;
    }
    std::error_code StEc;
    E.IsDir = It->is_directory(StEc);
    if (!E.IsDir) {
      std::error_code SzEc;
      auto Size = It->file_size(SzEc);
      if (!SzEc) E.Size = static_cast<std::int64_t>(Size);
    }
    Out.push_back(std::move(E));
  }
  // A failed increment turns It into the end iterator, so the loop ends without reaching its own
  // check. Without this test a partial listing would pass as complete.
  if (Ec) return fail("read " + Dir + ": " + Ec.message());
  std::sort(Out.begin(), Out.end(), [](const DirEntry& A, const DirEntry& B) { return A.Name < B.Name; });
  return Out;
}

Result<PathInfo> pathInfo(const std::string& Path) {
  auto Link = linkInfo(Path);
  if (!Link) return fail(Link.error());
  if (Link->IsLink) return PathInfo{PathKind::Link, 0};
  std::error_code Ec;
  fs::path P = fs::u8path(Path);
  fs::file_status St = fs::status(P, Ec);
  // Tested before Ec, which may be set for a missing path as well.
  if (St.type() == fs::file_type::not_found) return PathInfo{};
  if (Ec) return fail("stat " + Path + ": " + Ec.message());
  if (fs::is_directory(St)) return PathInfo{PathKind::Directory, 0};
  PathInfo I{PathKind::File, 0};
  // Pipes, sockets and devices count as files of size 0, because file_size fails on them.
  if (fs::is_regular_file(St)) {
    auto Size = fs::file_size(P, Ec);
    if (Ec) return fail("stat " + Path + ": " + Ec.message());
    I.Size = static_cast<std::int64_t>(Size);
  }
  return I;
}

bool isNameSurrogate(std::uint32_t Attributes, std::uint32_t ReparseTag) {
  constexpr std::uint32_t ReparsePoint = 0x400;       // FILE_ATTRIBUTE_REPARSE_POINT
  constexpr std::uint32_t NameSurrogate = 0x20000000;  // the tag bit IsReparseTagNameSurrogate tests
  return (Attributes & ReparsePoint) != 0 && (ReparseTag & NameSurrogate) != 0;
}

bool isWindowsDeviceName(std::string_view Name) {
  // Cuts at the first dot, then drops blanks: "nul .txt" becomes "nul" and matches, while "com10"
  // has five characters and "com0" is outside 1 to 9.
  std::string_view Stem = Name.substr(0, Name.find('.'));
  while (!Stem.empty() && Stem.back() == ' ') Stem.remove_suffix(1);
  std::string S = toLowerAscii(Stem);
  if (S == "con" || S == "prn" || S == "aux" || S == "nul") return true;
  return S.size() == 4 && (startsWith(S, "com") || startsWith(S, "lpt")) && S[3] >= '1' && S[3] <= '9';
}

}  // namespace vantiro::host
