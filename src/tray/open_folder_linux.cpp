#include "core/child_process.hpp"
#include "tray/open_folder.hpp"

namespace vantiro {

void openFolder(const std::string& Folder) { (void)startDetached(childCmd("xdg-open", {Folder})); }

}  // namespace vantiro
