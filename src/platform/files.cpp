#include "platform/files.hpp"

#include <filesystem>
#include <system_error>

namespace vantiro::platform {

namespace fs = std::filesystem;

std::string absJoin(const std::string& Folder, const std::string& Name) {
  fs::path N = fs::u8path(Name);
  if (N.is_absolute()) return Name;
  fs::path Joined = (fs::u8path(Folder) / N).lexically_normal();
  Joined.make_preferred();
  auto S = Joined.u8string();
  return std::string(S.begin(), S.end());
}

std::string dirName(const std::string& Path) {
  fs::path P = fs::u8path(Path).parent_path();
  if (P.empty()) return ".";
  auto S = P.u8string();
  return std::string(S.begin(), S.end());
}

bool pathExists(const std::string& Path) {
  std::error_code Ec;
  fs::file_status St = fs::status(fs::u8path(Path), Ec);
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
    if (!fs::is_symlink(fs::symlink_status(P, Ec)) || Ec) break;
    fs::path T = fs::read_symlink(P, Ec);
    if (Ec) break;
    P = T.is_absolute() ? T : (P.parent_path() / T).lexically_normal();
  }
  auto S = P.u8string();
  return std::string(S.begin(), S.end());
}

}  // namespace vantiro::platform
