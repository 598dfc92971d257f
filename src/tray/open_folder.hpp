// Showing a folder in the desktop's file manager.
#pragma once

#include <string>

namespace vantiro {

// Windows: explorer.exe with the folder, as an ordinary window. Linux:
// xdg-open. Not waited for; a failure to start is ignored.
void openFolder(const std::string& Folder);

}  // namespace vantiro
