#include "core/program_folder.hpp"

#include <mutex>

#include "core/identity.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

std::mutex OverrideMu;
std::string Override;

}  // namespace

Result<std::string> protectedProgramFolder() {
  {
    std::lock_guard<std::mutex> L(OverrideMu);
    if (!Override.empty()) return Override;
  }
  Result<std::string> Base = platform::programFilesFolder();
  if (!Base) return fail(Base.error());
  return platform::absJoin(*Base, ProductName);
}

void setProtectedProgramFolderForTesting(const std::string& Folder) {
  std::lock_guard<std::mutex> L(OverrideMu);
  Override = Folder;
}

}  // namespace vantiro
