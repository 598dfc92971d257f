#include "platform/files.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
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

Result<std::optional<std::string>> readFileIfExists(const std::string& Path) {
  std::error_code Ec;
  fs::path P = fs::u8path(Path);
  fs::file_status St = fs::status(P, Ec);
  if (Ec && St.type() != fs::file_type::not_found) return fail("open " + Path + ": " + Ec.message());
  if (St.type() == fs::file_type::not_found) return std::optional<std::string>{};
  if (fs::is_directory(St)) return fail("read " + Path + ": is a directory");
  std::ifstream In(P, std::ios::binary);
  if (!In) return fail("open " + Path + ": cannot open file");
  std::ostringstream Buf;
  Buf << In.rdbuf();
  if (In.bad()) return fail("read " + Path + ": read error");
  return std::optional<std::string>(Buf.str());
}

}  // namespace vantiro::platform
