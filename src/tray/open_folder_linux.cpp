/*
 * Starts xdg-open on the folder as a detached child and discards the start result.
 */
#include "core/child_process.hpp"
#include "tray/open_folder.hpp"

namespace vantiro {

void openFolder(const std::string& Folder) {
  dropResult(startDetached(childCmd("xdg-open", {Folder})),
             "the folder window that opens, or not, is the answer");
}

}  // namespace vantiro
