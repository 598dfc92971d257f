#include "platform/files.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/strings.hpp"
#include "platform/files_detail.hpp"
#include "platform/system.hpp"

namespace vantiro::platform {

namespace fs = std::filesystem;

std::string absJoin(const std::string& Folder, const std::string& Name) {
  fs::path N = fs::u8path(Name);
  if (isAbsolutePath(Name)) return Name;
  fs::path Joined = (fs::u8path(Folder) / N).lexically_normal();
  Joined.make_preferred();
  auto S = Joined.u8string();
  return std::string(S.begin(), S.end());
}

bool isAbsolutePath(const std::string& Path) { return fs::u8path(Path).is_absolute(); }

std::string dirName(const std::string& Path) {
  fs::path P = fs::u8path(Path).parent_path();
  if (P.empty()) return ".";
  auto S = P.u8string();
  return std::string(S.begin(), S.end());
}

Status createFolders(const std::string& Path) {
  std::error_code Ec;
  fs::create_directories(fs::u8path(Path), Ec);
  if (Ec) return fail("create " + Path + ": " + Ec.message());
  if (!fs::is_directory(fs::u8path(Path), Ec)) return fail("create " + Path + ": not a folder");
  return ok();
}

Status removeTree(const std::string& Path) {
  std::error_code Ec;
  fs::remove_all(fs::u8path(Path), Ec);
  if (Ec) return fail("remove " + Path + ": " + Ec.message());
  return ok();
}

bool pathExists(const std::string& Path) {
  std::error_code Ec;
  fs::file_status St = fs::status(fs::u8path(Path), Ec);
  // status follows links, so a link to a missing file counts as absent, as does a path whose
  // lookup fails.
  return !Ec && fs::exists(St);
}

bool isFile(const std::string& Path) {
  std::error_code Ec;
  fs::file_status St = fs::status(fs::u8path(Path), Ec);
  return !Ec && fs::exists(St) && !fs::is_directory(St);
}

std::string linkTarget(const std::string& Path) {
  fs::path P = fs::u8path(Path);
  // A bound, as the OS has one, so a loop of links ends.
  for (int Hops = 0; Hops < 40; ++Hops) {
    std::error_code Ec;
    // symlink_status looks at the link itself. A missing path is no link and ends the walk, so the
    // result need not exist.
    if (!fs::is_symlink(fs::symlink_status(P, Ec)) || Ec) break;
    fs::path T = fs::read_symlink(P, Ec);
    if (Ec) break;
    // A relative target counts from the link's own folder: "/etc/a" pointing to "../b" leads to
    // "/b".
    P = T.is_absolute() ? T : (P.parent_path() / T).lexically_normal();
  }
  auto S = P.u8string();
  return std::string(S.begin(), S.end());
}

namespace {

// Building and recognising temporary names both rest on these two constants; changing them leaves
// older leftovers unrecognised.
constexpr std::string_view TempInfix = ".tmp-";
constexpr std::size_t TempDigits = 6;

std::string utf8Of(const fs::path& P) {
  auto S = P.u8string();
  return std::string(S.begin(), S.end());
}

// "<Base>.tmp-" and exactly six lower-case hex digits.
bool isTemporaryName(std::string_view Name, std::string_view Base) {
  // The exact length is checked first, which keeps the substr calls below in range.
  if (Name.size() != Base.size() + TempInfix.size() + TempDigits) return false;
  if (!startsWith(Name, Base) || Name.substr(Base.size(), TempInfix.size()) != TempInfix) return false;
  for (char C : Name.substr(Base.size() + TempInfix.size()))
    if (hexDigitValue(C) < 0 || (C >= 'A' && C <= 'F')) return false;
  return true;
}

}  // namespace

Result<std::string> temporaryPathFor(const std::string& Target) {
  std::uint8_t R[TempDigits];
  VT_TRY_STATUS(secureRandomBytes(R));
  std::string Tmp = Target + std::string(TempInfix);
  for (std::uint8_t B : R) Tmp += hexDigit(B);
  return Tmp;
}

// The source is emptied explicitly because a moved-from string need not be empty, and a leftover
// name would let the source's destructor delete the file.
StagedFile::StagedFile(StagedFile&& O) noexcept
    : Tmp_(std::exchange(O.Tmp_, std::string())), Path_(std::exchange(O.Path_, std::string())) {}

StagedFile& StagedFile::operator=(StagedFile&& O) noexcept {
  if (this != &O) {
    // The temporary held so far is removed first, or nothing would own it any more.
    discard();
    Tmp_ = std::exchange(O.Tmp_, std::string());
    Path_ = std::exchange(O.Path_, std::string());
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  // An empty Tmp_ means there is nothing to remove: never staged, moved away, committed or already
  // discarded.
  if (Tmp_.empty()) return;
  std::error_code Ec;
  fs::remove(fs::u8path(Tmp_), Ec);
  Tmp_.clear();
}

Status StagedFile::commit() {
  if (Tmp_.empty()) return fail("rename " + Path_ + ": nothing staged");
  Status S = renameOver(Tmp_, Path_);
  if (S) Tmp_.clear();  // a failed rename leaves the temporary to discard()
  return S;
}

Status writeFileAtomic(const std::string& Path, const std::string& Data, unsigned Mode) {
  Result<StagedFile> F = stageFile(Path, Data, Mode);
  if (!F) return fail(F.error());
  // If the rename fails, F still owns the temporary and removes it on return.
  return F->commit();
}

int removeStaleTemporaries(const std::string& Path, std::chrono::seconds MinAge) {
  // Links are resolved first because temporaries lie beside the file finally named, not beside the
  // link.
  fs::path Target = fs::u8path(linkTarget(Path));
  std::string Base = utf8Of(Target.filename());
  fs::path Folder = Target.parent_path().empty() ? fs::path(".") : Target.parent_path();
  std::error_code Ec;
  fs::directory_iterator It(Folder, Ec);
  if (Ec) return 0;
  const auto Now = fs::file_time_type::clock::now();
  int Removed = 0;
  for (; It != fs::directory_iterator(); It.increment(Ec)) {
    if (Ec) break;
    const fs::path& P = It->path();
    if (!isTemporaryName(utf8Of(P.filename()), Base)) continue;
    // Not through a link: only a file of our own making is removed.
    if (!fs::is_regular_file(fs::symlink_status(P, Ec)) || Ec) continue;
    fs::file_time_type Written = fs::last_write_time(P, Ec);
    // A file exactly MinAge old is kept, and so is one dated in the future, whose age is negative.
    if (Ec || Now - Written <= MinAge) continue;
    // remove returns false when the file has already gone, so only files this call deleted are
    // counted.
    if (fs::remove(P, Ec) && !Ec) ++Removed;
  }
  return Removed;
}

}  // namespace vantiro::platform
